// PPMd variant H on arbitrary bytes.
//
// The first byte picks the order (2..64) and the second the model memory (2 KiB .. 256 KiB, so
// that the model fills up and restarts); the rest is both a stream to decode and data to
// encode. Decoding must end with a status and never touch memory outside its buffers, with
// the size given (up to 64 KiB) and without it (ended by the end mark, output capped at
// 256 KiB). Encoding the data and decoding it again must give the data back.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "engine/codecs/ppmd/ppmd7.h"

using orvex::codecs::CodecResult;
using orvex::codecs::CodecStatus;
using orvex::codecs::Ppmd7Decoder;
using orvex::codecs::Ppmd7Encoder;
using orvex::codecs::Ppmd7Props;

namespace {

constexpr std::size_t kCap = 256u << 10;

void Require(bool ok) {
    if (!ok) std::abort();
}

CodecResult Decode(const std::vector<std::uint8_t>& in, Ppmd7Props props,
                   std::optional<std::uint64_t> outSize, std::vector<std::uint8_t>& out) {
    static Ppmd7Decoder dec;
    std::size_t pos = 0;
    const CodecStatus st = dec.Start(
        props,
        [&](std::uint8_t* buf, std::size_t cap) -> std::int64_t {
            const std::size_t n = std::min<std::size_t>({cap, in.size() - pos, 1000});
            std::copy_n(in.data() + pos, n, buf);
            pos += n;
            return static_cast<std::int64_t>(n);
        },
        outSize, 1u << 20);
    Require(st == CodecStatus::kOk);
    out.clear();
    std::uint8_t buf[4096];
    while (out.size() < kCap) {
        const std::size_t n = dec.Read(buf, sizeof buf);
        out.insert(out.end(), buf, buf + n);
        if (n < sizeof buf) break;
    }
    const CodecResult r = dec.Result();
    Require(r.outputProduced == out.size());
    Require(r.inputConsumed <= in.size());
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const Ppmd7Props props{2 + data[0] % 63u, (2u << 10) << (data[1] % 8)};
    const std::vector<std::uint8_t> in(data + 2, data + size);

    std::vector<std::uint8_t> out;
    const std::uint64_t outSize = in.size() * 64u % (64u << 10);
    CodecResult r = Decode(in, props, outSize, out);
    if (r.status == CodecStatus::kOk) Require(out.size() == outSize);
    r = Decode(in, props, std::nullopt, out);

    std::vector<std::uint8_t> packed;
    Ppmd7Encoder enc;
    Require(enc.Start(props, [&](const std::uint8_t* p, std::size_t n) {
        packed.insert(packed.end(), p, p + n);
        return true;
    }) == CodecStatus::kOk);
    Require(enc.Write(in.data(), in.size()));
    Require(enc.FinishWithEndMark());
    r = Decode(packed, props, std::nullopt, out);
    Require(r.status == CodecStatus::kOk && out == in && r.inputConsumed == packed.size());
    return 0;
}
