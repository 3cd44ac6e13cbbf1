#include "engine/codecs/lzw/lzw.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace orvex::codecs {
namespace {

constexpr std::size_t kInputSize = 64 * 1024;
constexpr std::uint32_t kClear = 256;
constexpr std::uint32_t kFirst = 257;
constexpr unsigned kInitBits = 9;
constexpr unsigned kMaxBits = 16;
constexpr std::size_t kTableSize = std::size_t{1} << kMaxBits;
// The longest string a 16-bit table holds is one byte per entry.
constexpr std::size_t kStackSize = kTableSize + 1;

} // namespace

LzwDecoder::LzwDecoder() = default;
LzwDecoder::~LzwDecoder() = default;

void LzwDecoder::Start(CodecSource source, const bool* cancel) {
    source_ = std::move(source);
    cancel_ = cancel;
    if (in_.empty()) {
        in_.resize(kInputSize);
        prefix_.resize(kTableSize);
        suffix_.resize(kTableSize);
        stack_.resize(kStackSize);
    }
    inPos_ = inEnd_ = 0;
    inputEnded_ = false;
    taken_ = 0;
    bitBuf_ = 0;
    bitCount_ = 0;
    groupBits_ = 0;
    pendingPos_ = stack_.size();
    started_ = false;
    ended_ = false;
    oldCode_ = -1;
    finChar_ = 0;
    produced_ = 0;
    status_ = CodecStatus::kOk;
    message_ = "";
}

bool LzwDecoder::Fail(CodecStatus status, const char* message) {
    ended_ = true;
    status_ = status;
    message_ = message;
    return false;
}

bool LzwDecoder::NeedBits(unsigned count) {
    while (bitCount_ < count) {
        if (inPos_ == inEnd_) {
            if (inputEnded_) return false;
            if (cancel_ && *cancel_) return Fail(CodecStatus::kCancelled, "cancelled");
            const std::int64_t got = source_(in_.data(), in_.size());
            if (got < 0 || static_cast<std::uint64_t>(got) > in_.size())
                return Fail(CodecStatus::kReadError, "read error");
            taken_ += static_cast<std::uint64_t>(got);
            inPos_ = 0;
            inEnd_ = static_cast<std::size_t>(got);
            if (got == 0) {
                inputEnded_ = true;
                return false;
            }
        }
        bitBuf_ |= std::uint64_t{in_[inPos_++]} << bitCount_;
        bitCount_ += 8;
    }
    return true;
}

void LzwDecoder::DropBits(unsigned count) {
    bitBuf_ >>= count;
    bitCount_ -= count;
    groupBits_ += count;
}

bool LzwDecoder::Realign() {
    const std::uint64_t group = std::uint64_t{nBits_} * 8;
    std::uint64_t skip = (group - groupBits_ % group) % group;
    while (skip > 0) {
        const unsigned step = static_cast<unsigned>(std::min<std::uint64_t>(skip, 32));
        if (!NeedBits(step)) return false;
        DropBits(step);
        skip -= step;
    }
    groupBits_ = 0;
    return true;
}

bool LzwDecoder::ReadHeader() {
    started_ = true;
    std::uint8_t h[3];
    for (std::uint8_t& b : h) {
        if (!NeedBits(8)) {
            if (ended_) return false;
            return Fail(CodecStatus::kUnexpectedEnd, "data cut short");
        }
        b = static_cast<std::uint8_t>(bitBuf_ & 0xFF);
        DropBits(8);
    }
    groupBits_ = 0;
    if (h[0] != 0x1F || h[1] != 0x9D) return Fail(CodecStatus::kDataError, "not a compress file");
    if ((h[2] & 0x60) != 0) return Fail(CodecStatus::kDataError, "Incomplete code set");
    maxBits_ = h[2] & 0x1F;
    if (maxBits_ < kInitBits || maxBits_ > kMaxBits)
        return Fail(CodecStatus::kUnsupported, "unsupported code width");
    blockMode_ = (h[2] & 0x80) != 0;
    maxMaxCode_ = std::uint32_t{1} << maxBits_;
    nBits_ = kInitBits;
    maxCode_ = nBits_ == maxBits_ ? maxMaxCode_ : (std::uint32_t{1} << nBits_) - 1;
    freeEnt_ = blockMode_ ? kFirst : kClear;
    return true;
}

bool LzwDecoder::DecodeCode() {
    for (;;) {
        if (freeEnt_ > maxCode_) {
            // The table is full at this width: the writer moved on to the next group, one bit
            // wider.
            if (!Realign()) return false;
            ++nBits_;
            maxCode_ = nBits_ == maxBits_ ? maxMaxCode_ : (std::uint32_t{1} << nBits_) - 1;
            continue;
        }
        if (!NeedBits(nBits_)) return false;
        const std::uint32_t code =
            static_cast<std::uint32_t>(bitBuf_ & ((std::uint64_t{1} << nBits_) - 1));
        DropBits(nBits_);

        if (oldCode_ == -1) {
            if (code >= 256) return Fail(CodecStatus::kDataError, "Corrupt input");
            oldCode_ = static_cast<std::int32_t>(code);
            finChar_ = static_cast<std::uint8_t>(code);
            pendingPos_ = stack_.size() - 1;
            stack_[pendingPos_] = finChar_;
            return true;
        }
        if (code == kClear && blockMode_) {
            std::fill(prefix_.begin(), prefix_.begin() + 256, std::uint16_t{0});
            freeEnt_ = kFirst - 1;
            if (!Realign()) return false;
            nBits_ = kInitBits;
            maxCode_ = nBits_ == maxBits_ ? maxMaxCode_ : (std::uint32_t{1} << nBits_) - 1;
            continue;
        }

        const std::uint32_t inCode = code;
        std::size_t sp = stack_.size();
        std::uint32_t c = code;
        if (c >= freeEnt_) {
            // The one code that may name the entry being made: the previous string plus its own
            // first byte.
            if (c > freeEnt_) return Fail(CodecStatus::kDataError, "Corrupt input");
            stack_[--sp] = finChar_;
            c = static_cast<std::uint32_t>(oldCode_);
        }
        while (c >= 256) {
            // Each entry's prefix is an older entry, so the walk ends; the bound guards the
            // stack all the same.
            if (sp <= 1) return Fail(CodecStatus::kDataError, "Corrupt input");
            stack_[--sp] = suffix_[c];
            c = prefix_[c];
        }
        finChar_ = static_cast<std::uint8_t>(c);
        stack_[--sp] = finChar_;
        pendingPos_ = sp;

        if (freeEnt_ < maxMaxCode_) {
            prefix_[freeEnt_] = static_cast<std::uint16_t>(oldCode_);
            suffix_[freeEnt_] = finChar_;
            ++freeEnt_;
        }
        oldCode_ = static_cast<std::int32_t>(inCode);
        return true;
    }
}

std::size_t LzwDecoder::Read(std::uint8_t* buffer, std::size_t size) {
    std::size_t done = 0;
    if (!started_ && !ReadHeader()) return 0;
    while (done < size) {
        if (pendingPos_ < stack_.size()) {
            const std::size_t n = std::min(size - done, stack_.size() - pendingPos_);
            std::memcpy(buffer + done, stack_.data() + pendingPos_, n);
            pendingPos_ += n;
            done += n;
            produced_ += n;
            continue;
        }
        if (ended_) break;
        if (!DecodeCode()) ended_ = true;
    }
    return done;
}

CodecResult LzwDecoder::Result() const {
    CodecResult r;
    r.status = status_;
    r.message = message_;
    r.inputConsumed = taken_ - (inEnd_ - inPos_);
    r.outputProduced = produced_;
    return r;
}

CodecResult LzwDecoder::Run(const CodecSink& sink) {
    std::vector<std::uint8_t> out(64 * 1024);
    for (;;) {
        const std::size_t n = Read(out.data(), out.size());
        if (n > 0 && !sink(out.data(), n)) {
            Fail(CodecStatus::kWriteError, "the output was refused");
            return Result();
        }
        if (n < out.size()) return Result();
    }
}

} // namespace orvex::codecs
