// Reading helpers over TStream32 for header parsers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/core/stream.h"

namespace orvex {

// Reads up to count bytes at pos, looping over short reads (a stream may return any number
// of bytes per call). Returns how many arrived: fewer than count at the end of the data or on
// a read error, 0 for a negative position or a failed seek.
inline std::int64_t ReadFullAt(TStream32& s, std::int64_t pos, void* buffer, std::int64_t count) {
    if (pos < 0 || count <= 0 || s.Seek(pos, 0) != pos) return 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
        const std::int64_t got = s.Read(out + done, count - done);
        if (got <= 0) break;
        done += got;
    }
    return done;
}

// Reads exactly count bytes from the current position, looping over short reads; false when
// fewer arrive.
inline bool ReadExact(TStream32& s, void* buffer, std::int64_t count) {
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (count > 0) {
        const std::int64_t got = s.Read(out, count);
        if (got <= 0) return false;
        out += got;
        count -= got;
    }
    return true;
}

// Reads up to count bytes at pos into a vector sized to what arrived. The caller caps count.
inline std::vector<std::uint8_t> ReadBlockAt(TStream32& s, std::int64_t pos, std::int64_t count) {
    std::vector<std::uint8_t> buf(count > 0 ? static_cast<std::size_t>(count) : 0);
    buf.resize(static_cast<std::size_t>(ReadFullAt(s, pos, buf.data(), count)));
    return buf;
}

// The seek of a stream that only goes forward, from position (its current one): reads and
// discards up to the target. Returns the new position; -1 for a target behind position, a
// seek from the end, or data that ends first.
inline std::int64_t SeekForwardByReading(TStream32& s, std::int64_t position, std::int64_t offset,
                                         int origin) {
    if (origin != 0 && origin != 1) return -1;
    const std::int64_t target = origin == 0 ? offset : position + offset;
    if (target < position) return -1;
    std::uint8_t scratch[16384];
    while (position < target) {
        const std::int64_t want =
            std::min<std::int64_t>(target - position, static_cast<std::int64_t>(sizeof scratch));
        if (s.Read(scratch, want) != want) return -1;
        position += want;
    }
    return position;
}

} // namespace orvex
