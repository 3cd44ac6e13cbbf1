// The Unix compress (.Z) LZW decoder on arbitrary bytes.
//
// The first byte picks the size of the reads; the rest is the file. Decoding with that read
// size and with one large read must give the same bytes and the same status, never read outside
// the decoder's tables (the sanitizers watch), and a failure must say why. Output is capped at
// 4 MiB (LZW expands at most about 8000 times, so the cap is only reached by long inputs).

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/codecs/lzw/lzw.h"

using orvex::codecs::CodecStatus;
using orvex::codecs::LzwDecoder;

namespace {

constexpr std::size_t kCap = 4u << 20;

void Require(bool ok) {
    if (!ok) std::abort();
}

struct Decoded {
    CodecStatus status = CodecStatus::kOk;
    std::vector<std::uint8_t> out;
    bool capped = false;
};

Decoded Decode(const std::vector<std::uint8_t>& in, std::size_t chunk, std::size_t piece) {
    LzwDecoder d;
    std::size_t pos = 0;
    d.Start([&](std::uint8_t* b, std::size_t cap) -> std::int64_t {
        const std::size_t n = std::min({chunk, cap, in.size() - pos});
        if (n) std::memcpy(b, in.data() + pos, n);
        pos += n;
        return static_cast<std::int64_t>(n);
    });
    Decoded r;
    std::vector<std::uint8_t> buf(piece);
    for (;;) {
        const std::size_t n = d.Read(buf.data(), buf.size());
        Require(n <= buf.size());
        r.out.insert(r.out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
        if (r.out.size() > kCap) {
            r.capped = true;
            break;
        }
        if (n < buf.size()) break;
    }
    const auto res = d.Result();
    r.status = res.status;
    Require((res.status == CodecStatus::kOk) == (res.message[0] == '\0'));
    Require(res.inputConsumed <= in.size());
    Require(r.capped || res.outputProduced == r.out.size());
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t chunk = 1 + data[0] * 29u;
    const std::vector<std::uint8_t> in(data + 1, data + size);
    const Decoded a = Decode(in, chunk, 1 + data[0] * 7u);
    const Decoded b = Decode(in, in.size() + 1, kCap + 1);
    if (!a.capped && !b.capped) {
        Require(a.status == b.status);
        Require(a.out == b.out);
    }
    return 0;
}
