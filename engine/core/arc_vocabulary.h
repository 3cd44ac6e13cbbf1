// The vocabulary of archive types: fixed type names, archive extensions, which types keep
// editable comments, method names for every format, attribute text and encryption method
// names. Everything here describes types and entries; nothing holds state.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "engine/core/tslConsts.h"

namespace orvex {

// ---- names and tests by archive type ----

// Fixed ten-character type names in TArcType order ("Not avail. " has eleven, and the MsGZ name
// ends in a tab, as they always have).
inline constexpr std::array<std::string_view, kArcTypeCount> kArcTypeNames = {
    "Not avail. ", "Unsupport.", "File Error", "Unknown   ", "ACE       ", "ACE SFX   ",
    "ARC       ",  "ARC SFX   ", "ARJ       ", "ARJ SFX   ", "Base64    ", "BH        ",
    "BH  SFX   ",  "BZ2       ", "CAB       ", "CAB SFX   ", "GZip      ", "HA        ",
    "Java JAR  ",  "JJAR SFX  ", "LHA       ", "LHA SFX   ", "LZH       ", "LZH SFX   ",
    "MsGZ     \t", "PAK       ", "PAK SFX   ", "RAR       ", "RAR SFX   ", "TAR       ",
    "TarGzip   ",  "TarBzip   ", "UUE       ", "ZIP       ", "ZIP SFX   ", "Zip Span  ",
    "Zip MVol  ",  "ZOO       ", "7zip      ",
};
std::string_view ArcTypeName(TArcType t);

// The 1-based position of ext in the list of archive extensions (compared without regard to
// ASCII case), -1 when it is not there.
int IsArchiveExt(std::string_view ext);
// Only plain ZIP archives have comments the engine edits.
constexpr bool IsCommentEditable(TArcType t) {
    return t == atZip;
}
// Single-file ZIP and JAR archives, also after an executable stub: what the ZIP writer
// changes.
constexpr bool IsZipped(TArcType t) {
    return t == atJar || t == atJarExe || t == atZip || t == atZipExe;
}

// ---- method names ----

// The naming families of the method table; several archive types share one.
enum class TMethodFamily : Byte {
    kNone,
    kZip,
    kAce,
    kArc,
    kArj,
    kBh,
    kBz2,
    kCab,
    kGZip,
    kHA,
    kLha,
    kPak,
    kRar,
    kTar,
    kZoo,
    kSevenZip,
};
inline constexpr int kMethodFamilyCount = static_cast<int>(TMethodFamily::kSevenZip) + 1;
TMethodFamily MethodFamily(TArcType t);

// Which rows of a method apply. Deflate (and BH's bzip2) names depend on the option bits 1 and 2
// of the general-purpose flag: neither is normal, bit 1 maximum, bit 2 fast, both super fast.
enum class TMethodVariant : Byte { kAny, kNormal, kMaximum, kFast, kSuperFast, kSignature };

struct TMethodName {
    TMethodFamily Family;
    int Key; // the method number, the method character's code, or a stream signature
    TMethodVariant Variant;
    std::string_view Text;
};

// The one method-name table behind sCompressionMethod, for every format.
inline constexpr TMethodName kMethodNames[] = {
    // ZIP and JAR
    {TMethodFamily::kZip, 0, TMethodVariant::kAny, "Stored"},
    {TMethodFamily::kZip, 1, TMethodVariant::kAny, "Shrunk"},
    {TMethodFamily::kZip, 2, TMethodVariant::kAny, "Reduce-1"},
    {TMethodFamily::kZip, 3, TMethodVariant::kAny, "Reduce-2"},
    {TMethodFamily::kZip, 4, TMethodVariant::kAny, "Reduce-3"},
    {TMethodFamily::kZip, 5, TMethodVariant::kAny, "Reduce-4"},
    {TMethodFamily::kZip, 6, TMethodVariant::kAny, "Imploded"},
    {TMethodFamily::kZip, 7, TMethodVariant::kAny, "Tokened"},
    {TMethodFamily::kZip, 8, TMethodVariant::kNormal, "DFLT-N"},
    {TMethodFamily::kZip, 8, TMethodVariant::kMaximum, "DFLT-X"},
    {TMethodFamily::kZip, 8, TMethodVariant::kFast, "DFLT-F"},
    {TMethodFamily::kZip, 8, TMethodVariant::kSuperFast, "DFLT-S"},
    {TMethodFamily::kZip, 9, TMethodVariant::kNormal, "DFLT-N"},
    {TMethodFamily::kZip, 9, TMethodVariant::kMaximum, "DFLT-X"},
    {TMethodFamily::kZip, 9, TMethodVariant::kFast, "DFLT-F"},
    {TMethodFamily::kZip, 9, TMethodVariant::kSuperFast, "DFLT-S"},
    {TMethodFamily::kZip, 10, TMethodVariant::kAny, "DCL-implode"},
    {TMethodFamily::kZip, 12, TMethodVariant::kAny, "BZip2"},
    {TMethodFamily::kZip, 98, TMethodVariant::kAny, "PPMDi1"},
    // ACE
    {TMethodFamily::kAce, 0, TMethodVariant::kAny, "Fastest"},
    {TMethodFamily::kAce, 1, TMethodVariant::kAny, "Fast"},
    {TMethodFamily::kAce, 2, TMethodVariant::kAny, "Normal"},
    {TMethodFamily::kAce, 3, TMethodVariant::kAny, "Good"},
    {TMethodFamily::kAce, 4, TMethodVariant::kAny, "Best"},
    {TMethodFamily::kAce, 5, TMethodVariant::kAny, "Lzw"},
    {TMethodFamily::kAce, 7, TMethodVariant::kAny, "Stored"},
    // ARC (header type byte); 30 is a directory record
    {TMethodFamily::kArc, 1, TMethodVariant::kAny, "Stored"},
    {TMethodFamily::kArc, 2, TMethodVariant::kAny, "Stored"},
    {TMethodFamily::kArc, 3, TMethodVariant::kAny, "Packed"},
    {TMethodFamily::kArc, 4, TMethodVariant::kAny, "Squeezed"},
    {TMethodFamily::kArc, 5, TMethodVariant::kAny, "Crunched"},
    {TMethodFamily::kArc, 6, TMethodVariant::kAny, "Crunched"},
    {TMethodFamily::kArc, 7, TMethodVariant::kAny, "Squashed"},
    {TMethodFamily::kArc, 8, TMethodVariant::kAny, "Pack10"},
    {TMethodFamily::kArc, 9, TMethodVariant::kAny, "Pack11"},
    {TMethodFamily::kArc, 10, TMethodVariant::kAny, "Pack12"},
    {TMethodFamily::kArc, 11, TMethodVariant::kAny, "Stored"},
    {TMethodFamily::kArc, 30, TMethodVariant::kAny, "<Dir>"},
    // ARJ
    {TMethodFamily::kArj, 0, TMethodVariant::kAny, "Stored"},
    {TMethodFamily::kArj, 1, TMethodVariant::kAny, "Most"},
    {TMethodFamily::kArj, 2, TMethodVariant::kAny, "2nd Most"},
    {TMethodFamily::kArj, 3, TMethodVariant::kAny, "2nd Fast"},
    // BH
    {TMethodFamily::kBh, 0, TMethodVariant::kAny, "Stored"},
    {TMethodFamily::kBh, 1, TMethodVariant::kAny, "Fused1"},
    {TMethodFamily::kBh, 2, TMethodVariant::kAny, "Deflate"},
    {TMethodFamily::kBh, 3, TMethodVariant::kAny, "Fused3"},
    {TMethodFamily::kBh, 8, TMethodVariant::kNormal, "DFLT-N"},
    {TMethodFamily::kBh, 8, TMethodVariant::kMaximum, "DFLT-X"},
    {TMethodFamily::kBh, 8, TMethodVariant::kFast, "DFLT-F"},
    {TMethodFamily::kBh, 8, TMethodVariant::kSuperFast, "DFLT-S"},
    {TMethodFamily::kBh, 12, TMethodVariant::kNormal, "BZip2-N"},
    {TMethodFamily::kBh, 12, TMethodVariant::kMaximum, "BZip2-X"},
    {TMethodFamily::kBh, 12, TMethodVariant::kFast, "BZip2-F"},
    {TMethodFamily::kBh, 12, TMethodVariant::kSuperFast, "BZip2-S"},
    // BZIP2
    {TMethodFamily::kBz2, 0, TMethodVariant::kAny, "Stored"},
    {TMethodFamily::kBz2, 1, TMethodVariant::kAny, "BZ'd"},
    // cabinet compression kinds; kinds 4..20 are named "Lzx" and the number
    {TMethodFamily::kCab, 0, TMethodVariant::kAny, "Stored"},
    {TMethodFamily::kCab, 1, TMethodVariant::kAny, "MsZIP"},
    {TMethodFamily::kCab, 2, TMethodVariant::kAny, "Quantum"},
    {TMethodFamily::kCab, 3, TMethodVariant::kAny, "Lzx"},
    // GZIP family: by method, else by the stream's first two bytes
    {TMethodFamily::kGZip, 0, TMethodVariant::kAny, "Stored"},
    {TMethodFamily::kGZip, 8, TMethodVariant::kAny, "Deflate"},
    {TMethodFamily::kGZip, 144, TMethodVariant::kAny, "LzwMAGIC"},
    {TMethodFamily::kGZip, 0x1E1F, TMethodVariant::kSignature, "PackMAGIC"},
    {TMethodFamily::kGZip, 0xA01F, TMethodVariant::kSignature, "LzhMAGIC"},
    // HA
    {TMethodFamily::kHA, 0, TMethodVariant::kAny, "Cpy"},
    {TMethodFamily::kHA, 1, TMethodVariant::kAny, "Asc"},
    {TMethodFamily::kHA, 2, TMethodVariant::kAny, "HSC"},
    {TMethodFamily::kHA, 14, TMethodVariant::kAny, "<Dir>"},
    {TMethodFamily::kHA, 15, TMethodVariant::kAny, "Special"},
    // LHA and LZH: the method character of "-lh?-"; "d" marks a directory
    {TMethodFamily::kLha, '0', TMethodVariant::kAny, "Stored"},
    {TMethodFamily::kLha, '1', TMethodVariant::kAny, "Frozen-1"},
    {TMethodFamily::kLha, '2', TMethodVariant::kAny, "Frozen-2"},
    {TMethodFamily::kLha, '3', TMethodVariant::kAny, "Frozen-3"},
    {TMethodFamily::kLha, '4', TMethodVariant::kAny, "Frozen-4"},
    {TMethodFamily::kLha, '5', TMethodVariant::kAny, "Frozen-5"},
    {TMethodFamily::kLha, '6', TMethodVariant::kAny, "Frozen-6"},
    {TMethodFamily::kLha, '7', TMethodVariant::kAny, "Frozen-7"},
    {TMethodFamily::kLha, 'd', TMethodVariant::kAny, "<Dir>"},
    // PAK
    {TMethodFamily::kPak, 2, TMethodVariant::kAny, "Stored"},
    {TMethodFamily::kPak, 3, TMethodVariant::kAny, "RLE"},
    {TMethodFamily::kPak, 4, TMethodVariant::kAny, "Squeezed"},
    {TMethodFamily::kPak, 5, TMethodVariant::kAny, "FixedLen"},
    {TMethodFamily::kPak, 6, TMethodVariant::kAny, "FixedLen"},
    {TMethodFamily::kPak, 7, TMethodVariant::kAny, "FixedLen"},
    {TMethodFamily::kPak, 8, TMethodVariant::kAny, "Varible"},
    {TMethodFamily::kPak, 9, TMethodVariant::kAny, "Varible"},
    {TMethodFamily::kPak, 10, TMethodVariant::kAny, "Crushed"},
    {TMethodFamily::kPak, 11, TMethodVariant::kAny, "Distill"},
    // RAR: the method character "0".."5"
    {TMethodFamily::kRar, '0', TMethodVariant::kAny, "Stored"},
    {TMethodFamily::kRar, '1', TMethodVariant::kAny, "Fastest"},
    {TMethodFamily::kRar, '2', TMethodVariant::kAny, "Fast"},
    {TMethodFamily::kRar, '3', TMethodVariant::kAny, "Normal"},
    {TMethodFamily::kRar, '4', TMethodVariant::kAny, "Good"},
    {TMethodFamily::kRar, '5', TMethodVariant::kAny, "Best"},
    // TAR
    {TMethodFamily::kTar, 0, TMethodVariant::kAny, "Tarred"},
    // ZOO
    {TMethodFamily::kZoo, 0, TMethodVariant::kAny, "Stored"},
    {TMethodFamily::kZoo, 1, TMethodVariant::kAny, "Fastest"},
    {TMethodFamily::kZoo, 2, TMethodVariant::kAny, "Greatest"},
    // 7z
    {TMethodFamily::kSevenZip, 0, TMethodVariant::kAny, "Stored"},
    {TMethodFamily::kSevenZip, 1, TMethodVariant::kAny, "Shrink"},
    {TMethodFamily::kSevenZip, 2, TMethodVariant::kAny, "Reduced1"},
    {TMethodFamily::kSevenZip, 3, TMethodVariant::kAny, "Reduced2"},
    {TMethodFamily::kSevenZip, 4, TMethodVariant::kAny, "Reduced3"},
    {TMethodFamily::kSevenZip, 5, TMethodVariant::kAny, "Reduced4"},
};

inline constexpr std::string_view kMethodUnsupported = "Unsupported";
inline constexpr std::string_view kMethodDir = "<Dir>";

// What the method name of an entry depends on.
struct TMethodQuery {
    TArcType ArcType = atNA;
    Word Method = 0;          // the format's method number (LHA, RAR: the method character)
    Word BitFlag = 0;         // ZIP and BH general-purpose flag
    DWord ExternalAttr = 0;   // ZIP: bit 0x10 marks a folder entry
    Word AesMethod = 0;       // ZIP method 99: the real method held in the AES extra field
    bool IsDirectory = false; // ARJ file type 3, RAR and TAR folder entries
    Word Signature = 0;       // GZIP family: the stream's first two bytes, little-endian
};
// The method text shown in sCompressionMethod; "Unsupported" when no rule applies.
std::string GetCompressMethodStr(const TMethodQuery& q);

// ---- attributes ----

// Attribute text of an entry. Empty for a type that is not decided. ACE and RAR entries made
// on Unix (host 3) carry a Unix mode: ten characters "drwxrwxrwx" with set-id bits shown as
// "s"/"S". Everything else gets five characters from the DOS attributes: "a" (archive) or "d"
// (directory), "r" (read-only), "s" (system), "h" (hidden) or "e" (0x4000), then the pad.
// Positions whose bit is clear hold the pad character.
std::string FileAttrToString(TArcType type, Byte host, DWord attr, char pad);

// ---- encryption ----

// "Aes1-128" .. "PkAes2-256" in TEncryptionMethod order, "" for emNone, "Unsupported" for
// emUnsupported, "Unknown" for any other value.
std::string_view EncryptionMethodText(TEncryptionMethod m);

} // namespace orvex
