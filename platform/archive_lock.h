// An advisory lock (flock) held on an archive for the whole of a rewrite, so that two runs
// that change the same archive take turns instead of one of them losing the other's work.
//
// The lock is taken on the file the archive's path names (after links). A rewrite renames a
// new file over the archive, so a run that waited on the old file finds the path naming
// another file once it gets the lock: it then locks that one instead. While there is no
// archive yet, the lock is taken on its folder, so that two runs making the same new archive
// also take turns. Only programs that take the same lock are held off.
#pragma once

#include <string>

namespace orvex::platform {

class ArchiveLock {
public:
    enum class State {
        Held,        // the lock is ours
        Busy,        // another holds it (only when not waiting)
        Unsupported, // the file system has no such locks: nothing is held
        Failed,      // the archive or its folder could not be opened (see Error)
    };

    ArchiveLock() = default;
    ~ArchiveLock() { Release(); }
    ArchiveLock(const ArchiveLock&) = delete;
    ArchiveLock& operator=(const ArchiveLock&) = delete;

    // Takes the lock for archivePath; with wait, blocks until the holder lets go. A lock this
    // object already holds is let go first.
    State Acquire(const std::string& archivePath, bool wait);
    void Release();
    bool Held() const { return fd_ >= 0; }
    // The errno of a failed Acquire.
    int Error() const { return error_; }

private:
    int fd_ = -1;
    int error_ = 0;
};

} // namespace orvex::platform
