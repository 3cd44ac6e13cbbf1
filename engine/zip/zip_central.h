// Reading one ZIP header record with everything that belongs to it: a central header with
// its name, extra fields and comment, or a local header with its name and extra fields.
//
// The records are read through a TRecordSource, a read-ahead window over a stream, so that
// a walk over a large central directory costs one read per megabyte instead of four reads per
// record. Every length comes from the header and is checked against what the file holds
// before anything is copied; nothing is read past the end of the file.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/record_source.h"
#include "engine/core/stream.h"
#include "engine/core/tslConsts.h"
#include "engine/zip/zip_records.h"

namespace orvex {

// How reading one record went.
enum class TZipRecordStatus : std::uint8_t {
    Ok,
    ShortHeader, // fewer bytes than the fixed part at that position (or a position outside)
    BadSignature,
    NoDecipher, // the header is enciphered and no header cipher was given
    ShortName,  // the name, or the extra area, runs past the end of the file
};

// A central header and what follows it.
struct TZipCentralRecord {
    Int64 Position = 0; // where the record starts
    TSigInfo Sig;
    TCentral Header; // deciphered when the signature said so
    ByteString RawName;
    TZipExtraFields Extra; // central mode, the 0x7075 CRC checked against RawName
    TZipEntrySizes Sizes;  // 32-bit values widened by Zip64 or the engine's high words
    ByteString Comment;
    bool CommentCut = false; // the comment ran past the end of the file and was cut there
    // The next record: after the name, the extra area and the comment, each skipped by its
    // declared length (so always beyond Position).
    Int64 NextPosition = 0;
};

// A local header and what follows it.
struct TZipLocalRecord {
    Int64 Position = 0;
    TSigInfo Sig;
    TLocal Header;
    ByteString RawName;
    TZipExtraFields Extra;  // local mode
    TZipEntrySizes Sizes;   // OffsetToLocal is not meaningful here
    Int64 DataPosition = 0; // the first byte after the extra area
    // DataPosition + the packed size with its high word (or Zip64 value): where the next
    // local header of an archive without data descriptors lies. -1 when that sum does not fit.
    Int64 NextPosition = -1;
};

// Reads the central header at pos. out is reused by a walk, so its strings keep their
// storage between records. On anything but Ok, out.Header and out.Sig hold what was read.
TZipRecordStatus ReadZipCentralRecord(TRecordSource& src, Int64 pos,
                                      const TZipHeaderDecipher& decipher, TZipCentralRecord& out);
TZipRecordStatus ReadZipLocalRecord(TRecordSource& src, Int64 pos,
                                    const TZipHeaderDecipher& decipher, TZipLocalRecord& out);

// The same for a single record read straight from a stream (a small window is used).
TZipRecordStatus ReadZipCentralRecord(TStream32& stream, Int64 pos,
                                      const TZipHeaderDecipher& decipher, TZipCentralRecord& out);
TZipRecordStatus ReadZipLocalRecord(TStream32& stream, Int64 pos,
                                    const TZipHeaderDecipher& decipher, TZipLocalRecord& out);

// The encryption an entry declares: not encrypted (flag bit 0 clear) emNone; a strong-encryption
// field (0x0017) of format 2 with algorithm 0x660E or 0x660F emPkAes2_128 or emPkAes2_192, any
// other strong-encryption field emUnsupported; a WinZip AES field (0x9901) by its vendor version
// (1 or 2) and strength (1..3), anything else there emUnsupported; otherwise traditional
// encryption, emZip_V2.
TEncryptionMethod GetEncryptionMethod(Word bitFlag, const TZipExtraFields& extra);

// Where an entry's local header contradicts its central record in what decides how its data
// is read: the method, the flags that put an encryption header in front of the data, and the
// CRC and sizes unless a data descriptor carries them (a local value of 0 counts as not
// given, as some writers leave it). nullptr when the two agree.
inline const char* ZipHeadersDisagree(const TCentral& central, const TZipEntrySizes& centralSizes,
                                      const TZipLocalRecord& local) {
    constexpr Word kLayoutFlags = 0x0001 | 0x0040; // encrypted, strong encryption
    constexpr Word kDescriptor = 0x0008;
    const Tzc& c = central.zc;
    const Tzc& l = local.Header.zc;
    if (c.CompressType != l.CompressType) return "the local header names another method";
    if (((c.BitFlag ^ l.BitFlag) & kLayoutFlags) != 0)
        return "the local header has other encryption flags";
    if (((c.BitFlag | l.BitFlag) & kDescriptor) != 0) return nullptr;
    if (l.CRC32 != 0 && l.CRC32 != c.CRC32) return "the local header has another CRC";
    if ((local.Sizes.PackedSize != 0 && local.Sizes.PackedSize != centralSizes.PackedSize) ||
        (local.Sizes.UnpackedSize != 0 && local.Sizes.UnpackedSize != centralSizes.UnpackedSize))
        return "the local header has other sizes";
    return nullptr;
}

// The local-header positions of all entries of a directory, in order, for finding entries
// that share a local header or whose data runs into the next entry's.
class TZipLocalSpans {
public:
    // What EndOf answers for a local header that another entry has too.
    static constexpr Int64 kShared = -1;

    void Clear() {
        starts_.clear();
        hint_ = 0;
    }
    void Reserve(std::size_t n) { starts_.reserve(n); }
    void Add(Int64 localPos) { starts_.push_back(localPos); }
    // Moves every position by shift and puts them in order; limit is where the entries end
    // (the directory's position).
    void Finish(Int64 shift, Int64 limit);
    bool Empty() const { return starts_.empty(); }
    // Where the entry whose local header is at localPos has to end: the next local header,
    // else the limit; kShared when another entry has its local header there too. Entries
    // asked for in the order of their data are answered without a search.
    Int64 EndOf(Int64 localPos) {
        std::size_t i = hint_;
        if (i >= starts_.size() || starts_[i] != localPos) i = Find(localPos);
        const std::size_t n = starts_.size();
        if (i < n && starts_[i] == localPos &&
            ((i + 1 < n && starts_[i + 1] == localPos) || (i > 0 && starts_[i - 1] == localPos)))
            return kShared;
        while (i < n && starts_[i] <= localPos)
            ++i;
        hint_ = i;
        return i < n ? starts_[i] : limit_;
    }

private:
    std::size_t Find(Int64 localPos) const;
    std::vector<Int64> starts_;
    Int64 limit_ = 0;
    std::size_t hint_ = 0;
};

} // namespace orvex
