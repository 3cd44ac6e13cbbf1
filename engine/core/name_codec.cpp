#include "engine/core/name_codec.h"

#include <algorithm>

namespace orvex {

namespace {

// Length of the well-formed UTF-8 sequence at p[0..n), or 0 when there is none.
std::size_t SequenceLength(const unsigned char* p, std::size_t n) {
    const unsigned b = p[0];
    if (b < 0x80) return 1;
    std::size_t len;
    unsigned cp, min;
    if ((b & 0xE0) == 0xC0)
        len = 2, cp = b & 0x1F, min = 0x80;
    else if ((b & 0xF0) == 0xE0)
        len = 3, cp = b & 0x0F, min = 0x800;
    else if ((b & 0xF8) == 0xF0)
        len = 4, cp = b & 0x07, min = 0x10000;
    else
        return 0;
    if (len > n) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        if ((p[k] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[k] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// UTF-8 as it stands, with every ill-formed byte replaced by U+FFFD.
std::string SanitizeUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t len = SequenceLength(p + i, s.size() - i);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s.substr(i, len));
            i += len;
        }
    }
    return out;
}

bool IsAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool IsValidUtf8(std::string_view bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t len = SequenceLength(p + i, bytes.size() - i);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

bool IsMultiByteUtf8(std::string_view bytes) {
    return !IsAscii(bytes) && IsValidUtf8(bytes);
}

std::string DecodeEntryName(std::string_view raw, const TNameOrigin& origin,
                            const TNameCodePages& pages) {
    std::string out;
    if (IsAscii(raw)) {
        // Every DOS and Windows code page agrees with ASCII.
        out.assign(raw);
    } else if ((origin.Utf8Flag && IsValidUtf8(raw)) || IsMultiByteUtf8(raw)) {
        out.assign(raw);
    } else {
        bool oem;
        if (origin.HasHostByte)
            oem = origin.Host == 0;
        else
            oem = pages.ForceOemEncoding || pages.UnicodeFilenames == ufOEM;
        platform::CodePage* cp = oem ? pages.Oem : pages.Ansi;
        if (cp == nullptr || !cp->ToUtf8(raw, out)) out.clear();
    }
    if (out.empty()) out = SanitizeUtf8(raw);
    std::replace(out.begin(), out.end(), '/', '\\');
    return out;
}

TEncodedName EncodeEntryName(std::string_view name, const TNameCodePages& pages, char separator) {
    std::string text(name);
    std::replace(text.begin(), text.end(), '\\', separator);
    TEncodedName enc;
    const bool oemAsked = pages.ForceOemEncoding || pages.UnicodeFilenames == ufOEM;
    if (oemAsked && pages.Oem != nullptr) {
        std::string bytes, back;
        if (pages.Oem->FromUtf8(text, bytes) && pages.Oem->ToUtf8(bytes, back) && back == text) {
            enc.Bytes = std::move(bytes);
            enc.Oem = true;
            return enc;
        }
    }
    enc.Utf8 = !IsAscii(text);
    enc.Bytes = std::move(text);
    return enc;
}

} // namespace orvex
