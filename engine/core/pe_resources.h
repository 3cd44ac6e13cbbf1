// String resources of a Windows PE executable, read from the file itself.
//
// Self-extracting stubs record where their archive starts as small decimal strings in their
// string table. This reader parses the DOS and PE headers, the section table and the
// resource directory (type RT_STRING, the block holding the identifier, the first language)
// and returns the UTF-16 text. Every offset and count read from the file is checked against
// the file before use, and nothing is allocated from a size the file states.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/stream.h"

namespace orvex {

class PeStringResources {
public:
    // Parses the headers and finds the string table; false when the stream holds no PE image
    // or the image has no string resources.
    bool Load(TStream32& stream);

    // The string with identifier id, cut to at most maxChars UTF-16 units; nothing when the
    // table has no such string or it runs past its block.
    std::optional<std::u16string> String(std::uint32_t id, std::size_t maxChars);

private:
    struct Section {
        std::uint32_t virtualAddress, virtualSize, rawSize, rawOffset;
    };
    // The file offset of size bytes at rva, or -1 when they are not all in one section.
    std::int64_t RvaToOffset(std::uint64_t rva, std::uint64_t size) const;
    // The entry of a resource directory whose numeric identifier is id (or the first entry
    // when id is negative); its raw OffsetToData field, or nothing.
    std::optional<std::uint32_t> FindEntry(std::uint32_t dirOffset, std::int64_t id);

    TStream32* stream_ = nullptr;
    std::int64_t fileSize_ = 0;
    std::vector<Section> sections_;
    std::uint32_t rsrcRva_ = 0;
    std::uint32_t rsrcSize_ = 0;
    std::uint32_t stringDir_ = 0; // offset of the RT_STRING directory inside the resources
};

} // namespace orvex
