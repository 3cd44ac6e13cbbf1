// Temporary storage: the private per-user temporary folder, temporary files with the "kvx"
// prefix, and the choice between a configured temporary folder and the private one.
#pragma once

#include <string>

#include "platform/file.h"

namespace orvex::platform {

// $TMPDIR when it names an existing folder by an absolute path, else "/tmp".
std::string SystemTempBase();

// A folder only this user can enter (0700), made with mkdtemp below a base folder and removed
// with everything in it when the object that made it is destroyed. Links inside are removed,
// never followed.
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

// A temporary file made with mkstemp (mode 0600) in a folder, named prefix + six random
// characters. Unlinked when destroyed unless Keep() was called.
class TempFile {
public:
    TempFile() = default;
    ~TempFile();
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;

    // dir: the folder (with or without a trailing "/"). False (errno kept) on failure.
    bool Create(const std::string& dir, const std::string& prefix = "kvx");
    bool IsOpen() const { return file_.IsOpen(); }
    File& Stream() { return file_; }
    const std::string& Path() const { return path_; }
    // Closes the descriptor; the file stays until destruction or Remove().
    void Close() { file_.Close(); }
    // Unlinks the file now.
    void Remove();
    // Leaves the file on disk: the caller owns it from now on.
    void Keep() { path_.clear(); }

private:
    File file_;
    std::string path_;
};

// A new folder (mode 0700) named prefix + six random characters inside parent, made with
// mkdtemp; the full path, or empty with errno kept.
std::string MakeTempSubdir(const std::string& parent, const std::string& prefix = "kvx");

// Removes path and everything below it. Links are removed as links; nothing outside path is
// touched. A missing path counts as removed.
bool RemoveTree(const std::string& path);

} // namespace orvex::platform
