// The BCJ2 decoder on four arbitrary streams.
//
// Layout: byte 0 picks the sources' read size and the output's piece size; bytes 1..6 are the
// lengths of the main, call and jump streams (16-bit little-endian, cut to what is there); the
// rest is the flags' stream. Three runs must agree: the size unknown in large pieces, the size
// unknown in small pieces, and a size given (from the main stream's length), which must give a
// prefix of the first run's output and succeed exactly when that output reaches it. Every
// output byte comes from the main, call or jump stream.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/codecs/bcj2/bcj2.h"

using orvex::codecs::Bcj2Decoder;
using orvex::codecs::CodecResult;
using orvex::codecs::CodecSource;
using orvex::codecs::CodecStatus;

namespace {

void Require(bool ok) {
    if (!ok) std::abort();
}

// A source over its own copy of the bytes (so a read past them is caught), chunk bytes a read.
CodecSource Source(const std::uint8_t* data, std::size_t size, std::size_t chunk) {
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(data, data + size);
    auto pos = std::make_shared<std::size_t>(0);
    return [bytes, pos, chunk](std::uint8_t* buf, std::size_t cap) -> std::int64_t {
        const std::size_t n = std::min({chunk, cap, bytes->size() - *pos});
        if (n) std::memcpy(buf, bytes->data() + *pos, n);
        *pos += n;
        return static_cast<std::int64_t>(n);
    };
}

struct Run {
    CodecResult result;
    std::vector<std::uint8_t> out;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 7) return 0;
    const std::size_t chunk = 1 + (data[0] & 0x0F) * 97;
    const std::size_t piece = 1 + (data[0] >> 4) * 13;
    std::size_t lengths[3];
    const std::uint8_t* p = data + 7;
    std::size_t left = size - 7;
    const std::uint8_t* starts[4];
    for (int i = 0; i < 3; ++i) {
        lengths[i] = std::min<std::size_t>(left, data[1 + 2 * i] | (data[2 + 2 * i] << 8));
        starts[i] = p;
        p += lengths[i];
        left -= lengths[i];
    }
    starts[3] = p;
    const std::size_t rcLength = left;
    const std::size_t sideBytes = lengths[0] + lengths[1] + lengths[2];

    auto run = [&](std::optional<std::uint64_t> outSize, std::size_t readChunk,
                   std::size_t readPiece) {
        Run r;
        Bcj2Decoder dec;
        dec.Start(Source(starts[0], lengths[0], readChunk),
                  Source(starts[1], lengths[1], readChunk),
                  Source(starts[2], lengths[2], readChunk), Source(starts[3], rcLength, readChunk),
                  outSize);
        std::vector<std::uint8_t> buf(readPiece);
        for (;;) {
            const std::size_t n = dec.Read(buf.data(), buf.size());
            Require(n <= buf.size());
            r.out.insert(r.out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
            Require(r.out.size() <= sideBytes);
            if (n < buf.size()) break;
        }
        r.result = dec.Result();
        Require(r.result.outputProduced == r.out.size());
        Require(r.result.inputConsumed <= sideBytes + rcLength);
        // A finished run stays finished.
        Require(dec.Read(buf.data(), buf.size()) == 0);
        return r;
    };

    const Run whole = run(std::nullopt, 1 << 16, 1 << 16);
    const Run small = run(std::nullopt, chunk, piece);
    Require(whole.out == small.out);
    Require(whole.result.status == small.result.status);

    const std::uint64_t outSize = lengths[0] + (data[0] & 7);
    const Run sized = run(outSize, chunk, piece);
    const std::size_t expect = std::min<std::size_t>(outSize, whole.out.size());
    Require(sized.out.size() == expect);
    Require(std::equal(sized.out.begin(), sized.out.end(), whole.out.begin()));
    Require((sized.result.status == CodecStatus::kOk) == (whole.out.size() >= outSize));
    return 0;
}
