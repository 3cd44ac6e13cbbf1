// Builds a minimal PE32 executable image for tests: DOS header (with the page counts that
// give a chosen image end), PE and optional headers, one ".rsrc" section holding a string
// table block with identifiers 0..15. Laid out by hand from the PE format, independently of
// the engine's reader.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/core/byte_cursor.h"

namespace orvex::test {

struct PeLayout {
    // Strings of block 1 (identifiers 0..15), as UTF-16 text.
    std::map<int, std::u16string> strings;
    // The end of the image as the DOS header states it: pages * 512 + lastPage - 512;
    // 0 writes zero pages (no image end).
    std::int64_t imageEnd = 0;
    // Points the string-type entry at this offset inside the resources instead (for
    // damaged-directory tests); -1 keeps the real one.
    std::int64_t typeDirOverride = -1;
    // Declared size of the string block (-1: the real size).
    std::int64_t blockSizeOverride = -1;
};

inline std::vector<std::uint8_t> BuildPe(const PeLayout& layout) {
    constexpr std::uint32_t kRsrcRva = 0x1000, kRsrcRaw = 0x200;
    // Resource data: root, type and name directories, the data entry, the string block.
    std::vector<std::uint8_t> block;
    {
        ByteWriter bw(block);
        for (int id = 0; id < 16; ++id) {
            const auto it = layout.strings.find(id);
            const std::u16string s = it == layout.strings.end() ? u"" : it->second;
            bw.U16(static_cast<std::uint16_t>(s.size()));
            for (char16_t c : s)
                bw.U16(static_cast<std::uint16_t>(c));
        }
    }
    std::vector<std::uint8_t> rsrc;
    {
        ByteWriter rw(rsrc);
        auto dir = [&rw](std::uint32_t id, std::uint32_t target) {
            rw.U32(0).U32(0).U16(0).U16(0).U16(0).U16(1); // one numbered entry
            rw.U32(id).U32(target);
        };
        const std::uint32_t typeDir = layout.typeDirOverride >= 0
                                          ? static_cast<std::uint32_t>(layout.typeDirOverride)
                                          : 0x18u;
        dir(6, 0x80000000u | typeDir); // root (0x00): RT_STRING
        dir(1, 0x80000000u | 0x30u);   // 0x18: block 1 (identifiers 0..15)
        dir(0x409, 0x48u);             // 0x30: first language -> data entry
        const std::uint32_t size = layout.blockSizeOverride >= 0
                                       ? static_cast<std::uint32_t>(layout.blockSizeOverride)
                                       : static_cast<std::uint32_t>(block.size());
        rw.U32(kRsrcRva + 0x58).U32(size).U32(0).U32(0); // 0x48: data entry
        rw.Bytes(block);                                 // 0x58
    }

    std::vector<std::uint8_t> img;
    ByteWriter w(img);
    const std::uint16_t pages =
        layout.imageEnd > 0 ? static_cast<std::uint16_t>(layout.imageEnd / 512 + 1) : 0;
    const std::uint16_t last =
        layout.imageEnd > 0 ? static_cast<std::uint16_t>(layout.imageEnd % 512) : 0;
    w.U16(0x5A4D).U16(last).U16(pages);
    img.resize(0x3C);
    w.U32(0x40);
    // PE signature and file header: i386, one section, 224-byte optional header.
    w.U32(0x00004550).U16(0x14C).U16(1).U32(0).U32(0).U32(0).U16(224).U16(0x0102);
    const std::size_t opt = img.size();
    w.U16(0x10B);
    img.resize(opt + 92);
    w.U32(16); // number of data directories
    for (int d = 0; d < 16; ++d) {
        if (d == 2) {
            w.U32(kRsrcRva).U32(static_cast<std::uint32_t>(rsrc.size()));
        } else {
            w.U32(0).U32(0);
        }
    }
    // Section table: ".rsrc".
    w.Bytes(std::string(".rsrc\0\0\0", 8));
    const auto rawSize = static_cast<std::uint32_t>((rsrc.size() + 511) / 512 * 512);
    w.U32(static_cast<std::uint32_t>(rsrc.size())).U32(kRsrcRva).U32(rawSize).U32(kRsrcRaw);
    w.U32(0).U32(0).U16(0).U16(0).U32(0x40000040);
    img.resize(kRsrcRaw);
    w.Bytes(rsrc);
    img.resize(kRsrcRaw + rawSize);
    return img;
}

} // namespace orvex::test
