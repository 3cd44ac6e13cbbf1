// Entry names between the bytes an archive stores and the UTF-8 archive-form text the engine
// works with ("\" separators, directories ending in "\").
#pragma once

#include <string>
#include <string_view>

#include "engine/core/tslConsts.h"
#include "platform/codepage.h"

namespace orvex {

// True when bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool IsValidUtf8(std::string_view bytes);
// True when bytes are well-formed UTF-8 holding at least one multi-byte sequence.
bool IsMultiByteUtf8(std::string_view bytes);
// Appends the UTF-8 form of codePoint (at most U+10FFFF) to out.
void AppendUtf8(std::string& out, char32_t codePoint);

// Where a raw name came from, as far as its encoding is concerned.
struct TNameOrigin {
    // A ZIP or JAR central record: the host byte (high byte of VersionMadeBy) decides the code
    // page, 0 (FAT) meaning OEM and any other host ANSI.
    bool HasHostByte = false;
    Byte Host = 0;
    // ZIP general-purpose flag bit 11: the name is UTF-8, whatever the host.
    bool Utf8Flag = false;
};

// The code pages and settings name decoding works with. The component owns them.
struct TNameCodePages {
    platform::CodePage* Oem = nullptr;
    platform::CodePage* Ansi = nullptr;
    TUnicodeFilenames UnicodeFilenames = ufNone;
    bool ForceOemEncoding = false;
};

// Decodes a raw entry name:
//  1. ZIP central records: the host byte chooses OEM (host 0) or ANSI (any other host, which
//     also overrides ForceOemEncoding for this name); other formats follow UnicodeFilenames.
//  2. A name flagged as UTF-8, or valid UTF-8 holding a multi-byte sequence, is UTF-8.
//  3. Otherwise ufOEM or ForceOemEncoding -> the OEM code page; ufUTF8 and ufNone -> ANSI.
//  4. An empty result is decoded as UTF-8 after all (ill-formed bytes become U+FFFD).
//  5. Every "/" becomes "\".
std::string DecodeEntryName(std::string_view raw, const TNameOrigin& origin,
                            const TNameCodePages& pages);

// A name ready for a writer.
struct TEncodedName {
    ByteString Bytes;
    bool Utf8 = false; // stored as UTF-8 with non-ASCII characters: writers flag it (ZIP bit 11)
    bool Oem = false;  // stored in the OEM code page
};

// Encodes an archive-form name for writing: "\" becomes separator. When OEM names are asked
// for (UnicodeFilenames ufOEM or ForceOemEncoding) and the name survives a round trip through
// the OEM code page, the OEM bytes are stored; otherwise the UTF-8 bytes.
TEncodedName EncodeEntryName(std::string_view name, const TNameCodePages& pages,
                             char separator = '/');

} // namespace orvex
