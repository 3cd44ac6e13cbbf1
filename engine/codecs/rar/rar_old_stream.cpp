#include "engine/codecs/rar/rar_old_stream.h"

#include <algorithm>

namespace orvex::codecs::rar_old {

// ---------------------------------------------------------------------------------------------
// BitInput

void BitInput::Start(const CodecSource* source) {
    source_ = source;
    pos_ = len_ = 0;
    fetched_ = 0;
    ended_ = readError_ = false;
    bits_ = 0;
    count_ = 0;
    zeroBytes_ = 0;
}

bool BitInput::Load() {
    if (ended_) return false;
    const std::int64_t got = (*source_)(buffer_.data(), buffer_.size());
    if (got <= 0) {
        ended_ = true;
        readError_ = got < 0;
        return false;
    }
    pos_ = 0;
    len_ = static_cast<std::size_t>(got);
    fetched_ += len_;
    return true;
}

void BitInput::Fill() {
    while (count_ <= 56) {
        if (pos_ == len_ && !Load()) {
            // Past the end: zero bytes, counted (bounded, so that a caller looping on zeros
            // still sees PastEnd and stops).
            if (zeroBytes_ < (1u << 20)) ++zeroBytes_;
            count_ += 8;
            continue;
        }
        bits_ |= std::uint64_t{buffer_[pos_++]} << (56 - count_);
        count_ += 8;
    }
}

bool BitInput::HasBytes(std::size_t n) {
    const unsigned held = count_ / 8;
    const unsigned realHeld = held > zeroBytes_ ? held - zeroBytes_ : 0;
    if (realHeld >= n) return true;
    std::size_t have = realHeld + (len_ - pos_);
    if (have >= n) return true;
    if (ended_ || zeroBytes_ > 0) return false;
    // Keep the unread bytes and append more.
    std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(pos_),
              buffer_.begin() + static_cast<std::ptrdiff_t>(len_), buffer_.begin());
    len_ -= pos_;
    pos_ = 0;
    while (have < n && !ended_) {
        const std::int64_t got = (*source_)(buffer_.data() + len_, buffer_.size() - len_);
        if (got <= 0) {
            ended_ = true;
            readError_ = got < 0;
            break;
        }
        len_ += static_cast<std::size_t>(got);
        fetched_ += static_cast<std::uint64_t>(got);
        have += static_cast<std::size_t>(got);
    }
    return have >= n;
}

std::uint64_t BitInput::Consumed() const {
    const unsigned held = count_ / 8;
    const unsigned realHeld = held > zeroBytes_ ? held - zeroBytes_ : 0;
    return fetched_ - (len_ - pos_) - realHeld;
}

// ---------------------------------------------------------------------------------------------
// Huffman

bool Huffman::Build(const std::uint8_t* lengths, unsigned symbols) {
    std::fill(std::begin(count_), std::end(count_), 0u);
    for (unsigned s = 0; s < symbols; ++s) {
        if (lengths[s] > kMaxLength) return false;
        ++count_[lengths[s]];
    }
    count_[0] = 0;
    std::uint32_t code = 0;
    std::uint32_t index = 0;
    for (unsigned len = 1; len <= kMaxLength; ++len) {
        first_[len] = code << (16 - len);
        offset_[len] = index;
        code += count_[len];
        index += count_[len];
        if (code > (1u << len)) return false; // over-subscribed
        code <<= 1;
    }
    first_[kMaxLength + 1] = 0x10000;
    sorted_.assign(index, 0);
    std::uint32_t next[kMaxLength + 1];
    std::copy(std::begin(offset_), std::end(offset_), next);
    for (unsigned s = 0; s < symbols; ++s)
        if (lengths[s]) sorted_[next[lengths[s]]++] = static_cast<std::uint16_t>(s);
    std::fill(quick_.begin(), quick_.end(), 0u);
    for (unsigned len = 1; len <= kQuickBits; ++len) {
        for (std::uint32_t i = 0; i < count_[len]; ++i) {
            const std::uint32_t cw = (first_[len] >> (16 - len)) + i;
            const std::uint32_t entry = std::uint32_t{sorted_[offset_[len] + i]} << 4 | len;
            const std::uint32_t lo = cw << (kQuickBits - len);
            const std::uint32_t hi = lo + (1u << (kQuickBits - len));
            for (std::uint32_t p = lo; p < hi; ++p)
                quick_[p] = entry;
        }
    }
    return true;
}

int Huffman::Decode(BitInput& in) const {
    const std::uint32_t bits = in.Peek16();
    const std::uint32_t q = quick_[bits >> (16 - kQuickBits)];
    if (q) {
        in.Skip(q & 0xF);
        return static_cast<int>(q >> 4);
    }
    for (unsigned len = kQuickBits + 1; len <= kMaxLength; ++len) {
        const std::uint32_t cw = bits >> (16 - len);
        const std::uint32_t first = first_[len] >> (16 - len);
        if (cw >= first && cw - first < count_[len]) {
            in.Skip(len);
            return sorted_[offset_[len] + (cw - first)];
        }
    }
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Window

namespace {
// Bytes gathered before they go to the sink; far below the smallest window, so that pending
// bytes are never overwritten.
constexpr std::size_t kFlushChunk = std::size_t{1} << 16;
constexpr std::uint64_t kMinWindow = std::uint64_t{1} << 20;
} // namespace

Window::Window(std::uint64_t dictionarySize) {
    std::uint64_t size = kMinWindow;
    while (size < dictionarySize)
        size <<= 1;
    data_.assign(static_cast<std::size_t>(size), 0);
    mask_ = static_cast<std::size_t>(size - 1);
}

void Window::Reset() {
    pos_ = 0;
    total_ = 0;
    pending_ = 0;
}

void Window::BeginFile(std::uint64_t outSize, const CodecSink* sink, const bool* cancel) {
    remaining_ = outSize;
    produced_ = 0;
    pending_ = 0;
    sink_ = sink;
    cancel_ = cancel;
}

bool Window::Copy(std::uint64_t distance, std::uint32_t length) {
    if (length == 0) return true;
    // A distance of the whole window reaches the byte about to be overwritten: still valid.
    if (distance == 0 || distance > total_ || distance > std::uint64_t{mask_} + 1) return false;
    if (length > remaining_) length = static_cast<std::uint32_t>(remaining_);
    std::size_t src = (pos_ - static_cast<std::size_t>(distance)) & mask_;
    for (std::uint32_t i = 0; i < length; ++i) {
        data_[pos_] = data_[src];
        pos_ = (pos_ + 1) & mask_;
        src = (src + 1) & mask_;
    }
    total_ += length;
    remaining_ -= length;
    pending_ += length;
    return true;
}

CodecStatus Window::Flush(bool force) {
    if (pending_ == 0 || (!force && pending_ < kFlushChunk)) return CodecStatus::kOk;
    if (cancel_ && *cancel_) return CodecStatus::kCancelled;
    const std::size_t start = (pos_ - pending_) & mask_;
    const std::size_t first = std::min(pending_, data_.size() - start);
    if (!(*sink_)(data_.data() + start, first)) return CodecStatus::kWriteError;
    if (first < pending_ && !(*sink_)(data_.data(), pending_ - first))
        return CodecStatus::kWriteError;
    produced_ += pending_;
    pending_ = 0;
    return CodecStatus::kOk;
}

} // namespace orvex::codecs::rar_old
