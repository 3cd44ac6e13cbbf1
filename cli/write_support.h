// What the commands that change archives (create, add, delete, comment) share: names and
// texts printed safely, the password from the terminal, the command-line mask rule, and the
// error report of a writer.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/formats/format_table.h"

namespace orvex::cli {

// A stored name (archive form) or disk path for people: "/" separators, control characters
// as "\xHH".
std::string ShownName(std::string_view name);
// A comment for printing: UTF-8 kept, other bytes decoded from the OEM code page, control
// characters other than line feed and tab as "\xHH" (a CR before a LF is dropped).
std::string ShownComment(std::string_view text);

bool OnTerminal();
// Shows prompt on stderr and reads a line from the terminal, with or without echo; false at
// the end of input.
bool ReadTerminalLine(const std::string& prompt, std::string& line, bool echo);
// Reads a line from the terminal without echo; false at the end of input.
bool ReadSecret(const std::string& prompt, std::string& line);

// The command-line mask rule over stored names (archive form): "*" and "?" are wildcards ("*"
// also matches "/"), a mask without wildcards selects that exact entry or, when it names a
// folder, everything below it. Wildcard-free masks sit in a hash map, where a name and each of
// its folders are looked up, so many masks cost no more than one. Remembers which masks
// selected something.
class CliMasks {
public:
    explicit CliMasks(const std::vector<std::string>& masks);
    bool Empty() const { return masks_.empty(); }
    // name: archive form; a trailing separator (a directory entry) is ignored.
    bool Select(std::string_view name);
    // The masks that selected nothing, as typed.
    std::vector<std::string> Unused() const;

private:
    struct Mask {
        std::string text; // archive form, no trailing separator
        std::string typed;
        bool hit = false;
    };
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const {
            return std::hash<std::string_view>{}(s);
        }
    };
    bool MarkLiteral(std::string_view key);

    std::vector<Mask> masks_;
    std::unordered_map<std::string, std::vector<std::size_t>, Hash, std::equal_to<>> literal_;
    std::vector<std::size_t> wild_;
};

// Takes "--codepage NAME" out of a command's arguments (wherever it stands before a "--"): the
// code page, any iconv name such as CP932, for entry names that declare none. False, with the
// reason printed, for a missing or unknown name.
bool TakeCodePage(std::vector<std::string>& args, std::string& codePage, std::ostream& err);

// SIGINT and SIGTERM during a run stop it as a cancel does (the entry being written and the
// temporary files are removed; an archive being changed stays as it was); after the run,
// EndIfInterrupted ends the process by that signal. The handlers stay for the process's life.
void CancelOnInterrupt(TZipCommon& component);
void EndIfInterrupted();

// Reports a writer's errors on err and counts them.
void ReportErrors(TCompressClass& writer, std::ostream& err, int& count);

// What a writer does when another run holds the archive: on a terminal it says so on err and
// waits for its turn; without one it does not wait, the run stops with the archive unchanged
// and the writer's ArchiveBusy set (the commands' exit status 2).
void TakeTurns(TCompressClass& writer, std::ostream& err);

// Answers OnLimitedUser for a command line, which offers no other folder: says "permission
// denied: FOLDER" and sets denied (the command then exits 2). The engine's own report of the
// refusal that follows is not repeated; call after OnError is set.
void RefuseLimitedUser(TZipCommon& component, std::ostream& err, bool& denied);

// Chooses the writer of an existing archive's type (from the list of formats) and binds it to
// the archive that a command is to change, with errors reported on err (counted in errors,
// which must outlive the writer's use) and TakeTurns set. Returns 0 with writer set, or the exit
// status 2 with the reason printed: no such archive, unreadable, or a type that cannot be changed.
int BindArchiveToChange(const std::string& archive, std::unique_ptr<TCompressClass>& writer,
                        std::ostream& err, int& errors, const std::string& codePage = {});

inline constexpr std::string_view kTypeCannotChange = "This archive type cannot be changed.";

} // namespace orvex::cli
