// The 7z coders against 7z itself, in the same run: LZMA2, LZMA, AES-256 (key derivation
// included) and BCJ2 decoding of one folder each.
//
// The corpus is about 40 MB (text files from /usr/share and /usr/include and shared libraries,
// interleaved in 1 MiB pieces). 7z packs it once per coder into a single-folder archive with a
// plain header (-mhc=off, one thread so that LZMA2 is one stream); our decoder then decodes the
// folder's packed stream from memory and checksums the output (CRC-32) as a test does, while the
// peer runs `7z t -mmt=1` on the archive (whole process: its start and its file reads are in its
// time, not in ours). Wall times; the ratios ours / 7z are printed at the end (below 1: ours is
// faster).
//
//   build-NAME/bench/sevenzip_coders_bench [--benchmark_repetitions=N]

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/codecs/aes/sevenzip_aes.h"
#include "engine/codecs/bcj2/bcj2.h"
#include "engine/codecs/lzma/lzma.h"
#include "engine/core/crc.h"
#include "tests/engine/codecs/plain_7z_folder.h"
#include "tests/support/sample_data.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/shell_run.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using orvex::codecs::CodecReader;
using orvex::codecs::CodecSource;
using orvex::codecs::CodecStatus;

constexpr const char* kPassword = "bench pass phrase";

// The console table, and each benchmark's wall time by name (without its "/min_time..." suffix).
class WallTimes : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred) {
                std::string name = r.benchmark_name();
                times[name.substr(0, name.find("/min_time"))] = r.GetAdjustedRealTime();
            }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

struct Archive {
    std::string path;
    orvex::test::Plain7zFolder folder;
};

struct Setup {
    orvex::test::ScratchDir dir;
    std::uint32_t crc = 0;
    std::size_t size = 0;
    Archive lzma2, lzma, aes, bcj2;
};

Archive Make(const Setup& s, const std::string& name, const std::string& switches) {
    Archive a;
    a.path = s.dir / name;
    const auto r = orvex::test::RunShell("7z a -mhc=off -mf=off -mmt=1 " + switches + " " +
                                             orvex::test::ShellQuote(a.path) + " corpus.bin",
                                         s.dir.Path());
    if (r.status != 0) {
        std::fprintf(stderr, "7z failed: %s\n", r.err.c_str());
        std::exit(2);
    }
    auto folder = orvex::test::ReadPlain7zFolder(orvex::test::ReadFileBytes(a.path));
    if (!folder) {
        std::fprintf(stderr, "%s: not a plain single-folder header\n", name.c_str());
        std::exit(2);
    }
    a.folder = std::move(*folder);
    return a;
}

Setup& TheSetup() {
    static Setup* setup = [] {
        auto* s = new Setup;
        const auto corpus = orvex::test::BuildMixedCorpus(20u << 20, 1u << 20);
        s->size = corpus.raw.size();
        s->crc = orvex::Crc32(corpus.raw.data(), corpus.raw.size());
        s->dir.Write("corpus.bin", std::string(corpus.raw.begin(), corpus.raw.end()));
        s->lzma2 = Make(*s, "lzma2.7z", "-m0=LZMA2 -mx=5");
        s->lzma = Make(*s, "lzma.7z", "-m0=LZMA -mx=5");
        s->aes = Make(*s, "aes.7z",
                      "-m0=Copy " + orvex::test::ShellQuote(std::string("-p") + kPassword));
        s->bcj2 = Make(*s, "bcj2.7z", "-m0=BCJ2");
        std::printf("corpus: %zu bytes; LZMA2 %zu, LZMA %zu bytes packed (7z -mx=5)\n", s->size,
                    s->lzma2.folder.packed[0].size(), s->lzma.folder.packed[0].size());
        return s;
    }();
    return *setup;
}

CodecSource Memory(const Bytes& in) {
    auto pos = std::make_shared<std::size_t>(0);
    return [&in, pos](std::uint8_t* buf, std::size_t cap) -> std::int64_t {
        const std::size_t n = std::min({cap, std::size_t{1} << 16, in.size() - *pos});
        std::copy_n(in.data() + *pos, n, buf);
        *pos += n;
        return static_cast<std::int64_t>(n);
    };
}

// Pulls everything in 256 KiB pieces and checks the CRC-32 of the first size bytes.
void Drain(CodecReader& reader, const Setup& s, benchmark::State& state) {
    static Bytes buf(256 * 1024);
    orvex::TCrc32 crc;
    std::size_t total = 0;
    for (;;) {
        const std::size_t n = reader.Read(buf.data(), buf.size());
        const std::size_t use = std::min(n, s.size - std::min(total, s.size));
        crc.Update(buf.data(), use);
        total += n;
        if (n < buf.size()) break;
    }
    if (reader.Result().status != CodecStatus::kOk || crc.Value() != s.crc)
        state.SkipWithError("decode failed");
}

void LzmaOrvex(benchmark::State& state, const Archive Setup::*which,
               orvex::codecs::LzmaFilter filter) {
    Setup& s = TheSetup();
    const Archive& a = s.*which;
    for (auto _ : state) {
        orvex::codecs::LzmaRawDecoder dec;
        dec.Start(filter, a.folder.coders[0].props, Memory(a.folder.packed[0]), s.size);
        Drain(dec, s, state);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size));
}

void Lzma2Orvex(benchmark::State& state) {
    LzmaOrvex(state, &Setup::lzma2, orvex::codecs::LzmaFilter::kLzma2);
}
void LzmaOrvex1(benchmark::State& state) {
    LzmaOrvex(state, &Setup::lzma, orvex::codecs::LzmaFilter::kLzma);
}

void AesOrvex(benchmark::State& state) {
    Setup& s = TheSetup();
    const Archive& a = s.aes;
    const orvex::test::Plain7zCoder* aes = nullptr;
    for (const auto& c : a.folder.coders)
        if (c.id == Bytes{0x06, 0xF1, 0x07, 0x01}) aes = &c;
    const auto props = aes ? orvex::codecs::ParseSevenZipAesProps(aes->props) : std::nullopt;
    if (!props) {
        state.SkipWithError("no AES coder");
        return;
    }
    for (auto _ : state) {
        const auto key = orvex::codecs::DeriveSevenZipKey(*props, kPassword);
        orvex::codecs::SevenZipAesDecoder dec;
        dec.Start(*key, props->iv, Memory(a.folder.packed[0]));
        Drain(dec, s, state);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size));
}

void Bcj2Orvex(benchmark::State& state) {
    Setup& s = TheSetup();
    const auto& f = s.bcj2.folder;
    std::vector<const Bytes*> in(4);
    for (std::size_t i = 0; i < 4; ++i)
        in[f.packedInputs[i]] = &f.packed[i];
    for (auto _ : state) {
        orvex::codecs::Bcj2Decoder dec;
        dec.Start(Memory(*in[0]), Memory(*in[1]), Memory(*in[2]), Memory(*in[3]), s.size);
        Drain(dec, s, state);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size));
}

void Peer(benchmark::State& state, const Archive Setup::*which, const std::string& extra) {
    Setup& s = TheSetup();
    const std::string cmd = "7z t -mmt=1 " + extra + " " +
                            orvex::test::ShellQuote((s.*which).path) + " >/dev/null 2>&1";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("7z t failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size));
}

void Lzma2Peer(benchmark::State& state) {
    Peer(state, &Setup::lzma2, "");
}
void LzmaPeer(benchmark::State& state) {
    Peer(state, &Setup::lzma, "");
}
void AesPeer(benchmark::State& state) {
    Peer(state, &Setup::aes, orvex::test::ShellQuote(std::string("-p") + kPassword));
}
void Bcj2Peer(benchmark::State& state) {
    Peer(state, &Setup::bcj2, "");
}

} // namespace

BENCHMARK(Lzma2Orvex)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(Lzma2Peer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(LzmaOrvex1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(LzmaPeer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(AesOrvex)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(AesPeer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(Bcj2Orvex)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(Bcj2Peer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!orvex::test::HaveTool("7z")) {
        std::fprintf(stderr, "7z is needed\n");
        return 2;
    }
    TheSetup();
    WallTimes reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\norvex wall time / 7z wall time (below 1: orvex is faster)\n");
    const std::pair<const char*, const char*> pairs[] = {
        {"Lzma2Orvex", "Lzma2Peer"},
        {"LzmaOrvex1", "LzmaPeer"},
        {"AesOrvex", "AesPeer"},
        {"Bcj2Orvex", "Bcj2Peer"},
    };
    for (const auto& [ours, peer] : pairs) {
        const auto a = reporter.times.find(ours);
        const auto b = reporter.times.find(peer);
        if (a != reporter.times.end() && b != reporter.times.end())
            std::printf("  %-12s %.2f\n", ours, a->second / b->second);
    }
    return 0;
}
