// Our deflate encoder against zlib's on the same data in the same run.
//
// The corpus is about 100 MB: text files from /usr/share and /usr/include and shared libraries
// from /usr/lib, interleaved in 1 MiB pieces (half text, half binary). Each benchmark
// compresses all of it as one raw deflate stream, through a 131070-byte output buffer as the
// archive writers use. The pairs are the effort settings and the zlib levels they stand beside:
// dtDeflateF (level 1) against zlib 1, dtDeflateN (6) against zlib 6, dtDeflateX (9) against
// zlib 9. Every stream is decoded by zlib and compared with the corpus before the figures are
// printed. At the end: size ratios (ours / zlib, below 1: ours is smaller) and speed ratios
// (zlib's CPU time / ours, above 1: ours is faster; CPU time, because the machine may be
// shared).
//
//   build-NAME/bench/deflate_bench [--benchmark_repetitions=N]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include "bench/ratio_reporter.h"
#include "engine/codecs/deflate/deflate.h"
#include "tests/support/sample_data.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kHalf = 50u << 20;
constexpr std::size_t kPiece = 1u << 20;
constexpr std::size_t kOutBuffer = 131070;

const Bytes& Corpus() {
    static const Bytes corpus = [] {
        orvex::test::MixedCorpus c = orvex::test::BuildMixedCorpus(kHalf, kPiece);
        std::printf("corpus: %zu bytes (%zu text, %zu binary)\n", c.raw.size(), c.textBytes,
                    c.binaryBytes);
        return std::move(c.raw);
    }();
    return corpus;
}

// The last stream each benchmark produced, by name, for the checks and the size ratios.
std::map<std::string, Bytes>& Streams() {
    static std::map<std::string, Bytes> streams;
    return streams;
}

void DeflateOrvex(benchmark::State& state) {
    const Bytes& in = Corpus();
    const int level = static_cast<int>(state.range(0));
    orvex::codecs::Deflater d;
    Bytes buf(kOutBuffer), out;
    out.reserve(in.size() / 2);
    if (d.Init(level) != orvex::codecs::DeflateStatus::kOk) state.SkipWithError("init failed");
    for (auto _ : state) {
        out.clear();
        d.Reset();
        d.SetInput(in.data(), in.size());
        orvex::codecs::DeflateStatus st;
        do {
            d.SetOutput(buf.data(), buf.size());
            st = d.Deflate(orvex::codecs::DeflateFlush::kFinish);
            out.insert(out.end(), buf.begin(),
                       buf.begin() + static_cast<std::ptrdiff_t>(buf.size() - d.AvailOut()));
        } while (st == orvex::codecs::DeflateStatus::kOk);
        if (st != orvex::codecs::DeflateStatus::kStreamEnd) state.SkipWithError("deflate failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
    Streams()["orvex/" + std::to_string(level)] = out;
}

void DeflateZlib(benchmark::State& state) {
    const Bytes& in = Corpus();
    const int level = static_cast<int>(state.range(0));
    Bytes buf(kOutBuffer), out;
    out.reserve(in.size() / 2);
    for (auto _ : state) {
        out.clear();
        z_stream zs{};
        deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        zs.next_in = const_cast<Bytef*>(in.data());
        zs.avail_in = static_cast<uInt>(in.size());
        int ret;
        do {
            zs.next_out = buf.data();
            zs.avail_out = static_cast<uInt>(buf.size());
            ret = deflate(&zs, Z_FINISH);
            out.insert(out.end(), buf.begin(),
                       buf.begin() + static_cast<std::ptrdiff_t>(buf.size() - zs.avail_out));
        } while (ret == Z_OK);
        if (ret != Z_STREAM_END) state.SkipWithError("zlib failed");
        deflateEnd(&zs);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.size()));
    Streams()["zlib/" + std::to_string(level)] = out;
}

bool DecodesToCorpus(const Bytes& stream) {
    const Bytes& in = Corpus();
    Bytes back(in.size() + 1);
    z_stream zs{};
    inflateInit2(&zs, -15);
    zs.next_in = const_cast<Bytef*>(stream.data());
    zs.avail_in = static_cast<uInt>(stream.size());
    zs.next_out = back.data();
    zs.avail_out = static_cast<uInt>(back.size());
    const int ret = inflate(&zs, Z_FINISH);
    const bool ok = ret == Z_STREAM_END && zs.total_out == in.size() &&
                    zs.total_in == stream.size() &&
                    std::memcmp(back.data(), in.data(), in.size()) == 0;
    inflateEnd(&zs);
    return ok;
}

} // namespace

BENCHMARK(DeflateOrvex)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(DeflateZlib)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Corpus();
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    int status = 0;
    std::printf("\n%-22s %12s %12s %10s %10s\n", "setting vs zlib level", "orvex bytes",
                "zlib bytes", "size", "speed");
    const struct {
        const char* setting;
        int level;
    } pairs[] = {{"dtDeflateF vs 1", 1}, {"dtDeflateN vs 6", 6}, {"dtDeflateX vs 9", 9}};
    for (const auto& p : pairs) {
        const std::string l = std::to_string(p.level);
        const auto ours = Streams().find("orvex/" + l), peer = Streams().find("zlib/" + l);
        const auto tOurs = reporter.times.find("DeflateOrvex/" + l),
                   tPeer = reporter.times.find("DeflateZlib/" + l);
        if (ours == Streams().end() || peer == Streams().end() || tOurs == reporter.times.end() ||
            tPeer == reporter.times.end())
            continue;
        if (!DecodesToCorpus(ours->second) || !DecodesToCorpus(peer->second)) {
            std::printf("%-22s a stream does not decode to the corpus\n", p.setting);
            status = 1;
            continue;
        }
        std::printf("%-22s %12zu %12zu %9.4fx %9.2fx\n", p.setting, ours->second.size(),
                    peer->second.size(),
                    static_cast<double>(ours->second.size()) /
                        static_cast<double>(peer->second.size()),
                    tPeer->second / tOurs->second);
    }
    std::printf("size: orvex / zlib (below 1: orvex is smaller); speed: zlib CPU time / orvex "
                "CPU time (above 1: orvex is faster)\n");
    benchmark::Shutdown();
    return status;
}
