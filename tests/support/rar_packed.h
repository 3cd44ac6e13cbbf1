// A minimal walk over RAR archives for the decoder tests and the benchmark: it finds each file's
// packed data (joined over volumes), its size, CRC-32 and how it was packed. It trusts the
// headers (the fixtures are known good) and reads nothing it does not need.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace orvex::test {

struct RarPacked {
    std::string name;
    std::string packed;
    std::uint64_t unpSize = 0;
    std::uint32_t crc = 0;
    bool hasCrc = false;
    unsigned version = 0; // 29, 36, 50, 70, ...; 0 stored
    std::uint64_t dictionary = 0;
    bool solid = false;
    bool directory = false;
};

inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

namespace rar_detail {

inline std::uint64_t Le(const std::string& s, std::size_t at, unsigned n) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < n && at + i < s.size(); i++)
        v |= std::uint64_t{static_cast<unsigned char>(s[at + i])} << (8 * i);
    return v;
}

inline std::uint64_t Vint(const std::string& s, std::size_t& at) {
    std::uint64_t v = 0;
    for (unsigned shift = 0; at < s.size() && shift < 64; shift += 7) {
        const unsigned char b = static_cast<unsigned char>(s[at++]);
        v |= std::uint64_t{b & 0x7Fu} << shift;
        if (!(b & 0x80)) break;
    }
    return v;
}

// Appends the files of one volume to out; a file continued from the volume before adds to the
// last entry.
inline void WalkRar5(const std::string& s, std::vector<RarPacked>& out) {
    std::size_t at = 8;
    while (at + 7 <= s.size()) {
        std::size_t p = at + 4;
        const std::uint64_t headSize = Vint(s, p);
        const std::size_t headStart = p;
        const std::size_t next = headStart + headSize;
        const std::uint64_t type = Vint(s, p);
        const std::uint64_t flags = Vint(s, p);
        if (flags & 1) Vint(s, p);
        const std::uint64_t dataSize = (flags & 2) ? Vint(s, p) : 0;
        if (type == 5) break;
        if (type == 2) {
            const std::uint64_t fileFlags = Vint(s, p);
            RarPacked f;
            f.unpSize = Vint(s, p);
            Vint(s, p); // attributes
            if (fileFlags & 2) p += 4;
            if (fileFlags & 4) {
                f.crc = static_cast<std::uint32_t>(Le(s, p, 4));
                f.hasCrc = true;
                p += 4;
            }
            const std::uint64_t info = Vint(s, p);
            Vint(s, p); // host
            const std::uint64_t nameLen = Vint(s, p);
            f.name = s.substr(p, nameLen);
            f.directory = (fileFlags & 1) != 0;
            f.version = ((info >> 7) & 7) == 0 ? 0 : ((info & 0x3F) == 0 ? 50 : 70);
            f.solid = (info & 0x40) != 0;
            f.dictionary = (std::uint64_t{128} << 10) << ((info >> 10) & 0x1F);
            f.packed = s.substr(next, dataSize);
            if ((flags & 0x08) && !out.empty())
                out.back().packed += f.packed;
            else
                out.push_back(f);
            if ((flags & 0x08) && (flags & 0x10) == 0 && !out.empty()) {
                out.back().crc = f.crc; // the last part carries the file's CRC
                out.back().hasCrc = f.hasCrc;
            }
        }
        at = next + dataSize;
    }
}

inline void WalkRar3(const std::string& s, std::vector<RarPacked>& out) {
    std::size_t at = 7;
    while (at + 7 <= s.size()) {
        const unsigned type = static_cast<unsigned>(Le(s, at + 2, 1));
        const unsigned flags = static_cast<unsigned>(Le(s, at + 3, 2));
        const unsigned headSize = static_cast<unsigned>(Le(s, at + 5, 2));
        std::uint64_t addSize = (flags & 0x8000) ? Le(s, at + 7, 4) : 0;
        if (type == 0x7B || headSize < 7) break;
        if (type == 0x74) {
            RarPacked f;
            std::uint64_t packSize = Le(s, at + 7, 4);
            f.unpSize = Le(s, at + 11, 4);
            f.crc = static_cast<std::uint32_t>(Le(s, at + 16, 4));
            f.hasCrc = true;
            const unsigned unpVer = static_cast<unsigned>(Le(s, at + 24, 1));
            const unsigned method = static_cast<unsigned>(Le(s, at + 25, 1));
            const unsigned nameSize = static_cast<unsigned>(Le(s, at + 26, 2));
            std::size_t nameAt = at + 32;
            if (flags & 0x100) {
                packSize |= Le(s, at + 32, 4) << 32;
                f.unpSize |= Le(s, at + 36, 4) << 32;
                nameAt += 8;
            }
            addSize = packSize;
            f.name = s.substr(nameAt, nameSize);
            f.directory = (flags & 0xE0) == 0xE0;
            f.version = method == 0x30 ? 0 : unpVer;
            f.solid = (flags & 0x10) != 0;
            f.dictionary = (std::uint64_t{64} << 10) << ((flags >> 5) & 7);
            f.packed = s.substr(at + headSize, packSize);
            if ((flags & 0x01) && !out.empty()) {
                out.back().packed += f.packed;
                if ((flags & 0x02) == 0) out.back().crc = f.crc;
            } else {
                out.push_back(f);
            }
        }
        at += headSize + addSize;
    }
}

} // namespace rar_detail

// The files of the archive whose volumes are paths, in order.
inline std::vector<RarPacked> WalkRar(const std::vector<std::string>& paths) {
    std::vector<RarPacked> out;
    for (const std::string& path : paths) {
        const std::string s = ReadWholeFile(path);
        if (s.compare(0, 8, std::string("Rar!\x1a\x07\x01\x00", 8)) == 0)
            rar_detail::WalkRar5(s, out);
        else if (s.compare(0, 7, std::string("Rar!\x1a\x07\x00", 7)) == 0)
            rar_detail::WalkRar3(s, out);
    }
    return out;
}

} // namespace orvex::test
