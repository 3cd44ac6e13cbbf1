#include "engine/core/compress.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <unordered_set>

#include "engine/core/file_scan.h"
#include "engine/core/temp_stream.h"
#include "platform/datetime.h"
#include "platform/file.h"
#include "platform/source_files.h"

namespace orvex {

namespace {

// Buffers the writes into a temporary output, so that entry headers and small entries cost
// no system call of their own. Reads, seeks and size questions see the buffered bytes (they
// are written out first). A failed write of the target makes every later write fail too:
// nothing is silently lost.
class TBufferedOutput : public TStream32 {
public:
    static constexpr std::size_t kCapacity = 1 << 20;

    TBufferedOutput(TStream32& target, std::function<bool(Int64)> truncate)
        : target_(target), truncate_(std::move(truncate)) {
        buf_.reserve(kCapacity);
        base_ = target_.Seek(0, 1);
        if (base_ < 0) failed_ = true;
    }

    bool Failed() const { return failed_; }

    std::int64_t Read(void* buffer, std::int64_t count) override {
        if (!Flush()) return -1;
        const std::int64_t n = target_.Read(buffer, count);
        base_ = target_.Seek(0, 1);
        return n;
    }
    std::int64_t Write(const void* buffer, std::int64_t count) override {
        if (failed_ || count <= 0) return 0;
        const auto* p = static_cast<const std::uint8_t*>(buffer);
        if (static_cast<std::size_t>(count) >= kCapacity) {
            if (!Flush()) return 0;
            if (target_.Write(p, count) != count) {
                failed_ = true;
                return 0;
            }
            base_ += count;
            return count;
        }
        if (buf_.size() + static_cast<std::size_t>(count) > kCapacity && !Flush()) return 0;
        buf_.insert(buf_.end(), p, p + count);
        return count;
    }
    std::int64_t Seek(std::int64_t offset, int origin) override {
        if (origin == 1 && offset == 0) return failed_ ? -1 : base_ + Buffered();
        if (!Flush()) return -1;
        base_ = target_.Seek(offset, origin);
        return base_;
    }
    std::int64_t Size() override {
        if (!Flush()) return -1;
        return target_.Size();
    }
    bool Truncate(Int64 size) {
        if (!Flush()) return false;
        if (!truncate_(size) || target_.Seek(size, 0) != size) {
            failed_ = true;
            return false;
        }
        base_ = size;
        return true;
    }
    bool Flush() {
        if (failed_) return false;
        if (buf_.empty()) return true;
        const auto n = static_cast<std::int64_t>(buf_.size());
        if (target_.Write(buf_.data(), n) != n) {
            failed_ = true;
            return false;
        }
        base_ += n;
        buf_.clear();
        return true;
    }

private:
    Int64 Buffered() const { return static_cast<Int64>(buf_.size()); }

    TStream32& target_;
    std::function<bool(Int64)> truncate_;
    std::vector<std::uint8_t> buf_;
    Int64 base_ = 0; // the target's position, where the buffered bytes go
    bool failed_ = false;
};

std::string DirName(const std::string& p) {
    const std::size_t slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

std::string BaseName(const std::string& p) {
    const std::size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// A disk path with repeated separators collapsed, "." components dropped and no trailing
// separator ("/" stays "/").
std::string Normalize(const std::string& path) {
    const bool absolute = !path.empty() && path[0] == '/';
    std::string out;
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        const std::string_view part(path.data() + i, j - i);
        if (!part.empty() && part != ".") {
            if (!out.empty() || absolute) out += '/';
            out.append(part);
        }
        i = j + 1;
    }
    if (out.empty() && absolute) out = "/";
    return out;
}

std::string Absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return Normalize(path);
    return Normalize(platform::CurrentFolder() + "/" + path);
}

// path below folder (both normalized): the part after folder + "/", else nullopt.
bool StripFolder(const std::string& path, const std::string& folder, std::string& rest) {
    if (folder.empty()) return false;
    if (folder == "/") {
        if (path.size() > 1 && path[0] == '/') {
            rest = path.substr(1);
            return true;
        }
        return false;
    }
    if (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
        path[folder.size()] == '/') {
        rest = path.substr(folder.size() + 1);
        return true;
    }
    return false;
}

// Compares both forms alike: when one of them is absolute, both are taken absolute.
bool StripRoot(const std::string& path, const std::string& root, std::string& rest) {
    if (root.empty()) return false;
    const std::string r = Normalize(root);
    if ((path[0] == '/') == (r[0] == '/')) return StripFolder(path, r, rest);
    return StripFolder(Absolute(path), Absolute(r), rest);
}

std::string StripLeadingSlashes(std::string s) {
    std::size_t n = 0;
    while (n < s.size() && s[n] == '/')
        ++n;
    return s.substr(n);
}

// The folder all specs share (disk form, normalized), "" when they share none.
std::string CommonFolder(const std::vector<std::string>& specs) {
    std::string common;
    bool first = true;
    for (const std::string& s : specs) {
        if (s.empty()) continue;
        const std::size_t slash = s.rfind('/');
        std::string folder =
            slash == std::string::npos ? std::string() : Normalize(s.substr(0, slash + 1));
        if (slash == 0) folder = "/";
        if (first) {
            common = folder;
            first = false;
            continue;
        }
        while (!common.empty()) {
            std::string rest;
            if (folder == common || StripFolder(folder, common, rest)) break;
            const std::string up = DirName(common);
            common = common == "/" || up == "." ? std::string() : up;
        }
    }
    return common;
}

std::string ToArchiveForm(std::string s) {
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

} // namespace

// ---- TCompressHeaderObj ----

int TCompressHeaderObj::AddItem(TAge Age, TCompressFileInfo InRec) {
    InRec.Age = Age;
    const int index = static_cast<int>(items_.size());
    byName_[InRec.FileName] = index;
    items_.push_back(std::move(InRec));
    if (Age == aOld) existing_ = index + 1;
    return index;
}

int TCompressHeaderObj::Find(std::string_view name) const {
    const auto it = byName_.find(name);
    return it == byName_.end() ? -1 : it->second;
}

void TCompressHeaderObj::Rename(int Index, const std::string& newName) {
    TCompressFileInfo& item = items_.at(Index);
    const auto it = byName_.find(item.FileName);
    if (it != byName_.end() && it->second == Index) byName_.erase(it);
    item.FileName = newName;
    byName_[newName] = Index;
}

void TCompressHeaderObj::CLEAR_LIST() {
    std::vector<TCompressFileInfo>().swap(items_);
    byName_.clear();
    existing_ = 0;
    FileCommentChanged = false;
}

// ---- TCompressClass ----

TCompressClass::TCompressClass(std::shared_ptr<platform::DiskManager> disks)
    : TZipCommon(std::move(disks)) {}

TCompressClass::~TCompressClass() = default;

void TCompressClass::SetArchiveFile(const std::string& name) {
    archiveName_ = name;
    // The path a run settled on belongs to the archive it was settled for.
    if (name != runArchive_) runArchive_.clear();
    TZipCommon::SetArchiveFile(name);
}

void TCompressClass::ResetRun() {
    isNewArchive = false;
    ArchiveBusy = false;
    Count = 0;
    FilesCompressed = 0;
    FilesDeleted = 0;
    FailedCount = 0;
    CopySuccess = false;
    FilesToDeleteList.clear();
    moved_.clear();
    HeadObj.CLEAR_LIST();
    stubSize_ = 0;
    output_ = nullptr;
    archiveInfo_ = {};
    fAddFiles = false;
    changed_ = false;
    archiveTotal_ = archiveDone_ = entryDone_ = 0;
    MaxFileDate = 0;
    ResetTotals();
    ResetFormatState();
}

int TCompressClass::Compress() {
    ResetRun();
    if (OnElapsedTime) StartTimer();
    int result = 0;
    bool activated = false;
    try {
        if (PrepareRun()) {
            activated = Switch != swRead;
            result = RunMain();
        }
    } catch (const E_RAISE& e) {
        RaiseErrorStr(runArchive_, e.what(), "", e.Code());
        result = 0;
    } catch (const std::bad_alloc&) {
        RaiseErrorStr(runArchive_, "", "", kErrOutOfMemory);
        result = 0;
    }
    output_ = nullptr;
    if (lockedHere_) {
        lock_.Release();
        lockedHere_ = false;
    }
    if (Timer.Running()) StopTimer();
    if (activated && OnDeactivate) OnDeactivate(*this);
    return Cancel ? 0 : result;
}

bool TCompressClass::PrepareRun() {
    std::string name = archiveName_;
    if (name.empty()) {
        RaiseErrorStr("", "ArchiveFile", "", kErrPropertyMissing);
        return false;
    }
    // A name without an extension gets the writer's default one.
    const std::string base = BaseName(name);
    if (!DefaultExt.empty() && base.find('.') == std::string::npos) name += DefaultExt;
    if (Switch != swRead && !PrepareArchiveName(name)) return false;

    std::string folder = DirName(name);
    if (!platform::DirectoryExists(folder) && Switch != swRead) {
        bool create = true;
        if (OnCreateDirectory) OnCreateDirectory(*this, folder, create);
        if (create && !platform::MakeFolders(folder)) {
            RaiseErrorStr(folder, "ArchiveFile Property", "", kErrCreatingDir);
            folder = platform::CurrentFolder();
            name = folder + "/" + BaseName(name);
        }
    }
    if (Switch != swRead && CheckDirPermissions && platform::DirectoryExists(folder)) {
        std::string dir = folder;
        if (!RedirectLimitedUser(dir)) return false;
        while (dir.size() > 1 && dir.back() == '/')
            dir.pop_back();
        if (dir != folder) name = dir + "/" + BaseName(name);
        folder = dir;
    }
    if (!platform::DirectoryExists(folder)) {
        RaiseErrorStr(folder, "", "", kErrInvalidDir);
        return false;
    }
    runArchive_ = name;

    // The lock comes before anything of the archive is read: a run that waited reads what
    // the run before it wrote.
    if (Switch != swRead && !(lock_.Held() && lockPath_ == runArchive_)) {
        if (!LockFor(runArchive_)) return false;
        lockedHere_ = true;
    }

    if (!platform::GetFileInfo(runArchive_, archiveInfo_, true)) {
        RaiseErrorStr(runArchive_, "", "", kErrOpening);
        return false;
    }
    isNewArchive = !archiveInfo_.Exists();
    if (!isNewArchive && !archiveInfo_.IsRegular()) {
        RaiseErrorStr(runArchive_, "", "", kErrOpening);
        return false;
    }
    // Bind to the archive (detection) or, for a new one, only remember the name.
    SetArchiveFile(runArchive_);

    // Where stored names are taken relative to.
    runRoot_ = RootDir;
    if (!ScanDiskForFiles) RelativeDir = byList;
    if (RelativeDir == byList &&
        (StoredDirNames == sdRelative || StoredDirNames == sdRelativeStoreStart))
        runRoot_ = CommonFolder(FileSpec);
    if (StoredDirNames == sdExplorer_Auto) DefaultDir = CommonFolder(FileSpec);
    if (StoredDirNames == sdExplorer_UserDefineDefaultDir && DefaultDir.empty()) {
        RaiseErrorStr("", "DefaultDir", "", kErrPropertyMissing);
        return false;
    }
    // sdAdd names files relative to RootDir when one is given (the folder the selection
    // shares, or the one above it), else relative to the common folder of FileSpec.
    if (StoredDirNames == sdExplorer_Auto || StoredDirNames == sdExplorer_UserDefineDefaultDir ||
        (StoredDirNames == sdAdd && RootDir.empty()))
        runRoot_ = CommonFolder(FileSpec);

    if (Switch != swRead && Switch != swDelete && EncryptionMethod() != emNone &&
        Password().empty()) {
        RaiseErrorStr(runArchive_, "", "", kErrPasswordNotAssigned);
        return false;
    }
    exclude_ = TMaskList(ExcludeSpec, RecurseDirs);
    return true;
}

bool TCompressClass::MayWriteReadOnly(const std::string& archive) {
    if (OverwriteMode == omSkip || Cancel) return false;
    if (!OnNonWriteableArchive) {
        RaiseErrorStr(archive, "OnNonWriteableArchive", "", kErrEventMissing);
        return false;
    }
    bool write = false;
    OnNonWriteableArchive(*this, archive, write);
    return write;
}

bool TCompressClass::LockFor(const std::string& archive) {
    using State = platform::ArchiveLock::State;
    ArchiveBusy = false;
    State state = lock_.Acquire(archive, false);
    if (state == State::Busy) {
        bool wait = false;
        if (OnArchiveBusy) {
            SuspendClock pause(Timer);
            OnArchiveBusy(*this, archive, wait);
        }
        if (wait && !Cancel) state = lock_.Acquire(archive, true);
    }
    switch (state) {
    case State::Held:
        lockPath_ = archive;
        return true;
    case State::Unsupported:
        // A file system without advisory locks: nothing to take turns with.
        return true;
    case State::Busy:
        ArchiveBusy = true;
        RaiseErrorStr(archive, "another run is changing it; left unchanged", "", kErrNotAccessible);
        return false;
    case State::Failed:
        RaiseErrorStr(archive, std::strerror(lock_.Error()), "", kErrOpening);
        return false;
    }
    return false;
}

bool TCompressClass::LockArchive() {
    lockedHere_ = false;
    return LockFor(WrittenArchive());
}

void TCompressClass::UnlockArchive() {
    lock_.Release();
    lockedHere_ = false;
}

bool TCompressClass::BeginCommentSave() {
    const std::string archive = WrittenArchive();
    lockedHere_ = false;
    if (!(lock_.Held() && lockPath_ == archive)) {
        if (!LockFor(archive)) return false;
        lockedHere_ = true;
    }
    // Entries are copied by the offsets LoadList found: another program's change since then
    // would make the copy wrong.
    platform::FileInfo now;
    if (!platform::GetFileInfo(archive, now, true) || !now.IsRegular()) {
        RaiseErrorStr(archive, "", "", kErrOpening);
        EndCommentSave(false);
        return false;
    }
    if (!now.SameFileAs(loaded_) || now.size != loaded_.size ||
        now.mtimeSeconds != loaded_.mtimeSeconds ||
        now.mtimeNanoseconds != loaded_.mtimeNanoseconds) {
        RaiseErrorStr(archive, "changed since its comments were read; left unchanged", "",
                      kErrOpening);
        EndCommentSave(false);
        return false;
    }
    // The folder and read-only checks of a run. The comment goes only into the archive
    // itself, so another folder offered for the output is no way out here.
    const std::string folder = DirName(archive);
    if (CheckDirPermissions) {
        std::string dir = folder;
        if (!RedirectLimitedUser(dir)) {
            EndCommentSave(false);
            return false;
        }
        while (dir.size() > 1 && dir.back() == '/')
            dir.pop_back();
        if (dir != folder) {
            RaiseErrorStr(folder, "OnLimitedUser/Permissions", "0", kErrAccessPermissions);
            EndCommentSave(false);
            return false;
        }
    }
    if (now.ReadOnly() && !MayWriteReadOnly(archive)) {
        EndCommentSave(false);
        return false;
    }
    return true;
}

void TCompressClass::EndCommentSave(bool saved) {
    // What is on disk now is what the comment object holds.
    if (saved) platform::GetFileInfo(WrittenArchive(), loaded_, true);
    if (lockedHere_) {
        lock_.Release();
        lockedHere_ = false;
    }
}

bool TCompressClass::LoadList() {
    HeadObj.CLEAR_LIST();
    ResetFormatState();
    const std::string& name = runArchive_.empty() ? archiveName_ : runArchive_;
    if (!platform::GetFileInfo(name, loaded_, true)) loaded_ = {};
    TFileStream32 arc(name, TFileStream32::kRead);
    if (!arc.IsOpen()) {
        RaiseErrorStr(name, "", "", kErrOpening);
        return false;
    }
    try {
        ArcToList(arc);
    } catch (const E_RAISE& e) {
        RaiseErrorStr(name, e.what(), "", e.Code());
        HeadObj.CLEAR_LIST();
        return false;
    }
    return true;
}

int TCompressClass::RunMain() {
    if (Switch == swRead) {
        if (isNewArchive) {
            RaiseErrorStr(runArchive_, "", "", kErrNotFound);
            return 0;
        }
        if (!LoadList()) return 0;
        for (int i = 0; i < HeadObj.FileCount(); ++i) {
            FillReadEntry(i);
            TotalPackedSize += Entry.PackedSize;
            TotalUnpackedSize += Entry.UnpackedSize;
            if (OnRead) OnRead(*this, HeadObj.FileLocationData(i).Offset, i + 1);
        }
        return HeadObj.FileCount();
    }

    if (isNewArchive && (Switch == swDelete || Switch == swRefresh)) {
        RaiseErrorStr(runArchive_, "", "", kErrNothingToDoNoArchive);
        return 0;
    }

    std::unique_ptr<TFileStream32> arc;
    if (!isNewArchive) {
        arc = std::make_unique<TFileStream32>(runArchive_, TFileStream32::kRead);
        if (!arc->IsOpen()) {
            RaiseErrorStr(runArchive_, "", "", kErrOpening);
            return 0;
        }
        if (!CanUpdate(ArcType())) {
            RaiseErrorStr(runArchive_, std::string(ArcTypeId(ArcType())), "", kErrBadType);
            return 0;
        }
        if (archiveInfo_.ReadOnly() && !MayWriteReadOnly(runArchive_)) return 0;
    }

    if (OnActivate) OnActivate(*this);
    if (Cancel) return 0;
    if (!CheckSettings()) return 0;

    if (arc) {
        ArcToList(*arc);
        if (Switch == swDelete) MarkDeletions();
    }

    try {
        doFileScan();
    } catch (const E_RAISE& e) {
        // A scan that stops takes nothing in.
        RaiseErrorStr(runArchive_, e.what(), "", e.Code());
        return 0;
    }
    const bool nothing = Switch == swDelete ? !changed_ : !fAddFiles;
    if (Cancel || nothing) {
        if (Switch != swDelete || Cancel) RaiseErrorStr(runArchive_, "", "", kErrNothingToDo);
        return 0;
    }

    if (!WriteNewArchive(arc.get())) return 0;
    if (Switch == swMove) DeleteMovedSources();
    return Switch == swDelete ? FilesDeleted : FilesCompressed;
}

bool TCompressClass::RewriteArchive() {
    if (runArchive_.empty()) runArchive_ = archiveName_;
    TFileStream32 arc(runArchive_, TFileStream32::kRead);
    if (!arc.IsOpen()) {
        RaiseErrorStr(runArchive_, "", "", kErrOpening);
        return false;
    }
    changed_ = true;
    try {
        return WriteNewArchive(&arc);
    } catch (const E_RAISE& e) {
        RaiseErrorStr(runArchive_, e.what(), "", e.Code());
        return false;
    }
}

void TCompressClass::WriteFailed() {
    throw E_RAISE(lastWriteCode_ != 0 ? lastWriteCode_ : kErrWriting);
}

bool TCompressClass::WriteNewArchive(TStream32* arc) {
    std::unique_ptr<TTempFileStream> file;
    std::unique_ptr<TTempMemStream> mem;
    TStream32* target;
    std::function<bool(Int64)> truncate;
    if (StreamType == stFile) {
        file =
            std::make_unique<TTempFileStream>(runArchive_, TTempMode::Create, TempOwnerOf(*this));
        file->Replacement().FailAt = ReplaceFailAt;
        if (!file->IsOpen()) {
            RaiseErrorStr(runArchive_, "", "",
                          file->LastError() != 0 ? file->LastError() : kErrCreating);
            return false;
        }
        target = file.get();
        truncate = [f = file.get()](Int64 size) { return f->Truncate(size); };
        lastWriteCode_ = 0;
        writeCode_ = [f = file.get()] {
            return f->Replacement().DiskFull() ? kErrDiskFull : kErrWriting;
        };
    } else {
        mem = std::make_unique<TTempMemStream>(runArchive_, TTempMode::Create, TempOwnerOf(*this));
        mem->FailAt = ReplaceFailAt;
        target = mem.get();
        truncate = [m = mem.get()](Int64 size) {
            m->Data().resize(static_cast<std::size_t>(size));
            return true;
        };
        writeCode_ = [] { return kErrMemoryStreamFull; };
    }

    TBufferedOutput out(*target, truncate);
    output_ = &out;
    outputFailed_ = [&out] { return out.Failed(); };
    BeginWrite();

    // What comes before the first entry (a self-extractor's program) stays in front.
    if (arc && stubSize_ > 0) {
        if (arc->Seek(0, 0) != 0 || out.CopyFrom(*arc, stubSize_) != stubSize_) {
            if (out.Failed()) CheckOutput(out);
            throw E_RAISE(kErrReading, "the part before the first entry cannot be read");
        }
    }

    ExecuteCompression(arc, out);
    CheckOutput(out);
    if (Cancel) return false;

    doCleanUp(out);
    if (!out.Flush()) CheckOutput(out);
    doFinish();

    const bool ok = file ? file->Release() : mem->Release();
    output_ = nullptr;
    outputFailed_ = nullptr;
    CopySuccess = ok;
    return ok;
}

void TCompressClass::CheckOutput(TStream32&) {
    if (outputFailed_ && outputFailed_()) {
        lastWriteCode_ = writeCode_ ? writeCode_() : kErrWriting;
        WriteFailed();
    }
}

void TCompressClass::WriteOut(TStream32& out, const void* data, Int64 size) {
    if (size <= 0) return;
    if (out.Write(data, size) != size) {
        lastWriteCode_ = writeCode_ ? writeCode_() : kErrWriting;
        WriteFailed();
    }
}

void TCompressClass::EntryProgress(Int64 done, Int64 total) {
    entryDone_ = done;
    ProgressProc(done, total, archiveDone_ + done, archiveTotal_);
}

void TCompressClass::ExecuteCompression(TStream32* arc, TStream32& out) {
    auto& list = HeadObj;
    archiveTotal_ = 0;
    for (int i = 0; i < list.FileCount(); ++i) {
        const TCompressFileInfo& it = list.FileLocationData(i);
        if (it.Status == hsAdd)
            archiveTotal_ += it.Source.size;
        else if (it.Status == hsCopy || it.Status == hsRename)
            archiveTotal_ += it.Info.PSize;
    }
    archiveDone_ = 0;
    auto* buffered = static_cast<TBufferedOutput*>(&out);

    for (int i = 0; i < list.FileCount(); ++i) {
        if (Cancel) break;
        Count = i + 1;
        TCompressFileInfo& it = list.FileLocationData(i);
        entryDone_ = 0;
        switch (it.Status) {
        case hsCopy:
        case hsRename:
            CopyCompressedData(*arc, out, i);
            CheckOutput(out);
            if (it.Status == hsRename) changed_ = true;
            archiveDone_ += it.Info.PSize;
            break;
        case hsSkip:
            if (Switch == swDelete && it.Age == aOld) {
                ++FilesDeleted;
                changed_ = true;
                if (OnDeleteFile) OnDeleteFile(*this, it.FileName, FilesDeleted, pendingDeletes_);
            }
            break;
        case hsAdd: {
            if (it.Directory && !StoreEmptySubDirs) {
                if (it.Fallback >= 0) CopyCompressedData(*arc, out, it.Fallback);
                it.Status = hsSkip;
                break;
            }
            bool proceed = true;
            if (OnBegin) {
                SuspendClock pause(Timer);
                OnBegin(*this, it.SourcePath, Count, proceed);
            }
            if (!proceed) {
                // Left out at the user's word; an entry it was to replace stays.
                if (it.Fallback >= 0) {
                    CopyCompressedData(*arc, out, it.Fallback);
                    CheckOutput(out);
                }
                it.Status = hsSkip;
                break;
            }
            const Int64 start = out.Position();
            const bool ok = PackFile(out, i);
            CheckOutput(out);
            if (OnEnd) {
                SuspendClock pause(Timer);
                OnEnd(*this, it.SourcePath, ok);
            }
            if (ok) {
                ++FilesCompressed;
                it.Packed = true;
                changed_ = true;
                if (Switch == swMove && !it.Directory) {
                    FilesToDeleteList.push_back(it.SourcePath);
                    moved_.push_back(it);
                }
            } else {
                // Whatever the entry left in the output goes.
                if (!buffered->Truncate(start)) CheckOutput(out);
                if (Cancel) {
                    --Count;
                    for (int j = i; j < list.FileCount(); ++j)
                        list.FileLocationData(j).Status = hsSkip;
                    break;
                }
                ++FailedCount;
                if (it.Fallback >= 0) {
                    // The file cannot replace the entry it was meant to: the entry stays.
                    CopyCompressedData(*arc, out, it.Fallback);
                    CheckOutput(out);
                }
                it.Status = hsSkip;
            }
            archiveDone_ += it.Source.size;
            break;
        }
        }
    }
    if (Timer.Running()) StopTimer();
}

// ---- file scan and merge ----

void TCompressClass::doFileScan() {
    if (Switch == swDelete) return;
    for (const std::string& path : LiteralFiles) {
        if (Cancel) return;
        if (!path.empty()) TakeLiteral(path);
    }
    if (!ScanDiskForFiles) {
        for (const std::string& path : FileSpec) {
            if (Cancel) return;
            if (!path.empty()) TakeLiteral(path);
        }
        return;
    }
    ScanFileSpec();
}

void TCompressClass::ScanFileSpec() {
    if (std::all_of(FileSpec.begin(), FileSpec.end(),
                    [](const std::string& s) { return s.empty(); }))
        return;
    TtslFileScan scan;
    scan.SetFileSpec(FileSpec);
    // A FileSpec item without a folder is looked for in RootDir, else in the current folder (names
    // stay relative then).
    scan.SetRootDir(RootDir.empty() ? "./" : RootDir);
    scan.RecurseDirs = RecurseDirs;
    scan.IncludeHiddenDirs = IncludeHiddenDirs;
    scan.StoreEmptySubDirs = StoreEmptySubDirs;
    scan.RelativeDir = RelativeDir;
    scan.Attributes = Attributes;
    if (StoreEmptySubDirs) scan.Attributes.Add(fsDirectory);
    scan.AttributesEx = AttributesEx;
    // Links reach the merge step only to be told about: they are left out there.
    scan.Attributes.Add(fsReparsePoints);
    scan.AttributesEx.Remove(fsReparsePoints);
    scan.UpdateFilesList = [this](TtslFileScan& s, const std::string& dir, const TFindData& d) {
        if (Cancel) {
            s.Stop();
            return false;
        }
        const std::string path = dir + d.Name;
        if (d.Info.IsSymlink()) {
            if (OnLinkLeftOut) OnLinkLeftOut(*this, path);
            return false;
        }
        return MergeFile(path, d.Info);
    };
    scan.OnScanFile = [this](TtslFileScan&, const std::string& name, int count, Int64 size) {
        if (OnFileScanStatus) OnFileScanStatus(*this, name, count, size);
    };
    scan.OnRecurseDir = [this](TtslFileScan&, const std::string& dir) {
        if (OnRecurseDir) OnRecurseDir(*this, dir);
    };
    scan.OnError = [this](TtslFileScan&, const std::string& name, const std::string& msg,
                          int code) { RaiseErrorStr(name, msg, "", code); };
    scan.ProcessMessages = [this, &scan] {
        if (ProcessMessages) ProcessMessages();
        if (Cancel) scan.Stop();
    };
    scan.Scan();
}

bool TCompressClass::TakeLiteral(const std::string& path) {
    platform::FileInfo info;
    if (!platform::GetFileInfo(path, info, false) || !info.Exists()) {
        RaiseErrorStr(path, "", "", kErrNotFound);
        return false;
    }
    if (info.IsSymlink()) {
        if (OnLinkLeftOut) OnLinkLeftOut(*this, path);
        return false;
    }
    if (info.IsSpecial()) {
        RaiseErrorStr(path, "", "", kErrInvalidAttribute);
        return false;
    }
    return MergeFile(path, info);
}

bool TCompressClass::IsExcluded(const std::string& stored) {
    if (exclude_.Empty()) return false;
    std::string_view name = stored;
    if (!name.empty() && name.back() == '\\') name.remove_suffix(1);
    if (!exclude_.Matches(name)) return false;
    if (OnExcludeFile) OnExcludeFile(*this, stored);
    return true;
}

DWord TCompressClass::ExternalAttributes(const platform::FileInfo& info, bool directory) {
    // The Unix file type and permission bits above the DOS attribute byte, as Unix writers
    // store them, so that extractors on any system see folders, files and modes.
    const DWord type = directory ? 0040000 : 0100000;
    DWord dos = info.Attributes() & (platform::kAttrReadOnly | platform::kAttrHidden |
                                     platform::kAttrDirectory | platform::kAttrArchive);
    if (directory) dos = (dos & ~platform::kAttrArchive) | platform::kAttrDirectory;
    return ((type | (info.mode & 07777)) << 16) | dos;
}

std::string TCompressClass::StoredName(const std::string& path, bool directory) const {
    const std::string p = Normalize(path);
    if (p.empty() || p == "/") return {};
    std::string name;
    std::string rest;
    switch (StoredDirNames) {
    case sdNone:
        name = BaseName(p);
        break;
    case sdAbsolute:
    case sdAbsoluteNoDrv:
        name = Absolute(p);
        break;
    case sdAbsoluteNoRoot:
        name = StripLeadingSlashes(Absolute(p));
        break;
    case sdRelative:
        name = StripRoot(p, runRoot_, rest) ? rest : p;
        break;
    case sdRelativeStoreStart: {
        const std::string root = Normalize(runRoot_);
        const std::string parent = root.empty() || root == "/" ? std::string() : DirName(root);
        name = parent != "." && StripRoot(p, parent, rest) ? rest
               : StripRoot(p, root, rest)                  ? BaseName(root) + "/" + rest
                                                           : p;
        break;
    }
    case sdExplorer_Auto:
    case sdExplorer_UserDefineDefaultDir:
    case sdAdd:
        if (StripRoot(p, DefaultDir, rest))
            name = rest;
        else
            name = StripRoot(p, runRoot_, rest) ? rest : p;
        if (StoredDirNames == sdAdd) name = Normalize(DefaultDir + "/" + name);
        break;
    }
    if (StoredDirNames != sdAbsolute && StoredDirNames != sdAbsoluteNoDrv)
        name = StripLeadingSlashes(name);
    if (name.empty()) return {};
    name = ToArchiveForm(name);
    if (directory) name += '\\';
    return name;
}

bool TCompressClass::IsRunOutput(const platform::FileInfo& info) const {
    return !isNewArchive && info.SameFileAs(archiveInfo_);
}

bool TCompressClass::MergeFile(const std::string& path, const platform::FileInfo& info) {
    if (IsRunOutput(info)) {
        // The archive never takes itself in.
        RaiseErrorStr(path, "", "", kErrSameFile);
        return false;
    }
    const bool dir = info.IsDirectory();
    const std::string stored = StoredName(path, dir);
    if (stored.empty() || IsExcluded(stored)) return false;

    THeaderInfo fi;
    fi.uSize = dir ? 0 : info.size;
    fi.Date = platform::UnixToDosDateTime(info.mtimeSeconds);
    fi.Attr = ExternalAttributes(info, dir);
    if (fi.Date > MaxFileDate) MaxFileDate = fi.Date;

    // Marks an entry to be packed from this source; fallback is what to copy if it fails.
    auto take = [&](TCompressFileInfo& n, int fallback) {
        n.Status = hsAdd;
        n.SourcePath = path;
        n.Source = info;
        n.Directory = dir;
        n.Fallback = fallback;
        // Whether a file is empty shows when it is read (a size of 0 is not proof of it).
        n.EncryptionMethodRec = dir ? emNone : EncryptionMethod();
        fAddFiles = true;
        return true;
    };
    auto queue = [&](int fallback) {
        TCompressFileInfo n;
        n.FileName = stored;
        n.Info = fi;
        take(n, fallback);
        HeadObj.AddItem(aNew, std::move(n));
        return true;
    };

    const int found = HeadObj.Find(stored);
    if (found < 0) return Switch == swRefresh ? false : queue(-1);
    TCompressFileInfo& old = HeadObj.FileLocationData(found);
    // Already queued, or an old entry that already gives way.
    if (old.Age == aNew || old.Status != hsCopy) return false;

    const bool unchanged =
        old.Info.uSize == fi.uSize && old.Info.Date == fi.Date && old.Info.Attr == fi.Attr;
    if (Switch == swRefresh) {
        if (unchanged || fi.Date <= old.Info.Date) return false;
        // Replaced in place; should the file fail, the entry is copied after all.
        return take(old, found);
    }
    if (unchanged) return false;

    if (!OnReplaceFile) {
        RaiseErrorStr(stored, "OnReplaceFile", "", kErrEventMissing);
        return false;
    }
    bool replace = false;
    {
        SuspendClock pause(Timer);
        OnReplaceFile(*this, old.FileName, path, DosDateTimeToDateTime(old.Info.Date),
                      DosDateTimeToDateTime(fi.Date), old.Info.uSize, fi.uSize,
                      static_cast<int>(old.Info.Attr), static_cast<int>(fi.Attr), replace);
    }
    if (replace) {
        old.Status = hsSkip;
        return queue(found);
    }
    if (!OnRenameDupeFile) return false;

    // Keep the old entry under another name, and take the file under its own.
    std::string proposal = old.FileName;
    std::string previous;
    for (;;) {
        bool rename = true;
        {
            SuspendClock pause(Timer);
            OnRenameDupeFile(*this, old.FileName, proposal, rename);
        }
        if (!rename || proposal.empty()) return false;
        std::string candidate = ToArchiveForm(proposal);
        if (candidate.find('\\') == std::string::npos) {
            // A bare name stays in the old entry's folder.
            const std::size_t slash = old.FileName.rfind('\\', old.FileName.size() - 2);
            if (slash != std::string::npos)
                candidate = old.FileName.substr(0, slash + 1) + candidate;
        }
        if (old.FileName.back() == '\\' && candidate.back() != '\\') candidate += '\\';
        if (candidate != old.FileName && HeadObj.Find(candidate) < 0) {
            HeadObj.Rename(found, candidate);
            HeadObj.FileLocationData(found).Status = hsRename;
            return queue(-1);
        }
        if (proposal == previous) return false;
        previous = proposal;
    }
}

void TCompressClass::MarkDeletions() {
    ExcludeSpec.clear();
    exclude_ = TMaskList();
    pendingDeletes_ = 0;
    TEntrySelector selector(FileSpec, {}, RecurseDirs, LiteralFileSpec);
    for (int i = 0; i < HeadObj.ExistingFilesCount(); ++i) {
        TCompressFileInfo& it = HeadObj.FileLocationData(i);
        const bool selected =
            EntryFilter ? EntryFilter(it.FileName)
                        : selector.Check(it.FileName) == TEntrySelector::Verdict::kSelected;
        if (selected) {
            it.Status = hsSkip;
            ++pendingDeletes_;
            changed_ = true;
        }
    }
}

void TCompressClass::DeleteMovedSources() {
    if (!CopySuccess || moved_.empty()) return;
    std::unordered_set<std::string> listed;
    if (VerifyBeforeDelete) {
        // What the archive on disk now holds, read back from it.
        if (!LoadList()) return;
        for (int i = 0; i < HeadObj.FileCount(); ++i)
            listed.insert(HeadObj.FileLocationData(i).FileName);
    }
    const int total = static_cast<int>(moved_.size());
    int n = 0;
    for (const TCompressFileInfo& m : moved_) {
        ++n;
        if (VerifyBeforeDelete && listed.count(m.FileName) == 0) {
            RaiseErrorStr(m.SourcePath, "not in the archive", "", kErrDeleting);
            continue;
        }
        // Only the file that was packed goes: a file changed since holds data the archive
        // does not have.
        platform::FileInfo now;
        if (!platform::GetFileInfo(m.SourcePath, now, false) || !now.SameFileAs(m.Source) ||
            now.size != m.Source.size || now.mtimeSeconds != m.Source.mtimeSeconds ||
            now.mtimeNanoseconds != m.Source.mtimeNanoseconds) {
            RaiseErrorStr(m.SourcePath, "changed since it was packed", "", kErrDeleting);
            continue;
        }
        if (DeleteOptions == doAllowUndo) {
            // The engine has no undoable deletion; the file stays rather than going for good.
            RaiseErrorStr(m.SourcePath, "no undoable deletion available", "", kErrDeleting);
            continue;
        }
        if (!platform::RemoveFile(m.SourcePath)) {
            RaiseErrorStr(m.SourcePath, "", "", kErrDeleting);
            continue;
        }
        if (OnDeleteFile) OnDeleteFile(*this, m.SourcePath, n, total);
    }
}

// ---- the comment object of a format without comments ----

bool TCompressClass::GetFileComment(int, std::string&, ByteString&) const {
    return false;
}

bool TCompressClass::SetFileComment(int, const ByteString&) {
    return false;
}

const ByteString& TCompressClass::ReadComment() const {
    static const ByteString kNone;
    return kNone;
}

bool TCompressClass::WriteComment(const ByteString&) {
    return false;
}

bool TCompressClass::CanStoreComment(const ByteString&) const {
    return false;
}

bool TCompressClass::CommentObjDone(bool) {
    return true;
}

} // namespace orvex
