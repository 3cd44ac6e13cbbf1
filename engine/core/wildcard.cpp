#include "engine/core/wildcard.h"

#include <algorithm>

namespace orvex {

namespace {

constexpr char kSep = '\\';

bool IsAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Splits UTF-8 text into code points. A byte that does not start a well-formed sequence becomes
// a value above the Unicode range, so that it still counts as one character and can only match
// itself or "?".
std::u32string Decode(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned b = p[i];
        int len = 0;
        char32_t cp = 0, min = 0;
        if (b < 0x80) {
            out += static_cast<char32_t>(b);
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            len = 2, cp = b & 0x1F, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3, cp = b & 0x0F, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4, cp = b & 0x07, min = 0x10000;
        }
        bool ok = len > 0 && i + static_cast<std::size_t>(len) <= n;
        for (int k = 1; ok && k < len; ++k) {
            const unsigned c = p[i + static_cast<std::size_t>(k)];
            if ((c & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (c & 0x3F);
        }
        ok = ok && cp >= min && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        if (ok) {
            out += cp;
            i += static_cast<std::size_t>(len);
        } else {
            out += static_cast<char32_t>(0x110000 + b);
            ++i;
        }
    }
    return out;
}

// Glob match over one unit type. The classic iterative form: on a mismatch, go back to the
// most recent "*" and let it swallow one more unit. Keeping only the latest "*" is enough
// because a later "*" can absorb anything an earlier one could have.
template <typename C> bool MatchUnits(const C* n, std::size_t nl, const C* m, std::size_t ml) {
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t ni = 0, mi = 0, starM = kNone, starN = 0;
    while (ni < nl) {
        if (mi < ml && m[mi] == C('*')) {
            starM = mi++;
            starN = ni;
        } else if (mi < ml && (m[mi] == C('?') || m[mi] == n[ni])) {
            ++ni;
            ++mi;
        } else if (starM != kNone) {
            mi = starM + 1;
            ni = ++starN;
        } else {
            return false;
        }
    }
    while (mi < ml && m[mi] == C('*'))
        ++mi;
    return mi == ml;
}

// A file part has an extension when it holds a "." anywhere ("a.", ".profile" included).
bool HasExtension(std::string_view name) {
    return FilePart(name).find('.') != std::string_view::npos;
}

// Two names that differ only in that one ends in the dot that the "*.*" rule would append match
// each other; the shorter one stands for both in the hash sets.
std::string_view Canonical(std::string_view name) {
    const std::string_view file = FilePart(name);
    if (!file.empty() && file.back() == '.' && file.find('.') == file.size() - 1)
        name.remove_suffix(1);
    return name;
}

std::string Normalize(std::string_view s) {
    std::string out(s);
    std::replace(out.begin(), out.end(), '/', kSep);
    return out;
}

// The per-mask rule for a mask with wildcards.
bool WildSelects(std::string_view name, std::string_view nameFolder, std::string_view mask,
                 std::size_t maskFolderLength, bool recurseDirs) {
    if (mask == name) return true;
    const std::string_view maskFolder = mask.substr(0, maskFolderLength);
    std::string_view subject = name;
    if (!recurseDirs) {
        if (maskFolder != nameFolder) return false;
    } else if (!maskFolder.empty()) {
        if (!nameFolder.starts_with(maskFolder)) return false;
    } else {
        subject = name.substr(nameFolder.size());
    }
    if (WildcardMatch(subject, mask)) return true;
    const bool nameDot = !HasExtension(subject), maskDot = !HasExtension(mask);
    if (!nameDot && !maskDot) return false;
    std::string s(subject), m(mask);
    if (nameDot) s += '.';
    if (maskDot) m += '.';
    return WildcardMatch(s, m);
}

} // namespace

bool HasWildcards(std::string_view mask) {
    return mask.find_first_of("*?") != std::string_view::npos;
}

bool WildcardMatch(std::string_view name, std::string_view mask) {
    if (IsAscii(name) && IsAscii(mask))
        return MatchUnits(name.data(), name.size(), mask.data(), mask.size());
    const std::u32string n = Decode(name), m = Decode(mask);
    return MatchUnits(n.data(), n.size(), m.data(), m.size());
}

std::string_view FolderPart(std::string_view name) {
    const std::size_t p = name.rfind(kSep);
    return p == std::string_view::npos ? std::string_view() : name.substr(0, p + 1);
}

std::string_view FilePart(std::string_view name) {
    const std::size_t p = name.rfind(kSep);
    return p == std::string_view::npos ? name : name.substr(p + 1);
}

TMaskList::TMaskList(const std::vector<std::string>& masks, bool recurseDirs)
    : recurseDirs_(recurseDirs) {
    for (const std::string& raw : masks) {
        if (raw.empty()) continue;
        hasMasks_ = true;
        std::string mask = Normalize(raw);
        const std::size_t folderLength = FolderPart(mask).size();
        if (HasWildcards(mask)) {
            wild_.push_back({std::move(mask), folderLength});
        } else if (recurseDirs_ && folderLength == 0) {
            fileNames_.emplace(Canonical(mask));
        } else {
            wholeNames_.emplace(Canonical(mask));
        }
    }
}

bool TMaskList::Matches(std::string_view name) const {
    if (name.empty() || !hasMasks_) return false;
    if (!wholeNames_.empty() && wholeNames_.find(Canonical(name)) != wholeNames_.end()) return true;
    const std::string_view folder = FolderPart(name);
    if (!fileNames_.empty() &&
        fileNames_.find(Canonical(name.substr(folder.size()))) != fileNames_.end())
        return true;
    for (const WildMask& w : wild_)
        if (WildSelects(name, folder, w.mask, w.folderLength, recurseDirs_)) return true;
    return false;
}

TEntrySelector::TEntrySelector(const std::vector<std::string>& fileSpec,
                               const std::vector<std::string>& excludeSpec, bool recurseDirs,
                               bool literal)
    : literal_(literal), exclude_(excludeSpec, recurseDirs) {
    if (!literal_) {
        include_ = TMaskList(fileSpec, recurseDirs);
        return;
    }
    for (const std::string& raw : fileSpec) {
        if (raw.empty()) continue;
        hasLiteral_ = true;
        std::string item = Normalize(raw);
        if (item.back() == kSep)
            folders_.insert(std::move(item));
        else
            exact_.insert(std::move(item));
    }
}

TEntrySelector::Verdict TEntrySelector::Check(std::string_view name) const {
    if (name.empty()) return Verdict::kNotSelected;
    if (literal_ ? !hasLiteral_ : include_.Empty()) return Verdict::kNotSelected;
    if (exclude_.Matches(name)) return Verdict::kExcluded;
    if (!literal_) return include_.Matches(name) ? Verdict::kSelected : Verdict::kNotSelected;
    if (exact_.find(name) != exact_.end()) return Verdict::kSelected;
    if (!folders_.empty()) {
        // every folder on the way, the name itself when it is a folder
        for (std::size_t p = name.find(kSep); p != std::string_view::npos;
             p = name.find(kSep, p + 1))
            if (folders_.find(name.substr(0, p + 1)) != folders_.end()) return Verdict::kSelected;
    }
    return Verdict::kNotSelected;
}

} // namespace orvex
