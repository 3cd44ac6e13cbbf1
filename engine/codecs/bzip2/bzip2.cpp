#include "engine/codecs/bzip2/bzip2.h"

#include <bzlib.h>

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
