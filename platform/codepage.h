// Single-byte (or multi-byte) code pages <-> UTF-8 through iconv. Archives written on DOS and
// Windows store names in the OEM code page (CP437 by default) or the ANSI code page (CP1252 by
// default); both names can be overridden in the settings.
#pragma once

#include <string>
#include <string_view>

namespace orvex::platform {

inline constexpr const char* kDefaultOemCodePage = "CP437";
inline constexpr const char* kDefaultAnsiCodePage = "CP1252";

// One code page with its two conversion descriptors, opened on first use. Not thread-safe: each
// component keeps its own.
class CodePage {
public:
    explicit CodePage(std::string name);
    ~CodePage();
    CodePage(const CodePage&) = delete;
    CodePage& operator=(const CodePage&) = delete;

    const std::string& Name() const { return name_; }
    // False when iconv does not know the code page.
    bool Available();

    // Decodes bytes of this code page into UTF-8. A byte the code page leaves undefined (0x81 in
    // CP1252, say) becomes the character with the same number, so that no name is lost and
    // two different names never decode alike. Returns false (out empty) only when the code page
    // is not available.
    bool ToUtf8(std::string_view bytes, std::string& out);
    // Encodes UTF-8 text into this code page; false when some character has no representation
    // or the input is not valid UTF-8.
    bool FromUtf8(std::string_view utf8, std::string& out);

private:
    bool Open();

    std::string name_;
    void* toUtf8_ = nullptr;   // iconv_t
    void* fromUtf8_ = nullptr; // iconv_t
    bool tried_ = false;
};

} // namespace orvex::platform
