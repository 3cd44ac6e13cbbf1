// The gzip framing (member headers, trailers, several members) and inflate beneath it, on
// arbitrary bytes.
//
// The first byte picks the size of the reads the stream is decoded with; the rest is the file.
// Decoding with that read size and with one large read must give the same bytes and the same
// status; a file that decodes completely must also decode completely through zlib's gzip
// reader, member by member, to the same bytes; (files that may hold an old 1F 9E member,
// which zlib does not read, are left out of that comparison); and what decodes must re-encode
// through our writer into a file that decodes back to it. Output is capped at 1 MiB.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/core/compressed_stream.h"

using orvex::TCompressingStream;
using orvex::TDecompressingStream;
using orvex::TMemoryStream32;
using orvex::TSpanStream32;
using orvex::TStreamCodec;
using orvex::codecs::CodecStatus;

namespace {

constexpr std::size_t kCap = 1u << 20;

void Require(bool ok) {
    if (!ok) std::abort();
}

struct Decoded {
    CodecStatus status = CodecStatus::kOk;
    std::vector<std::uint8_t> out;
    bool capped = false;
};

Decoded Decode(const std::vector<std::uint8_t>& in, std::size_t piece) {
    TSpanStream32 src(in.data(), static_cast<std::int64_t>(in.size()));
    auto s = TDecompressingStream::Open(TStreamCodec::kGzip, src);
    Decoded d;
    std::vector<std::uint8_t> buf(piece);
    for (;;) {
        const std::int64_t n = s->Read(buf.data(), static_cast<std::int64_t>(buf.size()));
        Require(n >= 0 && n <= static_cast<std::int64_t>(buf.size()));
        d.out.insert(d.out.end(), buf.begin(), buf.begin() + n);
        if (d.out.size() > kCap) {
            d.capped = true;
            break;
        }
        if (n < static_cast<std::int64_t>(buf.size())) break;
    }
    d.status = s->Status();
    Require((d.status == CodecStatus::kOk) == (s->Message()[0] == '\0'));
    return d;
}

// zlib's gzip reader over every member; true when all of them decoded completely.
bool ZlibGzip(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out) {
    std::size_t pos = 0;
    std::vector<std::uint8_t> buf(64 * 1024);
    while (pos < in.size()) {
        if (in[pos] == 0) { // zero padding after a member
            ++pos;
            continue;
        }
        z_stream zs{};
        if (inflateInit2(&zs, 16 + 15) != Z_OK) std::abort();
        zs.next_in = const_cast<Bytef*>(in.data() + pos);
        zs.avail_in = static_cast<uInt>(in.size() - pos);
        int ret;
        do {
            zs.next_out = buf.data();
            zs.avail_out = static_cast<uInt>(buf.size());
            ret = inflate(&zs, Z_NO_FLUSH);
            out.insert(out.end(), buf.data(), zs.next_out);
            if (out.size() > kCap) ret = Z_BUF_ERROR;
        } while (ret == Z_OK);
        pos = in.size() - zs.avail_in;
        inflateEnd(&zs);
        if (ret != Z_STREAM_END) return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t piece = 1 + data[0] * 53u;
    const std::vector<std::uint8_t> in(data + 1, data + size);

    const Decoded small = Decode(in, piece);
    const Decoded large = Decode(in, kCap + 1);
    if (!small.capped && !large.capped) {
        Require(small.status == large.status);
        Require(small.out == large.out);
    }
    if (small.status == CodecStatus::kOk && !small.capped) {
        // zlib does not read the old 1F 9E signature; files that may hold it are not compared.
        bool oldSignature = false;
        for (std::size_t i = 0; i + 1 < in.size(); ++i)
            oldSignature = oldSignature || (in[i] == 0x1F && in[i + 1] == 0x9E);
        if (!oldSignature) {
            std::vector<std::uint8_t> z;
            Require(ZlibGzip(in, z));
            Require(z == small.out);
        }

        TMemoryStream32 packed;
        auto w = TCompressingStream::Create(TStreamCodec::kGzip, packed, 1 + data[0] % 9);
        Require(w != nullptr);
        Require(w->Write(small.out.data(), static_cast<std::int64_t>(small.out.size())) ==
                static_cast<std::int64_t>(small.out.size()));
        Require(w->Finish());
        const Decoded again = Decode(packed.Data(), 65536);
        Require(again.status == CodecStatus::kOk && again.out == small.out);
    }
    return 0;
}
