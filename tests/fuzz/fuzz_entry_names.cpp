// Entry names come straight from archives. Decoding must give valid UTF-8 in archive form
// whatever the bytes; the wildcard matcher must agree with a plain dynamic-programming matcher
// and always terminate; selection by literal name must find the name it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/name_codec.h"
#include "engine/core/wildcard.h"
#include "platform/codepage.h"

namespace {

// "*" any run, "?" one byte: the reference for ASCII input, quadratic and obviously right.
bool ReferenceMatch(const std::string& n, const std::string& m) {
    std::vector<std::vector<char>> ok(n.size() + 1, std::vector<char>(m.size() + 1, 0));
    ok[0][0] = 1;
    for (std::size_t j = 1; j <= m.size(); ++j)
        ok[0][j] = m[j - 1] == '*' && ok[0][j - 1];
    for (std::size_t i = 1; i <= n.size(); ++i)
        for (std::size_t j = 1; j <= m.size(); ++j) {
            const char c = m[j - 1];
            if (c == '*')
                ok[i][j] = ok[i][j - 1] || ok[i - 1][j];
            else
                ok[i][j] = (c == '?' || c == n[i - 1]) && ok[i - 1][j - 1];
        }
    return ok[n.size()][m.size()];
}

void Check(bool condition) {
    if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static orvex::platform::CodePage oem("CP437"), ansi("CP1252");
    const std::uint8_t mode = data[0];
    const std::string raw(reinterpret_cast<const char*>(data + 1), size - 1);

    orvex::TNameOrigin origin;
    origin.HasHostByte = (mode & 1) != 0;
    origin.Host = static_cast<orvex::Byte>((mode >> 1) & 3);
    origin.Utf8Flag = (mode & 8) != 0;
    orvex::TNameCodePages pages;
    pages.Oem = &oem;
    pages.Ansi = &ansi;
    pages.UnicodeFilenames = static_cast<orvex::TUnicodeFilenames>((mode >> 4) % 3);
    pages.ForceOemEncoding = (mode & 0x80) != 0;

    const std::string name = orvex::DecodeEntryName(raw, origin, pages);
    Check(orvex::IsValidUtf8(name));
    Check(name.find('/') == std::string::npos);
    Check(raw.empty() == name.empty());
    Check(orvex::WildcardMatch(name, name));
    if (!name.empty()) {
        const orvex::TEntrySelector literal({name}, {}, true, true);
        Check(literal.Check(name) == orvex::TEntrySelector::Verdict::kSelected);
    }

    // Differential check of the matcher over a small alphabet, the input split in two.
    static const char kAlphabet[] = {'a', 'b', '*', '?', '\\', '.'};
    std::string n, m;
    const std::size_t half = raw.size() / 2;
    for (std::size_t i = 0; i < raw.size() && i < 96; ++i)
        (i < half ? n : m) += kAlphabet[static_cast<std::uint8_t>(raw[i]) % 6];
    for (char& c : n)
        if (c == '*' || c == '?') c = 'a';
    Check(orvex::WildcardMatch(n, m) == ReferenceMatch(n, m));

    // Selection with that mask must not fail on any name.
    const orvex::TEntrySelector masks({m, "*.*"}, {n}, (mode & 2) != 0);
    (void)masks.Check(n);
    (void)masks.Check(name);
    return 0;
}
