// Temporary storage: the private per-user temporary folder, temporary files that a killed
// process does not leave behind, and the choice between a configured temporary folder and the
// private one.
#pragma once

#include <string>

#include "platform/file.h"

namespace orvex::platform {

// $TMPDIR when it names an existing folder by an absolute path, else "/tmp".
std::string SystemTempBase();

// A folder only this user can enter (0700), made with mkdtemp below a base folder as
// "orvex-<pid>-<random>" and removed with everything in it when the object that made it is
// destroyed; such folders of this user whose process is gone (a killed run) are removed when a
// new one is made in the same base. Links inside are removed, never followed.
class PrivateTempDir {
public:
    // base empty: SystemTempBase(). Check Ok() afterwards.
    explicit PrivateTempDir(const std::string& base = {});
    ~PrivateTempDir();
    PrivateTempDir(const PrivateTempDir&) = delete;
    PrivateTempDir& operator=(const PrivateTempDir&) = delete;

    bool Ok() const { return !path_.empty(); }
    // The folder, without a trailing "/"; empty when it could not be made.
    const std::string& Path() const { return path_; }
    // The errno of a failed creation.
    int Error() const { return error_; }

private:
    std::string path_;
    int error_ = 0;
    long ownerPid_ = 0;
};

// The process's private temporary folder: made on first use, removed at exit.
PrivateTempDir& ProcessTempDir();

// The folder temporary files go to: configuredDir when it names an existing folder, else the
// process's private folder. The answer ends in "/" (empty when neither is usable).
std::string ResolveTempDir(const std::string& configuredDir);

// Temporary files that a killed process does not leave behind. Where the file system allows
// it the file is opened unnamed (O_TMPFILE): it has no name until LinkTempIn gives it one, and
// the kernel frees it when the last descriptor closes, however the process ends. Elsewhere the
// file is named OwnedTempName() ("kvx-<pid>-<random>"), and RemoveStaleTemps, run when a
// write or extraction starts in a folder, removes such files whose process is gone.

// "kvx-<pid of this process>-<six random characters>".
std::string OwnedTempName();

// Opens a new temporary file (mode 0600, read and write) in the folder dirFd. name is set to
// "" for an unnamed file, else to the name it was made under. The first open in a folder by
// this process also removes stale files there (RemoveStaleTemps). -1 with errno on failure.
int OpenTempIn(int dirFd, std::string& name);

// Gives the unnamed temporary file fd a fresh OwnedTempName() in dirFd (the name is stored
// in name). -1 with errno on failure.
int LinkTempIn(int dirFd, int fd, std::string& name);

// Removes the files (and links) named "kvx-<pid>-..." in dirFd that belong to the current user
// and whose process no longer runs. Answers how many were removed.
int RemoveStaleTemps(int dirFd);

// For tests: make OpenTempIn behave as on a file system without unnamed files.
void ForceNamedTempsForTests(bool on);

// A temporary file (mode 0600) in a folder, made by OpenTempIn after RemoveStaleTemps.
// Removed when destroyed unless Keep() was called.
class TempFile {
public:
    TempFile() = default;
    ~TempFile();
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;

    // dir: the folder (with or without a trailing "/"). False (errno kept) on failure.
    bool Create(const std::string& dir);
    bool IsOpen() const { return file_.IsOpen(); }
    File& Stream() { return file_; }
    // The file's path; for an unnamed file the path LinkName() will give it.
    const std::string& Path() const { return path_; }
    // Whether the file has a name on disk yet.
    bool Named() const { return named_; }
    // Gives an unnamed open file its name (Path()), so that it can be renamed into place.
    // Path() may change when that name was taken meanwhile. False (errno kept) on failure.
    bool LinkName();
    // Closes the descriptor; a named file stays until destruction or Remove(), an unnamed one
    // is gone.
    void Close() { file_.Close(); }
    // Removes the file now.
    void Remove();
    // Leaves the file on disk: the caller owns it from now on.
    void Keep() { path_.clear(); }

private:
    File file_;
    std::string path_;
    bool named_ = false;
};

// A new folder (mode 0700) named prefix + six random characters inside parent, made with
// mkdtemp; the full path, or empty with errno kept.
std::string MakeTempSubdir(const std::string& parent, const std::string& prefix = "kvx");

// Removes path and everything below it. Links are removed as links; nothing outside path is
// touched. A missing path counts as removed.
bool RemoveTree(const std::string& path);

} // namespace orvex::platform
