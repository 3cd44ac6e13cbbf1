#include "engine/core/record_source.h"

#include <algorithm>

#include "engine/core/stream_util.h"

namespace orvex {

TRecordSource::TRecordSource(TStream32& stream, std::int64_t chunk)
    : stream_(&stream), chunk_(std::max<std::int64_t>(chunk, 64)) {
    size_ = std::max<std::int64_t>(stream_->Size(), 0);
}

void TRecordSource::Fill(std::int64_t n) {
    const std::int64_t end = bufPos_ + static_cast<std::int64_t>(buf_.size());
    const std::int64_t local = end - base_;
    n = std::min(n, size_ - end);
    if (n <= 0 || local < 0) return;
    const std::size_t old = buf_.size();
    buf_.resize(old + static_cast<std::size_t>(n));
    const std::int64_t got = ReadFullAt(*stream_, local, buf_.data() + old, n);
    buf_.resize(old + static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
}

std::span<const std::uint8_t> TRecordSource::Bytes(std::int64_t pos, std::int64_t n) {
    if (pos < 0 || n <= 0) return {};
    std::int64_t have = static_cast<std::int64_t>(buf_.size());
    if (pos >= bufPos_ && pos + n <= bufPos_ + have)
        return {buf_.data() + (pos - bufPos_), static_cast<std::size_t>(n)};

    if (pos >= bufPos_ && pos < bufPos_ + have) {
        // Keep the tail from pos on: it may be all that is left of an earlier volume.
        buf_.erase(buf_.begin(), buf_.begin() + (pos - bufPos_));
    } else {
        // Bytes of a volume already left behind exist only in the window.
        if (pos < base_) return {};
        buf_.clear();
    }
    bufPos_ = pos;
    // Read what was asked for plus read-ahead within the current stream; move on to the next
    // volume only for bytes that were asked for.
    Fill(std::max(n, chunk_) - static_cast<std::int64_t>(buf_.size()));
    have = static_cast<std::int64_t>(buf_.size());
    while (have < n && bufPos_ + have >= size_ && NextVolume) {
        TStream32* next = NextVolume();
        if (next == nullptr) break;
        stream_ = next;
        base_ = size_;
        size_ = base_ + std::max<std::int64_t>(stream_->Size(), 0);
        Fill(std::max(n - have, chunk_));
        have = static_cast<std::int64_t>(buf_.size());
    }
    return {buf_.data(), static_cast<std::size_t>(std::min(n, have))};
}

} // namespace orvex
