#include "engine/zip/zip_central.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/core/byte_cursor.h"
#include "engine/core/stream_util.h"

namespace orvex {

namespace {

// A central or local header is at most this long: the fixed part and three 16-bit lengths.
constexpr std::int64_t kMaxRecord = TCentral::kSize + 3 * 0xFFFF;
// Window used when a single record is read straight from a stream.
constexpr std::int64_t kSingleChunk = 4096;

} // namespace

// ---- records ----

namespace {

// Reads the fixed part of a header at pos into a local copy (deciphered when needed),
// returning the cipher run that continues with the name. The run is empty for plain headers.
template <std::size_t N>
TZipRecordStatus ReadFixed(TRecordSource& src, Int64 pos, THeaderType kind,
                           const TZipHeaderDecipher& decipher, std::uint8_t (&head)[N],
                           TSigInfo& sig, TZipHeaderCipherRun& run) {
    const auto fixed = src.Bytes(pos, N);
    if (fixed.size() < N) {
        if (fixed.size() >= 4) sig = ClassifySig(LoadLE32(fixed.data()), kind);
        return TZipRecordStatus::ShortHeader;
    }
    std::memcpy(head, fixed.data(), N);
    sig = ClassifySig(LoadLE32(head), kind);
    if (sig.Kind != kind) return TZipRecordStatus::BadSignature;
    if (sig.Enciphered) {
        if (!decipher) return TZipRecordStatus::NoDecipher;
        // The header keys restart at every record; the name continues the same key stream.
        run = decipher();
        run(head + 4, N - 4);
    }
    return TZipRecordStatus::Ok;
}

// Name and extra area that follow a fixed part. The name is copied out and deciphered with
// the run the fixed part left; the extra area is never enciphered and is answered as a view
// into the source's window (valid until the source is asked again).
bool ReadNameAndExtra(TRecordSource& src, Int64 at, Word nameLen, Word extraLen,
                      const TZipHeaderCipherRun& run, ByteString& name,
                      std::span<const std::uint8_t>& extra) {
    // One view for both, so that a record inside the window costs no read.
    const std::int64_t want = std::int64_t{nameLen} + extraLen;
    const auto bytes = src.Bytes(at, want);
    if (static_cast<std::int64_t>(bytes.size()) < want) return false;
    name.assign(reinterpret_cast<const char*>(bytes.data()), nameLen);
    if (run && nameLen > 0) run(reinterpret_cast<std::uint8_t*>(name.data()), nameLen);
    extra = bytes.subspan(nameLen);
    return true;
}

std::span<const std::uint8_t> AsBytes(const ByteString& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// What both record kinds share: the fixed part, the name and the extra fields, parsed into out.
// afterExtra is the position just past the extra area.
template <typename TRecord>
TZipRecordStatus ReadRecordHead(TRecordSource& src, Int64 pos, THeaderType kind, TExtraMode mode,
                                const TZipHeaderDecipher& decipher, TRecord& out,
                                Int64& afterExtra) {
    std::uint8_t head[decltype(out.Header)::kSize];
    TZipHeaderCipherRun run;
    const TZipRecordStatus st = ReadFixed(src, pos, kind, decipher, head, out.Sig, run);
    if (st != TZipRecordStatus::Ok && st != TZipRecordStatus::BadSignature &&
        st != TZipRecordStatus::NoDecipher)
        return st;
    ByteCursor c(head, sizeof head);
    out.Header.Read(c);
    if (st != TZipRecordStatus::Ok) return st;

    const Tzc& zc = out.Header.zc;
    const Int64 namePos = pos + static_cast<Int64>(sizeof head);
    std::span<const std::uint8_t> extra;
    if (!ReadNameAndExtra(src, namePos, zc.FileNameLen, zc.ExtraFieldLen, run, out.RawName, extra))
        return TZipRecordStatus::ShortName;

    const TZip32Values values = TZip32Values::Of(out.Header);
    out.Extra = ParseZipExtraFields(extra, mode, values, AsBytes(out.RawName));
    out.Sizes = ResolveEntrySizes(values, out.Extra);
    afterExtra = namePos + zc.FileNameLen + zc.ExtraFieldLen;
    return TZipRecordStatus::Ok;
}

} // namespace

TZipRecordStatus ReadZipCentralRecord(TRecordSource& src, Int64 pos,
                                      const TZipHeaderDecipher& decipher, TZipCentralRecord& out) {
    static_assert(kMaxRecord < TRecordSource::kChunk);
    out.Position = pos;
    out.Sig = TSigInfo{};
    out.RawName.clear();
    out.Comment.clear();
    out.CommentCut = false;
    out.Extra = TZipExtraFields{};
    out.Sizes = TZipEntrySizes{};
    out.NextPosition = pos;

    Int64 commentPos = 0;
    const TZipRecordStatus st =
        ReadRecordHead(src, pos, htCentral, TExtraMode::Central, decipher, out, commentPos);
    if (st != TZipRecordStatus::Ok) return st;

    // The comment is cut where the file ends; the record still counts.
    if (out.Header.CommentLen > 0) {
        const auto cm = src.Bytes(commentPos, out.Header.CommentLen);
        out.Comment.assign(reinterpret_cast<const char*>(cm.data()), cm.size());
        out.CommentCut = cm.size() < out.Header.CommentLen;
    }
    out.NextPosition = commentPos + out.Header.CommentLen;
    return TZipRecordStatus::Ok;
}

TZipRecordStatus ReadZipLocalRecord(TRecordSource& src, Int64 pos,
                                    const TZipHeaderDecipher& decipher, TZipLocalRecord& out) {
    out.Position = pos;
    out.Sig = TSigInfo{};
    out.RawName.clear();
    out.Extra = TZipExtraFields{};
    out.Sizes = TZipEntrySizes{};
    out.DataPosition = pos;
    out.NextPosition = -1;

    const TZipRecordStatus st =
        ReadRecordHead(src, pos, htLocal, TExtraMode::Local, decipher, out, out.DataPosition);
    if (st != TZipRecordStatus::Ok) return st;
    if (!out.Sizes.Overflow &&
        out.Sizes.PackedSize <= std::numeric_limits<Int64>::max() - out.DataPosition)
        out.NextPosition = out.DataPosition + out.Sizes.PackedSize;
    return TZipRecordStatus::Ok;
}

TZipRecordStatus ReadZipCentralRecord(TStream32& stream, Int64 pos,
                                      const TZipHeaderDecipher& decipher, TZipCentralRecord& out) {
    TRecordSource src(stream, kSingleChunk);
    return ReadZipCentralRecord(src, pos, decipher, out);
}

TZipRecordStatus ReadZipLocalRecord(TStream32& stream, Int64 pos,
                                    const TZipHeaderDecipher& decipher, TZipLocalRecord& out) {
    TRecordSource src(stream, kSingleChunk);
    return ReadZipLocalRecord(src, pos, decipher, out);
}

// ---- encryption ----

void TZipLocalSpans::Finish(Int64 shift, Int64 limit) {
    if (shift != 0)
        for (Int64& s : starts_)
            s += shift;
    // A directory written in the order of the data is in order already: one pass, no sort.
    if (!std::is_sorted(starts_.begin(), starts_.end())) std::sort(starts_.begin(), starts_.end());
    // A directory in front of the data does not end the last entry.
    limit_ = starts_.empty() || limit > starts_.back() ? limit : std::numeric_limits<Int64>::max();
    hint_ = 0;
}

std::size_t TZipLocalSpans::Find(Int64 localPos) const {
    return static_cast<std::size_t>(std::lower_bound(starts_.begin(), starts_.end(), localPos) -
                                    starts_.begin());
}

TEncryptionMethod GetEncryptionMethod(Word bitFlag, const TZipExtraFields& extra) {
    if ((bitFlag & 1) == 0) return emNone;
    if (extra.PkStrong) {
        if (extra.PkStrong->Format != 2) return emUnsupported;
        switch (extra.PkStrong->AlgId) {
        case 0x660E:
            return emPkAes2_128;
        case 0x660F:
            return emPkAes2_192;
        default:
            return emUnsupported;
        }
    }
    if (extra.Aes) {
        const TAesHeader& a = *extra.Aes;
        if ((a.VendorVersion != 1 && a.VendorVersion != 2) || a.Strength < 1 || a.Strength > 3)
            return emUnsupported;
        // emAes1_128 .. emAes1_256 then emAes2_128 .. emAes2_256
        return static_cast<TEncryptionMethod>((a.VendorVersion - 1) * 3 + (a.Strength - 1));
    }
    return emZip_V2;
}

} // namespace orvex
