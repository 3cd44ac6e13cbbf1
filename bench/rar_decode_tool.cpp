// Decodes every compressed file of a RAR archive ROUNDS times with our decoders (solid files in
// order, each round from the first file; one decoder per archive, as an extraction uses it) and
// prints the output bytes, the CPU seconds and the output rate. The first round is checked against
// the CRC-32 of each file header.
//
// Usage: rar_decode_tool ROUNDS VOLUME...
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/codecs/rar/rar_decoder.h"
#include "tests/support/rar_packed.h"

namespace {

std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
    static std::uint32_t table[256];
    if (table[1] == 0) {
        for (std::uint32_t i = 0; i < 256; i++) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; k++)
                c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
            table[i] = c;
        }
    }
    crc = ~crc;
    for (std::size_t i = 0; i < n; i++)
        crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ROUNDS VOLUME...\n", argv[0]);
        return 2;
    }
    const int rounds = std::atoi(argv[1]);
    const std::vector<std::string> volumes(argv + 2, argv + argc);
    const std::vector<orvex::test::RarPacked> files = orvex::test::WalkRar(volumes);
    std::uint64_t total = 0;
    const double start = CpuSeconds();
    for (int round = 0; round < rounds; round++) {
        std::unique_ptr<orvex::codecs::RarDecoder> dec;
        unsigned version = 0;
        for (const orvex::test::RarPacked& f : files) {
            if (f.directory || f.version == 0) continue;
            if (!dec || f.version != version) {
                dec = orvex::codecs::MakeRarDecoder(f.version, f.dictionary, 1ull << 32);
                version = f.version;
            }
            if (!dec) return 1;
            std::size_t at = 0;
            std::uint32_t crc = 0;
            auto source = [&](std::uint8_t* buf, std::size_t cap) -> std::int64_t {
                const std::size_t n = std::min(cap, f.packed.size() - at);
                std::memcpy(buf, f.packed.data() + at, n);
                at += n;
                return static_cast<std::int64_t>(n);
            };
            auto sink = [&](const std::uint8_t* p, std::size_t n) {
                if (round == 0) crc = Crc32(crc, p, n);
                return true;
            };
            const orvex::codecs::CodecResult r = dec->Decode(source, f.unpSize, f.solid, sink);
            if (r.status != orvex::codecs::CodecStatus::kOk || r.outputProduced != f.unpSize ||
                (round == 0 && crc != f.crc)) {
                std::fprintf(stderr, "%s: %s\n", f.name.c_str(),
                             r.status == orvex::codecs::CodecStatus::kOk ? "CRC mismatch"
                                                                         : r.message);
                return 1;
            }
            total += r.outputProduced;
        }
    }
    const double cpu = CpuSeconds() - start;
    std::printf("%llu bytes %.3f cpu-seconds %.1f MB/s\n", static_cast<unsigned long long>(total),
                cpu, cpu > 0 ? static_cast<double>(total) / cpu / 1e6 : 0.0);
    return 0;
}
