// ASCII case folding for the names, signatures and extensions the formats compare. Only the
// letters A-Z and a-z fold; every other byte (UTF-8 and code-page bytes included) stays as it
// is, whatever locale the process runs in.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvex {

constexpr char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// a and b hold the same bytes apart from ASCII case.
constexpr bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

constexpr bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

constexpr bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           EqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// Three-way comparison of the ASCII-lower-cased bytes, taken as unsigned; a string that is a
// prefix of the other sorts first.
constexpr int CompareNoCase(std::string_view a, std::string_view b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(AsciiLower(a[i]));
        const auto y = static_cast<unsigned char>(AsciiLower(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// s with A-Z turned into a-z, in place.
template <typename String> void AsciiLowerInPlace(String& s) {
    for (char& c : s)
        c = AsciiLower(c);
}

template <typename String> void AsciiUpperInPlace(String& s) {
    for (char& c : s)
        c = AsciiUpper(c);
}

} // namespace orvex
