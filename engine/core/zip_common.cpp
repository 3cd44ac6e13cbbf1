/*
 * Tracks elapsed time and holds the settings and helpers that an archive operation reads.
 * TZipTimer counts seconds from a tick source and leaves suspended spans out of the total.
 * TZipCommon keeps the archive path, detection result, password, code pages and entry selection.
 * Setting the archive file runs Detect, which opens the file and classifies it. Event handlers are
 * called with a SuspendClock on Timer held around them. The entry selector is compiled on the
 * first IsSelected call.
 */
#include "engine/core/zip_common.h"

#include <algorithm>

#include "engine/core/arc_vocabulary.h"
#include "engine/core/stream.h"
#include "engine/zip/zip_crypt.h"
#include "platform/datetime.h"
#include "platform/dir_access.h"
#include "platform/file.h"

namespace orvex {

// ---- elapsed time ----

TZipTimer::TZipTimer() : ticks_(platform::TickCount) {}
// Uses the given tick source in place of platform::TickCount.
TZipTimer::TZipTimer(TickSource ticks) : ticks_(std::move(ticks)) {}

// Calling Start while running restarts the measurement and drops any pending suspension.
void TZipTimer::Start() {
    elapsed_ = 0;
    startTick_ = ticks_();
    suspendDepth_ = 0;
    running_ = true;
}

void TZipTimer::Stop() {
    if (!running_) return;
    // A stop inside a suspension ends the measurement where the suspension began.
    stopTick_ = suspendDepth_ > 0 ? suspendTick_ : ticks_();
    // The difference is cut to DWord, so a tick counter that wrapped between start and stop still
    // gives the true span. It is then divided by 1000, e.g. 2500 ticks give 2.5.
    elapsed_ = static_cast<float>(static_cast<DWord>(stopTick_ - startTick_)) / 1000.0f;
    suspendDepth_ = 0;
    running_ = false;
}

void TZipTimer::Suspend() {
    if (!running_) return;
    // Suspensions nest: only the outermost one records its tick, and the inner ones only raise the
    // depth.
    if (suspendDepth_++ == 0) suspendTick_ = ticks_();
}

void TZipTimer::Resume() {
    if (!running_ || suspendDepth_ == 0) return;
    // Only the last Resume shifts the start forward by the paused span. E.g. start 1000, suspend
    // at 3000, resume at 5000 gives start 3000, so a stop at 6000 yields 3.0. A Resume with no
    // matching Suspend is ignored.
    if (--suspendDepth_ == 0) startTick_ += static_cast<DWord>(ticks_() - suspendTick_);
}

// ---- the component base ----

namespace {} // namespace

// A null manager is replaced here and in SetDiskManager, so Detect can dereference disks_ without
// a check.
TZipCommon::TZipCommon(std::shared_ptr<platform::DiskManager> disks) : disks_(std::move(disks)) {
    if (!disks_) disks_ = std::make_shared<platform::LinuxDiskManager>();
}

TZipCommon::~TZipCommon() = default;

void TZipCommon::SetDiskManager(std::shared_ptr<platform::DiskManager> disks) {
    disks_ = disks ? std::move(disks) : std::make_shared<platform::LinuxDiskManager>();
}

bool TZipCommon::Detect() {
    // The old result and length are cleared first, so a file that cannot be opened leaves neither
    // behind.
    detection_ = TArcDetection{};
    lengthOfFile_ = 0;
    TFileStream32 stream(archiveFile_, TFileStream32::kRead);
    if (!stream.IsOpen()) return false;
    lengthOfFile_ = stream.Size();
    try {
        detection_ = GetArcType(stream, archiveFile_, *disks_, ZipHeaderDecipher(SeedHeaderKeys));
    } catch (const std::exception&) {
        // A failure inside GetArcType marks the archive unsupported and rethrows as an opening
        // error naming the file.
        arcType_ = atUnsupported;
        throw E_RAISE(kErrOpening, std::string(ErrorMessage(kErrOpening)) + " " + archiveFile_);
    }
    arcType_ = detection_.ArcType;
    return true;
}

// An empty or missing path clears all archive state without reporting an error.
void TZipCommon::SetArchiveFile(const std::string& name) {
    // Disk paths are native: "/" stays the separator.
    if (name.empty() || !platform::FileExists(name)) {
        archiveFile_.clear();
        arcType_ = atNA;
        detection_ = TArcDetection{};
        lengthOfFile_ = 0;
        return;
    }
    archiveFile_ = name;
    if (!Detect()) {
        // An unopenable file is reported through RaiseErrorStr, which does not throw. An exception
        // from Detect passes through unchanged.
        arcType_ = atNA;
        RaiseErrorStr(archiveFile_, "", "0", kErrOpening);
        return;
    }
    switch (arcType_) {
    case atAce:
    case atAceExe:
    case atArj:
    case atArjExe:
    case atJar:
    case atJarExe:
        // Volume numbering is prepared only for these archive types.
        PrepareVolumeNumbering();
        break;
    default:
        break;
    }
}

// The given type is kept only while no archive file is set; otherwise the type comes from fresh
// detection, or is atFileOpenErr if the file will not open.
void TZipCommon::SetArcType(TArcType t) {
    if (archiveFile_.empty()) {
        arcType_ = t;
        return;
    }
    if (!Detect()) arcType_ = atFileOpenErr;
}

// Clearing the password turns encryption off. A new password enables ZIP 2.0 encryption only when
// no method was chosen, so an existing method is kept.
void TZipCommon::SetPassword(const ByteString& password) {
    password_ = password;
    if (password_.empty())
        encryptionMethod_ = emNone;
    else if (encryptionMethod_ == emNone)
        encryptionMethod_ = emZip_V2;
}

void TZipCommon::SetUnicodeFilenames(TUnicodeFilenames u) {
    // While ForceOemEncoding is on, the requested mode is dropped. Turning it off later does not
    // restore that mode.
    unicodeFilenames_ = forceOemEncoding_ ? ufOEM : u;
}

void TZipCommon::SetForceOemEncoding(bool on) {
    forceOemEncoding_ = on;
    if (on) unicodeFilenames_ = ufOEM;
}

int TZipCommon::RaiseErrorStr(const std::string& FileName, const std::string& ExtendedMsg,
                              const std::string& VolumeID, int ECode) {
    // The code is adjusted by CancelAdjustedCode and returned whether or not OnError is set, so
    // callers can act on it.
    const int code = CancelAdjustedCode(Cancel, ECode);
    if (OnError) {
        SuspendClock pause(Timer);
        OnError(*this, FileName, ExtendedMsg, VolumeID, code);
    }
    return code;
}

// Unlike RaiseErrorStr, the name and message arguments are unused and the error is thrown.
void TZipCommon::RaiseError(const std::string&, const std::string&, const std::string&, int ECode) {
    const int code = CancelAdjustedCode(Cancel, ECode);
    SuspendClock pause(Timer);
    throw E_RAISE(code);
}

Byte TZipCommon::Percent(Int64 done, Int64 total) {
    if (total <= 0 || done <= 0) return 0;
    if (done >= total) return 100;
    // The 128-bit product keeps done*100 from overflowing for sizes near the Int64 limit. The
    // result truncates, e.g. 1 of 3 gives 33.
    return static_cast<Byte>(static_cast<__int128>(done) * 100 / total);
}

void TZipCommon::ProgressProc(Byte byFile, Byte byArchive) {
    // The host message pump runs before each progress event.
    if (ProcessMessages) ProcessMessages();
    if (OnProgress) OnProgress(*this, byFile, byArchive);
}

void TZipCommon::ProgressProc(Int64 fileDone, Int64 fileTotal, Int64 archiveDone,
                              Int64 archiveTotal) {
    ProgressProc(Percent(fileDone, fileTotal), Percent(archiveDone, archiveTotal));
}

void TZipCommon::StartTimer() {
    Timer.Start();
}

void TZipCommon::StopTimer() {
    Timer.Stop();
    if (OnElapsedTime) OnElapsedTime(*this, Timer.ElapsedTime());
}

// With daMaxFileDate a zero MaxFileDate, as ResetTotals leaves it, falls back to the entry's own
// date.
DWord TZipCommon::GetDateTime(DWord dt) const {
    switch (DateAttribute) {
    case daSysDate:
        return platform::NowDosDateTime();
    case daMaxFileDate:
        return MaxFileDate != 0 ? MaxFileDate : dt;
    default:
        return dt;
    }
}

TDateTime TZipCommon::DosDateTimeToDateTime(DWord dos) {
    return platform::DosDateTimeToDateTime(dos);
}

void TZipCommon::SetNameCodePage(const std::string& codePage) {
    // One code page name sets both OEM and ANSI; an empty name restores the platform defaults for
    // each.
    OemCodePage = codePage.empty() ? platform::kDefaultOemCodePage : codePage;
    AnsiCodePage = codePage.empty() ? platform::kDefaultAnsiCodePage : codePage;
}

platform::CodePage& TZipCommon::CodePageFor(std::unique_ptr<platform::CodePage>& slot,
                                            const std::string& name) {
    // A code page is built again only when its configured name has changed since the last call.
    if (!slot || slot->Name() != name) slot = std::make_unique<platform::CodePage>(name);
    return *slot;
}

// Returns the raw bytes first, then the OEM and ANSI conversions when they succeed and differ from
// forms already listed, so one to three unique candidates.
std::vector<ByteString> TZipCommon::PasswordForms(const ByteString& password) {
    std::vector<ByteString> forms{password};
    for (platform::CodePage* cp :
         {&CodePageFor(oem_, OemCodePage), &CodePageFor(ansi_, AnsiCodePage)}) {
        ByteString form;
        if (cp->FromUtf8(password, form) &&
            std::find(forms.begin(), forms.end(), form) == forms.end())
            forms.push_back(std::move(form));
    }
    return forms;
}

TNameCodePages TZipCommon::NameCodePages() {
    TNameCodePages p;
    p.Oem = &CodePageFor(oem_, OemCodePage);
    p.Ansi = &CodePageFor(ansi_, AnsiCodePage);
    p.UnicodeFilenames = unicodeFilenames_;
    p.ForceOemEncoding = forceOemEncoding_;
    return p;
}

std::string TZipCommon::DecodeUTF8Str(std::string_view raw) {
    return DecodeEntryName(raw, TNameOrigin{}, NameCodePages());
}

std::string TZipCommon::DecodeZipName(std::string_view raw, Word versionMadeBy, Word bitFlag) {
    TNameOrigin origin;
    origin.HasHostByte = true;
    // The host system is the high byte of "version made by", and bit 11 of the flags is the ZIP
    // UTF-8 name flag.
    origin.Host = static_cast<Byte>(versionMadeBy >> 8);
    origin.Utf8Flag = (bitFlag & 0x0800) != 0;
    return DecodeEntryName(raw, origin, NameCodePages());
}

TEncodedName TZipCommon::EncodeUTF8Str(std::string_view name, char separator) {
    return EncodeEntryName(name, NameCodePages(), separator);
}

std::string TZipCommon::FileAttrToString(DWord attr, char pad) const {
    return orvex::FileAttrToString(arcType_, Entry.OSMadeBy(), attr, pad);
}

std::string TZipCommon::GetCompressMethodStr(Word method, Word bitFlag) const {
    TMethodQuery q;
    q.ArcType = arcType_;
    q.Method = method;
    q.BitFlag = bitFlag;
    q.ExternalAttr = Entry.ExternalAttr;
    return orvex::GetCompressMethodStr(q);
}

void TZipCommon::PrepareSelection() {
    // Compiles the current FileSpec, ExcludeSpec, RecurseDirs and LiteralFileSpec. IsSelected
    // compiles only once, so changes made afterwards apply only after another call here.
    selection_ = TEntrySelector(FileSpec, ExcludeSpec, RecurseDirs, LiteralFileSpec);
    selectionPrepared_ = true;
}

bool TZipCommon::IsSelected(const std::string& name) {
    if (!selectionPrepared_) PrepareSelection();
    switch (selection_.Check(name)) {
    case TEntrySelector::Verdict::kSelected:
        return true;
    case TEntrySelector::Verdict::kExcluded:
        // Only excluded entries raise OnExcludeFile; entries that are merely not selected pass
        // silently.
        if (OnExcludeFile) OnExcludeFile(*this, name);
        return false;
    default:
        return false;
    }
}

bool TZipCommon::RedirectLimitedUser(std::string& dir) {
    const bool diskTarget =
        WriteMethod == faFile || WriteMethod == faAppend || WriteMethod == faRun;
    // The check applies only to disk write methods and only when CheckDirPermissions is set.
    if (!CheckDirPermissions || !diskTarget) return true;
    while (!platform::DirectoryWritable(dir)) {
        if (!OnLimitedUser) {
            RaiseErrorStr(dir, "OnLimitedUser/Permissions", "0", kErrEventMissing);
            return false;
        }
        std::string userDir;
        bool cancel = false;
        {
            SuspendClock pause(Timer);
            OnLimitedUser(*this, dir, userDir, cancel);
        }
        // A handler that names no folder has refused just as one that cancels: asking again
        // would never end.
        if (cancel || userDir.empty()) {
            RaiseErrorStr(dir, "OnLimitedUser/Permissions", "0", kErrAccessPermissions);
            return false;
        }
        // The chosen folder is kept in folder form with a trailing "/".
        if (userDir.back() != '/') userDir += '/';
        if (!platform::DirectoryExists(userDir)) {
            // A folder that does not exist is reported and the handler is asked again.
            RaiseErrorStr(userDir, "", "0", kErrInvalidDir);
            continue;
        }
        if (userDir != dir) dir = userDir;
    }
    return true;
}

void TZipCommon::TmpFileMoveBegin(const std::string& archive, const std::string& tempFileName,
                                  bool& cancel) {
    if (OnTmpFileMoveBegin) {
        SuspendClock pause(Timer);
        OnTmpFileMoveBegin(*this, archive, tempFileName, cancel);
    }
}

void TZipCommon::TmpFileProgress(Byte byFile, Byte byArchive) {
    if (ProcessMessages) ProcessMessages();
    if (OnTmpFileProgress) OnTmpFileProgress(*this, byFile, byArchive);
}

void TZipCommon::TmpFileMoveEnd() {
    if (OnTmpFileMoveEnd) OnTmpFileMoveEnd(*this);
}

// Clears the current entry and the totals, and resets MaxFileDate to 0, which GetDateTime treats
// as unset.
void TZipCommon::ResetTotals() {
    Entry = TCurrentEntry{};
    TotalPackedSize = 0;
    TotalUnpackedSize = 0;
    MaxFileDate = 0;
}

} // namespace orvex
