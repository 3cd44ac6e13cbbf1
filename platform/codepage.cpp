/*
 * Wraps a pair of iconv converters for one named code page, opened together on first use by Open
 * and kept until destruction, so ToUtf8 and FromUtf8 share them. Both directions run through
 * Convert, which feeds the input through a fixed buffer and passes each rejected byte to a
 * per-direction handler: decoding keeps the byte as the same-numbered character, encoding gives
 * up.
 */
#include "platform/codepage.h"

#include <cerrno>
#include <iconv.h>

namespace orvex::platform {

namespace {

// iconv_open reports failure with this value rather than null, while the object stores null for an
// unopened converter.
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

iconv_t AsIconv(void* p) {
    return static_cast<iconv_t>(p);
}

// Encodes a code point as one to three UTF-8 bytes; the byte 0x81 becomes 0xC2 0x81.
void AppendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Runs a converter over the whole input. onBadByte decides what happens at a byte the
// converter rejects: it returns false to give up.
template <typename OnBad>
bool Convert(iconv_t cd, std::string_view in, std::string& out, OnBad onBadByte) {
    out.clear();
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr); // initial shift state
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    char buf[1024];
    while (srcLeft > 0) {
        char* dst = buf;
        std::size_t dstLeft = sizeof buf;
        const std::size_t r = ::iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(buf, static_cast<std::size_t>(dst - buf));
        // iconv advances src and dst itself; E2BIG only means buf filled up, and its bytes were
        // already appended, so the loop simply goes on.
        if (r != static_cast<std::size_t>(-1)) continue;
        if (errno == E2BIG) continue;
        // EILSEQ (no such character) or EINVAL (an incomplete sequence at the end)
        if (!onBadByte(static_cast<unsigned char>(*src), out)) return false;
        // src still points at the rejected byte, so it is stepped over and the shift state reset
        // before converting resumes.
        ++src;
        --srcLeft;
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    // flush any shift state
    char* dst = buf;
    std::size_t dstLeft = sizeof buf;
    ::iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    out.append(buf, static_cast<std::size_t>(dst - buf));
    return true;
}

} // namespace

CodePage::CodePage(std::string name) : name_(std::move(name)) {}

CodePage::~CodePage() {
    if (toUtf8_) ::iconv_close(AsIconv(toUtf8_));
    if (fromUtf8_) ::iconv_close(AsIconv(fromUtf8_));
}

bool CodePage::Open() {
    // tried_ keeps a failed open from being retried, so every later call answers false at once.
    if (tried_) return toUtf8_ != nullptr && fromUtf8_ != nullptr;
    tried_ = true;
    iconv_t to = ::iconv_open("UTF-8", name_.c_str());
    iconv_t from = ::iconv_open(name_.c_str(), "UTF-8");
    // Both converters are kept or neither, so toUtf8_ and fromUtf8_ are null or set together.
    if (to == kNoConverter || from == kNoConverter) {
        if (to != kNoConverter) ::iconv_close(to);
        if (from != kNoConverter) ::iconv_close(from);
        return false;
    }
    toUtf8_ = to;
    fromUtf8_ = from;
    return true;
}

bool CodePage::Available() {
    return Open();
}

bool CodePage::ToUtf8(std::string_view bytes, std::string& out) {
    out.clear();
    if (!Open()) return false;
    return Convert(AsIconv(toUtf8_), bytes, out, [](unsigned char b, std::string& o) {
        AppendUtf8(o, b);
        return true;
    });
}

bool CodePage::FromUtf8(std::string_view utf8, std::string& out) {
    out.clear();
    if (!Open()) return false;
    if (Convert(AsIconv(fromUtf8_), utf8, out, [](unsigned char, std::string&) { return false; }))
        return true;
    out.clear();
    return false;
}

} // namespace orvex::platform
