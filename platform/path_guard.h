// The path guard: the one way an extractor reaches the file system.
//
// An entry name comes from an archive and is not trusted. It may use "/" or "\" as separator,
// start with separators or a drive prefix ("C:"), hold "." and ".." components, repeated
// separators, or a NUL byte. ResolveEntryName turns it into clean components relative to the
// destination folder, or refuses it. Everything that then touches the disk works through
// descriptors relative to the destination's descriptor, one component at a time, and never
// follows a symbolic link: not a link on the way to the entry (that is refused), not a link
// placed at the entry's own name (the output is written to a temporary file beside the name and
// renamed onto it, which replaces the link itself).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "platform/fileinfo.h"

namespace orvex::platform {

enum class GuardError {
    None,
    EmptyName,          // nothing left of the name once separators and drives are stripped
    NulInName,          // the name (or a link target) holds a NUL byte
    EscapesDestination, // a ".." rises above the destination
    LinkOnPath,         // a symbolic link sits where a folder of the entry's path should be
    NotADirectory,      // a file (or a FIFO, device, ...) sits where a folder should be
    IsADirectory,       // a folder sits at the name the output is for
    NotARegularFile,    // a FIFO, device or socket sits at a name that is opened
    LinkTargetOutside,  // a symbolic-link entry whose target leaves the destination
    LinkThroughLink,    // a symbolic-link entry whose target runs through a link on disk
    Exists,             // the name is taken and the operation does not replace
    NotOpen,            // the destination or output was not opened
    System,             // a system call failed; errno is in GuardStatus::sysError
};

// A short English description, for log texts.
std::string_view GuardErrorText(GuardError e);

struct GuardStatus {
    GuardError error = GuardError::None;
    int sysError = 0; // errno of a failed call, 0 otherwise

    bool Ok() const { return error == GuardError::None; }
    explicit operator bool() const { return Ok(); }
};

// An entry name reduced to its components below the destination.
struct EntryPath {
    GuardError error = GuardError::None;
    // Never empty for a file; empty for a directory entry that names the destination itself.
    std::vector<std::string> components;
    bool directory = false; // the name ended in a separator

    bool Ok() const { return error == GuardError::None; }
    // The components joined with "/" (no leading or trailing "/").
    std::string Relative() const;
    // The last component alone, for extraction without stored folders. A directory entry
    // keeps no component.
    EntryPath BaseOnly() const;
};

// Separators are "/" and "\". Leading separators and a drive prefix (a letter and ":") are
// stripped, repeatedly ("\\C:\\x", "C:/\\x"); repeated separators collapse; "." components
// drop out; ".." takes back the component before it and is refused when there is none.
EntryPath ResolveEntryName(std::string_view entryName);

// A file being extracted: written to a temporary file (mode 0600, unnamed where the file system
// allows, see OpenTempIn) beside its final name, then
// either committed (renamed onto the name) or discarded (the temporary file unlinked, whatever
// was at the name stays as it was). Destroying an output that was neither commits nothing.
class OutputFile {
public:
    // What Commit restores before the rename.
    struct Finish {
        bool setTime = false;
        std::int64_t mtimeSeconds = 0;
        std::uint32_t mtimeNanoseconds = 0;
        // With setMode the permission bits of mode (never set-id or sticky bits); without it
        // the mode a new file gets: 0666 & ~umask.
        bool setMode = false;
        std::uint32_t mode = 0;
    };

    OutputFile() = default;
    ~OutputFile();
    OutputFile(OutputFile&&) noexcept;
    OutputFile& operator=(OutputFile&&) noexcept;

    bool IsOpen() const { return file_.IsOpen(); }
    // The open temporary file; write, seek and read through it.
    File& Stream() { return file_; }
    // The final name on disk, for messages.
    const std::string& DiskPath() const { return diskPath_; }
    // Whether something (of any kind) was at the final name when the output was opened.
    bool ReplacesExisting() const { return replaces_; }

    // Restores date and mode, closes, and renames the temporary file onto the name. On failure
    // the temporary file is removed and the name keeps what it held.
    GuardStatus Commit(const Finish& finish);
    // For a damaged output that the caller wants kept: renames it onto the name only when
    // nothing is there (an existing file is never replaced by a damaged one); otherwise, or on
    // failure, the temporary file is removed and Exists (or the failure) is answered.
    GuardStatus CommitIfNameFree(const Finish& finish);
    // Removes the temporary file; the name keeps what it held.
    void Discard();
    // Ends an entry in one call. A good entry is committed. A damaged one is discarded, unless
    // keepDamaged is set (the caller's decision: never for an encrypted entry, where a bad
    // checksum means a wrong password), in which case it is kept only if nothing is at the
    // name. The answer is the commit's status; a discarded output answers None, and a damaged
    // output not kept because the name was taken answers Exists.
    GuardStatus Conclude(bool entryOk, bool keepDamaged, const Finish& finish);

    // For appending to a file this run wrote: the file itself is open, nothing is renamed,
    // Commit restores the date and mode and closes it, Discard just closes it.
    bool Appending() const { return appending_; }

private:
    friend class Destination;
    friend GuardStatus CreateOutputAt(const std::string&, bool, OutputFile&);
    GuardStatus Finalize(const Finish& finish, bool mustBeFree);
    void CloseParent();

    File file_;
    int parentFd_ = -1;
    std::string tempName_;
    std::string finalName_;
    std::string diskPath_;
    bool replaces_ = false;
    bool appending_ = false;
};

// The destination folder of an extraction, held open by descriptor.
class Destination {
public:
    Destination() = default;
    ~Destination();
    Destination(const Destination&) = delete;
    Destination& operator=(const Destination&) = delete;

    // Opens the folder the user chose (as typed: links in that path are followed), making it
    // and its missing parents first when create is true.
    GuardStatus Open(const std::string& dir, bool create);
    bool IsOpen() const { return fd_ >= 0; }
    // The folder as given, without trailing "/".
    const std::string& Path() const { return path_; }
    // Where an entry lands: Path() + "/" + its components (for events and messages only; all
    // work goes through the descriptors).
    std::string DiskPath(const EntryPath& entry) const;

    // Makes the folders of the entry's path: its parents, and for a directory entry (or with
    // includeLast) the last component too. A link or a file on the way is refused.
    GuardStatus MakeDirs(const EntryPath& entry, bool includeLast);
    // What is at the entry's name, never following a link at it. A missing folder on the way
    // answers kind Missing; a link on the way is refused.
    GuardStatus Stat(const EntryPath& entry, FileInfo& info) const;
    // Opens a temporary output beside the entry's name; with createDirs the folders on the way
    // are made first. A folder at the name is refused (IsADirectory).
    GuardStatus CreateOutput(const EntryPath& entry, bool createDirs, OutputFile& out);
    // Opens the entry's existing regular file for appending (never through a link).
    GuardStatus OpenForAppend(const EntryPath& entry, OutputFile& out);
    // Restores the date and permission bits of what is at the entry's name (a folder or a
    // regular file); a link at the name is refused.
    GuardStatus SetAttributes(const EntryPath& entry, const OutputFile::Finish& finish);

    // Whether a symbolic-link entry may point at target: only when the target, taken from the
    // link's folder, stays inside the destination, and no folder on the way to it (nor the
    // target itself) is a symbolic link already on disk, whose own target was never checked.
    // An absolute target counts when it lies below the destination's real path.
    GuardStatus CheckLinkTarget(const EntryPath& link, std::string_view target) const;
    // Creates a symbolic-link entry after CheckLinkTarget passed. "\" in the target becomes
    // "/". Whatever is at the name is replaced only when replace is true (a folder never).
    GuardStatus CreateSymlink(const EntryPath& link, std::string_view target, bool createDirs,
                              bool replace);

private:
    // Opens the folder reached by the first count components (made when create is true).
    // Answers a descriptor the caller closes, or -1 with the status set.
    int OpenDirs(const EntryPath& entry, std::size_t count, bool create, GuardStatus& status) const;
    // Refuses a path of components below the destination that runs through a symbolic link on
    // disk. A link at the end of the path (a chain: lib.so -> lib.so.1 -> lib.so.1.2) is
    // followed and its own target checked the same way, up to depth links deep.
    GuardStatus CheckNoLinkOnWay(const std::vector<std::string>& components, int depth) const;

    int fd_ = -1;
    std::string path_;
    std::string realPath_;
};

// Opens a temporary output beside a path the user typed (an answer to the file-exists or
// rename prompt): used as typed, so links in the folder part are followed; a link at the name
// itself is replaced, not written through. With createDirs the missing folders are made.
GuardStatus CreateOutputAt(const std::string& diskPath, bool createDirs, OutputFile& out);

} // namespace orvex::platform
