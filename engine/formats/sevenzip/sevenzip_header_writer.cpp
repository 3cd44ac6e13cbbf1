#include "engine/formats/sevenzip/sevenzip_header_writer.h"

#include <algorithm>
#include <string_view>

#include "engine/core/crc.h"

namespace orvex::sevenzip {

namespace {

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void PutU64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void PutU64At(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void PutU32At(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Bits of a vector, first item in the high bit of the first byte.
void PutBits(std::vector<std::uint8_t>& out, const std::vector<bool>& bits) {
    std::uint8_t b = 0;
    std::size_t n = 0;
    for (bool bit : bits) {
        if (bit) b |= static_cast<std::uint8_t>(0x80u >> n);
        if (++n == 8) {
            out.push_back(b);
            b = 0;
            n = 0;
        }
    }
    if (n != 0) out.push_back(b);
}

// The "all defined" byte, or 0 and the bit vector of the defined ones.
void PutDefined(std::vector<std::uint8_t>& out, const std::vector<bool>& defined) {
    bool all = true;
    for (bool d : defined)
        all = all && d;
    if (all) {
        out.push_back(1);
        return;
    }
    out.push_back(0);
    PutBits(out, defined);
}

void PutDigests(std::vector<std::uint8_t>& out,
                const std::vector<std::optional<std::uint32_t>>& crcs) {
    std::vector<bool> defined;
    defined.reserve(crcs.size());
    for (const auto& c : crcs)
        defined.push_back(c.has_value());
    PutDefined(out, defined);
    for (const auto& c : crcs)
        if (c) PutU32(out, *c);
}

bool AnyDefined(const std::vector<std::optional<std::uint32_t>>& crcs) {
    for (const auto& c : crcs)
        if (c) return true;
    return false;
}

// The id bytes of a method, big-endian, as few as hold it (Copy is the one byte 0).
std::vector<std::uint8_t> MethodIdBytes(std::uint64_t id) {
    std::vector<std::uint8_t> bytes;
    do {
        bytes.insert(bytes.begin(), static_cast<std::uint8_t>(id & 0xFF));
        id >>= 8;
    } while (id != 0);
    return bytes;
}

void PutFolder(std::vector<std::uint8_t>& out, const TFolder& f) {
    PutNumber(out, f.Coders.size());
    std::uint64_t totalIn = 0;
    for (const TCoder& c : f.Coders) {
        const std::vector<std::uint8_t> id = MethodIdBytes(c.MethodId);
        const bool complex = c.NumInStreams != 1 || c.NumOutStreams != 1;
        std::uint8_t flags = static_cast<std::uint8_t>(id.size());
        if (complex) flags |= 0x10;
        if (!c.Props.empty()) flags |= 0x20;
        out.push_back(flags);
        out.insert(out.end(), id.begin(), id.end());
        if (complex) {
            PutNumber(out, c.NumInStreams);
            PutNumber(out, c.NumOutStreams);
        }
        if (!c.Props.empty()) {
            PutNumber(out, c.Props.size());
            out.insert(out.end(), c.Props.begin(), c.Props.end());
        }
        totalIn += c.NumInStreams;
    }
    for (const TBindPair& b : f.BindPairs) {
        PutNumber(out, b.InIndex);
        PutNumber(out, b.OutIndex);
    }
    // One packed stream is the one input not bound; more are listed.
    if (totalIn - f.BindPairs.size() > 1)
        for (std::uint32_t p : f.PackedStreams)
            PutNumber(out, p);
}

void PutStreamsInfo(std::vector<std::uint8_t>& out, const TDatabase& db, bool substreams) {
    if (!db.PackSizes.empty()) {
        out.push_back(kPackInfo);
        PutNumber(out, db.PackPos);
        PutNumber(out, db.PackSizes.size());
        out.push_back(kSize);
        for (std::uint64_t s : db.PackSizes)
            PutNumber(out, s);
        if (AnyDefined(db.PackCrcs)) {
            out.push_back(kCRC);
            PutDigests(out, db.PackCrcs);
        }
        out.push_back(kEnd);
    }
    if (!db.Folders.empty()) {
        out.push_back(kUnPackInfo);
        out.push_back(kFolder);
        PutNumber(out, db.Folders.size());
        out.push_back(0); // the folders follow here, not in an additional stream
        for (const TFolder& f : db.Folders)
            PutFolder(out, f);
        out.push_back(kCodersUnPackSize);
        for (const TFolder& f : db.Folders)
            for (std::uint64_t s : f.UnpackSizes)
                PutNumber(out, s);
        std::vector<std::optional<std::uint32_t>> folderCrcs;
        for (const TFolder& f : db.Folders)
            folderCrcs.push_back(f.UnpackCrc);
        if (AnyDefined(folderCrcs)) {
            out.push_back(kCRC);
            PutDigests(out, folderCrcs);
        }
        out.push_back(kEnd);
    }
    if (substreams && !db.Folders.empty()) {
        out.push_back(kSubStreamsInfo);
        bool allOne = true;
        for (const TFolder& f : db.Folders)
            allOne = allOne && f.NumUnpackStreams == 1;
        if (!allOne) {
            out.push_back(kNumUnPackStream);
            for (const TFolder& f : db.Folders)
                PutNumber(out, f.NumUnpackStreams);
        }
        // Every size but each folder's last, which is what the folder has left.
        std::vector<std::uint8_t> sizes;
        std::vector<std::optional<std::uint32_t>> crcs;
        std::size_t k = 0;
        for (const TFolder& f : db.Folders) {
            for (std::uint32_t j = 0; j < f.NumUnpackStreams; ++j, ++k) {
                if (j + 1 < f.NumUnpackStreams) PutNumber(sizes, db.UnpackStreamSizes.at(k));
                // A folder of one stream with its own CRC needs no second one.
                if (!(f.NumUnpackStreams == 1 && f.UnpackCrc))
                    crcs.push_back(k < db.UnpackStreamCrcs.size() ? db.UnpackStreamCrcs[k]
                                                                  : std::nullopt);
            }
        }
        if (!sizes.empty()) {
            out.push_back(kSize);
            out.insert(out.end(), sizes.begin(), sizes.end());
        }
        if (AnyDefined(crcs)) {
            out.push_back(kCRC);
            PutDigests(out, crcs);
        }
        out.push_back(kEnd);
    }
    out.push_back(kEnd);
}

// UTF-8 to UTF-16LE code units; a byte that starts no valid sequence becomes U+FFFD.
void PutUtf16Name(std::vector<std::uint8_t>& out, std::string_view s) {
    auto unit = [&out](std::uint32_t u) {
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    };
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<std::uint8_t>(s[i]);
        std::uint32_t cp = 0xFFFD;
        std::size_t len = 1;
        std::size_t need = 0;
        std::uint32_t min = 0;
        if (b < 0x80) {
            cp = b;
        } else if ((b & 0xE0) == 0xC0) {
            need = 1;
            cp = b & 0x1F;
            min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            need = 2;
            cp = b & 0x0F;
            min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            need = 3;
            cp = b & 0x07;
            min = 0x10000;
        }
        if (need != 0) {
            bool ok = true;
            for (std::size_t j = 1; ok && j <= need; ++j) {
                if (i + j >= s.size()) {
                    ok = false;
                    break;
                }
                const auto c = static_cast<std::uint8_t>(s[i + j]);
                if ((c & 0xC0) != 0x80) ok = false;
                cp = (cp << 6) | (c & 0x3F);
            }
            if (ok && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF))
                len = need + 1;
            else
                cp = 0xFFFD;
        } else if (b >= 0x80) {
            cp = 0xFFFD;
        }
        if (cp == '\\') cp = '/';
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 | (cp >> 10));
            unit(0xDC00 | (cp & 0x3FF));
        } else {
            unit(cp);
        }
        i += len;
    }
    unit(0);
}

void PutProperty(std::vector<std::uint8_t>& out, TPropertyId id,
                 const std::vector<std::uint8_t>& data) {
    out.push_back(id);
    PutNumber(out, data.size());
    out.insert(out.end(), data.begin(), data.end());
}

void PutTimes(std::vector<std::uint8_t>& out, TPropertyId id, const std::vector<TFile>& files,
              std::optional<std::uint64_t> TFile::*member) {
    std::vector<bool> defined;
    bool any = false;
    for (const TFile& f : files) {
        defined.push_back((f.*member).has_value());
        any = any || (f.*member).has_value();
    }
    if (!any) return;
    std::vector<std::uint8_t> data;
    PutDefined(data, defined);
    data.push_back(0); // not external
    for (const TFile& f : files)
        if (f.*member) PutU64(data, *(f.*member));
    PutProperty(out, id, data);
}

void PutFilesInfo(std::vector<std::uint8_t>& out, const std::vector<TFile>& files) {
    out.push_back(kFilesInfo);
    PutNumber(out, files.size());

    std::vector<bool> emptyStream;
    std::vector<bool> emptyFile;
    bool anyEmpty = false;
    bool anyEmptyFile = false;
    for (const TFile& f : files) {
        emptyStream.push_back(!f.HasStream);
        if (!f.HasStream) {
            anyEmpty = true;
            emptyFile.push_back(!f.IsDir);
            anyEmptyFile = anyEmptyFile || !f.IsDir;
        }
    }
    if (anyEmpty) {
        std::vector<std::uint8_t> data;
        PutBits(data, emptyStream);
        PutProperty(out, kEmptyStream, data);
        if (anyEmptyFile) {
            data.clear();
            PutBits(data, emptyFile);
            PutProperty(out, kEmptyFile, data);
        }
    }

    std::vector<std::uint8_t> names;
    names.push_back(0); // not external
    for (const TFile& f : files)
        PutUtf16Name(names, f.Name);
    PutProperty(out, kName, names);

    PutTimes(out, kCTime, files, &TFile::CTime);
    PutTimes(out, kATime, files, &TFile::ATime);
    PutTimes(out, kMTime, files, &TFile::MTime);

    std::vector<bool> defined;
    bool anyAttrib = false;
    for (const TFile& f : files) {
        defined.push_back(f.Attrib.has_value());
        anyAttrib = anyAttrib || f.Attrib.has_value();
    }
    if (anyAttrib) {
        std::vector<std::uint8_t> data;
        PutDefined(data, defined);
        data.push_back(0); // not external
        for (const TFile& f : files)
            if (f.Attrib) PutU32(data, *f.Attrib);
        PutProperty(out, kWinAttributes, data);
    }
    out.push_back(kEnd);
}

} // namespace

void PutNumber(std::vector<std::uint8_t>& out, std::uint64_t value) {
    // n bytes after the first hold the low 8n bits; the first byte starts with n one bits, a
    // zero bit, and the high bits of the value.
    for (int n = 0; n < 8; ++n) {
        if (value < (std::uint64_t{1} << (7 * (n + 1)))) {
            const auto mask = static_cast<std::uint8_t>(0xFF00u >> n);
            out.push_back(static_cast<std::uint8_t>(mask | (value >> (8 * n))));
            for (int i = 0; i < n; ++i)
                out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
            return;
        }
    }
    out.push_back(0xFF);
    PutU64(out, value);
}

std::vector<std::uint8_t> SerializeHeader(const TDatabase& db) {
    std::vector<std::uint8_t> out;
    out.push_back(kHeader);
    if (!db.Folders.empty()) {
        out.push_back(kMainStreamsInfo);
        PutStreamsInfo(out, db, true);
    }
    if (!db.Files.empty()) PutFilesInfo(out, db.Files);
    out.push_back(kEnd);
    return out;
}

std::vector<std::uint8_t> SerializeEncodedHeader(const TDatabase& db) {
    std::vector<std::uint8_t> out;
    out.push_back(kEncodedHeader);
    PutStreamsInfo(out, db, false);
    return out;
}

std::array<std::uint8_t, kStartHeaderSize> SerializeStartHeader(const TStartHeader& h) {
    std::array<std::uint8_t, kStartHeaderSize> b{};
    std::copy(kSignature.begin(), kSignature.end(), b.begin());
    b[6] = h.Major;
    b[7] = h.Minor;
    PutU64At(b.data() + 12, h.NextHeaderOffset);
    PutU64At(b.data() + 20, h.NextHeaderSize);
    PutU32At(b.data() + 28, h.NextHeaderCrc);
    PutU32At(b.data() + 8, Crc32(b.data() + 12, 20));
    return b;
}

} // namespace orvex::sevenzip
