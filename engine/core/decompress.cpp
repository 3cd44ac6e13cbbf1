/*
 * Extracts archive entries to disk files, a memory or temp-file collector, a caller's stream or a
 * raw buffer, as chosen by WriteMethod. Each public Extract method sets the target and any
 * destination pointer, then calls UnBase_Execute, which resets per-run state, opens the source,
 * opens the guarded destination for disk targets, runs _Extract, turns exceptions into reported
 * errors and always ends with EndRun. The per-entry steps share member state: BeginEntry resets
 * it, doOnBegin settles out_ and Count, RequestPassword sets cipher_, Open_OutFile opens the
 * output, WriteOut feeds crc_ and written_, doOnEnd sets crcPassed_, and CloseAndSetDate
 * concludes. Count, FailedCount and ExtractedCount are kept from double counting by counted_,
 * offCount_ and entryFailed_, and folder dates wait until EndRun.
 */
#include "engine/core/decompress.h"

#include <cerrno>
#include <cstring>
#include <new>

#include "engine/core/arc_type.h"
#include "platform/datetime.h"
#include "platform/fileinfo.h"

namespace orvex {

namespace {

// A symbolic link's target is at most this long (PATH_MAX); a longer one is damaged data.
constexpr std::size_t kMaxLinkTarget = 4096;

// The system text is added only for a System error with a nonzero sysError, giving "<guard text>:
// <strerror text>"; every other error gives the guard text alone.
std::string GuardText(const platform::GuardStatus& st) {
    std::string s(platform::GuardErrorText(st.error));
    if (st.error == platform::GuardError::System && st.sysError != 0)
        s += std::string(": ") + std::strerror(st.sysError);
    return s;
}

// Any '/' makes the name a path rather than a bare name; Retarget uses this to decide whether a
// new name stays in the old name's folder.
bool HasFolder(const std::string& name) {
    return name.find('/') != std::string::npos;
}

} // namespace

// ---- TDecompTempStream ----

TDecompTempStream::TDecompTempStream(const std::string& dir) {
    // If the file cannot be created, the stream stays closed: Read and Seek then return -1, while
    // Write and Size return 0.
    file_.Create(platform::ResolveTempDir(dir));
}

std::int64_t TDecompTempStream::Read(void* buffer, std::int64_t count) {
    return file_.IsOpen() ? file_.Stream().Read(buffer, count) : -1;
}

std::int64_t TDecompTempStream::Write(const void* buffer, std::int64_t count) {
    // Write is all or nothing: it returns count on success and 0 otherwise, so WriteOut's
    // comparison with n catches any failure.
    if (!file_.IsOpen() || count <= 0) return 0;
    return file_.Stream().Write(buffer, count) ? count : 0;
}

std::int64_t TDecompTempStream::Seek(std::int64_t offset, int origin) {
    return file_.IsOpen() ? file_.Stream().Seek(offset, origin) : -1;
}

std::int64_t TDecompTempStream::Size() {
    return file_.IsOpen() ? file_.Stream().Size() : 0;
}

// The file is truncated and rewound so that the next run's headers record offsets from 0, because
// Open_OutFile takes each offset from a seek to the end.
void TDecompTempStream::ClearMemory() {
    ClearList();
    if (!file_.IsOpen()) return;
    file_.Stream().Truncate(0);
    file_.Stream().Seek(0, 0);
}

// ---- TUnBaseHeaderObj ----

void TUnBaseHeaderObj::AddItem(const TUnBaseFileInfo& InRec, const void* pHeader,
                               std::size_t HeadSize) {
    // The header bytes are copied only for a non-null pointer and a nonzero size; otherwise the
    // item keeps an empty header.
    Item item{InRec, {}};
    if (pHeader != nullptr && HeadSize > 0) {
        const auto* p = static_cast<const std::uint8_t*>(pHeader);
        item.header.assign(p, p + HeadSize);
    }
    items_.push_back(std::move(item));
}

// ---- TDecompressClass ----

TDecompressClass::TDecompressClass(std::shared_ptr<platform::DiskManager> disks)
    : TZipCommon(std::move(disks)) {}

TDecompressClass::~TDecompressClass() = default;

int TDecompressClass::Extract() {
    return UnBase_Execute(faFile, nullptr);
}

int TDecompressClass::ExtractToRun() {
    return UnBase_Execute(faRun, nullptr);
}

int TDecompressClass::ExtractToNul() {
    return UnBase_Execute(faNul, nullptr);
}

int TDecompressClass::ExtractToVerify() {
    return UnBase_Execute(faVerify, nullptr);
}

// A null stream is reported without starting a run. memStrm_ is set only for the run and cleared
// afterwards, so Open_OutFile and WriteOut never use a pointer left over from an earlier call.
int TDecompressClass::ExtractToMemoryStream(TDecompMemoryStream* MemStrm) {
    if (MemStrm == nullptr) {
        Cancel = false;
        RaiseErrorStr(ArchiveFile(), "", "0", kErrNoMemoryStream);
        return 0;
    }
    memStrm_ = MemStrm;
    const int n = UnBase_Execute(faMemoryStream, nullptr);
    memStrm_ = nullptr;
    return n;
}

int TDecompressClass::ExtractToTempStream(TDecompTempStream* TempStrm) {
    // This also needs the temp file to be open, and it reports the same error code as a missing
    // memory stream.
    if (TempStrm == nullptr || !TempStrm->IsOpen()) {
        Cancel = false;
        RaiseErrorStr(ArchiveFile(), "", "0", kErrNoMemoryStream);
        return 0;
    }
    tempStrm_ = TempStrm;
    const int n = UnBase_Execute(faTempStream, nullptr);
    tempStrm_ = nullptr;
    return n;
}

// Only FileName is extracted (see SingleEntry), into the caller's stream, which userStrm_ holds
// for the duration of the call.
int TDecompressClass::ExtractToAnyStream(const std::string& FileName, TStream32* Strm) {
    if (Strm == nullptr) {
        Cancel = false;
        RaiseErrorStr(FileName, "", "0", kErrNoFileStream);
        return 0;
    }
    userStrm_ = Strm;
    const int n = SingleEntry(faUserStream, FileName);
    userStrm_ = nullptr;
    return n;
}

int TDecompressClass::ExtractToFileStream(const std::string& FileName, TStream32* Strm) {
    return ExtractToAnyStream(FileName, Strm);
}

int TDecompressClass::ExtractStreamToStream(const std::string& FileName, TStream32* Strm) {
    return ExtractToAnyStream(FileName, Strm);
}

// pointerUsed_ is reset first, so after the call it holds the bytes copied. A capacity of 0 or
// less becomes 0, which makes the first nonempty write in WriteOut fail.
int TDecompressClass::ExtractToPointer(const std::string& FileName, void* p, Int64 Capacity) {
    pointerUsed_ = 0;
    if (p == nullptr) {
        Cancel = false;
        RaiseErrorStr(FileName, "", "0", kErrNoFileStream);
        return 0;
    }
    pointer_ = static_cast<std::uint8_t*>(p);
    pointerCap_ = Capacity > 0 ? Capacity : 0;
    const int n = SingleEntry(faPointer, FileName);
    pointer_ = nullptr;
    pointerCap_ = 0;
    return n;
}

int TDecompressClass::ExtractStreamToDisk(TStream32& Srce) {
    // The detection runs with no file name. An undecided type returns 0 without raising an error.
    // runDetection_ is stored here because UnBase_Execute fills it from Detection() only when it
    // opens ArchiveFile() itself.
    const TArcDetection d = GetArcType(Srce, "", DiskManager());
    if (!IsDecided(d.ArcType)) return 0;
    runDetection_ = d;
    return UnBase_Execute(faFile, &Srce);
}

int TDecompressClass::ExtractFromStream(TStream32& source, TArcType type,
                                        TFileAccessMethod target) {
    // Only disk, run, verify and nul targets are accepted. The caller names the type, the start
    // offset is 0 and every other detection field keeps its default.
    if (target != faFile && target != faRun && target != faVerify && target != faNul) {
        RaiseErrorStr(ArchiveFile(), "", "0", kErrBadType);
        return 0;
    }
    runDetection_ = TArcDetection{};
    runDetection_.ArcType = type;
    runDetection_.StartOffset = 0;
    return UnBase_Execute(target, &source);
}

int TDecompressClass::SingleEntry(TFileAccessMethod target, const std::string& FileName) {
    // For the duration of the call FileSpec holds only FileName, taken literally; the caller's
    // selection comes back afterwards whatever happens.
    struct Restore {
        TDecompressClass& c;
        std::vector<std::string> fileSpec;
        bool literal;
        TEntryFilter filter;
        ~Restore() {
            c.FileSpec = std::move(fileSpec);
            c.LiteralFileSpec = literal;
            c.EntryFilter = std::move(filter);
        }
    } restore{*this, FileSpec, LiteralFileSpec, EntryFilter};
    FileSpec = {FileName};
    LiteralFileSpec = true;
    // The filter must go, because SelectEntry asks a set EntryFilter instead of IsSelected, so a
    // filter would override the literal name.
    EntryFilter = nullptr;
    return UnBase_Execute(target, nullptr);
}

// Every per-run counter and collection starts empty, so one run's counts and deferred folders
// never carry into the next.
void TDecompressClass::ResetRun() {
    Count = 0;
    FailedCount = 0;
    ExtractedCount = 0;
    FilesToExtract = 0;
    PasswordAttemptFailed = false;
    ActualFileName.clear();
    Cancel = false;
    ResetTotals();
    archiveTotal_ = 0;
    archiveDone_ = 0;
    inEntry_ = false;
    deferredDirs_.clear();
    writtenThisRun_.clear();
    destOpen_ = false;
    entriesBegun_ = 0;
}

bool TDecompressClass::OpenDestination() {
    // An empty ExtractDir means the current directory.
    std::string dir = ExtractDir.empty() ? std::string(".") : ExtractDir;
    platform::GuardStatus st = dest_.Open(dir, true);
    if (!st) {
        RaiseErrorStr(dir, GuardText(st), "0", kErrUnableToCreateDir);
        return false;
    }
    // The trailing '/' is added before the copy, so the comparison below sees only a real
    // redirection by RedirectLimitedUser and not a difference in the slash.
    std::string checked = dest_.Path();
    if (checked.back() != '/') checked += '/';
    const std::string before = checked;
    if (!RedirectLimitedUser(checked)) return false;
    if (checked != before) {
        st = dest_.Open(checked, false);
        if (!st) {
            RaiseErrorStr(checked, GuardText(st), "0", kErrInvalidDir);
            return false;
        }
    }
    destOpen_ = true;
    return true;
}

// Returns Count, which is the entries accepted by doOnBegin minus those taken off again by
// TakeOffCount.
int TDecompressClass::UnBase_Execute(TFileAccessMethod target, TStream32* source) {
    ResetRun();
    WriteMethod = target;
    std::unique_ptr<TFileStream32> file;
    TStream32* in = source;
    // With a caller's source, runDetection_ was already set by ExtractStreamToDisk or
    // ExtractFromStream. Otherwise the archive file is opened here, and the unique_ptr closes it
    // on every return path.
    if (in == nullptr) {
        if (ArchiveFile().empty()) {
            RaiseErrorStr("", "", "0", kErrNotFound);
            return 0;
        }
        file = std::make_unique<TFileStream32>(ArchiveFile(), TFileStream32::kRead);
        if (!file->IsOpen()) {
            RaiseErrorStr(ArchiveFile(), std::strerror(errno), "0", kErrOpening);
            return 0;
        }
        runDetection_ = Detection();
        in = file.get();
    }
    if (OnGetStream) OnGetStream(*this, *in);
    PrepareSelection();

    if (OnActivate) OnActivate(*this);
    if (OnElapsedTime) StartTimer();
    try {
        // A disk target whose destination cannot be opened skips _Extract, but EndRun and the
        // events still run.
        if (!IsDiskTarget() || OpenDestination()) _Extract(*in);
    } catch (const E_RAISE& e) {
        // An exception made from a bare code carries the code's own text: said once.
        const std::string detail = e.what() == ErrorMessage(e.Code()) ? "" : e.what();
        // inEntry_ decides where the error goes: to the current entry, which adds it to
        // FailedCount through FailEntry, or to the archive as a whole.
        if (inEntry_)
            FailEntry(e.Code(), detail);
        else
            RaiseErrorStr(ArchiveFile(), detail, "0", e.Code());
        // After any exception, the entries not yet begun are added to FailedCount as well.
        CountUntriedAsFailed();
    } catch (const std::bad_alloc&) {
        if (inEntry_)
            FailEntry(kErrOutOfMemory);
        else
            RaiseErrorStr(ArchiveFile(), "", "0", kErrOutOfMemory);
        CountUntriedAsFailed();
    } catch (const std::exception& e) {
        if (inEntry_)
            FailEntry(kErrUnknown, e.what());
        else
            RaiseErrorStr(ArchiveFile(), e.what(), "0", kErrUnknown);
        CountUntriedAsFailed();
    }
    // EndRun runs after every path through the try, so an open output is discarded and the
    // deferred folders are finished.
    EndRun();
    if (OnElapsedTime) StopTimer();
    if (OnDeactivate) OnDeactivate(*this);
    return Count;
}

// For example, FilesToExtract 10 with 4 entries begun adds 6. The entry that was in progress has
// already been charged by FailEntry in the catch.
void TDecompressClass::CountUntriedAsFailed() {
    // The entries the run had still to do when it stopped were not extracted either.
    if (FilesToExtract > entriesBegun_) FailedCount += FilesToExtract - entriesBegun_;
}

void TDecompressClass::EndRun() {
    // An output left open by an exception is discarded: its name keeps what it held.
    file_.Discard();
    cipher_.reset();
    inEntry_ = false;
    // Folder dates and modes last, deepest first: files written into a folder change its date,
    // and a folder stored without write permission must still take its files.
    if (destOpen_) {
        // The folders are finished only while the destination is open, because their entries are
        // relative to dest_.
        for (auto it = deferredDirs_.rbegin(); it != deferredDirs_.rend(); ++it)
            dest_.SetAttributes(it->entry, it->finish);
    }
    deferredDirs_.clear();
    writtenThisRun_.clear();
    destOpen_ = false;
    entriesBegun_ = 0;
}

bool TDecompressClass::SelectEntry(const std::string& name) {
    // An empty name is never selected, and a set EntryFilter replaces IsSelected entirely.
    if (name.empty()) return false;
    if (EntryFilter) return EntryFilter(name);
    return IsSelected(name);
}

// ---- per entry ----

void TDecompressClass::BeginEntry(const std::string& name, TEntryKind kind, TCrcWidth width) {
    // An output left by the previous entry is discarded first. Every flag that later steps read is
    // then reset, so nothing carries over between entries.
    file_.Discard();
    cipher_.reset();
    inEntry_ = true;
    // entriesBegun_ is what CountUntriedAsFailed subtracts from FilesToExtract.
    ++entriesBegun_;
    ActualFileName = name;
    // The CRC width is chosen per entry: 32-bit for ZIP-style entries, 16-bit for ARC/LHA-style
    // ones.
    crc_ = TCrcAccumulator(width);
    written_ = 0;
    entryFailed_ = false;
    offCount_ = false;
    counted_ = false;
    writeFailed_ = false;
    crcPassed_ = false;
    kind_ = kind;
    linkTarget_.clear();
    entryUnixTime_.reset();
    PasswordAttemptFailed = false;
    // encrypted_ is taken from Entry here and later read by Open_OutFile and ConcludeDisk.
    encrypted_ = Entry.Encrypted;
    collectorIndex_ = -1;
    out_ = OutName{};
    // Only disk targets get a resolved relative name. Unless UseStoredDirs is set, the name is
    // reduced to its BaseOnly() form.
    if (IsDiskTarget()) {
        out_.entry = platform::ResolveEntryName(name);
        if (!UseStoredDirs && out_.entry.Ok()) out_.entry = out_.entry.BaseOnly();
    }
}

std::string TDecompressClass::DiskName(const OutName& n) const {
    // A typed name is a full path taken as given, while any other name is placed under the
    // destination by dest_.
    return n.typed ? n.path : dest_.DiskPath(n.entry);
}

std::string TDecompressClass::CurrentFileName() const {
    // Disk targets report the path on disk; every other target reports the stored name.
    return IsDiskTarget() ? DiskName(out_) : ActualFileName;
}

bool TDecompressClass::TargetExists(const OutName& n) const {
    platform::FileInfo info;
    if (n.typed) return platform::GetFileInfo(n.path, info, false) && info.Exists();
    // A link on the way answers an error here; the open refuses it and reports why.
    return dest_.Stat(n.entry, info) && info.Exists();
}

// A bare new name keeps the old folder: "docs/a.txt" renamed "b.txt" becomes "docs/b.txt", still
// under dest_. A name with '/' becomes a typed path used as is. A bare name after a typed path
// replaces the text after its last '/', so "/tmp/x/a" with "b" gives "/tmp/x/b". If that path has
// no '/', npos+1 wraps to 0 and the result is the new name alone.
TDecompressClass::OutName TDecompressClass::Retarget(const std::string& newName) const {
    OutName n;
    if (!HasFolder(newName) && !out_.typed && out_.entry.Ok() && !out_.entry.components.empty()) {
        n.entry = out_.entry;
        n.entry.components.back() = newName;
        // A bare name is one component in the old name's folder: "." and ".." are not names.
        if (newName == "." || newName == "..") n.entry.error = platform::GuardError::EmptyName;
        return n;
    }
    n.typed = true;
    if (!HasFolder(newName) && out_.typed) {
        const std::size_t slash = out_.path.rfind('/');
        n.path = out_.path.substr(0, slash + 1) + newName;
    } else {
        n.path = newName;
    }
    return n;
}

bool TDecompressClass::doOnBegin(bool BypassReturnTrue) {
    // The timer is paused while handlers run, so time spent waiting for the user is not counted as
    // elapsed.
    SuspendClock pause(Timer);
    const bool disk = IsDiskTarget();
    // The bypass mode only notifies OnBegin: it ignores the answer and neither counts nor checks
    // the entry.
    if (BypassReturnTrue) {
        if (OnBegin) {
            bool extract = true;
            OnBegin(*this, CurrentFileName(), Count + 1, extract);
        }
        return true;
    }
    // An unusable resolved name fails the entry before any handler sees it.
    if (disk && !out_.entry.Ok()) {
        FailEntry(kErrInvalidFileName, std::string(platform::GuardErrorText(out_.entry.error)));
        return false;
    }
    if (OnBegin) {
        if (disk && OnRenameFile) {
            std::string newName;
            OnRenameFile(*this, CurrentFileName(), newName);
            if (!newName.empty()) out_ = Retarget(newName);
        }
        bool extract = true;
        OnBegin(*this, CurrentFileName(), Count + 1, extract);
        // OnBegin refuses the entry by clearing extract or by setting Cancel.
        if (Cancel || !extract) return false;
    } else if (Cancel) {
        return false;
    }
    if (!disk) {
        Accept();
        return true;
    }
    // The name is checked again because OnRenameFile may have produced an invalid one.
    if (!out_.typed && !out_.entry.Ok()) {
        FailEntry(kErrInvalidFileName, std::string(platform::GuardErrorText(out_.entry.error)));
        return false;
    }
    // A continued entry goes onto the file this run began; Open_OutFile checks that.
    if (WriteMethod == faAppend || !TargetExists(out_)) {
        Accept();
        return true;
    }

    TOverwriteMode mode = OverwriteMode;
    // Without confirmation, an existing target is written over only in omOverwrite mode and is
    // skipped quietly otherwise.
    if (!ConfirmOverwrites) {
        if (mode != omOverwrite) return false;
    } else if (!OnFileExists) {
        RaiseErrorStr(ActualFileName, "OnFileExists", "0", kErrEventMissing);
        return false;
    } else {
        // The handler is asked again for as long as it gives a different name that also exists.
        // For example, if "a.txt" exists and the handler answers "a1.txt", which exists too, it is
        // asked again about "a1.txt".
        for (;;) {
            const std::string oldName = CurrentFileName();
            std::string newName;
            OnFileExists(*this, oldName, newName, mode);
            if (newName.empty()) break;
            OutName next = Retarget(newName);
            const std::string nextName = DiskName(next);
            // Skip together with another name means: write it under that name.
            if (mode == omSkip && nextName != oldName) mode = omOverwrite;
            if (nextName == oldName) break;
            out_ = std::move(next);
            if (!out_.typed && !out_.entry.Ok()) {
                FailEntry(kErrInvalidFileName,
                          std::string(platform::GuardErrorText(out_.entry.error)));
                return false;
            }
            if (Cancel || mode == omSkip || !TargetExists(out_)) break;
        }
    }
    // Only omOverwrite accepts the entry at this point, and a Cancel during the loop refuses it.
    if (!Cancel && mode == omOverwrite && !CurrentFileName().empty()) {
        Accept();
        return true;
    }
    return false;
}

bool TDecompressClass::TryPassword(const ByteString& password) {
    // This needs cipher_ to be set by RequestPassword. A password longer than the cipher allows is
    // rejected without a test, and each form from PasswordForms is tried until one opens the
    // entry.
    if (password.size() > cipher_->MaxPasswordSize()) return false;
    bool opens = false;
    for (const ByteString& form : PasswordForms(password)) {
        if (cipher_->TestPassword(form, SeedDataKeys)) {
            opens = true;
            break;
        }
    }
    if (!opens) return false;
    // A handler that clears the flag refuses the password after all.
    if (OnGetNewPassword) {
        bool keep = true;
        OnGetNewPassword(*this, keep);
        if (!keep) return false;
    }
    return true;
}

bool TDecompressClass::RequestPassword(TStream32& Infile, const TCipherRequest& request) {
    SuspendClock pause(Timer);
    // The lambda returns false so callers can return it directly. It clears cipher_, so
    // Open_OutFile's check of PasswordAttemptFailed stops the entry without raising a second
    // error.
    auto fail = [this](int code, const std::string& ext) {
        PasswordAttemptFailed = true;
        TakeOffCount();
        if (code != 0)
            FailEntry(code, ext);
        else
            MarkEntryFailed();
        cipher_.reset();
        return false;
    };
    if (request.Method == emUnsupported || request.Method == emNone)
        return fail(kErrUnsupportedEncryption, "");
    // Without a CipherFactory, every encryption method counts as unsupported.
    cipher_ = CipherFactory ? CipherFactory(request) : nullptr;
    if (!cipher_) return fail(kErrUnsupportedEncryption, "no cipher for this encryption method");
    // The encryption header must be read before any password can be tested.
    if (!cipher_->ReadHeader(Infile)) return fail(kErrReading, "encryption header");

    if (!Password().empty() && TryPassword(Password())) return true;
    // The list is copied before the loop. Each candidate is set with SetPassword before its test,
    // so Password() names it while any handler runs.
    const std::vector<ByteString> known = Passwords;
    for (const ByteString& p : known) {
        SetPassword(p);
        if (TryPassword(p)) return true;
    }
    if (!OnGetPassword) {
        RaiseErrorStr(ActualFileName, "OnGetPassword", "0", kErrEventMissing);
        return fail(0, "");
    }
    // There are at most PasswordAttempts prompts, and a Cancel stops them early.
    for (int attempt = 0; attempt < PasswordAttempts && !Cancel; ++attempt) {
        ByteString pw;
        // The seed keys pass through copies and are written back whatever the handler returns.
        TSeedKeyRecord headerKeys = SeedHeaderKeys, dataKeys = SeedDataKeys;
        bool tryAgain = true;
        OnGetPassword(*this, CurrentFileName(), pw, headerKeys, dataKeys, tryAgain);
        SeedHeaderKeys = headerKeys;
        SeedDataKeys = dataKeys;
        if (!tryAgain) {
            RaiseErrorStr(ActualFileName, std::string(ErrorMessage(kErrUserCanceled)), "0",
                          kErrInvalidPassword);
            break;
        }
        if (TryPassword(pw)) {
            SetPassword(pw);
            // A password that works becomes the current one, so the next entry tries it first, and
            // it is also kept in Passwords.
            Passwords.insert(Passwords.begin(), pw);
            return true;
        }
        // The message names the entry; a password never goes into an error text.
        RaiseErrorStr(ActualFileName, ActualFileName, "0", kErrInvalidPassword);
        // A wrong password is cleared so that the next entry does not try it first.
        SetPassword({});
    }
    return fail(0, "");
}

bool TDecompressClass::Open_OutFile() {
    // The failure was already reported by RequestPassword, so this stops the entry without another
    // error.
    if (encrypted_ && PasswordAttemptFailed) return false;
    auto refuse = [this](int code, const std::string& ext) {
        FailEntry(code, ext);
        TakeOffCount();
        return false;
    };
    switch (WriteMethod) {
    case faFile:
    case faRun:
    case faAppend: {
        if (!destOpen_) return refuse(kErrOpening, "no destination");
        // A link needs no file: its target bytes collect in linkTarget_, and CloseAndSetDate
        // creates the link.
        if (kind_ == TEntryKind::Symlink) {
            if (out_.typed)
                return refuse(kErrInvalidFileName, "a link is not placed at a typed path");
            linkTarget_.clear();
            return true;
        }
        platform::GuardStatus st;
        if (WriteMethod == faAppend) {
            // An append needs a relative name that ConcludeDisk recorded earlier in this same run.
            if (out_.typed || writtenThisRun_.count(out_.entry.Relative()) == 0)
                return refuse(kErrOpening, "appends only to a file this run wrote");
            st = dest_.OpenForAppend(out_.entry, file_);
        } else if (out_.typed) {
            st = platform::CreateOutputAt(out_.path, true, file_);
        } else {
            st = dest_.CreateOutput(out_.entry, true, file_);
        }
        if (!st)
            return refuse(st.error == platform::GuardError::IsADirectory ? kErrIsDirectory
                                                                         : kErrOpening,
                          GuardText(st));
        return true;
    }
    case faMemoryStream:
    case faTempStream: {
        // A collector entry records where it starts, which is the stream's end from Seek(0, 2).
        // Its size is filled in later by CloseAndSetDate through collectorIndex_.
        TStream32* s = WriteMethod == faMemoryStream ? static_cast<TStream32*>(memStrm_)
                                                     : static_cast<TStream32*>(tempStrm_);
        auto& list = WriteMethod == faMemoryStream ? memStrm_->List : tempStrm_->List;
        TStreamHeader h;
        h.Date = platform::DateTimeToDosDateTime(Entry.Date);
        h.Attr = Entry.ExternalAttr;
        h.Offset = s->Seek(0, 2);
        h.FileName = ActualFileName;
        list.push_back(std::move(h));
        collectorIndex_ = static_cast<int>(list.size()) - 1;
        return true;
    }
    case faUserStream:
        if (userStrm_ == nullptr) return refuse(kErrNoFileStream, "");
        return true;
    // Verify and nul targets open nothing and only have their data checked.
    default:
        return true;
    }
}

bool TDecompressClass::MakeStoredDir(DWord dosDate, DWord attr, std::uint32_t unixMode) {
    // Targets that are not on disk, or runs with CreateStoredDirs off, succeed without doing
    // anything.
    if (!IsDiskTarget() || !CreateStoredDirs) return true;
    if (!out_.entry.Ok()) {
        FailEntry(kErrInvalidFileName, std::string(platform::GuardErrorText(out_.entry.error)));
        return false;
    }
    if (!destOpen_) return false;
    const platform::GuardStatus st = dest_.MakeDirs(out_.entry, true);
    if (!st) {
        FailEntry(kErrCreatingDir, GuardText(st));
        return false;
    }
    // The folder's date and mode are kept for EndRun rather than set now.
    deferredDirs_.push_back({out_.entry, FinishFor(dosDate, attr, unixMode, true)});
    return true;
}

bool TDecompressClass::WriteOut(const void* data, std::size_t size) {
    if (size == 0) return true;
    // After one failed write, later chunks are refused without raising the error again.
    if (writeFailed_) return false;
    // The CRC is updated before the write, so it covers every chunk passed in, including one whose
    // write fails.
    crc_.UpdateCrcBuffer(data, size);
    const auto n = static_cast<Int64>(size);
    bool ok = true;
    int err = 0;
    switch (WriteMethod) {
    case faFile:
    case faRun:
    case faAppend:
        if (kind_ == TEntryKind::Symlink) {
            // For example, 4000 bytes held plus a 200-byte chunk makes 4200, which is over 4096,
            // so the chunk fails and nothing of it is appended.
            ok = linkTarget_.size() + size <= kMaxLinkTarget;
            if (ok) linkTarget_.append(static_cast<const char*>(data), size);
        } else {
            ok = file_.IsOpen() && file_.Stream().Write(data, n);
            // errno is saved at once, before any other call can change it.
            if (!ok) err = errno;
        }
        break;
    case faMemoryStream:
        ok = memStrm_->Write(data, n) == n;
        break;
    case faTempStream:
        ok = tempStrm_->Write(data, n) == n;
        if (!ok) err = errno;
        break;
    case faUserStream:
        ok = userStrm_ != nullptr && userStrm_->Write(data, n) == n;
        break;
    case faPointer:
        // For example, capacity 100 with 90 used and a 20-byte chunk leaves room for only 10, so
        // the chunk fails and no partial copy is made.
        ok = pointerCap_ - pointerUsed_ >= n;
        if (ok) {
            std::memcpy(pointer_ + pointerUsed_, data, size);
            pointerUsed_ += n;
        }
        break;
    default:
        break;
    }
    written_ += n;
    if (!ok) {
        writeFailed_ = true;
        // A full disk also zeroes Count and raises kErrDiskFull before the entry itself fails.
        if (err == ENOSPC || err == EDQUOT) {
            Count = 0;
            RaiseError(ActualFileName, "", "0", kErrDiskFull);
        }
        FailEntry(kErrWriting, err != 0 ? std::strerror(err) : "");
        TakeOffCount();
        return false;
    }
    // Progress moves only after a successful write. Returning false on Cancel tells the caller to
    // stop decoding.
    archiveDone_ += n;
    ProgressProc(written_, Entry.UnpackedSize, archiveDone_, archiveTotal_);
    return !Cancel;
}

bool TDecompressClass::doOnEnd(int BitSize, DWord CRC, std::optional<bool> verdict) {
    SuspendClock pause(Timer);
    if (Cancel) {
        FailEntry(kErrUserCanceled);
        crcPassed_ = false;
        return false;
    }
    bool pass;
    // A verdict given by the decoder takes the place of the CRC comparison.
    if (verdict) {
        pass = *verdict;
    } else {
        DWord v = crc_.Value();
        // A 16-bit check compares the low 16 bits and accepts the value or its complement: for a
        // running value of 0x1234, either 0x1234 or 0xEDCB passes.
        if (BitSize == 16) {
            v &= 0xFFFF;
            CRC &= 0xFFFF;
            pass = CRC == v || CRC == (~v & 0xFFFFu);
        } else {
            pass = CRC == v || CRC == ~v;
        }
    }
    // A failure earlier in the entry fails it even if the CRC matches, and OnEnd sees that final
    // verdict.
    pass = pass && !entryFailed_;
    if (OnEnd) OnEnd(*this, CurrentFileName(), pass);
    // A CRC error is raised only if nothing failed earlier, so each entry reports one error.
    if (!pass && !entryFailed_) FailEntry(kErrCrc);
    crcPassed_ = pass;
    return pass;
}

platform::OutputFile::Finish TDecompressClass::FinishFor(DWord dosDate, DWord attr,
                                                         std::uint32_t unixMode,
                                                         bool directory) const {
    platform::OutputFile::Finish f;
    f.setTime = true;
    // The time comes from the DOS date. An exact time from SetEntryUnixTime replaces it when
    // DateAttribute is daFileDate.
    f.mtimeSeconds = platform::DosDateTimeToUnix(GetDateTime(dosDate));
    if (entryUnixTime_ && DateAttribute == daFileDate) {
        f.mtimeSeconds = entryUnixTime_->first;
        f.mtimeNanoseconds = entryUnixTime_->second;
    }
    // A Unix mode keeps only its permission bits: 0100755 becomes 0755. Otherwise a read-only DOS
    // file gets the default mode with its write bits cleared, so 0644 would become 0444; a folder
    // without a Unix mode keeps its own.
    if (RestoreFileAttr && attr != platform::kAttrArchive) {
        if (unixMode != 0) {
            f.setMode = true;
            f.mode = unixMode & 0777;
        } else if (!directory && (attr & platform::kAttrReadOnly) != 0) {
            f.setMode = true;
            f.mode = platform::DefaultFileMode() & ~0222u;
        }
    }
    return f;
}

void TDecompressClass::ConcludeDisk(bool pass, const platform::OutputFile::Finish& finish) {
    // Only damaged data is worth keeping, and only where it replaces nothing: not a write
    // that failed, not an entry cut short by a cancel, never an encrypted entry, and not an
    // output that holds nothing (a decoder that failed at once leaves no file behind).
    const bool keepDamaged = !pass && !encrypted_ && !writeFailed_ && !Cancel && written_ > 0;
    // Appending() is read before Conclude, because it must describe how the output was opened.
    const bool appending = file_.Appending();
    const platform::GuardStatus st = file_.Conclude(pass, keepDamaged, finish);
    // A failed entry has already been reported, so it needs nothing further here.
    if (!pass) return;
    if (!st) {
        FailEntry(kErrClosing, GuardText(st));
        return;
    }
    ++ExtractedCount;
    // New files that are not typed paths are recorded, so that a later faAppend entry in this run
    // may continue them.
    if (!out_.typed && !appending) writtenThisRun_.insert(out_.entry.Relative());
}

void TDecompressClass::CloseAndSetDate(DWord dosDate, DWord attr, std::uint32_t unixMode) {
    // Passing needs both a CRC that matched and no failure along the way.
    const bool pass = crcPassed_ && !entryFailed_;
    if (IsDiskTarget()) {
        if (kind_ == TEntryKind::Symlink) {
            // A link is created only for an entry that passed, under an open destination and not
            // at a typed path.
            if (pass && destOpen_ && !out_.typed) {
                platform::GuardStatus st = dest_.CheckLinkTarget(out_.entry, linkTarget_);
                // Target errors that break the guard rules count as an invalid name, while any
                // other error counts as an open error.
                if (st.error == platform::GuardError::LinkTargetOutside ||
                    st.error == platform::GuardError::LinkThroughLink ||
                    st.error == platform::GuardError::NulInName) {
                    FailEntry(kErrInvalidFileName, std::string(platform::GuardErrorText(st.error)));
                } else if (!st) {
                    FailEntry(kErrOpening, GuardText(st));
                } else if (st = dest_.CreateSymlink(out_.entry, linkTarget_, true, true); !st) {
                    FailEntry(st.error == platform::GuardError::IsADirectory ? kErrIsDirectory
                                                                             : kErrOpening,
                              GuardText(st));
                } else {
                    ++ExtractedCount;
                }
            }
        } else if (file_.IsOpen()) {
            ConcludeDisk(pass, FinishFor(dosDate, attr, unixMode, false));
        }
    } else {
        // A collector's size is recorded even for a failed entry, since its header was already
        // added.
        if (collectorIndex_ >= 0) {
            auto& list = WriteMethod == faMemoryStream ? memStrm_->List : tempStrm_->List;
            list[static_cast<std::size_t>(collectorIndex_)].Size = written_;
        }
        // Folder entries never add to ExtractedCount for targets that are not on disk.
        if (pass && kind_ != TEntryKind::Directory) ++ExtractedCount;
    }
    linkTarget_.clear();
    cipher_.reset();
    collectorIndex_ = -1;
    inEntry_ = false;
}

void TDecompressClass::SetEntryUnixTime(Int64 seconds, std::uint32_t nanoseconds) {
    // The time is read by FinishFor and cleared by the next BeginEntry.
    entryUnixTime_.emplace(seconds, nanoseconds);
}

void TDecompressClass::AdjustProgress(Int64 unpackedSize) {
    // This removes an entry's size from the run total, but never below what is done: with a total
    // of 1000, 700 done and 500 removed, the total stays at 700.
    archiveTotal_ -= unpackedSize;
    if (archiveTotal_ < archiveDone_) archiveTotal_ = archiveDone_;
    ProgressProc(0, 0, archiveDone_, archiveTotal_);
}

void TDecompressClass::FailEntry(int code, const std::string& extendedMsg) {
    // The volume is reported as "0" when VolumeName is empty.
    RaiseErrorStr(ActualFileName, extendedMsg, VolumeName.empty() ? "0" : VolumeName, code);
    MarkEntryFailed();
}

void TDecompressClass::MarkEntryFailed() {
    // Each entry adds to FailedCount at most once, however many errors it raises.
    if (entryFailed_) return;
    entryFailed_ = true;
    ++FailedCount;
}

void TDecompressClass::Accept() {
    // counted_ records that Count was raised, so that TakeOffCount can undo it later.
    ++Count;
    counted_ = true;
}

void TDecompressClass::TakeOffCount() {
    // Only an entry that was counted comes off: a directory entry whose password fails was
    // never in Count.
    if (!counted_ || offCount_) return;
    offCount_ = true;
    --Count;
}

} // namespace orvex
