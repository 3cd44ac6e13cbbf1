#include "engine/reader/tessel.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <string_view>
#include <utility>

#include "engine/core/ascii.h"
#include "engine/zip/zip_crypt.h"
#include "platform/file.h"

namespace orvex {

namespace {

// The open-dialog filter the archive extensions come from: the text before the first "|" is
// the filter's caption; each token after it is cut from its first "." on.
constexpr std::string_view kArchiveFilter =
    "ALL Archives |*.ace;*.arc;*.arj;*.bh;*.bz;*.bz2;*.cab;*.enc;*.gz;*.ha;*.jar;*.lha;*.lzh;"
    "*.mbf;*.mim;*.pak;*.pk3;*.pk_;*.rar;*.sqx;*.tar;*.tbz;*.tgz;*.uue;*.uu;*.war;*.xxe;*.z;"
    "*.zap;*.zip;*.zoo;*.tsl;*.7z;*.7zip";

std::vector<std::string> ParseArchiveExts() {
    std::vector<std::string> exts;
    std::string_view rest = kArchiveFilter.substr(kArchiveFilter.find('|') + 1);
    while (!rest.empty() && exts.size() < 101) {
        const std::size_t semi = rest.find(';');
        std::string_view token = rest.substr(0, semi);
        rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
        const std::size_t dot = token.find('.');
        if (dot == std::string_view::npos) continue;
        std::string ext(token.substr(dot));
        AsciiLowerInPlace(ext);
        exts.push_back(std::move(ext));
    }
    return exts;
}

// Sets a flag for the lifetime of a scope.
class FlagScope {
public:
    explicit FlagScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& flag_;
};

// The end record in use belongs to a set of several disks.
bool EndRecordOfSet(const TArcDetection& d) {
    if (d.Zip.EngineEnd64) return d.Zip.TesselEnd64.NumberOfThisDisk != 0;
    if (d.HeaderState.Has(htEnding64)) return d.Zip.End64.NumberOfThisDisk != 0;
    return d.Zip.End.NumberOfThisDisk != 0;
}

} // namespace

TTessel::TTessel(std::shared_ptr<platform::DiskManager> disks) : TCustomTessel(std::move(disks)) {
    RecurseDirs = true;
    ZipCmntBufSize = 32000;
    DecipherHeader = [this]() { return ZipHeaderCipherRun(SeedHeaderKeys, false); };
}

const std::vector<std::string>& TTessel::ArchiveExts() {
    static const std::vector<std::string> exts = ParseArchiveExts();
    return exts;
}

TDateTime TTessel::DefaultDate() {
    return 29221.0 + 1.0 / 1440.0;
}

// Sizes come from headers: a damaged archive can state sizes whose sum does not fit, so the
// totals stop at the largest value instead of wrapping around.
Int64 TTessel::AddSizes(Int64 a, Int64 b) {
    Int64 sum;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<Int64>::max() : std::numeric_limits<Int64>::min();
}

void TTessel::IncTotals(Int64 packedSize, Int64 unpackedSize) {
    TotalPackedSize = AddSizes(TotalPackedSize, packedSize);
    TotalUnpackedSize = AddSizes(TotalUnpackedSize, unpackedSize);
}

void TTessel::DecTotals(Int64 packedSize, Int64 unpackedSize) {
    TotalPackedSize = AddSizes(TotalPackedSize, -packedSize);
    TotalUnpackedSize = AddSizes(TotalUnpackedSize, -unpackedSize);
}

void TTessel::ReadFile(const std::string& name) {
    if (OnReadFile) OnReadFile(*this, name);
}

void TTessel::Accept(Int64 offset, bool countIt) {
    if (countIt) {
        ++count_;
        IncTotals(Entry.PackedSize, Entry.UnpackedSize);
    }
    DoRead(offset);
}

void TTessel::DoRead(Int64 offset, int filenum) {
    if (ProcessMessages) ProcessMessages();
    if (Cancel) return;
    offset_ = offset;
    if (ops_ == opFileOnly) {
        if (filesList_ != nullptr) filesList_->push_back(Entry.FileName);
        return;
    }
    if (!OnRead) return;
    if (OnReadBegin) OnReadBegin(*this);
    OnRead(*this, offset, filenum < 0 ? count_ : filenum);
    if (OnReadEnd) OnReadEnd(*this);
}

void TTessel::ResetWalkState() {
    count_ = 0;
    fileIndex_ = 0;
    offset_ = 0;
    Entry.CRC = 0;
    Entry.PackedSize = 0;
    Entry.UnpackedSize = 0;
    Entry.Ratio = 0;
    Entry.sCompressionMethod.clear();
    Entry.Date = DefaultDate();
    TotalPackedSize = 0;
    TotalUnpackedSize = 0;
}

bool TTessel::Activate() {
    if (waiting_) return false;
    FlagScope waiting(waiting_);
    Cancel = false;
    Entry.VolumeName = ArchiveFile();

    if (ArchiveFile().empty() || !platform::FileExists(ArchiveFile())) {
        RaiseErrorStr(ArchiveFile(), "", "0", kErrNotFound);
        return false;
    }
    if (!OnRead) {
        RaiseErrorStr(ArchiveFile(), "OnRead", "0", kErrEventMissing);
        return false;
    }

    TArcDetection detection = Detection();
    detection.ArcType = ArcType();
    if (detection.ArcType == atZip && detection.StartOffset == 0) {
        // A volume of a set on a removable disk is read disk by disk. An archive that is whole
        // on its disk (its end record names no other disk) stays a plain archive, wherever
        // it is.
        platform::DriveInfo drive;
        if (!DiskManager().GetDriveInfo(ArchiveFile(), drive)) return false;
        if (drive.Removable && EndRecordOfSet(detection)) detection.ArcType = atZipDS;
    }

    TFileStream32 stream(ArchiveFile(), TFileStream32::kRead);
    if (!stream.IsOpen()) {
        RaiseErrorStr(ArchiveFile(), "", "0", kErrOpening);
        return false;
    }
    return Walk(stream, ArchiveFile(), detection);
}

bool TTessel::Activate(TStream32& in) {
    Cancel = false;
    Entry.VolumeName = ArchiveFile();
    ExcludeSpec.clear();
    TArcDetection detection;
    try {
        detection = GetArcType(in, std::string(), DiskManager(), DecipherHeader);
    } catch (const std::exception&) {
        return false;
    }
    if (ArchiveFile().empty()) SetArcType(detection.ArcType);
    return Walk(in, std::string(), detection);
}

bool TTessel::Walk(TStream32& stream, const std::string& name, const TArcDetection& detection) {
    std::unique_ptr<TTesselStep> step = MakeTesselStep(detection.ArcType);
    if (!step) return false;

    TRecordSource source(stream);
    TTesselWalk walk;
    walk.Stream = &stream;
    walk.Source = &source;
    walk.ArchiveName = name;
    walk.Detection = detection;
    walk.ArcType = detection.ArcType;
    walk.FileLength = stream.Size();
    walk.OffsetEnd = walk.FileLength;

    bool ok = true;
    try {
        if (OnActivate) OnActivate(*this);
        if (OnElapsedTime) StartTimer();
        ResetWalkState();
        PrepareSelection();
        step->Init(*this, walk);
        walk.FilePos = std::max<Int64>(walk.FilePos, 0);
        while (!Cancel && walk.RecordSize > 0) {
            // A record is read only when it ends within the file: one that ends exactly at
            // the end of the file is read too.
            walk.OffsetStart = walk.FilePos;
            const auto record = walk.Source->Bytes(walk.FilePos, walk.RecordSize);
            if (static_cast<Int64>(record.size()) < walk.RecordSize) break;
            walk.Record = record;
            if (ProcessMessages) ProcessMessages();
            walk.FilePos += walk.RecordSize;
            NextRecord();
            step->Step(*this, walk);
            if (walk.FilePos >= walk.OffsetEnd) {
                --fileIndex_; // the last record read was not an entry
                break;
            }
            if (walk.FilePos <= walk.OffsetStart) {
                // A header that points back at itself or before it would loop for ever.
                RaiseErrorStr(name, "", "0", kErrBadHeader);
                break;
            }
        }
    } catch (...) {
        ok = false;
    }

    try {
        if (OnTotals) OnTotals(*this, TotalUnpackedSize, TotalPackedSize, TotalRatio(), count_);
        if (OnDeactivate) OnDeactivate(*this);
        if (OnElapsedTime) StopTimer();
    } catch (...) {
        ok = false;
    }
    return ok;
}

bool TTessel::SilentWalk() {
    if (ArchiveFile().empty() || !IsDecided(ArcType())) return false;
    auto readBegin = std::move(OnReadBegin);
    auto read = std::move(OnRead);
    auto readEnd = std::move(OnReadEnd);
    auto activate = std::move(OnActivate);
    auto deactivate = std::move(OnDeactivate);
    auto totals = std::move(OnTotals);
    OnReadBegin = nullptr;
    OnReadEnd = nullptr;
    OnActivate = nullptr;
    OnDeactivate = nullptr;
    OnTotals = nullptr;
    OnRead = [](Sender, Int64, int) {};
    bool ok = false;
    try {
        ok = Activate();
    } catch (...) {
        ok = false;
    }
    OnReadBegin = std::move(readBegin);
    OnRead = std::move(read);
    OnReadEnd = std::move(readEnd);
    OnActivate = std::move(activate);
    OnDeactivate = std::move(deactivate);
    OnTotals = std::move(totals);
    return ok;
}

bool TTessel::FilesInArchive(std::vector<std::string>& names) {
    names.clear();
    const TtslOps saved = ops_;
    ops_ = opFileOnly;
    filesList_ = &names;
    const bool ok = SilentWalk();
    filesList_ = nullptr;
    ops_ = saved;
    if (!ok) names.clear();
    return ok;
}

bool TTessel::GetFileInfo(const std::string& fileName) {
    // The name is a stored name, matched literally: "*" and "?" in it are ordinary characters
    // and "a.txt" does not also select "dir/a.txt".
    std::vector<std::string> savedSpec = std::move(FileSpec);
    const bool savedLiteral = LiteralFileSpec;
    const TtslOps savedOps = ops_;
    FileSpec = {fileName};
    LiteralFileSpec = true;
    ops_ = opQueryFile;
    const bool ok = SilentWalk();
    FileSpec = std::move(savedSpec);
    LiteralFileSpec = savedLiteral;
    ops_ = savedOps;
    PrepareSelection();
    return ok;
}

Int64 TTessel::GetFileCrc(const std::string& fileName) {
    return GetFileInfo(fileName) ? static_cast<Int64>(Entry.CRC) : -1;
}

Int64 TTessel::GetFilePackedSize(const std::string& fileName) {
    return GetFileInfo(fileName) ? Entry.PackedSize : -1;
}

Int64 TTessel::GetFileUnpackedSize(const std::string& fileName) {
    return GetFileInfo(fileName) ? Entry.UnpackedSize : -1;
}

TDateTime TTessel::GetFileDate(const std::string& fileName) {
    return GetFileInfo(fileName) ? Entry.Date : DefaultDate();
}

} // namespace orvex
