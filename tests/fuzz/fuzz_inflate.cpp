// Raw deflate and Deflate64 on arbitrary bytes.
//
// The first byte picks the variant (bit 0) and the source's read size for the streaming run
// (the other bits); the rest is the stream. Every entry point must agree with the others, and
// for plain deflate with zlib: whatever zlib decodes completely we decode to the same bytes
// from the same number of input bytes, and whatever we decode completely zlib does too.
// Output is capped at 1 MiB.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <zlib.h>

#include "engine/codecs/inflate/inflate.h"

using orvex::codecs::DeflateVariant;
using orvex::codecs::Inflater;
using orvex::codecs::InflateResult;
using orvex::codecs::InflateStatus;

namespace {

constexpr std::size_t kCap = 1u << 20;

void Require(bool ok) {
    if (!ok) std::abort();
}

struct Zlib {
    bool complete = false;
    bool overCap = false;
    std::size_t produced = 0;
    std::size_t consumed = 0;
};

// zlib's raw inflate into out (kCap bytes).
Zlib ZlibRaw(const std::uint8_t* in, std::size_t size, std::vector<std::uint8_t>& out) {
    Zlib z;
    z_stream zs{};
    if (inflateInit2(&zs, -15) != Z_OK) std::abort();
    zs.next_in = const_cast<Bytef*>(in);
    zs.avail_in = static_cast<uInt>(size);
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const int ret = inflate(&zs, Z_FINISH);
    z.complete = ret == Z_STREAM_END;
    z.overCap = zs.avail_out == 0 && !z.complete;
    z.produced = zs.total_out;
    z.consumed = zs.total_in;
    inflateEnd(&zs);
    return z;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const DeflateVariant variant =
        (data[0] & 1) ? DeflateVariant::kDeflate64 : DeflateVariant::kDeflate;
    const std::size_t chunk = 1 + (data[0] >> 1) * 37;
    ++data;
    --size;

    // Whole buffer, input copied to its own allocation so that any read past it is caught.
    const std::vector<std::uint8_t> in(data, data + size);
    static std::vector<std::uint8_t> wholeBuffer(kCap);
    const InflateResult w = orvex::codecs::InflateBuffer(in.data(), in.size(), wholeBuffer.data(),
                                                         wholeBuffer.size(), variant);
    const std::vector<std::uint8_t> whole(
        wholeBuffer.begin(), wholeBuffer.begin() + static_cast<std::ptrdiff_t>(w.outputProduced));
    Require((w.status == InflateStatus::kOk) == w.finalBlock);
    Require(w.inputConsumed <= size);

    // Streaming, refusing output past the cap.
    std::vector<std::uint8_t> streamed;
    static Inflater inf;
    std::size_t pos = 0;
    inf.Start(variant, [&](std::uint8_t* buf, std::size_t capacity) -> std::int64_t {
        const std::size_t n = std::min({chunk, capacity, in.size() - pos});
        if (n) std::memcpy(buf, in.data() + pos, n);
        pos += n;
        return static_cast<std::int64_t>(n);
    });
    const InflateResult s = inf.Run([&](const std::uint8_t* p, std::size_t n) {
        if (streamed.size() + n > kCap) return false;
        streamed.insert(streamed.end(), p, p + n);
        return true;
    });

    const bool capped =
        w.status == InflateStatus::kOutputFull || s.status == InflateStatus::kWriteError;
    if (!capped) {
        Require(w.status == s.status);
        Require(w.inputConsumed == s.inputConsumed);
        Require(whole == streamed);
    }
    if (w.status == InflateStatus::kOk) {
        Require(s.status == InflateStatus::kOk);
        const auto unused = inf.UnusedInput();
        Require(unused.size() == size - w.inputConsumed);
        Require(std::equal(unused.begin(), unused.end(),
                           in.begin() + static_cast<std::ptrdiff_t>(w.inputConsumed)));
    }

    if (variant == DeflateVariant::kDeflate) {
        static std::vector<std::uint8_t> zlibOut(kCap);
        const Zlib z = ZlibRaw(in.data(), in.size(), zlibOut);
        if (z.complete) {
            Require(w.status == InflateStatus::kOk);
            Require(whole.size() == z.produced &&
                    std::equal(whole.begin(), whole.end(), zlibOut.begin()));
            Require(w.inputConsumed == z.consumed);
        } else if (!z.overCap) {
            Require(w.status != InflateStatus::kOk);
        }
    }
    return 0;
}
