// zlib as the reference codec for tests: raw deflate streams (no header, window bits -15 unless
// given) compressed and decompressed by zlib, to compare our own codecs with.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvex::test {

struct ZlibDeflated {
    int init = Z_OK;   // what deflateInit2 returned
    int finish = Z_OK; // what deflate(Z_FINISH) returned: Z_STREAM_END when it finished
    std::vector<std::uint8_t> out;
};

// Compresses n bytes in one call with the given level and strategy.
inline ZlibDeflated ZlibDeflateRaw(const void* data, std::size_t n, int level,
                                   int strategy = Z_DEFAULT_STRATEGY) {
    ZlibDeflated r;
    z_stream zs{};
    r.init = deflateInit2(&zs, level, Z_DEFLATED, -15, 8, strategy);
    r.out.resize(deflateBound(&zs, static_cast<uLong>(n)) + 16);
    zs.next_in = const_cast<Bytef*>(static_cast<const Bytef*>(data));
    zs.avail_in = static_cast<uInt>(n);
    zs.next_out = r.out.data();
    zs.avail_out = static_cast<uInt>(r.out.size());
    r.finish = deflate(&zs, Z_FINISH);
    r.out.resize(zs.total_out);
    deflateEnd(&zs);
    return r;
}

struct ZlibInflated {
    int code = Z_OK; // Z_STREAM_END when the stream decoded completely
    std::vector<std::uint8_t> out;
    std::size_t consumed = 0;
};

// Decompresses in one call into room for `expected` bytes and one more, so output beyond what
// is expected shows.
inline ZlibInflated ZlibInflateExpecting(const std::vector<std::uint8_t>& in, std::size_t expected,
                                         int windowBits = -15) {
    ZlibInflated r;
    z_stream zs{};
    inflateInit2(&zs, windowBits);
    r.out.resize(expected + 1);
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = r.out.data();
    zs.avail_out = static_cast<uInt>(r.out.size());
    r.code = inflate(&zs, Z_FINISH);
    r.out.resize(zs.total_out);
    r.consumed = zs.total_in;
    inflateEnd(&zs);
    return r;
}

// Decompresses through a small buffer until the stream ends, fails, runs out of input or passes
// maxOut bytes of output.
inline ZlibInflated ZlibInflateAll(const std::vector<std::uint8_t>& in,
                                   std::size_t maxOut = 1u << 26) {
    ZlibInflated v;
    z_stream zs{};
    inflateInit2(&zs, -15);
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    std::uint8_t buf[16384];
    for (;;) {
        zs.next_out = buf;
        zs.avail_out = sizeof buf;
        v.code = inflate(&zs, Z_NO_FLUSH);
        v.out.insert(v.out.end(), buf, buf + (sizeof buf - zs.avail_out));
        if (v.code != Z_OK || v.out.size() > maxOut) break;
        if (zs.avail_in == 0 && zs.avail_out != 0) break; // needs more input than there is
    }
    v.consumed = zs.total_in;
    inflateEnd(&zs);
    return v;
}

} // namespace orvex::test
