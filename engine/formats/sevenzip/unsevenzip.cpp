#include "engine/formats/sevenzip/unsevenzip.h"

#include <algorithm>
#include <vector>

#include "engine/core/codec_errors.h"
#include "engine/formats/sevenzip/sevenzip_listing.h"
#include "platform/datetime.h"
#include "platform/fileinfo.h"

namespace orvex {

namespace {

constexpr std::size_t kCopyBlock = 1 << 18;

} // namespace

void TUnSevenZip::_Extract(TStream32& inStream) {
    if (!CanExtract(RunArcType())) {
        RaiseErrorStr(ArchiveFile(), std::string(ArcTypeId(RunArcType())), "0", kErrBadType);
        return;
    }
    sevenzip::TOpenedArchive opened;
    if (!sevenzip::OpenForComponent(*this, inStream, ArchiveFile(), opened)) {
        // Nothing of the archive could be read: the run failed as a whole.
        ++FailedCount;
        return;
    }
    open_ = &opened;
    run_ = TFolderRun{};
    password_.reset();
    passwordWrong_ = false;
    passwordAsks_ = 0;
    if (!opened.Archive.Password().empty()) password_ = opened.Archive.Password();

    const sevenzip::TDatabase& db = opened.Archive.Db();
    std::vector<std::string> names(db.Files.size());
    std::vector<bool> selected(db.Files.size(), false);
    Int64 total = 0;
    for (std::uint32_t i = 0; i < db.Files.size(); ++i) {
        names[i] = DecodeUTF8Str(sevenzip::StoredName(db.Files[i]));
        if (names[i].empty() || !SelectEntry(names[i])) continue;
        selected[i] = true;
        total += static_cast<Int64>(db.Files[i].Size);
    }
    SetProgressTotal(total);

    for (std::uint32_t i = 0; i < db.Files.size() && !Cancel; ++i) {
        if (!selected[i]) continue;
        const sevenzip::TFile& f = db.Files[i];
        ++FilesToExtract;
        sevenzip::FillEntry(*this, db, i, names[i]);
        if (f.IsAnti) {
            RefuseEntry(names[i], "anti-item: deletions of an update are not carried out");
        } else if (sevenzip::IsLink(f)) {
            RefuseEntry(names[i], "symbolic link: symbolic links are not extracted");
        } else if (f.IsDir) {
            ExtractFolder(i, names[i]);
        } else {
            ExtractFile(i, names[i]);
        }
    }
    run_ = TFolderRun{};
    open_ = nullptr;
}

std::optional<std::string> TUnSevenZip::FolderPassword() {
    if (password_ && !passwordWrong_) return password_;
    if (!passwordWrong_ && !Password().empty()) {
        password_ = Password();
        return password_;
    }
    if (passwordAsks_ >= PasswordAttempts) return std::nullopt;
    ++passwordAsks_;
    const std::optional<std::string> pw =
        sevenzip::AskPassword(*this, CurrentFileName(), /*retry=*/true);
    if (!pw) return std::nullopt;
    password_ = pw;
    passwordWrong_ = false;
    SetPassword(*pw);
    return password_;
}

bool TUnSevenZip::StartFolder(std::uint32_t folder) {
    const sevenzip::TDatabase& db = open_->Archive.Db();
    run_ = TFolderRun{};
    run_.Folder = folder;
    run_.Encrypted = db.Folders[folder].IsEncrypted();
    std::string password;
    if (run_.Encrypted) {
        const std::optional<std::string> pw = FolderPassword();
        if (!pw) {
            run_.Error = kErrInvalidPassword;
            run_.Message = OnGetPassword ? std::string(ErrorMessage(kErrUserCanceled))
                                         : std::string("no password");
            return false;
        }
        password = *pw;
    }
    // Every packed stream of the folder must lie inside the archive.
    const sevenzip::TFolder& fo = db.Folders[folder];
    const Int64 size = open_->Stream->Size();
    for (std::size_t p = 0; p < fo.PackedStreams.size(); ++p) {
        const std::uint32_t ps = db.FolderFirstPackStream[folder] + static_cast<std::uint32_t>(p);
        const Int64 at = open_->Archive.PackStreamPosition(ps);
        if (at < 0 || db.PackSizes[ps] > static_cast<std::uint64_t>(INT64_MAX) ||
            static_cast<Int64>(db.PackSizes[ps]) > size - at || at > size) {
            run_.Error = kErrBadHeader;
            run_.Message = "a packed stream lies past the end of the archive";
            return false;
        }
    }
    run_.Reader = open_->Archive.OpenFolder(folder, password, CancelFlag());
    return true;
}

void TUnSevenZip::FolderFailed() {
    const codecs::CodecResult r = run_.Reader->Result();
    if (Cancel || r.status == codecs::CodecStatus::kCancelled) {
        run_.Error = kErrUserCanceled;
        run_.Message.clear();
        return;
    }
    if (run_.Encrypted && r.status != codecs::CodecStatus::kUnsupported &&
        r.status != codecs::CodecStatus::kReadError) {
        run_.Error = kErrInvalidPassword;
        run_.Message = CurrentFileName();
        passwordWrong_ = true;
        return;
    }
    const int code = CodecErrorCode(r.status);
    run_.Error = code ? code : kErrDecompression;
    run_.Message = *r.message ? r.message : codecs::CodecStatusName(r.status);
}

bool TUnSevenZip::Pass(std::uint64_t n) {
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min<std::uint64_t>(n, kCopyBlock)));
    while (n > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(n, buf.size()));
        const std::size_t got = run_.Reader->Read(buf.data(), want);
        run_.Position += got;
        n -= got;
        if (got < want) {
            FolderFailed();
            return false;
        }
    }
    return true;
}

bool TUnSevenZip::Reach(std::uint32_t index) {
    const sevenzip::TDatabase& db = open_->Archive.Db();
    const std::uint32_t folder = *db.FileFolder[index];
    const std::uint64_t offset = db.FileOffsetInFolder[index];
    // A folder already decoded past this file is started again (archives keep a folder's
    // files in order, so this happens only for an unusual file order).
    if (run_.Folder != folder || run_.Position > offset) {
        if (!StartFolder(folder)) return false;
    } else if (run_.Error) {
        // A wrong password is asked again for the next file of the folder.
        if (run_.Error != kErrInvalidPassword || !passwordWrong_) return false;
        if (!StartFolder(folder)) return false;
    }
    return Pass(offset - run_.Position);
}

void TUnSevenZip::ExtractFile(std::uint32_t index, const std::string& name) {
    const sevenzip::TDatabase& db = open_->Archive.Db();
    const sevenzip::TFile& f = db.Files[index];
    BeginEntry(name, TEntryKind::File);
    Int64 seconds = 0;
    std::uint32_t nanos = 0;
    if (f.MTime) {
        seconds = sevenzip::FileTimeToUnix(*f.MTime, &nanos);
        SetEntryUnixTime(seconds, nanos);
    }
    const DWord dos = f.MTime ? platform::UnixToDosDateTime(seconds)
                              : platform::DateTimeToDosDateTime(Entry.Date);
    const std::uint32_t mode = sevenzip::UnixModeOf(f);
    const std::uint32_t unixMode = mode ? (mode & 07777) | 0100000 : 0;
    // The archive bit alone would leave the permission bits unset.
    const DWord attr = f.Attrib ? (*f.Attrib & 0xFF & ~DWord{platform::kAttrArchive}) : 0;
    if (!doOnBegin(false)) {
        AdjustProgress(static_cast<Int64>(f.Size));
        return;
    }
    const bool hasData = db.FileFolder[index].has_value() && f.Size > 0;
    if (hasData && !Reach(index)) {
        FailEntry(run_.Error, run_.Message);
        if (run_.Error == kErrInvalidPassword) TakeOffCount();
        doOnEnd(32, 0, false);
        CloseAndSetDate(dos, attr, unixMode);
        return;
    }
    bool dataOk = false;
    if (Open_OutFile()) {
        dataOk = true;
        std::vector<std::uint8_t> buf(static_cast<std::size_t>(
            std::min<std::uint64_t>(std::max<std::uint64_t>(f.Size, 1), kCopyBlock)));
        std::uint64_t left = hasData ? f.Size : 0;
        while (left > 0 && !Cancel) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
            const std::size_t got = run_.Reader->Read(buf.data(), want);
            run_.Position += got;
            left -= got;
            if (got > 0 && !WriteOut(buf.data(), got)) {
                dataOk = false;
                break;
            }
            if (got < want) {
                FolderFailed();
                FailEntry(run_.Error, run_.Message);
                if (run_.Error == kErrInvalidPassword) TakeOffCount();
                dataOk = false;
                break;
            }
        }
        if (Cancel) dataOk = false;
    } else if (hasData) {
        // The output could not be opened: the file's bytes are passed over for the next one.
        if (!Pass(f.Size)) run_.Error = run_.Error ? run_.Error : kErrDecompression;
    }
    // The stored CRC decides; a file stored without one passes when its data was read whole.
    bool pass = dataOk && (!f.Crc || *f.Crc == RunningCrc());
    if (dataOk && !pass && run_.Encrypted) {
        // With AES, a CRC that does not match is a wrong password far more often than damage.
        FailEntry(kErrInvalidPassword, CurrentFileName());
        TakeOffCount();
        passwordWrong_ = true;
        run_.Error = kErrInvalidPassword;
        run_.Message = CurrentFileName();
    }
    doOnEnd(32, 0, pass);
    CloseAndSetDate(dos, attr, unixMode);
}

void TUnSevenZip::ExtractFolder(std::uint32_t index, const std::string& name) {
    const sevenzip::TFile& f = open_->Archive.Db().Files[index];
    BeginEntry(name, TEntryKind::Directory);
    Int64 seconds = 0;
    std::uint32_t nanos = 0;
    if (f.MTime) {
        seconds = sevenzip::FileTimeToUnix(*f.MTime, &nanos);
        SetEntryUnixTime(seconds, nanos);
    }
    const DWord dos = f.MTime ? platform::UnixToDosDateTime(seconds)
                              : platform::DateTimeToDosDateTime(Entry.Date);
    const std::uint32_t mode = sevenzip::UnixModeOf(f);
    const std::uint32_t unixMode = mode ? (mode & 07777) | 0040000 : 0;
    doOnBegin(true);
    MakeStoredDir(dos, platform::kAttrDirectory, unixMode);
    doOnEnd(32, 0, true);
    CloseAndSetDate(dos, platform::kAttrDirectory, unixMode);
}

void TUnSevenZip::RefuseEntry(const std::string& name, const std::string& why) {
    if (!IsDiskTarget()) return;
    BeginEntry(name, TEntryKind::File);
    FailEntry(kErrInvalidAttribute, why);
    CloseAndSetDate(0, 0, 0);
}

} // namespace orvex
