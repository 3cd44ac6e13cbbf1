// Helpers for the tests of encrypted ZIP archives: running the peer archivers, finding an
// entry's fields and data in a ZIP image (read here from the record layouts, independently of
// the engine's record code), and turning a plain archive into one with enciphered headers the
// way a writer with header encryption lays it out.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/zip/zip_crypt.h"

namespace orvex::test {

inline bool HavePeer(const std::string& tool) {
    return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string ShellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs a shell command with its output thrown away; true when it exited with 0.
inline bool Shell(const std::string& cmd) {
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::uint32_t Le16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b.at(at) | (std::uint32_t{b.at(at + 1)} << 8);
}
inline std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return Le16(b, at) | (Le16(b, at + 2) << 16);
}

inline void Put16(std::string& s, unsigned v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
inline void Put32(std::string& s, std::uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

inline constexpr std::uint32_t kFixtureDosDate = 0x5A6B6000; // 2025-03-11 12:00:00

// A one-entry archive whose packed bytes are given, with flags, method and extra field as
// chosen. With flag bit 3 the local CRC and sizes are 0 and a descriptor follows the data.
inline std::string OneEntryZip(const std::string& name, const std::string& packed,
                               std::uint16_t flags, std::uint16_t method, std::uint32_t crc,
                               std::uint32_t unpacked, const std::string& extra = {}) {
    const bool descriptor = (flags & 8) != 0;
    const unsigned version = method == 99 ? 51 : 20; // 5.1: AES
    std::string z, dir;
    const auto psize = static_cast<std::uint32_t>(packed.size());
    Put32(z, 0x04034B50), Put16(z, version), Put16(z, flags), Put16(z, method);
    Put32(z, kFixtureDosDate), Put32(z, descriptor ? 0 : crc), Put32(z, descriptor ? 0 : psize);
    Put32(z, descriptor ? 0 : unpacked), Put16(z, static_cast<unsigned>(name.size()));
    Put16(z, static_cast<unsigned>(extra.size()));
    z += name + extra + packed;
    if (descriptor) Put32(z, 0x08074B50), Put32(z, crc), Put32(z, psize), Put32(z, unpacked);
    Put32(dir, 0x02014B50), Put16(dir, 0x0300 | version), Put16(dir, version), Put16(dir, flags);
    Put16(dir, method), Put32(dir, kFixtureDosDate), Put32(dir, crc), Put32(dir, psize);
    Put32(dir, unpacked), Put16(dir, static_cast<unsigned>(name.size()));
    Put16(dir, static_cast<unsigned>(extra.size())), Put16(dir, 0), Put16(dir, 0), Put16(dir, 0);
    Put32(dir, 0100644u << 16), Put32(dir, 0);
    dir += name + extra;
    const auto dirAt = static_cast<std::uint32_t>(z.size());
    z += dir;
    Put32(z, 0x06054B50), Put16(z, 0), Put16(z, 0), Put16(z, 1), Put16(z, 1);
    Put32(z, static_cast<std::uint32_t>(dir.size())), Put32(z, dirAt), Put16(z, 0);
    return z;
}

// The WinZip AES extra field.
inline std::string AesExtra(std::uint16_t vendorVersion, std::uint8_t strength,
                            std::uint16_t method) {
    std::string e;
    Put16(e, 0x9901), Put16(e, 7), Put16(e, vendorVersion), Put16(e, 0x4541);
    e += static_cast<char>(strength);
    Put16(e, method);
    return e;
}

// One entry as its central record and local header give it.
struct ZipEntryFields {
    std::string name;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t dosDateTime = 0;
    std::uint32_t crc = 0;
    std::uint32_t packed = 0;
    std::uint32_t unpacked = 0;
    std::size_t centralPos = 0;
    std::size_t localPos = 0;
    std::size_t dataPos = 0; // first byte after the local header's name and extra field
    std::vector<std::uint8_t> centralExtra;
};

// The end record of a plain ZIP image: the standard one ("PK"), or the engine's 46-byte one
// ("P["); its position, and whether it is the engine's.
inline std::size_t FindZipEnd(const std::vector<std::uint8_t>& z, bool& engine64) {
    for (std::size_t at = z.size() - 22;; --at) {
        const std::uint32_t sig = Le32(z, at);
        if (sig == 0x06054B50u || (sig == 0x06055B50u && at + 46 <= z.size())) {
            engine64 = sig == 0x06055B50u;
            return at;
        }
    }
}

// The entries of a plain ZIP image without Zip64 records or a prefix.
inline std::vector<ZipEntryFields> ZipEntries(const std::vector<std::uint8_t>& z) {
    bool engine64 = false;
    const std::size_t end = FindZipEnd(z, engine64);
    const std::uint32_t count = engine64 ? Le32(z, end + 20) : Le16(z, end + 10);
    std::size_t pos = engine64 ? Le32(z, end + 36) : Le32(z, end + 16);
    std::vector<ZipEntryFields> out;
    for (std::uint32_t i = 0; i < count; ++i) {
        ZipEntryFields e;
        e.centralPos = pos;
        e.flags = static_cast<std::uint16_t>(Le16(z, pos + 8));
        e.method = static_cast<std::uint16_t>(Le16(z, pos + 10));
        e.dosDateTime = Le32(z, pos + 12);
        e.crc = Le32(z, pos + 16);
        e.packed = Le32(z, pos + 20);
        e.unpacked = Le32(z, pos + 24);
        const std::uint32_t n = Le16(z, pos + 28), x = Le16(z, pos + 30), c = Le16(z, pos + 32);
        e.localPos = Le32(z, pos + 42);
        e.name.assign(z.begin() + static_cast<std::ptrdiff_t>(pos + 46),
                      z.begin() + static_cast<std::ptrdiff_t>(pos + 46 + n));
        e.centralExtra.assign(z.begin() + static_cast<std::ptrdiff_t>(pos + 46 + n),
                              z.begin() + static_cast<std::ptrdiff_t>(pos + 46 + n + x));
        e.dataPos = e.localPos + 30 + Le16(z, e.localPos + 26) + Le16(z, e.localPos + 28);
        out.push_back(std::move(e));
        pos += 46 + n + x + c;
    }
    return out;
}

// Enciphers the headers of a plain ZIP image in place: every local and central header gets the
// enciphered signature ("PL", or with variant 'N' the engine's 64-bit form "PN"), and the bytes
// after its signature together with its name are enciphered with the header keys reset to
// seed. The end record stays plain, as writers leave it, unless encipherEnd: then a standard
// one becomes "PL" and the engine's 46-byte "P[" one becomes the enciphered "P\" (0x5C).
inline void EncipherZipHeaders(std::vector<std::uint8_t>& z, const TSeedKeyRecord& seed,
                               bool encipherEnd = false, char variant = 'L') {
    const std::vector<ZipEntryFields> entries = ZipEntries(z);
    bool engine64 = false;
    const std::size_t end = FindZipEnd(z, engine64);
    auto encipher = [&](std::size_t pos, std::size_t fixed, std::size_t nameLen, char second) {
        z[pos + 1] = static_cast<std::uint8_t>(second);
        ZipHeaderCipherRun(seed, true)(z.data() + pos + 4, fixed - 4 + nameLen);
    };
    for (const ZipEntryFields& e : entries) {
        encipher(e.localPos, 30, Le16(z, e.localPos + 26), variant);
        encipher(e.centralPos, 46, e.name.size(), variant);
    }
    if (encipherEnd) encipher(end, engine64 ? 46 : 22, 0, engine64 ? '\\' : 'L');
}

} // namespace orvex::test
