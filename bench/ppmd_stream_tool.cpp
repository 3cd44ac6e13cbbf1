// The PPMd decoder and encoder on whole files, for bench/ppmd_bench.sh.
//
//   ppmd_stream_tool d ARCHIVE.7z SIZE OUT   decodes the PPMd stream of a one-file 7z archive
//                                            whose header is stored plainly (made with -mhc=off)
//   ppmd_stream_tool e ORDER MEM_BYTES IN OUT  encodes IN into a bare stream
//
// Prints the CPU seconds the codec took (reading and writing the files included).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "engine/codecs/ppmd/ppmd7.h"

namespace {

using orvex::codecs::CodecStatus;
using orvex::codecs::Ppmd7Props;

std::vector<std::uint8_t> ReadAll(const char* path) {
    std::vector<std::uint8_t> v;
    FILE* f = std::fopen(path, "rb");
    if (!f) return v;
    std::uint8_t buf[1 << 16];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        v.insert(v.end(), buf, buf + n);
    std::fclose(f);
    return v;
}

std::uint64_t Le(const std::vector<std::uint8_t>& a, std::size_t at, int n) {
    std::uint64_t v = 0;
    for (int i = n - 1; i >= 0; i--)
        v = (v << 8) | a[at + static_cast<std::size_t>(i)];
    return v;
}

double CpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

int Decode(const char* archive, std::uint64_t size, const char* outPath) {
    const std::vector<std::uint8_t> arc = ReadAll(archive);
    if (arc.size() < 32) return 2;
    const std::uint64_t packedSize = Le(arc, 12, 8);
    const std::uint8_t coder[] = {0x23, 0x03, 0x04, 0x01, 0x05};
    std::size_t at = 32 + packedSize;
    while (at + 10 <= arc.size() && std::memcmp(&arc[at], coder, sizeof coder) != 0)
        at++;
    if (at + 10 > arc.size()) return 2;
    const Ppmd7Props props{arc[at + 5], static_cast<std::uint32_t>(Le(arc, at + 6, 4))};
    FILE* out = std::fopen(outPath, "wb");
    if (!out) return 2;

    const double t0 = CpuSeconds();
    std::size_t pos = 32;
    const std::size_t end = 32 + packedSize;
    orvex::codecs::Ppmd7Decoder dec;
    if (dec.Start(
            props,
            [&](std::uint8_t* buf, std::size_t cap) -> std::int64_t {
                const std::size_t n = std::min(cap, end - pos);
                std::memcpy(buf, &arc[pos], n);
                pos += n;
                return static_cast<std::int64_t>(n);
            },
            size, 1ull << 32) != CodecStatus::kOk)
        return 1;
    std::vector<std::uint8_t> buf(1 << 20);
    std::size_t n;
    do {
        n = dec.Read(buf.data(), buf.size());
        std::fwrite(buf.data(), 1, n, out);
    } while (n == buf.size());
    std::fclose(out);
    std::printf("%.3f\n", CpuSeconds() - t0);
    return dec.Result().status == CodecStatus::kOk ? 0 : 1;
}

int Encode(unsigned order, std::uint32_t mem, const char* inPath, const char* outPath) {
    const std::vector<std::uint8_t> in = ReadAll(inPath);
    FILE* out = std::fopen(outPath, "wb");
    if (!out) return 2;
    const double t0 = CpuSeconds();
    orvex::codecs::Ppmd7Encoder enc;
    if (enc.Start({order, mem}, [&](const std::uint8_t* p, std::size_t n) {
            return std::fwrite(p, 1, n, out) == n;
        }) != CodecStatus::kOk)
        return 1;
    const bool ok = enc.Write(in.data(), in.size()) && enc.Finish();
    std::fclose(out);
    std::printf("%.3f\n", CpuSeconds() - t0);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "d") == 0)
        return Decode(argv[2], std::strtoull(argv[3], nullptr, 10), argv[4]);
    if (argc == 6 && std::strcmp(argv[1], "e") == 0)
        return Encode(static_cast<unsigned>(std::atoi(argv[2])),
                      static_cast<std::uint32_t>(std::strtoul(argv[3], nullptr, 10)), argv[4],
                      argv[5]);
    std::fprintf(stderr, "usage: ppmd_stream_tool d ARCHIVE SIZE OUT | e ORDER MEM IN OUT\n");
    return 2;
}
