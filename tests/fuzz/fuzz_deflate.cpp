// Deflate round trips on arbitrary bytes.
//
// The first four bytes choose the settings: level (byte 0), window bits, wrapper, strategy and
// symbol buffer size (byte 1), the size of the input pieces and of the output spans (byte 2),
// and how many times the rest is repeated to make the input (byte 3; repeats give long
// matches and inputs that slide the window). The stream must decode in zlib, at the chosen
// window size and in small output pieces (so that a distance beyond the window is refused), and
// in our inflater, to exactly the input, using the whole stream.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <zlib.h>

#include "engine/codecs/deflate/deflate.h"
#include "engine/codecs/inflate/inflate.h"

using orvex::codecs::DeflateFlush;
using orvex::codecs::Deflater;
using orvex::codecs::DeflateStatus;

namespace {

void Require(bool ok) {
    if (!ok) std::abort();
}

std::vector<std::uint8_t> Encode(const std::vector<std::uint8_t>& in, int level, int windowBits,
                                 int memLevel, int strategy, std::size_t inPiece,
                                 std::size_t outSpan) {
    static Deflater d;
    Require(d.Init(level, orvex::codecs::kDeflateMethod, windowBits, memLevel, strategy) ==
            DeflateStatus::kOk);
    std::vector<std::uint8_t> out, span(outSpan);
    auto collect = [&] {
        out.insert(out.end(), span.begin(),
                   span.begin() + static_cast<std::ptrdiff_t>(outSpan - d.AvailOut()));
        d.SetOutput(span.data(), span.size());
    };
    d.SetOutput(span.data(), span.size());
    for (std::size_t pos = 0; pos < in.size(); pos += inPiece) {
        d.SetInput(in.data() + pos, std::min(inPiece, in.size() - pos));
        while (d.AvailIn() != 0) {
            Require(d.Deflate(DeflateFlush::kNone) == DeflateStatus::kOk);
            collect();
        }
    }
    d.SetInput(nullptr, 0);
    for (;;) {
        const DeflateStatus st = d.Deflate(DeflateFlush::kFinish);
        collect();
        if (st == DeflateStatus::kStreamEnd) break;
        Require(st == DeflateStatus::kOk);
    }
    Require(d.TotalIn() == in.size() && d.TotalOut() == out.size());
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const int level = data[0] % 10;
    const int bits = 9 + (data[1] & 7) % 7;
    const bool wrapped = (data[1] & 8) != 0;
    const int strategy = ((data[1] >> 4) & 3) % 3;
    const int memLevel = 1 + ((data[1] >> 6) == 3 ? 7 : (data[1] >> 6) * 3); // 1, 4, 7 or 8
    const std::size_t inPiece = 1 + static_cast<std::size_t>(data[2] & 0x7F) * 97;
    const std::size_t outSpan = (data[2] & 0x80) ? 5 : 70000;
    const std::size_t repeats = 1 + data[3] % 40;
    data += 4;
    size -= 4;

    std::vector<std::uint8_t> in;
    in.reserve(size * repeats);
    for (std::size_t r = 0; r < repeats; ++r)
        in.insert(in.end(), data, data + size);

    const int windowBits = wrapped ? bits : -bits;
    const std::vector<std::uint8_t> stream =
        Encode(in, level, windowBits, memLevel, strategy, inPiece, outSpan);

    // zlib, 512 bytes of output at a time.
    std::vector<std::uint8_t> back;
    back.reserve(in.size());
    z_stream zs{};
    Require(inflateInit2(&zs, windowBits) == Z_OK);
    zs.next_in = const_cast<Bytef*>(stream.data());
    zs.avail_in = static_cast<uInt>(stream.size());
    std::uint8_t piece[512];
    int ret;
    do {
        zs.next_out = piece;
        zs.avail_out = sizeof piece;
        ret = inflate(&zs, Z_NO_FLUSH);
        back.insert(back.end(), piece, piece + (sizeof piece - zs.avail_out));
        Require(back.size() <= in.size());
    } while (ret == Z_OK);
    Require(ret == Z_STREAM_END);
    Require(zs.total_in == stream.size());
    inflateEnd(&zs);
    Require(back == in);

    // Ours, on the raw stream inside the wrapper.
    const std::size_t skip = wrapped ? 2 : 0, trail = wrapped ? 4 : 0;
    Require(stream.size() >= skip + trail);
    std::vector<std::uint8_t> ours(in.size() + 1);
    const auto r = orvex::codecs::InflateBuffer(stream.data() + skip, stream.size() - skip - trail,
                                                ours.data(), ours.size());
    Require(r.status == orvex::codecs::InflateStatus::kOk);
    Require(r.inputConsumed == stream.size() - skip - trail);
    Require(r.outputProduced == in.size());
    Require(std::equal(in.begin(), in.end(), ours.begin()));
    return 0;
}
