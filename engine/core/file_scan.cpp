/*
 * Collects the disk files for an archive operation. Scan clears the results and then takes one of
 * two routes. A FileSpec is split into per-folder mask groups, and each group is scanned with
 * RootDir set to its folder. Otherwise FileMask is split into one group applied in RootDir or the
 * current directory. RunFolderScan walks either that folder or every qualifying mount, and
 * ScanFolder filters each entry and hands accepted files to UpdateFilesList, whose default appends
 * them to Files. Files is sorted before OnFinished fires, and the cancel flag is checked at every
 * entry.
 */
#include "engine/core/file_scan.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "engine/core/ascii.h"
#include "engine/core/wildcard.h"
#include "platform/datetime.h"
#include "platform/dir_list.h"
#include "platform/file.h"

namespace orvex {

namespace {

// Attribute bits of the archive world that the tests below look at.
constexpr DWord kReadOnly = 0x01;
constexpr DWord kHidden = 0x02;
constexpr DWord kSystem = 0x04;
constexpr DWord kDirectory = 0x10;
constexpr DWord kArchive = 0x20;
constexpr DWord kNormal = 0x80;
constexpr DWord kReparsePoint = 0x400;
constexpr DWord kCompressed = 0x800;
constexpr DWord kNotContentIndexed = 0x2000;
constexpr DWord kEncrypted = 0x4000;

// A folder with one trailing "/" and no doubled separators ("" stays "").
std::string NormalizeFolder(const std::string& dir) {
    if (dir.empty()) return dir;
    std::string out;
    // Runs of "/" collapse to one and a trailing "/" is added, so "/a//b" becomes "/a/b/".
    for (char c : dir)
        if (c != '/' || out.empty() || out.back() != '/') out.push_back(c);
    if (out.back() != '/') out.push_back('/');
    return out;
}

int CompareText(const std::string& a, const std::string& b, bool caseSensitive) {
    return caseSensitive ? a.compare(b) : CompareNoCase(a, b);
}

std::string Extension(const std::string& name) {
    // Only the text after the last dot counts: "x.tar.gz" gives "gz", ".profile" gives "profile",
    // and a name without a dot gives "".
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

bool IsDriveKind(platform::DriveKind k) {
    // Over all drives, only mounts of these four kinds are scanned; any other kind the disk
    // manager reports is skipped.
    return k == platform::DriveKind::Fixed || k == platform::DriveKind::Network ||
           k == platform::DriveKind::CDROM || k == platform::DriveKind::Ram;
}

} // namespace

// ---- the list ----

void TFilesList::DeleteItem(int index) {
    // An index outside the list is ignored.
    if (index >= 0 && index < Count()) items_.erase(items_.begin() + index);
}

bool TFilesList::Find(const std::string& s, int& index) const {
    for (int i = 0; i < Count(); ++i) {
        const TFileObject& f = items_[static_cast<std::size_t>(i)];
        // FullPath ends in "/", so s must be the whole path, such as "/home/me/a.txt".
        if (CompareText(f.FullPath + f.FileName, s, CaseSensitive) == 0) {
            index = i;
            return true;
        }
    }
    index = -1;
    return false;
}

void TFilesList::Sort() {
    const bool cs = CaseSensitive;
    auto by = [&](auto less) { std::stable_sort(items_.begin(), items_.end(), less); };
    switch (SortOption) {
    case soUnsort:
        break;
    case soByName:
        by([cs](const TFileObject& a, const TFileObject& b) {
            return CompareText(a.FileName, b.FileName, cs) < 0;
        });
        break;
    case soByType:
        by([cs](const TFileObject& a, const TFileObject& b) {
            return CompareText(Extension(a.FileName), Extension(b.FileName), cs) < 0;
        });
        break;
    case soBySize:
        by([](const TFileObject& a, const TFileObject& b) { return a.FileSize() < b.FileSize(); });
        break;
    case soByTime:
        by([](const TFileObject& a, const TFileObject& b) { return a.FileTime < b.FileTime; });
        break;
    case soByPath:
        by([cs](const TFileObject& a, const TFileObject& b) {
            return CompareText(a.FullPath, b.FullPath, cs) < 0;
        });
        break;
    }
}

// ---- the scan ----

TtslFileScan::TtslFileScan(std::shared_ptr<platform::DiskManager> disks)
    : disks_(disks ? std::move(disks) : std::make_shared<platform::LinuxDiskManager>()) {
    // The default hook captures nothing and works on the scanner handed to it, which ScanFolder
    // passes as *this.
    UpdateFilesList = [](TtslFileScan& self, const std::string& dir, const TFindData& data) {
        return self.DefaultUpdateFilesList(dir, data);
    };
    ListMounts = [] { return platform::ListMounts(); };
}

void TtslFileScan::SetFileSpec(std::vector<std::string> specs) {
    fileSpec_ = std::move(specs);
    fileMask_.clear();
}

void TtslFileScan::SetFileMask(std::string masks) {
    fileMask_ = std::move(masks);
    fileSpec_.clear();
}

void TtslFileScan::SetRootDir(const std::string& dir) {
    rootDir_ = NormalizeFolder(dir);
}

void TtslFileScan::SetSorted(TtslSortOptions order) {
    Files.SortOption = order;
    Files.Sort();
    // OnFinished is fired again with the counters of the last scan, which are unchanged.
    if (Files.Count() != 0 && OnFinished) OnFinished(*this, FilesCount, FilesSize);
}

std::string TtslFileScan::GetFileAttrStr(DWord attr) {
    std::string s;
    if (attr & kArchive) s += 'A';
    if (attr & kDirectory) s += 'D';
    if (attr & kHidden) s += 'H';
    if (attr & kReadOnly) s += 'R';
    if (attr & kSystem) s += 'S';
    return s;
}

bool TtslFileScan::AttributesPass(DWord attr, TtslFileAttributes set, bool withContentIndexRule) {
    // With the include test, an entry marked not-content-indexed passes whatever the set holds.
    if (withContentIndexRule && (attr & kNotContentIndexed)) return true;
    return (set.Has(fsEncrypted) && (attr & kEncrypted)) ||
           (set.Has(fsArchive) && (attr & kArchive)) ||
           (set.Has(fsZeroAttr) && (attr == 0 || attr == kNormal)) ||
           (set.Has(fsDirectory) && (attr & kDirectory)) ||
           (set.Has(fsReadOnly) && (attr & kReadOnly)) || (set.Has(fsHidden) && (attr & kHidden)) ||
           (set.Has(fsSysFile) && (attr & kSystem)) ||
           (set.Has(fsCompressed) && (attr & kCompressed)) ||
           (set.Has(fsReparsePoints) && (attr & kReparsePoint));
}

void TtslFileScan::AddMask(MaskGroup& group, std::string mask) {
    // "*.*" also means names without an extension.
    if (mask == "*.*") mask = "*";
    if (mask.empty()) return;
    // The new mask is dropped when an existing mask matches it as text: with "*" present, "*.txt"
    // is not added.
    for (const std::string& g : group)
        if (WildcardMatch(mask, g)) return; // already covered
    // Existing masks that the new mask matches are absorbed: adding "*.txt" to {"a.txt"} leaves
    // {"*.txt"}.
    std::erase_if(group, [&](const std::string& g) { return WildcardMatch(g, mask); });
    group.push_back(std::move(mask));
}

bool TtslFileScan::MatchesGroup(const MaskGroup& group, const std::string& name) {
    return std::any_of(group.begin(), group.end(),
                       [&](const std::string& m) { return WildcardMatch(name, m); });
}

void TtslFileScan::ReportError(const std::string& name, const std::string& message, int code) {
    if (OnError) OnError(*this, name, message, code);
}

void TtslFileScan::Scan() {
    Files.ClearList();
    FilesCount = 0;
    FilesSize = 0;
    cancel_ = false;
    // FileSpec takes precedence. ScanFileSpecs consumes its items, so only the items left by a
    // cancelled scan remain afterwards.
    if (!fileSpec_.empty())
        ScanFileSpecs();
    else
        ScanFileMask();
    Files.Sort();
    if (OnFinished) OnFinished(*this, FilesCount, FilesSize);
}

void TtslFileScan::ScanFileSpecs() {
    // Without this step an empty item would become the mask "*" in RootDir.
    std::erase_if(fileSpec_, [](const std::string& s) { return s.empty(); });
    // A FileSpec item's folder, with the fallbacks for an item without one, and its mask.
    auto split = [this](const std::string& item, std::string& folder, std::string& mask) {
        const std::size_t slash = item.rfind('/');
        folder = slash == std::string::npos ? std::string() : item.substr(0, slash + 1);
        mask = slash == std::string::npos ? item : item.substr(slash + 1);
        if (mask.empty()) mask = "*";
        if (folder.empty()) folder = rootDir_;
        if (folder.empty()) folder = platform::CurrentDirectory();
        folder = NormalizeFolder(folder);
    };
    while (!fileSpec_.empty() && !cancel_) {
        std::string folder, mask;
        split(fileSpec_.front(), folder, mask);
        MaskGroup group;
        AddMask(group, mask);
        // Every other FileSpec item of the same folder joins the group (folders compared exactly).
        for (std::size_t i = 1; i < fileSpec_.size();) {
            std::string otherFolder, otherMask;
            split(fileSpec_[i], otherFolder, otherMask);
            if (otherFolder == folder) {
                AddMask(group, otherMask);
                fileSpec_.erase(fileSpec_.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
        fileSpec_.erase(fileSpec_.begin());
        // RootDir stays set to the last group's folder after Scan. Items still waiting are split
        // again on later passes against this new RootDir.
        SetRootDir(folder);
        if (OnRootDirChange) OnRootDirChange(*this, rootDir_);
        RunFolderScan(folder, group);
    }
}

void TtslFileScan::ScanFileMask() {
    std::string root = rootDir_.empty() ? NormalizeFolder(platform::CurrentDirectory()) : rootDir_;
    // With soScanDir, a missing root ends the scan without any OnError report.
    if (ScanOptions == soScanDir && (root.empty() || !platform::DirectoryExists(root))) return;
    MaskGroup group;
    std::string mask;
    // The appended "," flushes the last mask: "*.c, *.h" yields "*.c", an empty mask that is
    // ignored, and "*.h".
    for (const char c : fileMask_ + ",") {
        if (c == ',' || c == ' ') {
            AddMask(group, mask);
            mask.clear();
        } else {
            mask.push_back(c);
        }
    }
    RunFolderScan(root, group);
}

void TtslFileScan::RunFolderScan(const std::string& folder, const MaskGroup& group) {
    if (ScanOptions != soScanDrvs) {
        // The folder the caller named is entered even when it is reached through a link.
        ScanFolder(folder, group, true, nullptr);
        return;
    }
    // A mount path listed twice in the mount table is scanned only once.
    std::set<std::string> seen;
    for (const platform::MountPoint& m :
         ListMounts ? ListMounts() : std::vector<platform::MountPoint>{}) {
        if (cancel_) return;
        if (platform::IsPseudoFileSystem(m.fsType) || !seen.insert(m.path).second) continue;
        platform::DriveInfo drive;
        if (!disks_->GetDriveInfo(m.path, drive) || !IsDriveKind(drive.Kind)) continue;
        platform::FileInfo root;
        // The root's device number keeps the walk inside this mount; other mounts get their own
        // turn in this loop.
        if (!platform::GetFileInfo(m.path, root, true) || !root.IsDirectory()) continue;
        ScanFolder(NormalizeFolder(m.path), group, true, &root.device);
    }
}

void TtslFileScan::ScanFolder(const std::string& folder, const MaskGroup& group, bool followLink,
                              const std::uint64_t* device) {
    if (RecurseDirs && OnRecurseDir) OnRecurseDir(*this, folder);
    std::vector<platform::DirEntry> entries;
    // Only the folder a scan starts from is listed through a link; sub-folders are listed with
    // followLink false.
    if (!platform::ListDirectory(folder, entries, followLink)) {
        // The errno text is read right after the listing fails, before any other call can change
        // it.
        ReportError(folder, std::strerror(errno), kErrNotAccessible);
        return;
    }
    for (const platform::DirEntry& e : entries) {
        if (cancel_) return;
        const std::string path = folder + e.name;
        TFindData data{e.name, e.info, e.info.Attributes()};
        if (e.info.IsSpecial()) {
            // Reading a FIFO could block and a device could be endless: never opened.
            if (MatchesGroup(group, e.name))
                ReportError(path, "not a regular file", kErrInvalidAttribute);
        } else if (e.info.IsDirectory()) {
            // Over all drives every mount is visited on its own.
            if (device == nullptr || e.info.device == *device) {
                // StoreEmptySubDirs passes every folder, whether or not it is empty, with its
                // parent folder as Dir. The hook's answer is ignored, and folders are never
                // counted.
                if (StoreEmptySubDirs && UpdateFilesList) UpdateFilesList(*this, folder, data);
                if (RecurseDirs && (!e.info.hiddenName || IncludeHiddenDirs))
                    ScanFolder(path + "/", group, false, device);
            }
        } else if (AttributesPass(data.Attr, Attributes, true) &&
                   !AttributesPass(data.Attr, AttributesEx, false) && MatchesGroup(group, e.name)) {
            // Regular files, and links when the filters let them in (as links, never followed).
            if (!UpdateList) {
                ++FilesCount;
                FilesSize += e.info.size;
            } else if (UpdateFilesList && UpdateFilesList(*this, folder, data)) {
                ++FilesCount;
                FilesSize += e.info.size;
                if (OnScanFile) OnScanFile(*this, path, FilesCount, FilesSize);
            }
        }
        // ProcessMessages is called for every entry, skipped ones included.
        if (ProcessMessages) ProcessMessages();
    }
}

bool TtslFileScan::DefaultUpdateFilesList(const std::string& dir, const TFindData& data) {
    TFileObject f;
    f.FileName = data.Name;
    f.FullPath = dir;
    const auto size = static_cast<std::uint64_t>(data.Info.size);
    // The 64-bit size is split into halves that FileSize recombines: 0x140000000 bytes gives a
    // high half of 1 and a low half of 0x40000000.
    f.FileSizeLow = static_cast<DWord>(size);
    f.FileSizeHigh = static_cast<DWord>(size >> 32);
    f.FileAttr = data.Attr;
    // Only whole seconds are kept, and the time is converted to the DOS date-time form that
    // archives store.
    f.FileTime = platform::UnixToDosDateTime(data.Info.mtimeSeconds);
    Files.Add(std::move(f));
    return true;
}

} // namespace orvex
