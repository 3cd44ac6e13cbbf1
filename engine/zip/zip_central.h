// Reading one ZIP header record with everything that belongs to it: a central header with
// its name, extra fields and comment, or a local header with its name and extra fields.
//
// The records are read through a TZipRecordSource, a read-ahead window over a stream, so that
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

#include "engine/core/stream.h"
#include "engine/core/tslConsts.h"
#include "engine/zip/zip_records.h"

namespace orvex {

// A read-ahead window over a stream, or over a chain of volume streams that continue one
// another (a central directory that spans the volumes of a split or spanned set).
//
// Bytes(pos, n) answers a view of n bytes at pos, reading when they are not in the window;
// the view stays valid until the next call. A refill keeps the bytes from pos to the end of
// the window, so a record that straddles the window's end (or the end of a volume) costs no
// second read. Positions are counted over the whole chain: the first byte of a volume follows
// the last byte of the one before it.
class TZipRecordSource {
public:
    static constexpr std::int64_t kChunk = 1 << 20;

    explicit TZipRecordSource(TStream32& stream, std::int64_t chunk = kChunk);

    // Asked for the next volume when a read needs bytes beyond the current stream. Answers
    // the stream (owned by the caller, valid until the source is done) or nullptr when the
    // chain ends. Without it the source covers one stream.
    std::function<TStream32*()> NextVolume;

    // Bytes the chain is known to hold: the volumes reached so far.
    std::int64_t FileSize() const { return size_; }
    // Where the current volume begins in the chain.
    std::int64_t VolumeStart() const { return base_; }

    // Up to n bytes at pos: fewer when the chain ends first or a read fails; none for a
    // negative position or one before the window inside a volume already left behind.
    std::span<const std::uint8_t> Bytes(std::int64_t pos, std::int64_t n);

private:
    // Appends up to n bytes of the current stream, from where the window ends, to the window.
    void Fill(std::int64_t n);

    TStream32* stream_;
    std::int64_t chunk_;
    std::int64_t base_ = 0; // chain position of the current stream's first byte
    std::int64_t size_ = 0; // base_ + the current stream's size
    std::vector<std::uint8_t> buf_;
    std::int64_t bufPos_ = 0; // chain position of buf_[0]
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

// The encryption an entry declares: not encrypted (flag bit 0 clear) emNone; a strong-encryption
// field (0x0017) of format 2 with algorithm 0x660E or 0x660F emPkAes2_128 or emPkAes2_192, any
// other strong-encryption field emUnsupported; a WinZip AES field (0x9901) by its vendor version
// (1 or 2) and strength (1..3), anything else there emUnsupported; otherwise traditional
// encryption, emZip_V2.
TEncryptionMethod GetEncryptionMethod(Word bitFlag, const TZipExtraFields& extra);
// "Aes1-128" .. "PkAes2-256" in TEncryptionMethod order, "" for emNone, "Unsupported" for
// emUnsupported, "Unknown" for any other value.
std::string_view EncryptionMethodText(TEncryptionMethod m);

} // namespace orvex
