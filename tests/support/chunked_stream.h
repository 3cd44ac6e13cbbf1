// A read-only memory stream that hands out at most a fixed number of bytes per Read, for
// parsers that must not assume a read fills its buffer.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/core/stream.h"

namespace orvex::test {

class ChunkedStream : public TStream32 {
public:
    ChunkedStream(std::vector<std::uint8_t> data, std::int64_t chunk)
        : data_(std::move(data)), chunk_(chunk) {}

    std::int64_t Read(void* buffer, std::int64_t count) override {
        const std::int64_t size = Size();
        if (count <= 0 || pos_ >= size) return 0;
        const std::int64_t n = std::min({count, chunk_, size - pos_});
        std::memcpy(buffer, data_.data() + pos_, static_cast<std::size_t>(n));
        pos_ += n;
        return n;
    }
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    std::int64_t Seek(std::int64_t offset, int origin) override {
        const std::int64_t base = origin == 0 ? 0 : origin == 1 ? pos_ : Size();
        if (offset < -base) return -1;
        pos_ = base + offset;
        return pos_;
    }
    std::int64_t Size() override { return static_cast<std::int64_t>(data_.size()); }

private:
    std::vector<std::uint8_t> data_;
    std::int64_t chunk_;
    std::int64_t pos_ = 0;
};

} // namespace orvex::test
