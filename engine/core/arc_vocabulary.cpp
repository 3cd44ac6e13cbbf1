/*
 * Turns archive types and entry fields into display text, using the constant tables in the header
 * and holding no state. GetCompressMethodStr maps the type to a naming family and applies that
 * family's special rules. It then looks the method up in kMethodNames, preferring a row that
 * ignores the flag over one chosen by the deflate option bits. Attribute and encryption texts come
 * from fixed bit layouts and a table indexed by the enum.
 */
#include "engine/core/arc_vocabulary.h"

#include <iterator>

#include "engine/core/ascii.h"

namespace orvex {

// ---- names and tests by archive type ----

std::string_view ArcTypeName(TArcType t) {
    // A type value past the name table falls back to the "Not avail. " name.
    return static_cast<int>(t) < kArcTypeCount ? kArcTypeNames[t] : kArcTypeNames[atNA];
}

namespace {

// IsArchiveExt returns positions in this list, so reordering or inserting entries changes the
// numbers callers get back.
constexpr std::string_view kArchiveExts[] = {
    ".ACE", ".ARC", ".ARJ", ".BH",  ".BZ",  ".BZ2", ".CAB", ".ENC", ".GZ",  ".HA",   ".JAR",
    ".LHA", ".LZH", ".MIM", ".PAK", ".PK3", ".PK_", ".RAR", ".TAR", ".TBZ", ".TGZ",  ".UUE",
    ".UU",  ".WAR", ".XXE", ".Z",   ".ZIP", ".ZOO", ".TSL", "7z",   "7zip", "7-zip",
};

} // namespace

// Returns i + 1, so a match is never 0; for example ".zip" matches ".ZIP" at index 26 and yields
// 27.
int IsArchiveExt(std::string_view ext) {
    for (std::size_t i = 0; i < std::size(kArchiveExts); ++i)
        if (EqualsNoCase(ext, kArchiveExts[i])) return static_cast<int>(i) + 1;
    return -1;
}

// ---- method names ----

TMethodFamily MethodFamily(TArcType t) {
    // Types not listed here, such as Base64, UUE, MsGZ and the error types, fall to kNone, which
    // GetCompressMethodStr reports as "Unsupported".
    switch (t) {
    case atJar:
    case atJarExe:
    case atZip:
    case atZipExe:
    case atZipDS:
    case atZipMV:
        return TMethodFamily::kZip;
    case atAce:
    case atAceExe:
        return TMethodFamily::kAce;
    case atArc:
    case atArcExe:
        return TMethodFamily::kArc;
    case atArj:
    case atArjExe:
        return TMethodFamily::kArj;
    case atBh:
    case atBhExe:
        return TMethodFamily::kBh;
    case atBz2:
        return TMethodFamily::kBz2;
    case atCab:
    case atCabExe:
        return TMethodFamily::kCab;
    case atGZip:
        return TMethodFamily::kGZip;
    case atHA:
        return TMethodFamily::kHA;
    case atLha:
    case atLhaExe:
    case atLzh:
    case atLzhExe:
        return TMethodFamily::kLha;
    case atPak:
    case atPakExe:
        return TMethodFamily::kPak;
    case atRar:
    case atRarExe:
        return TMethodFamily::kRar;
    case atTar:
    case atTarGz:
    case atTarBz:
        return TMethodFamily::kTar;
    case atZoo:
        return TMethodFamily::kZoo;
    case at7Zip:
        return TMethodFamily::kSevenZip;
    default:
        return TMethodFamily::kNone;
    }
}

namespace {

// Linear scan that returns the first row matching all three keys; the pointer refers to the static
// table.
const TMethodName* FindMethod(TMethodFamily f, int key, TMethodVariant v) {
    for (const TMethodName& m : kMethodNames)
        if (m.Family == f && m.Key == key && m.Variant == v) return &m;
    return nullptr;
}

// Deflate option bits 1 and 2 of the general-purpose flag. Only these two bits count: the
// flag word also carries encryption, data-descriptor and UTF-8 bits that say nothing about
// the compression level.
TMethodVariant OptionVariant(Word bitFlag) {
    // Example: a flag of 0x0006 gives (6 >> 1) & 3 = 3, which is super fast; 0x0002 gives 1, which
    // is maximum.
    switch ((bitFlag >> 1) & 3) {
    case 1:
        return TMethodVariant::kMaximum;
    case 2:
        return TMethodVariant::kFast;
    case 3:
        return TMethodVariant::kSuperFast;
    default:
        return TMethodVariant::kNormal;
    }
}

// The kAny row is tried first so that most methods ignore the flag; deflate methods 8 and 9 have
// no kAny row. Example: ZIP method 8 with flag 4 gives variant 2, which is "DFLT-F".
std::string Lookup(TMethodFamily f, int key, Word bitFlag) {
    if (const TMethodName* m = FindMethod(f, key, TMethodVariant::kAny))
        return std::string(m->Text);
    if (const TMethodName* m = FindMethod(f, key, OptionVariant(bitFlag)))
        return std::string(m->Text);
    return {};
}

} // namespace

std::string GetCompressMethodStr(const TMethodQuery& q) {
    const TMethodFamily f = MethodFamily(q.ArcType);
    int method = q.Method;
    switch (f) {
    case TMethodFamily::kNone:
        return std::string(kMethodUnsupported);
    case TMethodFamily::kZip: {
        // AES entries keep their real method in the AES extra field.
        if (method == 99) method = q.AesMethod == 99 ? -1 : q.AesMethod;
        // An AES method of 99 becomes -1, which matches no row, so it falls through to the folder
        // or unsupported text.
        std::string s = Lookup(f, method, q.BitFlag);
        if (!s.empty()) return s;
        // An unnamed ZIP method is shown as a folder when external-attribute bit 0x10 is set.
        return std::string((q.ExternalAttr & 0x10) != 0 ? kMethodDir : kMethodUnsupported);
    }
    case TMethodFamily::kArj:
    case TMethodFamily::kRar:
        if (q.IsDirectory) return std::string(kMethodDir);
        break;
    case TMethodFamily::kTar:
        // A TAR folder with method 0 is not caught here and reads "Tarred" from the table.
        if (method != 0 && q.IsDirectory) return std::string(kMethodDir);
        break;
    case TMethodFamily::kCab:
        // CAB kinds 4 to 20 bypass the table: kind 15 gives "Lzx15".
        if (method >= 4 && method <= 20) return "Lzx" + std::to_string(method);
        break;
    case TMethodFamily::kGZip:
        // The signature rows are consulted only when the method number itself has no row.
        if (FindMethod(f, method, TMethodVariant::kAny) == nullptr) {
            if (const TMethodName* m = FindMethod(f, q.Signature, TMethodVariant::kSignature))
                return std::string(m->Text);
        }
        break;
    default:
        break;
    }
    std::string s = Lookup(f, method, q.BitFlag);
    return s.empty() ? std::string(kMethodUnsupported) : s;
}

// ---- attributes ----

std::string FileAttrToString(TArcType type, Byte host, DWord attr, char pad) {
    // Undecided types yield an empty string.
    if (!IsDecided(type)) return {};
    const bool unixMode =
        host == 3 && (type == atAce || type == atAceExe || type == atRar || type == atRarExe);
    if (unixMode) {
        std::string s(10, pad);
        auto set = [&](int pos, DWord bit, char c) {
            if (attr & bit) s[static_cast<std::size_t>(pos)] = c;
        };
        // set-id bits show as "s" over an execute bit and "S" without one
        auto exec = [&](int pos, DWord xbit, DWord idbit) {
            const bool x = (attr & xbit) != 0, id = (attr & idbit) != 0;
            if (x || id) s[static_cast<std::size_t>(pos)] = id ? (x ? 's' : 'S') : 'x';
        };
        set(0, 0x4000, 'd');
        set(1, 0x100, 'r');
        set(2, 0x80, 'w');
        // Example: attr 0x840 gives 's', 0x800 alone gives 'S', and 0x40 alone gives 'x'.
        exec(3, 0x40, 0x800);
        set(4, 0x20, 'r');
        set(5, 0x10, 'w');
        exec(6, 0x08, 0x400);
        set(7, 0x04, 'r');
        set(8, 0x02, 'w');
        set(9, 0x01, 'x');
        return s;
    }
    // Position 4 always holds the pad. 'd' overwrites 'a' and 'e' overwrites 'h', so attr 0x31
    // gives "dr" followed by three pads.
    std::string s(5, pad);
    if (attr & 0x20) s[0] = 'a';
    if (attr & 0x10) s[0] = 'd';
    if (attr & 0x01) s[1] = 'r';
    if (attr & 0x04) s[2] = 's';
    if (attr & 0x02) s[3] = 'h';
    if (attr & 0x4000) s[3] = 'e';
    return s;
}

// ---- encryption ----

std::string_view EncryptionMethodText(TEncryptionMethod m) {
    static constexpr std::string_view kTexts[] = {
        "Aes1-128",   "Aes1-192",   "Aes1-256",   "Aes2-128",   "Aes2-192",
        "Aes2-256",   "ZipV2",      "PkAes1-128", "PkAes1-192", "PkAes1-256",
        "PkAes2-128", "PkAes2-192", "PkAes2-256", "",           "Unsupported",
    };
    // Keeps the text table in step with the enum; it must grow whenever a method is added before
    // emUnsupported.
    static_assert(std::size(kTexts) == emUnsupported + 1);
    return m <= emUnsupported ? kTexts[m] : "Unknown";
}

} // namespace orvex
