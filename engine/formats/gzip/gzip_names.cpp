// Names and headers of single-file archives.
#include <algorithm>
#include <cctype>

#include "engine/formats/gzip/gzip_family.h"

namespace orvex {

namespace {

// Lowers ASCII letters one byte at a time, casting to unsigned char first so bytes above 127 are
// valid tolower input; this is how ".GZ" or ".TGZ" match the lowercase lists.
std::string Lower(std::string_view s) {
    std::string l(s);
    for (char& c : l)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return l;
}

// The last component of a path in either separator.
std::string_view BaseName(std::string_view path) {
    // Takes what follows the last '/' or '\\', so "a/b\\c.gz" gives "c.gz"; a path ending in a
    // separator gives an empty name, which UsableName rejects.
    const std::size_t cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// A base name that can stand as a file name of its own.
bool UsableName(std::string_view name) {
    // Empty, "." and ".." are refused, and so is a name with an embedded NUL.
    return !name.empty() && name != "." && name != ".." &&
           name.find('\0') == std::string_view::npos;
}

// Applies the extension rules; true when one applied.
bool AdjustExtension(TArcType type, std::string& name) {
    const std::size_t dot = name.rfind('.');
    // dot > 0 keeps a name that is only a dotted extension, such as ".gz", whole instead of
    // emptying it.
    if (dot != std::string::npos && dot > 0) {
        const std::string ext = Lower(std::string_view(name).substr(dot));
        // Any type other than atGZip is checked against the bzip2 lists.
        const bool gz = type == atGZip;
        if ((gz && (ext == ".gz" || ext == ".gzip" || ext == ".z")) ||
            (!gz && (ext == ".bz" || ext == ".bz2" || ext == ".bzip" || ext == ".bzip2"))) {
            name.erase(dot);
            return true;
        }
        if ((gz && ext == ".tgz") || (!gz && (ext == ".tbz" || ext == ".tbz2"))) {
            // Everything from the dot is replaced, so "Data.TGZ" becomes "Data.tar".
            name.replace(dot, std::string::npos, ".tar");
            return true;
        }
    }
    return false;
}

void UnderscoreTar(TArcType type, std::string& name) {
    // Applies only to gzip names with no dot that are longer than four characters, so "a_tar"
    // becomes "a.tar" but "_tar" stays as it is.
    if (type != atGZip || name.find('.') != std::string::npos || name.size() <= 4) return;
    if (Lower(std::string_view(name).substr(name.size() - 4)) == "_tar")
        name[name.size() - 4] = '.';
}

} // namespace

std::optional<TSingleFileHeader> ReadSingleFileHeader(std::span<const std::uint8_t> head) {
    if (head.size() < 2) return std::nullopt;
    TSingleFileHeader h;
    // Byte 0 is the low byte, so the stream 1F 8B reads as 0x8B1F.
    h.Signature = static_cast<std::uint16_t>(head[0] | head[1] << 8);
    switch (h.Signature) {
    case 0x8B1F:
    case 0x9E1F:
        h.Gzip = true;
        break;
    case 0x9D1F:
        h.Compress = true;
        if (head.size() >= 3) h.Method = head[2];
        return h;
    case 0x1E1F:
    case 0xA01F:
        h.Unsupported = true;
        return h;
    default:
        return std::nullopt;
    }
    // A gzip header shorter than its 10 fixed bytes is still accepted, with Gzip set and the other
    // fields left at zero.
    if (head.size() < 10) return h;
    h.Method = head[2];
    h.Flags = head[3];
    h.MTime = static_cast<std::uint32_t>(head[4]) | static_cast<std::uint32_t>(head[5]) << 8 |
              static_cast<std::uint32_t>(head[6]) << 16 | static_cast<std::uint32_t>(head[7]) << 24;
    h.ExtraFlags = head[8];
    std::size_t pos = 10;
    // FEXTRA is skipped as a 2-byte little-endian XLEN plus that many bytes; pos can then pass
    // head.size(), and the FNAME check below skips the name.
    if (h.Flags & 0x04) {
        if (head.size() < pos + 2) return h;
        pos += 2 + (head[pos] | head[pos + 1] << 8);
    }
    if ((h.Flags & 0x08) && pos < head.size()) {
        const auto begin = head.begin() + static_cast<std::ptrdiff_t>(pos);
        const auto nul = std::find(begin, head.end(), std::uint8_t{0});
        // A name that does not end within what was read is not used.
        if (nul != head.end()) h.StoredName = std::string(begin, nul);
    }
    return h;
}

std::string SingleFileEntryName(TArcType type, std::string_view archivePath,
                                const std::optional<std::string>& storedName) {
    // A usable stored name is always returned, and an unmatched extension is kept, so
    // "docs/readme.txt" gives "readme.txt".
    if (storedName) {
        std::string name(BaseName(*storedName));
        if (UsableName(name)) {
            AdjustExtension(type, name);
            UnderscoreTar(type, name);
            return name;
        }
    }
    std::string name(BaseName(archivePath));
    // From the archive's own name, "backup.tar.gz" gives "backup.tar", while an unmatched
    // "notes.xz" loses its last extension and becomes "notes".
    if (!AdjustExtension(type, name)) {
        const std::size_t dot = name.rfind('.');
        if (dot != std::string::npos && dot > 0) name.erase(dot);
    }
    UnderscoreTar(type, name);
    // If nothing usable is left, for example when the path ends in a separator, the name is
    // "data".
    return UsableName(name) ? name : std::string("data");
}

} // namespace orvex
