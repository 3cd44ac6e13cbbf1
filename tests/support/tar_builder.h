// Builds TAR archives byte by byte for tests, independently of the engine's own header code:
// each member is a 512-byte header filled field by field (octal text, or raw bytes for a field
// a test wants damaged), its data and NUL padding. Hostile archives are made here.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

namespace orvex::test {

struct TarMember {
    std::string name;
    std::string data;
    char type = '0';
    std::string link;
    unsigned mode = 0644;
    long long mtime = 1600000000;
    // Raw 12 bytes for the size field instead of the data's length in octal (a damaged or
    // base-256 size); the data is still written as given.
    std::string rawSize;
    bool ustar = true; // "ustar\0" "00" magic; false: the old form with no magic
    std::string prefix;
};

class TarBuilder {
public:
    // One header block for m (its checksum computed).
    static std::string Header(const TarMember& m) {
        std::string h(512, '\0');
        Put(h, 0, 100, m.name);
        Octal(h, 100, 8, m.mode);
        Octal(h, 108, 8, 1000);
        Octal(h, 116, 8, 1000);
        if (m.rawSize.empty())
            Octal(h, 124, 12, static_cast<unsigned long long>(m.data.size()));
        else
            h.replace(124, 12, m.rawSize.substr(0, 12));
        Octal(h, 136, 12, static_cast<unsigned long long>(m.mtime));
        h[156] = m.type;
        Put(h, 157, 100, m.link);
        if (m.ustar) {
            h.replace(257, 8,
                      std::string("ustar\0"
                                  "00",
                                  8));
            Put(h, 265, 32, "user");
            Put(h, 297, 32, "group");
            Put(h, 345, 155, m.prefix);
        }
        Seal(h);
        return h;
    }

    // Recomputes the checksum of a header block (six octal digits, NUL, blank).
    static void Seal(std::string& h) {
        h.replace(148, 8, "        ");
        unsigned sum = 0;
        for (unsigned char c : h)
            sum += c;
        char buf[8];
        std::snprintf(buf, sizeof buf, "%06o", sum);
        h.replace(148, 6, buf, 6);
        h[154] = '\0';
        h[155] = ' ';
    }

    TarBuilder& Add(const TarMember& m) {
        bytes_ += Header(m);
        bytes_ += m.data;
        bytes_.append(Pad(m.data.size()), '\0');
        return *this;
    }
    TarBuilder& File(const std::string& name, const std::string& data) {
        TarMember m;
        m.name = name;
        m.data = data;
        return Add(m);
    }
    // A GNU long-name ("L") or long link-name ("K") record holding text.
    TarBuilder& LongRecord(char type, const std::string& text) {
        TarMember m;
        m.name = "././@LongLink";
        m.type = type;
        m.data = text + std::string(1, '\0');
        return Add(m);
    }
    TarBuilder& Raw(const std::string& bytes) {
        bytes_ += bytes;
        return *this;
    }
    // The archive with its two end blocks.
    std::string Bytes() const { return bytes_ + std::string(1024, '\0'); }
    // The archive as built so far, without end blocks.
    const std::string& Partial() const { return bytes_; }

    static std::size_t Pad(std::size_t n) { return (512 - n % 512) % 512; }

private:
    static void Put(std::string& h, std::size_t at, std::size_t width, const std::string& s) {
        h.replace(at, std::min(width, s.size()), s.substr(0, width));
    }
    static void Octal(std::string& h, std::size_t at, std::size_t width, unsigned long long v) {
        std::string digits(width - 1, '0');
        for (std::size_t i = width - 1; i-- > 0 && v != 0; v >>= 3)
            digits[i] = static_cast<char>('0' + (v & 7));
        h.replace(at, width - 1, digits);
        h[at + width - 1] = '\0';
    }

    std::string bytes_;
};

} // namespace orvex::test
