#include "engine/codecs/bzip2/bzip2.h"

#include <bzlib.h>

#include <algorithm>
#include <utility>

namespace orvex::codecs {
namespace {

constexpr std::size_t kInputSize = 64 * 1024;
constexpr std::size_t kOutputSize = 256 * 1024;

// libbz2's decompression state for one stream, released however the run ends.
class Bz2Stream {
public:
    Bz2Stream() { ok_ = BZ2_bzDecompressInit(&bz_, 0, 0) == BZ_OK; }
    ~Bz2Stream() {
        if (ok_) BZ2_bzDecompressEnd(&bz_);
    }
    Bz2Stream(const Bz2Stream&) = delete;
    Bz2Stream& operator=(const Bz2Stream&) = delete;

    bool Ok() const { return ok_; }
    bz_stream& Get() { return bz_; }

private:
    bz_stream bz_{};
    bool ok_ = false;
};

} // namespace

BZip2Decoder::BZip2Decoder() = default;
BZip2Decoder::~BZip2Decoder() = default;

void BZip2Decoder::Start(CodecSource source, const bool* cancel) {
    source_ = std::move(source);
    cancel_ = cancel;
    if (in_.empty()) {
        in_.resize(kInputSize);
        out_.resize(kOutputSize);
    }
}

CodecResult BZip2Decoder::Run(const CodecSink& sink) {
    CodecResult r;
    std::uint64_t taken = 0; // bytes read from the source
    auto end = [&](CodecStatus status, const char* message, unsigned unread) {
        r.status = status;
        r.message = message;
        r.inputConsumed = taken - unread;
        return r;
    };

    // libbz2 fails to set up only when it cannot allocate its state; the stream is then as
    // undecodable for its caller as a damaged one.
    Bz2Stream stream;
    if (!stream.Ok()) return end(CodecStatus::kDataError, "bzip2 initialisation", 0);
    bz_stream& bz = stream.Get();

    bool inputEnded = false;
    for (;;) {
        if (cancel_ && *cancel_) return end(CodecStatus::kCancelled, "cancelled", bz.avail_in);
        if (bz.avail_in == 0 && !inputEnded) {
            const std::int64_t got = source_(in_.data(), in_.size());
            if (got < 0 || static_cast<std::uint64_t>(got) > in_.size())
                return end(CodecStatus::kReadError, "read error", 0);
            inputEnded = got == 0;
            taken += static_cast<std::uint64_t>(got);
            bz.next_in = reinterpret_cast<char*>(in_.data());
            bz.avail_in = static_cast<unsigned>(got);
        }
        bz.next_out = reinterpret_cast<char*>(out_.data());
        bz.avail_out = static_cast<unsigned>(out_.size());
        const int ret = BZ2_bzDecompress(&bz);
        const std::size_t n = out_.size() - bz.avail_out;
        if (n > 0) {
            if (!sink(out_.data(), n))
                return end(CodecStatus::kWriteError, "the output was refused", bz.avail_in);
            r.outputProduced += n;
        }
        if (ret == BZ_STREAM_END) return end(CodecStatus::kOk, "", bz.avail_in);
        if (ret != BZ_OK) return end(CodecStatus::kDataError, "bzip2 data error", bz.avail_in);
        // Nothing left to give and nothing more came out: the stream has no end.
        if (inputEnded && bz.avail_in == 0 && n == 0)
            return end(CodecStatus::kUnexpectedEnd, "data cut short", 0);
    }
}

} // namespace orvex::codecs

namespace orvex::codecs {

struct BZip2Reader::State {
    bz_stream bz{};
    bool live = false; // bz holds an initialised decompression state
    ~State() { End(); }
    void End() {
        if (live) BZ2_bzDecompressEnd(&bz);
        live = false;
    }
    bool Begin() {
        End();
        char* const in = bz.next_in;
        const unsigned avail = bz.avail_in;
        bz = bz_stream{};
        live = BZ2_bzDecompressInit(&bz, 0, 0) == BZ_OK;
        bz.next_in = in;
        bz.avail_in = avail;
        return live;
    }
};

BZip2Reader::BZip2Reader() = default;
BZip2Reader::~BZip2Reader() = default;

void BZip2Reader::Start(CodecSource source, const bool* cancel) {
    source_ = std::move(source);
    cancel_ = cancel;
    if (in_.empty()) in_.resize(kInputSize);
    state_ = std::make_unique<State>();
    inputEnded_ = false;
    ended_ = false;
    taken_ = 0;
    produced_ = 0;
    status_ = CodecStatus::kOk;
    message_ = "";
    if (!state_->Begin()) Fail(CodecStatus::kDataError, "bzip2 initialisation");
}

bool BZip2Reader::Fail(CodecStatus status, const char* message) {
    ended_ = true;
    status_ = status;
    message_ = message;
    return false;
}

bool BZip2Reader::Refill() {
    bz_stream& bz = state_->bz;
    if (bz.avail_in > 0 || inputEnded_) return true;
    const std::int64_t got = source_(in_.data(), in_.size());
    if (got < 0 || static_cast<std::uint64_t>(got) > in_.size())
        return Fail(CodecStatus::kReadError, "read error");
    inputEnded_ = got == 0;
    taken_ += static_cast<std::uint64_t>(got);
    bz.next_in = reinterpret_cast<char*>(in_.data());
    bz.avail_in = static_cast<unsigned>(got);
    return true;
}

bool BZip2Reader::NextStream() {
    bz_stream& bz = state_->bz;
    // Skip zero padding; the next non-zero byte must start another stream.
    for (;;) {
        if (!Refill()) return false;
        if (bz.avail_in == 0) {
            ended_ = true; // the proper end of the file
            return false;
        }
        while (bz.avail_in > 0 && *bz.next_in == 0) {
            ++bz.next_in;
            --bz.avail_in;
        }
        if (bz.avail_in > 0) break;
    }
    if (*bz.next_in != 'B')
        return Fail(CodecStatus::kDataError, "data after the end of the bzip2 data");
    if (!state_->Begin()) return Fail(CodecStatus::kDataError, "bzip2 initialisation");
    return true;
}

std::size_t BZip2Reader::Read(std::uint8_t* buffer, std::size_t size) {
    std::size_t done = 0;
    bz_stream& bz = state_->bz;
    while (done < size && !ended_) {
        if (cancel_ && *cancel_) {
            Fail(CodecStatus::kCancelled, "cancelled");
            break;
        }
        if (!Refill()) break;
        const unsigned room = static_cast<unsigned>(std::min<std::size_t>(size - done, 1u << 30));
        bz.next_out = reinterpret_cast<char*>(buffer + done);
        bz.avail_out = room;
        const unsigned availBefore = bz.avail_in;
        const int ret = BZ2_bzDecompress(&bz);
        const std::size_t n = room - bz.avail_out;
        done += n;
        produced_ += n;
        if (ret == BZ_STREAM_END) {
            if (!NextStream()) break;
            continue;
        }
        if (ret != BZ_OK) {
            Fail(CodecStatus::kDataError, "bzip2 data error");
            break;
        }
        if (inputEnded_ && bz.avail_in == 0 && n == 0 && availBefore == 0) {
            Fail(CodecStatus::kUnexpectedEnd, "data cut short");
            break;
        }
    }
    return done;
}

CodecResult BZip2Reader::Result() const {
    CodecResult r;
    r.status = status_;
    r.message = message_;
    r.inputConsumed = taken_ - (state_ ? state_->bz.avail_in : 0);
    r.outputProduced = produced_;
    return r;
}

struct BZip2Encoder::State {
    bz_stream bz{};
    bool live = false;
    ~State() {
        if (live) BZ2_bzCompressEnd(&bz);
    }
};

BZip2Encoder::BZip2Encoder() = default;
BZip2Encoder::~BZip2Encoder() = default;

bool BZip2Encoder::Start(int blockSize, CodecSink sink) {
    state_.reset();
    failed_ = true;
    if (blockSize < 1 || blockSize > 9) return false;
    sink_ = std::move(sink);
    if (out_.empty()) out_.resize(kInputSize);
    state_ = std::make_unique<State>();
    state_->live = BZ2_bzCompressInit(&state_->bz, blockSize, 0, 30) == BZ_OK;
    failed_ = !state_->live;
    return !failed_;
}

bool BZip2Encoder::Step(int action) {
    bz_stream& bz = state_->bz;
    for (;;) {
        bz.next_out = reinterpret_cast<char*>(out_.data());
        bz.avail_out = static_cast<unsigned>(out_.size());
        const int ret = BZ2_bzCompress(&bz, action);
        const std::size_t n = out_.size() - bz.avail_out;
        if (n > 0 && !sink_(out_.data(), n)) return false;
        if (action == BZ_RUN) {
            if (ret != BZ_RUN_OK) return false;
            if (bz.avail_in == 0) return true;
        } else {
            if (ret == BZ_STREAM_END) return true;
            if (ret != BZ_FINISH_OK) return false;
        }
    }
}

bool BZip2Encoder::Write(const std::uint8_t* data, std::size_t size) {
    if (failed_ || !state_) return false;
    bz_stream& bz = state_->bz;
    while (size > 0) {
        const unsigned part = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
        bz.next_in = const_cast<char*>(reinterpret_cast<const char*>(data));
        bz.avail_in = part;
        if (!Step(BZ_RUN)) {
            failed_ = true;
            return false;
        }
        data += part;
        size -= part;
    }
    return true;
}

bool BZip2Encoder::Finish() {
    if (failed_ || !state_) return false;
    state_->bz.next_in = nullptr;
    state_->bz.avail_in = 0;
    failed_ = !Step(BZ_FINISH);
    if (!failed_) {
        BZ2_bzCompressEnd(&state_->bz);
        state_->live = false;
        failed_ = true; // a finished stream takes no more input
        return true;
    }
    return false;
}

} // namespace orvex::codecs
