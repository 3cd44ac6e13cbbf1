// The directory reader's ZIP step: ZIP, JAR and self-extracting archives, spanned sets on
// labelled removable disks and split sets of volume files.
//
// The listing normally walks the central directory: one 46-byte record at a time, each
// followed by its name, extra fields and comment. Local headers are never visited while
// listing (the directory probe already confirmed the first one). When the directory is
// missing the walk goes from local header to local header, trusting the packed size each
// one states. A split or spanned set whose directory begins in an earlier volume is read
// through a chain of volumes: the record source asks for the next volume when a record runs
// past the end of the current one.
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/arc_vocabulary.h"
#include "engine/core/ascii.h"
#include "engine/core/byte_cursor.h"
#include "engine/core/stream_util.h"
#include "engine/zip/zip_central.h"
#include "engine/zip/zip_family.h"
#include "platform/file.h"

namespace orvex {

std::string ZipSplitVolumeName(const std::string& archive, int volume) {
    const std::size_t slash = archive.rfind('/');
    const std::size_t dot = archive.rfind('.');
    const std::size_t stem = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                                 ? dot
                                 : archive.size();
    char ext[16];
    std::snprintf(ext, sizeof ext, ".z%02d", volume);
    return archive.substr(0, stem) + ext;
}

int ZipDiskLabelToNum(const std::string& label) {
    constexpr std::string_view kPrefix = "PKBACK# ";
    if (label.size() <= kPrefix.size()) return 0;
    if (!StartsWithNoCase(label, kPrefix)) return 0;
    int n = 0;
    for (std::size_t i = kPrefix.size(); i < label.size() && n < 1000000; ++i) {
        if (label[i] < '0' || label[i] > '9') break;
        n = n * 10 + (label[i] - '0');
    }
    return n;
}

namespace {

// The disk numbers and the directory offset of the end record in use.
struct EndInfo {
    DWord ThisDisk = 0;
    DWord StartDisk = 0;
    Int64 DirOffset = 0; // within the disk the directory starts on
};

EndInfo EndOf(const TArcDetection& d) {
    EndInfo e;
    if (d.Zip.EngineEnd64) {
        e.ThisDisk = d.Zip.TesselEnd64.NumberOfThisDisk;
        e.StartDisk = d.Zip.TesselEnd64.DiskWithStartOfCentral;
    } else if (d.HeaderState.Has(htEnding64)) {
        e.ThisDisk = d.Zip.End64.NumberOfThisDisk;
        e.StartDisk = d.Zip.End64.DiskWithStartOfCentral;
    } else {
        e.ThisDisk = d.Zip.End.NumberOfThisDisk;
        e.StartDisk = d.Zip.End.DiskWithStartOfCentral;
    }
    e.DirOffset = d.Zip.StoredCentralDirOffset;
    return e;
}

class ZipStep final : public TTesselStep {
public:
    void Init(TTessel& t, TTesselWalk& w) override;
    void Step(TTessel& t, TTesselWalk& w) override {
        if (localWalk_)
            LocalRecord(t, w);
        else
            CentralRecord(t, w);
    }

private:
    void CentralRecord(TTessel& t, TTesselWalk& w);
    void LocalRecord(TTessel& t, TTesselWalk& w);
    // A chained walk starting at offset on disk (split or spanned set).
    void StartChain(TTesselWalk& w, TStream32& first, DWord disk, Int64 offset);
    bool SetupSplitChain(TTessel& t, TTesselWalk& w, const EndInfo& e);
    bool SetupDiskSet(TTessel& t, TTesselWalk& w);
    TStream32* OpenSplitVolume(TTessel& t, TTesselWalk& w, DWord disk);
    TStream32* WaitForDisk(TTessel& t, TTesselWalk& w, DWord disk, Int64 offset);
    const std::string& VolumeNameFor(const TTesselWalk& w, DWord disk);
    std::string DecodeName(TTessel& t, const ByteString& raw, const TZipExtraFields& extra,
                           Word versionMadeBy, Word bitFlag) const;

    bool localWalk_ = false;
    bool firstRecord_ = true;
    Int64 adjustment_ = 0;
    DWord lastDisk_ = 0;
    DWord nextDisk_ = 0;
    std::vector<std::unique_ptr<TFileStream32>> volumes_;
    std::unique_ptr<TRecordSource> chain_;
    TZipCentralRecord central_;
    TZipLocalRecord local_;
    std::string volumeName_;
    DWord volumeNameDisk_ = std::numeric_limits<DWord>::max();
};

void ZipStep::Init(TTessel& t, TTesselWalk& w) {
    const TArcDetection& d = w.Detection;
    const THeaderTypeState hs = d.HeaderState;
    const EndInfo e = EndOf(d);
    lastDisk_ = e.ThisDisk;
    adjustment_ = d.SfxAdjustment;
    w.RecordSize = 0;

    if (w.ArcType == atZipDS) {
        SetupDiskSet(t, w);
        return;
    }
    if (w.ArcType != atZipMV && (!hs.Has(htCentral) || !hs.Has(htEnding))) {
        bool cancel = true;
        if (t.OnCorruptZipHeader) {
            t.OnCorruptZipHeader(t, hs, cancel);
            if (cancel) return;
        } else {
            t.RaiseErrorStr(w.ArchiveName, "OnCorruptZipHeader", "0", kErrEventMissing);
        }
    }
    if (hs.Has(htCentral)) {
        // An archive without entries: the end record is the whole directory, and whatever
        // follows its comment is not a record.
        if (d.Zip.TotalEntries == 0 && d.Zip.CentralDirSize == 0) return;
        w.FilePos = d.Zip.CentralDirPos;
        w.RecordSize = TCentral::kSize;
        return;
    }
    if (w.ArcType == atZipMV && hs.Has(htEnding) && e.StartDisk < e.ThisDisk) {
        SetupSplitChain(t, w, e);
        return;
    }
    // No directory: from local header to local header. A set's first volume starts with a
    // spanning marker before its first local header.
    localWalk_ = true;
    Int64 start = std::max<Int64>(d.StartOffset, 0);
    const auto marker = w.Source->Bytes(start, 4);
    if (marker.size() == 4 && LoadLE32(marker.data()) == kSigDataDescriptor) start += 4;
    w.FilePos = start;
    w.RecordSize = TLocal::kSize;
}

void ZipStep::StartChain(TTesselWalk& w, TStream32& first, DWord disk, Int64 offset) {
    nextDisk_ = disk;
    chain_ = std::make_unique<TRecordSource>(first);
    w.Source = chain_.get();
    w.FilePos = offset;
    w.OffsetEnd = std::numeric_limits<Int64>::max();
    w.RecordSize = TCentral::kSize;
    // Offsets in a set count from the start of the disk that holds the entry.
    adjustment_ = 0;
}

bool ZipStep::SetupSplitChain(TTessel& t, TTesselWalk& w, const EndInfo& e) {
    if (w.ArchiveName.empty()) return false; // a stream has no volume files beside it
    TStream32* first = OpenSplitVolume(t, w, e.StartDisk);
    if (first == nullptr) return false;
    StartChain(w, *first, e.StartDisk, e.DirOffset);
    chain_->NextVolume = [this, &t, &w]() -> TStream32* {
        if (nextDisk_ >= lastDisk_) return nullptr;
        return OpenSplitVolume(t, w, ++nextDisk_);
    };
    return true;
}

// Volume n of a split set is the file with the extension "zNN"; the last one is the archive
// file itself, already open as the walk's stream.
TStream32* ZipStep::OpenSplitVolume(TTessel& t, TTesselWalk& w, DWord disk) {
    if (disk >= lastDisk_) return disk == lastDisk_ ? w.Stream : nullptr;
    const int volume = static_cast<int>(disk) + 1;
    std::string name = ZipSplitVolumeName(w.ArchiveName, volume);
    if (!t.OnNextVolume) {
        t.RaiseErrorStr(name, "OnNextVolume", "0", kErrEventMissing);
        t.Cancel = true;
        return nullptr;
    }
    for (;;) {
        bool cancel = false;
        t.OnNextVolume(t, name, volume, platform::FileExists(name), cancel);
        if (cancel) {
            t.Cancel = true;
            t.RaiseErrorStr(name, "", "0", kErrUserCanceled);
            return nullptr;
        }
        if (platform::FileExists(name)) break;
    }
    auto stream = std::make_unique<TFileStream32>(name, TFileStream32::kRead);
    if (!stream->IsOpen()) {
        t.RaiseErrorStr(name, "", "0", kErrOpening);
        t.Cancel = true;
        return nullptr;
    }
    volumes_.push_back(std::move(stream));
    return volumes_.back().get();
}

// A spanned set: every disk carries a file of the same name. The disk with the end of the
// directory has to be in the drive first; then the disk the directory starts on, then each
// following disk as the directory runs on.
bool ZipStep::SetupDiskSet(TTessel& t, TTesselWalk& w) {
    const std::pair<bool, const char*> events[] = {
        {static_cast<bool>(t.OnGetZipFirstDisk), "OnGetZipFirstDisk"},
        {static_cast<bool>(t.OnGetZipNextDisk), "OnGetZipNextDisk"},
        {static_cast<bool>(t.OnGetZipLastDisk), "OnGetZipLastDisk"},
    };
    for (const auto& [assigned, event] : events) {
        if (!assigned) {
            t.RaiseErrorStr(w.ArchiveName, event, "0", kErrEventMissing);
            return false;
        }
    }
    if (w.ArchiveName.empty()) return false;

    TArcDetection last = w.Detection;
    while (!last.HeaderState.Has(htEnding)) {
        bool cancel = true;
        t.OnGetZipLastDisk(t, cancel);
        if (cancel) {
            t.Cancel = true;
            return false;
        }
        TFileStream32 s(w.ArchiveName, TFileStream32::kRead);
        if (!s.IsOpen()) continue;
        last = GetArcType(s, w.ArchiveName, t.DiskManager(), t.DecipherHeader);
    }
    const EndInfo e = EndOf(last);
    lastDisk_ = e.ThisDisk;
    TStream32* first = WaitForDisk(t, w, e.StartDisk, e.DirOffset);
    if (first == nullptr) return false;
    StartChain(w, *first, e.StartDisk, e.DirOffset);
    chain_->NextVolume = [this, &t, &w]() -> TStream32* {
        if (nextDisk_ >= lastDisk_) return nullptr;
        return WaitForDisk(t, w, ++nextDisk_, 0);
    };
    return true;
}

// Asks for a disk until the file in the drive is on it. A disk labelled "PKBACK# nnn" is
// recognised by its label; without a label, by a ZIP record at the wanted offset.
TStream32* ZipStep::WaitForDisk(TTessel& t, TTesselWalk& w, DWord disk, Int64 offset) {
    for (;;) {
        auto stream = std::make_unique<TFileStream32>(w.ArchiveName, TFileStream32::kRead);
        if (stream->IsOpen()) {
            platform::DriveInfo drive;
            const int label = t.DiskManager().GetDriveInfo(w.ArchiveName, drive)
                                  ? ZipDiskLabelToNum(drive.Label)
                                  : 0;
            bool holds;
            if (label > 0) {
                holds = static_cast<DWord>(label) == disk + 1;
            } else {
                std::uint8_t sig[4];
                holds = ReadFullAt(*stream, offset, sig, 4) == 4 &&
                        (LoadLE32(sig) == kSigDataDescriptor ||
                         ClassifySig(LoadLE32(sig), htLocal).Kind == htLocal ||
                         ClassifySig(LoadLE32(sig), htCentral).Kind == htCentral);
            }
            if (holds) {
                volumes_.push_back(std::move(stream));
                return volumes_.back().get();
            }
        }
        bool cancel = false;
        if (disk == 0)
            t.OnGetZipFirstDisk(t, cancel);
        else
            t.OnGetZipNextDisk(t, std::to_string(disk + 1), cancel);
        if (cancel) {
            t.Cancel = true;
            return nullptr;
        }
    }
}

const std::string& ZipStep::VolumeNameFor(const TTesselWalk& w, DWord disk) {
    if (disk == volumeNameDisk_) return volumeName_;
    volumeNameDisk_ = disk;
    if (w.ArcType == atZipDS) {
        char label[32];
        std::snprintf(label, sizeof label, "PKBACK# %03u", static_cast<unsigned>(disk) + 1);
        volumeName_ = label;
    } else if (w.ArcType == atZipMV && disk < lastDisk_ && !w.ArchiveName.empty()) {
        volumeName_ = ZipSplitVolumeName(w.ArchiveName, static_cast<int>(disk) + 1);
    } else {
        volumeName_ = w.ArchiveName;
    }
    return volumeName_;
}

std::string ZipStep::DecodeName(TTessel& t, const ByteString& raw, const TZipExtraFields& extra,
                                Word versionMadeBy, Word bitFlag) const {
    // A Unicode path field whose CRC matches the header name carries the name in UTF-8.
    if (extra.UnicodePath)
        return t.DecodeZipName(*extra.UnicodePath, versionMadeBy, bitFlag | 0x0800);
    return t.DecodeZipName(raw, versionMadeBy, bitFlag);
}

// Traditional encryption puts a 12-byte header in front of the data; the listing shows the
// size without it. AES and strong encryption keep their own framing in the packed size.
Int64 ListedPackedSize(Int64 packed, TEncryptionMethod m) {
    return m == emZip_V2 && packed >= 12 ? packed - 12 : packed;
}

// The fields central and local records fill alike from their shared block. externalAttr
// takes part in the method text (a folder reads "<Dir>" where the method is unknown).
void FillFromSharedBlock(TCurrentEntry& E, TArcType type, const Tzc& zc,
                         const TZipExtraFields& extra, const TZipEntrySizes& sizes,
                         DWord externalAttr) {
    E.Date = extra.ExactMtime ? ExactDateTime(*extra.ExactMtime)
                              : TZipCommon::DosDateTimeToDateTime(zc.FileDate);
    E.CRC = zc.CRC32;
    E.Encrypted = (zc.BitFlag & 1) != 0;
    E.EncryptionMethod = GetEncryptionMethod(zc.BitFlag, extra);
    E.PackedSize = ListedPackedSize(sizes.PackedSize, E.EncryptionMethod);
    E.UnpackedSize = sizes.UnpackedSize;
    E.wCompressionMethod = zc.CompressType;
    if ((externalAttr & 0x18) != 0) {
        E.sCompressionMethod.clear();
    } else {
        TMethodQuery q;
        q.ArcType = type;
        q.Method = zc.CompressType;
        q.BitFlag = zc.BitFlag;
        q.ExternalAttr = externalAttr;
        q.AesMethod = extra.Aes ? extra.Aes->CompressType : Word{99};
        E.sCompressionMethod = GetCompressMethodStr(q);
    }
    E.Ratio = Ratio(E.PackedSize, E.UnpackedSize);
}

void ZipStep::CentralRecord(TTessel& t, TTesselWalk& w) {
    const TZipRecordStatus st =
        ReadZipCentralRecord(*w.Source, w.OffsetStart, t.DecipherHeader, central_);
    if (st != TZipRecordStatus::Ok) {
        // The first record must be there; after it, anything else ends the directory.
        if (firstRecord_) t.RaiseErrorStr(w.ArchiveName, "", "0", kErrBadHeader);
        w.End();
        return;
    }
    firstRecord_ = false;
    const TCentral& h = central_.Header;
    std::string name =
        DecodeName(t, central_.RawName, central_.Extra, h.VersionMadeBy, h.zc.BitFlag);
    const bool dirAttr = (h.ExternalAttr & 0x10) != 0;
    if (dirAttr && !name.empty() && name.back() != '\\') name += '\\';
    t.ReadFile(name);
    if (w.ArcType != atZipDS && w.ArcType != atZipMV && w.ArcType != atZipExe &&
        !w.Detection.HeaderState.Has(htLocal))
        t.RaiseErrorStr(name, "", "0", kErrBadHeader);
    w.FilePos = central_.NextPosition;

    if (!t.Select(name)) return;
    const bool dirLike = dirAttr || name.empty() || name.back() == '\\';
    if (dirLike && !t.ShowEmptyDirs) return;

    TCurrentEntry& E = t.Entry;
    E.FileName = std::move(name);
    E.VersionMadeBy = h.VersionMadeBy;
    E.MinVersion = h.MinVerNum;
    E.ExternalAttr = static_cast<Word>(h.ExternalAttr);
    E.InternalAttr = h.InternalAttr;
    FillFromSharedBlock(E, w.ArcType, h.zc, central_.Extra, central_.Sizes, h.ExternalAttr);
    const std::string& volume = VolumeNameFor(w, central_.Sizes.DiskNumberStart);
    if (E.VolumeName != volume) E.VolumeName = volume;
    E.FileComment = central_.Comment;
    t.Accept(central_.Sizes.OffsetToLocal + adjustment_);
}

void ZipStep::LocalRecord(TTessel& t, TTesselWalk& w) {
    const TZipRecordStatus st =
        ReadZipLocalRecord(*w.Source, w.OffsetStart, t.DecipherHeader, local_);
    if (st != TZipRecordStatus::Ok || local_.NextPosition < 0) {
        w.End();
        return;
    }
    const TLocal& h = local_.Header;
    std::string name =
        DecodeName(t, local_.RawName, local_.Extra, h.VersionNeededToExtract, h.zc.BitFlag);
    t.ReadFile(name);
    w.FilePos = local_.NextPosition;

    if (!t.Select(name)) return;
    const bool dirLike = name.empty() || name.back() == '\\';
    if (dirLike && !t.ShowEmptyDirs) return;

    TCurrentEntry& E = t.Entry;
    E.FileName = std::move(name);
    E.VersionMadeBy = h.VersionNeededToExtract;
    E.MinVersion = h.VersionNeededToExtract;
    E.ExternalAttr = 0;
    E.InternalAttr = 0;
    FillFromSharedBlock(E, w.ArcType, h.zc, local_.Extra, local_.Sizes, 0);
    if (E.VolumeName != w.ArchiveName) E.VolumeName = w.ArchiveName;
    E.FileComment.clear();
    t.Accept(w.OffsetStart);
}

} // namespace

std::unique_ptr<TTesselStep> MakeZipTesselStep(TArcType) {
    return std::make_unique<ZipStep>();
}

} // namespace orvex
