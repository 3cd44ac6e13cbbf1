// TtslFileScan: finds the disk files an archive operation takes in. It walks folders (optionally
// into sub-folders, optionally over every mounted drive), filters by wildcard masks and by file
// attributes, and hands every accepted file to a callback; by default the callback collects the
// files in a sortable list.
//
// On Linux:
//  - attributes are those platform::FileInfo derives from stat(2): archive on regular files,
//    read-only when the owner cannot write, hidden when the name starts with ".", directory,
//    and reparse point on symbolic links. So a link is left out by the default filters
//    (AttributesEx holds fsReparsePoints), and a link is never entered as a folder, whatever
//    it points at;
//  - FIFOs, sockets and devices are never opened: one that a mask selects is reported
//    (kErrInvalidAttribute) and skipped;
//  - a folder that cannot be read is reported (kErrNotAccessible) and skipped;
//  - names and folders are compared case-sensitively: "README" and "readme" are two files,
//    and "/data" and "/Data" two folders.
//
// Paths are POSIX paths; folders are kept with a trailing "/".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/tslConsts.h"
#include "platform/disk_manager.h"
#include "platform/fileinfo.h"
#include "platform/mounts.h"

namespace orvex {

// One file the scan collected.
struct TFileObject {
    std::string FileName; // the name alone
    std::string FullPath; // its folder, with a trailing "/"
    DWord FileSizeLow = 0;
    DWord FileSizeHigh = 0;
    DWord FileAttr = 0; // attribute bits as archives store them
    DWord FileTime = 0; // last-write time, DOS date-time in local time

    Int64 FileSize() const { return static_cast<Int64>(FileSizeHigh) << 32 | FileSizeLow; }
};

// The collected files, in scan order or sorted.
class TFilesList {
public:
    TtslSortOptions SortOption = soUnsort;
    // Text keys (name, extension, folder) compare case-sensitively only when set; names on
    // Linux are case-sensitive, so it starts set.
    bool CaseSensitive = true;

    void Add(TFileObject item) { items_.push_back(std::move(item)); }
    void DeleteItem(int index);
    void ClearList() { items_.clear(); }
    int Count() const { return static_cast<int>(items_.size()); }
    const TFileObject& operator[](int index) const {
        return items_[static_cast<std::size_t>(index)];
    }
    const std::vector<TFileObject>& Items() const { return items_; }

    // The index of the first item whose full name (folder and name) is s, compared as the case
    // flag says.
    bool Find(const std::string& s, int& index) const;
    // Orders the items by SortOption (ties keep their order); soUnsort leaves them.
    void Sort();

private:
    std::vector<TFileObject> items_;
};

// What the scan found about one folder entry.
struct TFindData {
    std::string Name;        // the name alone
    platform::FileInfo Info; // described without following a link at the name
    DWord Attr = 0;          // Info's attribute bits
};

class TtslFileScan;

using TOnScanFile = std::function<void(TtslFileScan&, const std::string& FileName, int FilesCount,
                                       Int64 FilesSize)>;
using TOnScanDir = std::function<void(TtslFileScan&, const std::string& Directory)>;
using TOnScanFinished = std::function<void(TtslFileScan&, int FilesCount, Int64 FilesSize)>;
using TOnScanError = std::function<void(TtslFileScan&, const std::string& FileName,
                                        const std::string& ExtendedMsg, int ECode)>;
// Takes one accepted entry of folder Dir (with its trailing "/"); answers whether it was taken.
using TUpdateFilesList =
    std::function<bool(TtslFileScan&, const std::string& Dir, const TFindData& Data)>;

class TtslFileScan {
public:
    // The drive examiner decides which mounts a scan over all drives visits; null: the running
    // system's.
    explicit TtslFileScan(std::shared_ptr<platform::DiskManager> disks = nullptr);

    // ---- what to scan ----

    // Full paths whose last component is a wildcard mask ("/home/me/docs/*.txt"); a path ending
    // in "/" stands for everything in that folder. Consumed by Scan. Setting it clears FileMask.
    const std::vector<std::string>& FileSpec() const { return fileSpec_; }
    void SetFileSpec(std::vector<std::string> specs);
    // Masks separated by commas or blanks, applied in RootDir. Setting it clears FileSpec.
    const std::string& FileMask() const { return fileMask_; }
    void SetFileMask(std::string masks);
    // The folder for specs without one; kept with a trailing "/".
    const std::string& RootDir() const { return rootDir_; }
    void SetRootDir(const std::string& dir);

    bool RecurseDirs = true;
    bool IncludeHiddenDirs = false;
    // A file must have one of Attributes and none of AttributesEx (see AttributesPass).
    TtslFileAttributes Attributes{fsZeroAttr, fsReadOnly, fsArchive, fsCompressed, fsEncrypted};
    TtslFileAttributes AttributesEx{fsReparsePoints};
    // soScanDrvs: the folder scan runs over every mounted drive of a fixed, network, optical
    // or memory kind (kernel pseudo file systems left out) instead of the folder, each without
    // crossing into other mounts.
    TfsScanOptions ScanOptions = soScanDir;
    // Passes accepted files to UpdateFilesList; without it they are only counted.
    bool UpdateList = true;
    // Also passes every folder met to UpdateFilesList.
    bool StoreEmptySubDirs = false;
    TRelativeDir RelativeDir = byList;

    TtslSortOptions Sorted() const { return Files.SortOption; }
    // Re-sorts the list; fires OnFinished when it is not empty.
    void SetSorted(TtslSortOptions order);

    // ---- results ----

    TFilesList Files;
    int FilesCount = 0;
    Int64 FilesSize = 0;

    // ---- hooks and events ----

    // The per-file callback; the default adds a TFileObject to Files and answers true.
    TUpdateFilesList UpdateFilesList;
    TOnScanFile OnScanFile;
    TOnScanDir OnRecurseDir;
    TOnScanDir OnRootDirChange;
    TOnScanFinished OnFinished;
    TOnScanError OnError;
    // Lets the user interface run; called after every folder entry.
    std::function<void()> ProcessMessages;
    // The mount table for soScanDrvs; the default reads the running system's.
    std::function<std::vector<platform::MountPoint>()> ListMounts;

    // ---- running ----

    // Empties Files, zeroes the counters, clears the cancel flag, scans, sorts by Sorted and
    // fires OnFinished.
    void Scan();
    // Stops a running scan at the next entry.
    void Stop() { cancel_ = true; }
    bool Cancelled() const { return cancel_; }

    // "A", "D", "H", "R", "S" for the bits 0x20, 0x10, 0x02, 0x01, 0x04, each only when set.
    static std::string GetFileAttrStr(DWord attr);
    // The include test (withContentIndexRule) and the exclude test of an entry's attributes
    // against a set: true when any attribute of the set is present.
    static bool AttributesPass(DWord attr, TtslFileAttributes set, bool withContentIndexRule);

private:
    // Masks of one folder; a mask that another one matches is absorbed by it.
    using MaskGroup = std::vector<std::string>;
    static void AddMask(MaskGroup& group, std::string mask);
    static bool MatchesGroup(const MaskGroup& group, const std::string& name);

    void ScanFileSpecs();
    void ScanFileMask();
    void RunFolderScan(const std::string& folder, const MaskGroup& group);
    void ScanFolder(const std::string& folder, const MaskGroup& group, bool followLink,
                    const std::uint64_t* device);
    bool DefaultUpdateFilesList(const std::string& dir, const TFindData& data);
    void ReportError(const std::string& name, const std::string& message, int code);

    std::shared_ptr<platform::DiskManager> disks_;
    std::vector<std::string> fileSpec_;
    std::string fileMask_ = "*";
    std::string rootDir_ = "/";
    bool cancel_ = false;
};

} // namespace orvex
