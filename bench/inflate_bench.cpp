// Inflate and CRC-32 throughput against zlib on the same data in the same run.
//
// The corpus is about 100 MB: text files from /usr/share and /usr/include and shared libraries
// from /usr/lib, interleaved in 1 MiB pieces (half text, half binary), compressed once with
// zlib's raw deflate at level 6. Each benchmark decodes all of it; the ratios at the end are
// zlib's CPU time divided by ours (above 1: ours is faster; CPU time, because the machine may be
// shared).
//
//   build-NAME/bench/inflate_bench [--benchmark_repetitions=N]

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include "bench/ratio_reporter.h"
#include "engine/codecs/inflate/inflate.h"
#include "engine/core/crc.h"
#include "tests/support/sample_data.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kHalf = 50u << 20;
constexpr std::size_t kPiece = 1u << 20;

struct Corpus {
    Bytes raw;
    Bytes packed;
    std::uint32_t rawCrc = 0; // zlib's CRC-32 of raw
};

const Corpus& TheCorpus() {
    static const Corpus corpus = [] {
        Corpus c;
        orvex::test::MixedCorpus mixed = orvex::test::BuildMixedCorpus(kHalf, kPiece);
        c.raw = std::move(mixed.raw);
        z_stream zs{};
        deflateInit2(&zs, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        c.packed.resize(deflateBound(&zs, static_cast<uLong>(c.raw.size())));
        zs.next_in = c.raw.data();
        zs.avail_in = static_cast<uInt>(c.raw.size());
        zs.next_out = c.packed.data();
        zs.avail_out = static_cast<uInt>(c.packed.size());
        if (deflate(&zs, Z_FINISH) != Z_STREAM_END) std::abort();
        c.packed.resize(zs.total_out);
        deflateEnd(&zs);
        c.rawCrc =
            static_cast<std::uint32_t>(crc32(0L, c.raw.data(), static_cast<uInt>(c.raw.size())));
        std::printf("corpus: %zu bytes (%zu text, %zu binary), deflated to %zu bytes (level 6)\n",
                    c.raw.size(), mixed.textBytes, mixed.binaryBytes, c.packed.size());
        return c;
    }();
    return corpus;
}

void Check(bool ok, benchmark::State& state, const char* what) {
    if (!ok) state.SkipWithError(what);
}

void InflateWholeOrvex(benchmark::State& state) {
    const Corpus& c = TheCorpus();
    Bytes out(c.raw.size());
    for (auto _ : state) {
        const auto r =
            orvex::codecs::InflateBuffer(c.packed.data(), c.packed.size(), out.data(), out.size());
        Check(r.status == orvex::codecs::CodecStatus::kOk && r.outputProduced == c.raw.size(),
              state, "decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    Check(out == c.raw, state, "output differs");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.raw.size()));
}

void InflateWholeZlib(benchmark::State& state) {
    const Corpus& c = TheCorpus();
    Bytes out(c.raw.size());
    for (auto _ : state) {
        z_stream zs{};
        inflateInit2(&zs, -15);
        zs.next_in = const_cast<Bytef*>(c.packed.data());
        zs.avail_in = static_cast<uInt>(c.packed.size());
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        Check(inflate(&zs, Z_FINISH) == Z_STREAM_END, state, "zlib failed");
        inflateEnd(&zs);
        benchmark::DoNotOptimize(out.data());
    }
    Check(out == c.raw, state, "output differs");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.raw.size()));
}

// Streaming: input handed over in 64 KiB reads, output taken in pieces (ours: its window
// pieces of up to 256 KiB; zlib: a 256 KiB output buffer), each piece checksummed so that the
// consumer touches the output as an extractor would.
void InflateStreamOrvex(benchmark::State& state) {
    const Corpus& c = TheCorpus();
    orvex::codecs::Inflater inf;
    for (auto _ : state) {
        std::size_t pos = 0;
        inf.Start(
            orvex::codecs::DeflateVariant::kDeflate,
            [&](std::uint8_t* buf, std::size_t cap) -> std::int64_t {
                const std::size_t n = std::min({cap, std::size_t{65536}, c.packed.size() - pos});
                std::memcpy(buf, c.packed.data() + pos, n);
                pos += n;
                return static_cast<std::int64_t>(n);
            });
        orvex::TCrc32 crc;
        const auto r = inf.Run([&](const std::uint8_t* p, std::size_t n) {
            crc.Update(p, n);
            return true;
        });
        Check(r.status == orvex::codecs::CodecStatus::kOk, state, "decode failed");
        Check(crc.Value() == c.rawCrc, state, "output differs");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.raw.size()));
}

void InflateStreamZlib(benchmark::State& state) {
    const Corpus& c = TheCorpus();
    Bytes out(256 * 1024);
    for (auto _ : state) {
        z_stream zs{};
        inflateInit2(&zs, -15);
        std::size_t pos = 0;
        uLong crc = crc32(0L, Z_NULL, 0);
        int ret = Z_OK;
        while (ret == Z_OK) {
            if (zs.avail_in == 0) {
                const std::size_t n = std::min<std::size_t>(65536, c.packed.size() - pos);
                zs.next_in = const_cast<Bytef*>(c.packed.data() + pos);
                zs.avail_in = static_cast<uInt>(n);
                pos += n;
            }
            zs.next_out = out.data();
            zs.avail_out = static_cast<uInt>(out.size());
            ret = inflate(&zs, Z_NO_FLUSH);
            crc = crc32(crc, out.data(), static_cast<uInt>(out.size() - zs.avail_out));
        }
        Check(ret == Z_STREAM_END && crc == c.rawCrc, state, "zlib failed");
        inflateEnd(&zs);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * c.raw.size()));
}

void Crc32Orvex(benchmark::State& state) {
    const Corpus& c = TheCorpus();
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    std::uint32_t v = 0;
    for (auto _ : state) {
        for (std::size_t off = 0; off + size <= c.raw.size(); off += size)
            v ^= orvex::Crc32(c.raw.data() + off, size);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * (c.raw.size() / size * size)));
}

void Crc32Zlib(benchmark::State& state) {
    const Corpus& c = TheCorpus();
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    uLong v = 0;
    for (auto _ : state) {
        for (std::size_t off = 0; off + size <= c.raw.size(); off += size)
            v ^= crc32(0L, c.raw.data() + off, static_cast<uInt>(size));
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations() * (c.raw.size() / size * size)));
}

} // namespace

BENCHMARK(InflateWholeOrvex)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(InflateWholeZlib)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(InflateStreamOrvex)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(InflateStreamZlib)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(Crc32Orvex)->Arg(1 << 20)->Arg(4096)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(Crc32Zlib)->Arg(1 << 20)->Arg(4096)->Arg(100)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    TheCorpus();
    bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nzlib CPU time / orvex CPU time (above 1: orvex is faster)\n");
    const std::pair<const char*, const char*> pairs[] = {
        {"InflateWholeOrvex", "InflateWholeZlib"},   {"InflateStreamOrvex", "InflateStreamZlib"},
        {"Crc32Orvex/1048576", "Crc32Zlib/1048576"}, {"Crc32Orvex/4096", "Crc32Zlib/4096"},
        {"Crc32Orvex/100", "Crc32Zlib/100"},
    };
    for (const auto& [ours, peer] : pairs) {
        const auto a = reporter.times.find(ours);
        const auto b = reporter.times.find(peer);
        if (a != reporter.times.end() && b != reporter.times.end())
            std::printf("  %-20s %.2fx\n", ours, b->second / a->second);
    }
    benchmark::Shutdown();
    return 0;
}
