// Reading one ZIP header record with everything that belongs to it: a central header with
// its name, extra fields and comment, or a local header with its name and extra fields.
//
// The records are read through a TZipRecordSource, a read-ahead window over a stream, so that
// a walk over a large central directory costs one read per megabyte instead of four reads per
// record. Every length comes from the header and is checked against what the file holds
// before anything is copied; nothing is read past the end of the file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/core/stream.h"
#include "engine/core/tslConsts.h"
#include "engine/zip/zip_records.h"

namespace orvex {

// A read-ahead window over a stream. Bytes(pos, n) answers a view of n bytes at pos, reading
// a new chunk (at least kChunk bytes) when they are not in the window; the view stays valid
// until the next call. Reads are capped at the end of the stream.
class TZipRecordSource {
public:
    static constexpr std::int64_t kChunk = 1 << 20;

    explicit TZipRecordSource(TStream32& stream, std::int64_t chunk = kChunk);

    TStream32& Stream() { return stream_; }
    // The stream's size when the source was made (or Refresh()ed).
    std::int64_t FileSize() const { return size_; }
    void Refresh();

    // Up to n bytes at pos: fewer when the file ends first or a read fails, none for a
    // position outside the file.
    std::span<const std::uint8_t> Bytes(std::int64_t pos, std::int64_t n);

private:
    TStream32& stream_;
    std::int64_t chunk_;
    std::int64_t size_ = 0;
    std::vector<std::uint8_t> buf_;
    std::int64_t bufPos_ = 0; // file position of buf_[0]
};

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
TZipRecordStatus ReadZipCentralRecord(TZipRecordSource& src, Int64 pos,
                                      const TZipHeaderDecipher& decipher, TZipCentralRecord& out);
TZipRecordStatus ReadZipLocalRecord(TZipRecordSource& src, Int64 pos,
                                    const TZipHeaderDecipher& decipher, TZipLocalRecord& out);

// The same for a single record read straight from a stream (a small window is used).
TZipRecordStatus ReadZipCentralRecord(TStream32& stream, Int64 pos,
                                      const TZipHeaderDecipher& decipher, TZipCentralRecord& out);
TZipRecordStatus ReadZipLocalRecord(TStream32& stream, Int64 pos,
                                    const TZipHeaderDecipher& decipher, TZipLocalRecord& out);

} // namespace orvex
