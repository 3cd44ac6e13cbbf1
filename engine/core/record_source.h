// TRecordSource: a read-ahead window over a stream, through which header walks read their
// records, so that a walk over a large directory costs one read per megabyte instead of
// several reads per record.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "engine/core/stream.h"

namespace orvex {

// A read-ahead window over a stream, or over a chain of volume streams that continue one
// another (a directory that spans the volumes of a split or spanned set).
//
// Bytes(pos, n) answers a view of n bytes at pos, reading when they are not in the window;
// the view stays valid until the next call. A refill keeps the bytes from pos to the end of
// the window, so a record that straddles the window's end (or the end of a volume) costs no
// second read. Positions are counted over the whole chain: the first byte of a volume follows
// the last byte of the one before it.
class TRecordSource {
public:
    static constexpr std::int64_t kChunk = 1 << 20;

    explicit TRecordSource(TStream32& stream, std::int64_t chunk = kChunk);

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

} // namespace orvex
