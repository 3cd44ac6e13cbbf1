// The one wildcard matcher of the engine, and the rule that decides from FileSpec, ExcludeSpec
// and RecurseDirs whether an entry takes part in an operation.
//
// Entry names are in archive form: "\" separates folders and a directory entry ends in "\".
// Every comparison is case-sensitive: "README" and "readme" are two different entries.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace orvex {

// True when mask holds "*" or "?".
bool HasWildcards(std::string_view mask);

// Matches name against mask: "*" stands for any run of characters (separators included), "?"
// for exactly one character (a UTF-8 sequence counts as one character; a byte that is not
// valid UTF-8 counts as one). Everything else matches itself exactly. The matcher keeps only the
// most recent "*" as its backtracking point, so its time is bounded by the product of the two
// lengths and usually linear, whatever the pattern.
bool WildcardMatch(std::string_view name, std::string_view mask);

// The folder part of an archive-form name, including its trailing "\" ("" at the root), and
// the part after it.
std::string_view FolderPart(std::string_view name);
std::string_view FilePart(std::string_view name);

namespace detail {
struct TransparentHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using NameSet = std::unordered_set<std::string, TransparentHash, std::equal_to<>>;
} // namespace detail

// A compiled list of masks applying the per-mask rule of entry selection:
//  - a mask equal to the whole name selects it;
//  - without RecurseDirs the mask's folder must equal the name's folder; with RecurseDirs a mask
//    with a folder must be a prefix of the name's folder, and a mask without a folder is
//    matched against the name's file part only;
//  - then the wildcard match; when it fails, a "." is appended to a name without an extension
//    and to a mask without one and they are matched again (so "*.*" also selects "Makefile").
// Masks without wildcards are kept in hash sets, so many exact names cost no more than one;
// wildcard masks are tried in order.
class TMaskList {
public:
    TMaskList() = default;
    TMaskList(const std::vector<std::string>& masks, bool recurseDirs);

    bool Empty() const { return !hasMasks_; }
    bool Matches(std::string_view name) const;

private:
    using NameSet = detail::NameSet;
    struct WildMask {
        std::string mask;
        std::size_t folderLength; // length of the folder part, trailing "\" included
    };

    bool recurseDirs_ = true;
    bool hasMasks_ = false;
    NameSet wholeNames_; // wildcard-free masks compared with the whole name
    NameSet fileNames_;  // wildcard-free masks without a folder, compared with the file part
    std::vector<WildMask> wild_;
};

// Entry selection for one operation, compiled from the component's settings.
//
// In mask mode every non-empty FileSpec mask is applied by the rule of TMaskList; an entry that
// matches an ExcludeSpec mask is excluded (the caller reports it through OnExcludeFile), and a
// name that no mask selects is not selected. An empty FileSpec selects nothing.
//
// In literal mode the FileSpec items are stored names, not masks: a name holding "*" or "?"
// selects only the entry of exactly that name, and an item ending in "\" selects every entry
// whose name begins with it (the folder's own entry included). ExcludeSpec still applies.
//
// "/" in a mask or item is taken as "\", the separator of names in archive form.
class TEntrySelector {
public:
    enum class Verdict { kSelected, kNotSelected, kExcluded };

    TEntrySelector() = default;
    TEntrySelector(const std::vector<std::string>& fileSpec,
                   const std::vector<std::string>& excludeSpec, bool recurseDirs,
                   bool literal = false);

    Verdict Check(std::string_view name) const;

private:
    bool literal_ = false;
    TMaskList include_;
    TMaskList exclude_;
    // literal mode
    detail::NameSet exact_;
    detail::NameSet folders_;
    bool hasLiteral_ = false;
};

} // namespace orvex
