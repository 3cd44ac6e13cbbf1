// The RAR 2.9 decoder on arbitrary packed data.
//
// Byte 0: bit 0 decodes a second file after the first as its solid continuation, bits 1-2 pick
// the source's read size; bytes 1-2: each file's size (little endian, up to 65535); the rest is
// the packed data, split in two halves when there are two files. Whatever the input, the
// decoder ends with a status, hands the sink exactly what it reports, never more than the
// file's size, and all of it when it reports success.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/codecs/rar/rar_decoder.h"

using orvex::codecs::CodecResult;
using orvex::codecs::CodecStatus;

namespace {

void Require(bool ok) {
    if (!ok) std::abort();
}

void DecodeFile(orvex::codecs::RarDecoder& dec, const std::uint8_t* data, std::size_t size,
                std::uint64_t outSize, bool solid, std::size_t chunk) {
    std::size_t at = 0;
    std::uint64_t seen = 0;
    auto source = [&](std::uint8_t* buf, std::size_t cap) -> std::int64_t {
        const std::size_t n = std::min({cap, chunk, size - at});
        std::memcpy(buf, data + at, n);
        at += n;
        return static_cast<std::int64_t>(n);
    };
    auto sink = [&](const std::uint8_t*, std::size_t n) {
        seen += n;
        return true;
    };
    const CodecResult r = dec.Decode(source, outSize, solid, sink);
    Require(seen == r.outputProduced);
    Require(seen <= outSize);
    if (r.status == CodecStatus::kOk) Require(seen == outSize);
    Require(r.status == CodecStatus::kOk || r.message[0] != '\0');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    const bool two = data[0] & 1;
    static constexpr std::size_t kChunks[4] = {1, 7, 4096, 1 << 20};
    const std::size_t chunk = kChunks[(data[0] >> 1) & 3];
    const std::uint64_t outSize = data[1] | (std::uint64_t{data[2]} << 8);
    data += 3;
    size -= 3;
    auto dec = orvex::codecs::MakeRarDecoder(29, 1 << 20, 1ull << 32);
    Require(dec != nullptr);
    const std::size_t first = two ? size / 2 : size;
    DecodeFile(*dec, data, first, outSize, false, chunk);
    if (two) DecodeFile(*dec, data + first, size - first, outSize, true, chunk);
    return 0;
}
