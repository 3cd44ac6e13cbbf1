#include "engine/formats/sevenzip/sevenzip_archive.h"

#include <algorithm>
#include <array>
#include <map>
#include <tuple>
#include <vector>

#include "engine/core/byte_cursor.h"
#include "engine/core/crc.h"
#include "engine/formats/sevenzip/sevenzip_coders.h"
#include "engine/formats/sevenzip/sevenzip_header.h"

namespace orvex::sevenzip {

namespace {

// An encoded header holding another encoded header is allowed this deep.
constexpr int kMaxHeaderNesting = 4;
// A wrong password for an encrypted header is asked again this many times.
constexpr int kPasswordAttempts = 3;

} // namespace

struct TArchive::State {
    TStream32* in = nullptr;
    std::int64_t start = 0; // where the archive starts in in
    TLimits limits;
    TDatabase db;
    std::string password;
    TKeyCache keys;
};

TArchive::TArchive() : state_(std::make_unique<State>()) {}
TArchive::~TArchive() = default;

const TDatabase& TArchive::Db() const {
    return state_->db;
}

const std::string& TArchive::Password() const {
    return state_->password;
}

std::int64_t TArchive::PackStreamPosition(std::uint32_t packStream) const {
    const TDatabase& db = state_->db;
    const std::uint64_t offset =
        packStream < db.PackStreamOffsets.size() ? db.PackStreamOffsets[packStream] : 0;
    return state_->start + static_cast<std::int64_t>(kStartHeaderSize + db.PackPos + offset);
}

namespace {

// Decodes every folder of db (an encoded header's streams) into one buffer; the folders'
// CRCs are checked. status tells a wrong password from damage.
TOpenStatus DecodeHeaderFolders(TStream32& in, std::int64_t start, const TDatabase& db,
                                const TLimits& limits, const std::string& password, TKeyCache& keys,
                                const bool* cancel, std::vector<std::uint8_t>& out,
                                std::string& error) {
    out.clear();
    for (std::uint32_t f = 0; f < db.Folders.size(); ++f) {
        const TFolder& folder = db.Folders[f];
        const std::uint64_t size = folder.UnpackSize();
        if (size > limits.MaxHeaderSize || size > limits.MaxHeaderSize - out.size()) {
            error = "the header is too large";
            return TOpenStatus::kDamaged;
        }
        // The packed streams must lie inside the input before anything is decoded.
        const std::int64_t inSize = in.Size();
        for (std::size_t p = 0; p < folder.PackedStreams.size(); ++p) {
            const std::uint32_t ps = db.FolderFirstPackStream[f] + static_cast<std::uint32_t>(p);
            const std::uint64_t end =
                kStartHeaderSize + db.PackPos + db.PackStreamOffsets[ps] + db.PackSizes[ps];
            if (end < db.PackPos || static_cast<std::int64_t>(end) < 0 ||
                start + static_cast<std::int64_t>(end) > inSize) {
                error = "the header's packed stream lies past the end of the archive";
                return TOpenStatus::kDamaged;
            }
        }
        TFolderSource source{&in, start, &db, f};
        std::unique_ptr<codecs::CodecReader> reader =
            BuildFolderReader(source, password, keys, limits.MaxCoderMemory, cancel);
        const std::size_t at = out.size();
        out.resize(at + static_cast<std::size_t>(size));
        const std::size_t got = reader->Read(out.data() + at, static_cast<std::size_t>(size));
        const codecs::CodecResult result = reader->Result();
        const bool crcOk =
            !folder.UnpackCrc ||
            Crc32(out.data() + at, static_cast<std::size_t>(size)) == *folder.UnpackCrc;
        if (got != size || result.status != codecs::CodecStatus::kOk || !crcOk) {
            if (cancel && *cancel) return TOpenStatus::kCancelled;
            if (folder.IsEncrypted() && (result.status == codecs::CodecStatus::kDataError ||
                                         result.status == codecs::CodecStatus::kOk ||
                                         result.status == codecs::CodecStatus::kUnexpectedEnd)) {
                error = "wrong password";
                return TOpenStatus::kWrongPassword;
            }
            if (result.status == codecs::CodecStatus::kUnsupported) {
                error = *result.message ? result.message : "unsupported coder";
                return TOpenStatus::kUnsupported;
            }
            error = got == size && result.status == codecs::CodecStatus::kOk
                        ? "the header's CRC does not match"
                        : std::string("the header does not decode: ") +
                              (*result.message ? result.message
                                               : codecs::CodecStatusName(result.status));
            return TOpenStatus::kDamaged;
        }
    }
    return TOpenStatus::kOk;
}

} // namespace

TOpenResult TArchive::Open(TStream32& in, std::int64_t startOffset, const TPasswordQuery& password,
                           const TLimits& limits, const bool* cancel) {
    State& s = *state_;
    s.in = &in;
    s.start = startOffset;
    s.limits = limits;
    s.db = TDatabase{};
    s.password.clear();

    std::array<std::uint8_t, kStartHeaderSize> startBytes{};
    if (!in.ReadAt(startOffset, startBytes.data(), kStartHeaderSize))
        return {TOpenStatus::kNotArchive, "the file is too short"};
    if (!std::equal(kSignature.begin(), kSignature.end(), startBytes.begin()))
        return {TOpenStatus::kNotArchive, "no 7z signature"};
    TStartHeader start;
    std::string error;
    if (!ParseStartHeader(startBytes, start, error))
        return {start.Major != 0 ? TOpenStatus::kUnsupported : TOpenStatus::kDamaged, error};

    const std::int64_t size = in.Size();
    const std::int64_t after = startOffset + static_cast<std::int64_t>(kStartHeaderSize);
    if (start.NextHeaderSize == 0) {
        if (start.NextHeaderOffset != 0) return {TOpenStatus::kDamaged, "the header is missing"};
        return {}; // an archive with nothing in it
    }
    if (start.NextHeaderSize > limits.MaxHeaderSize)
        return {TOpenStatus::kDamaged, "the header is too large"};
    if (start.NextHeaderOffset >
            static_cast<std::uint64_t>(std::max<std::int64_t>(size - after, 0)) ||
        start.NextHeaderSize > static_cast<std::uint64_t>(size - after) - start.NextHeaderOffset)
        return {TOpenStatus::kDamaged, "the header lies past the end of the archive"};

    std::vector<std::uint8_t> header(static_cast<std::size_t>(start.NextHeaderSize));
    if (!in.ReadAt(after + static_cast<std::int64_t>(start.NextHeaderOffset), header.data(),
                   static_cast<std::int64_t>(header.size())))
        return {TOpenStatus::kDamaged, "the header cannot be read"};
    if (Crc32(header.data(), header.size()) != start.NextHeaderCrc)
        return {TOpenStatus::kDamaged, "the header's CRC does not match"};

    bool encoded = false, encrypted = false;
    for (int depth = 0; !header.empty() && header[0] == kEncodedHeader; ++depth) {
        if (depth >= kMaxHeaderNesting) return {TOpenStatus::kDamaged, "the header nests too deep"};
        TDatabase streams;
        if (!ParseStreamsInfo(std::span(header).subspan(1), streams, limits, error))
            return {TOpenStatus::kDamaged, "bad encoded header: " + error};
        encoded = true;
        const bool needsKey = std::any_of(streams.Folders.begin(), streams.Folders.end(),
                                          [](const TFolder& f) { return f.IsEncrypted(); });
        std::vector<std::uint8_t> decoded;
        if (!needsKey) {
            const TOpenStatus st = DecodeHeaderFolders(in, startOffset, streams, limits, "", s.keys,
                                                       cancel, decoded, error);
            if (st != TOpenStatus::kOk) return {st, error};
        } else {
            encrypted = true;
            TOpenStatus st = TOpenStatus::kNeedPassword;
            for (int attempt = 0; attempt < kPasswordAttempts; ++attempt) {
                std::optional<std::string> pw =
                    s.password.empty() || attempt > 0
                        ? (password ? password(attempt > 0) : std::nullopt)
                        : std::optional<std::string>(s.password);
                if (!pw) {
                    if (attempt == 0) return {TOpenStatus::kNeedPassword, "a password is needed"};
                    break;
                }
                s.password = *pw;
                st = DecodeHeaderFolders(in, startOffset, streams, limits, s.password, s.keys,
                                         cancel, decoded, error);
                if (st != TOpenStatus::kWrongPassword) break;
            }
            if (st == TOpenStatus::kWrongPassword) s.password.clear();
            if (st != TOpenStatus::kOk) return {st, error};
        }
        header = std::move(decoded);
    }
    if (!ParseHeader(header, s.db, limits, error)) {
        s.db = TDatabase{};
        return {TOpenStatus::kDamaged, error};
    }
    s.db.HeaderEncoded = encoded;
    s.db.HeaderEncrypted = encrypted;
    return {};
}

std::unique_ptr<codecs::CodecReader>
TArchive::OpenFolder(std::uint32_t folder, const std::string& password, const bool* cancel) {
    State& s = *state_;
    TFolderSource source{s.in, s.start, &s.db, folder};
    return BuildFolderReader(source, password, s.keys, s.limits.MaxCoderMemory, cancel);
}

} // namespace orvex::sevenzip
