// A codec source over bytes in memory that hands out at most chunk bytes per read, for decoders
// that must not assume a read fills their buffer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/codecs/codec.h"

namespace orvex::test {

// in must outlive the source.
inline codecs::CodecSource ChunkSource(const std::vector<std::uint8_t>& in, std::size_t chunk) {
    auto pos = std::make_shared<std::size_t>(0);
    return [&in, chunk, pos](std::uint8_t* buf, std::size_t cap) -> std::int64_t {
        const std::size_t n = std::min({chunk, cap, in.size() - *pos});
        std::copy_n(in.data() + *pos, n, buf);
        *pos += n;
        return static_cast<std::int64_t>(n);
    };
}

} // namespace orvex::test
