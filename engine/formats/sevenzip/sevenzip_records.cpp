#include "engine/formats/sevenzip/sevenzip_records.h"

#include <algorithm>
#include <cstdio>

namespace orvex::sevenzip {

std::uint32_t TFolder::TotalInStreams() const {
    std::uint64_t n = 0;
    for (const TCoder& c : Coders)
        n += c.NumInStreams;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, UINT32_MAX));
}

std::uint32_t TFolder::TotalOutStreams() const {
    std::uint64_t n = 0;
    for (const TCoder& c : Coders)
        n += c.NumOutStreams;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, UINT32_MAX));
}

std::optional<std::uint32_t> TFolder::MainOutStream() const {
    const std::uint32_t outs = TotalOutStreams();
    std::optional<std::uint32_t> main;
    for (std::uint32_t i = 0; i < outs; ++i) {
        const bool bound = std::any_of(BindPairs.begin(), BindPairs.end(),
                                       [i](const TBindPair& b) { return b.OutIndex == i; });
        if (bound) continue;
        if (main) return std::nullopt; // two unbound outputs
        main = i;
    }
    return main;
}

std::uint64_t TFolder::UnpackSize() const {
    const std::optional<std::uint32_t> main = MainOutStream();
    if (!main || *main >= UnpackSizes.size()) return 0;
    return UnpackSizes[*main];
}

bool TFolder::IsEncrypted() const {
    return std::any_of(Coders.begin(), Coders.end(),
                       [](const TCoder& c) { return c.MethodId == kAes; });
}

bool TDatabase::Index() {
    FolderFirstPackStream.assign(Folders.size(), 0);
    PackStreamOffsets.assign(PackSizes.size() + 1, 0);
    FolderFirstFile.assign(Folders.size(), 0);
    FileFolder.assign(Files.size(), std::nullopt);
    FileOffsetInFolder.assign(Files.size(), 0);

    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < PackSizes.size(); ++i) {
        PackStreamOffsets[i] = offset;
        if (PackSizes[i] > UINT64_MAX / 2 - offset) return false;
        offset += PackSizes[i];
    }
    PackStreamOffsets[PackSizes.size()] = offset;
    PackStreamOffsets.resize(PackSizes.size());

    std::uint64_t pack = 0;
    for (std::size_t f = 0; f < Folders.size(); ++f) {
        FolderFirstPackStream[f] = static_cast<std::uint32_t>(pack);
        pack += Folders[f].PackedStreams.size();
        if (pack > PackSizes.size()) return false;
    }

    // Files with a stream take the substreams in order, folder after folder; folders without
    // substreams are skipped.
    std::size_t folder = 0;
    std::uint32_t inFolder = 0;
    std::size_t stream = 0;
    std::uint64_t folderOffset = 0;
    for (std::size_t i = 0; i < Files.size(); ++i) {
        TFile& file = Files[i];
        if (!file.HasStream) continue;
        while (folder < Folders.size() && inFolder >= Folders[folder].NumUnpackStreams) {
            ++folder;
            inFolder = 0;
            folderOffset = 0;
        }
        if (folder >= Folders.size() || stream >= UnpackStreamSizes.size()) return false;
        if (inFolder == 0) FolderFirstFile[folder] = static_cast<std::uint32_t>(i);
        FileFolder[i] = static_cast<std::uint32_t>(folder);
        FileOffsetInFolder[i] = folderOffset;
        file.Size = UnpackStreamSizes[stream];
        if (stream < UnpackStreamCrcs.size()) file.Crc = UnpackStreamCrcs[stream];
        folderOffset += file.Size;
        if (folderOffset > Folders[folder].UnpackSize()) return false;
        ++inFolder;
        ++stream;
    }
    return true;
}

namespace {

// A size as the method text shows it: the power of two when it is one, else with a unit.
std::string SizeText(std::uint64_t size, bool powerAsNumber) {
    if (powerAsNumber)
        for (int i = 0; i < 64; ++i)
            if ((std::uint64_t{1} << i) == size) return std::to_string(i);
    if (size != 0 && size % (std::uint64_t{1} << 20) == 0) return std::to_string(size >> 20) + "m";
    if (size != 0 && size % (std::uint64_t{1} << 10) == 0) return std::to_string(size >> 10) + "k";
    return std::to_string(size);
}

std::uint32_t Le32(const std::vector<std::uint8_t>& p, std::size_t at) {
    return static_cast<std::uint32_t>(p[at]) | static_cast<std::uint32_t>(p[at + 1]) << 8 |
           static_cast<std::uint32_t>(p[at + 2]) << 16 |
           static_cast<std::uint32_t>(p[at + 3]) << 24;
}

std::string CoderText(const TCoder& c) {
    const std::vector<std::uint8_t>& p = c.Props;
    switch (c.MethodId) {
    case kCopy:
        return "Copy";
    case kLzma: {
        std::string s = "LZMA";
        if (p.size() >= 5) {
            s += ":" + SizeText(Le32(p, 1), true);
            const unsigned d = p[0];
            const unsigned lc = d % 9, lp = (d / 9) % 5, pb = d / 45;
            if (lc != 3) s += ":lc" + std::to_string(lc);
            if (lp != 0) s += ":lp" + std::to_string(lp);
            if (pb != 2) s += ":pb" + std::to_string(pb);
        }
        return s;
    }
    case kLzma2: {
        std::string s = "LZMA2";
        if (p.size() >= 1 && p[0] <= 40) {
            const std::uint64_t dict =
                p[0] == 40 ? 0xFFFFFFFFu : (std::uint64_t{2} | (p[0] & 1u)) << (p[0] / 2 + 11);
            s += ":" + SizeText(dict, true);
        }
        return s;
    }
    case kPpmd: {
        std::string s = "PPMD";
        if (p.size() >= 5) s += ":o" + std::to_string(p[0]) + ":mem" + SizeText(Le32(p, 1), true);
        return s;
    }
    case kBZip2:
        return "BZip2";
    case kDeflate:
        return "Deflate";
    case kDeflate64:
        return "Deflate64";
    case kDelta:
        return p.size() >= 1 ? "Delta:" + std::to_string(p[0] + 1u) : "Delta";
    case kBcjX86:
    case kBcjX86Long:
        return "BCJ";
    case kBcj2:
        return "BCJ2";
    case kPpc:
    case kPpcLong:
        return "PPC";
    case kIa64:
    case kIa64Long:
        return "IA64";
    case kArm:
    case kArmLong:
        return "ARM";
    case kArmThumb:
    case kArmThumbLong:
        return "ARMT";
    case kSparc:
    case kSparcLong:
        return "SPARC";
    case kArm64:
        return "ARM64";
    case kAes:
        return p.empty() ? "7zAES" : "7zAES:" + std::to_string(p[0] & 0x3Fu);
    default: {
        char id[24];
        std::snprintf(id, sizeof id, "%llX", static_cast<unsigned long long>(c.MethodId));
        return id;
    }
    }
}

} // namespace

std::string MethodText(const TFolder& folder) {
    // Last coder first: the order the tools show ("BCJ LZMA2:24", "LZMA2:24 7zAES:19").
    std::string text;
    for (auto c = folder.Coders.rbegin(); c != folder.Coders.rend(); ++c) {
        if (!text.empty()) text += ' ';
        text += CoderText(*c);
    }
    return text;
}

} // namespace orvex::sevenzip
