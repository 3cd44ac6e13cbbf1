#include "engine/zip/unzip.h"

#include <algorithm>
#include <cstring>

#include "engine/codecs/bzip2/bzip2.h"
#include "engine/codecs/inflate/inflate.h"
#include "engine/core/arc_vocabulary.h"
#include "engine/core/byte_cursor.h"
#include "engine/core/codec_errors.h"
#include "engine/core/stream_util.h"
#include "engine/core/wildcard.h"
#include "engine/zip/zip_crypt.h"
#include "engine/zip/zip_volumes.h"
#include "platform/datetime.h"
#include "platform/file.h"

namespace orvex {

namespace {

// Copy and decode buffers: large enough that a read or write costs little next to the bytes
// it moves.
constexpr std::size_t kBlock = 256 * 1024;
// Where the search for a misplaced first local header starts, and how far it looks.
constexpr Int64 kCorrectionStart = 15000;
constexpr Int64 kCorrectionWindow = 32768;
constexpr int kCorrectionWindows = 4;

constexpr Word kFlagEncrypted = 0x0001;
constexpr Word kFlagDescriptor = 0x0008;
constexpr Word kFlagStrong = 0x0040;
constexpr Word kFlagUtf8 = 0x0800;
constexpr Byte kHostUnix = 3;
constexpr DWord kDosDirectoryAttr = 0x10;
constexpr std::uint32_t kUnixTypeMask = 0170000;
constexpr std::uint32_t kUnixLink = 0120000;

bool IsSupportedMethod(Word method) {
    return method == 0 || method == 8 || method == 9 || method == 12;
}

// Salt length of a WinZip AES entry by strength (128, 192, 256 bits).
Int64 AesSaltSize(Byte strength) {
    switch (strength) {
    case 1:
        return 8;
    case 2:
        return 12;
    case 3:
        return 16;
    default:
        return 0;
    }
}

// The bytes of an entry's packed size that are not data.
Int64 EncryptionOverhead(const TZipEntryItem& item) {
    if ((item.Central.zc.BitFlag & kFlagEncrypted) == 0) return 0;
    if (item.Aes) return AesSaltSize(item.Aes->Strength) + 2 + 10;
    return 12;
}

// Reads one entry's packed bytes in order, never more than its packed size, deciphering them
// as they arrive.
class PackedReader {
public:
    PackedReader(TStream32& s, Int64 length, TEntryCipher* cipher)
        : s_(s), remaining_(length), cipher_(cipher) {}

    // Up to capacity bytes: 0 at the end of the entry's data, -1 on a read error. A stream that
    // ends early also answers 0; the decoder then reports the data as cut short.
    std::int64_t Read(std::uint8_t* buffer, std::size_t capacity) {
        if (remaining_ <= 0) return 0;
        const Int64 want = std::min<Int64>(static_cast<Int64>(capacity), remaining_);
        const std::int64_t got = s_.Read(buffer, want);
        if (got <= 0) return got < 0 ? -1 : 0;
        if (cipher_ != nullptr) cipher_->Decipher(buffer, static_cast<std::size_t>(got));
        remaining_ -= got;
        return got;
    }
    Int64 Remaining() const { return remaining_; }

private:
    TStream32& s_;
    Int64 remaining_;
    TEntryCipher* cipher_;
};

// Runs the rest of an entry's packed bytes through its cipher and checks the code after them:
// whether the entry's bytes are the ones its code was made for; nullopt when they cannot all
// be read.
std::optional<bool> RestIsAuthentic(PackedReader& reader, TStream32& arc, TEntryCipher& cipher) {
    std::vector<std::uint8_t> scratch(64 * 1024);
    while (reader.Remaining() > 0)
        if (reader.Read(scratch.data(), scratch.size()) <= 0) return std::nullopt;
    return cipher.VerifyTrailer(arc);
}

} // namespace

// ---- TUnZip ----

TUnZip::TUnZip(std::shared_ptr<platform::DiskManager> disks) : TUnBase(std::move(disks)) {
    GetEncryptionMethod = &TUnZip::DefaultEncryptionMethod;
    CipherFactory = &MakeZipEntryCipher;
    // The header seed is read at each record, so a changed setting applies to the next run.
    DecipherHeader = [this]() { return ZipHeaderCipherRun(SeedHeaderKeys, false); };
    ProcessHeaders = [this](TStream32& s) { DefaultProcessHeaders(s); };
    OpenAndExtractFile = [this](TStream32& s, int i, TInflateRec& r) {
        DefaultOpenAndExtractFile(s, i, r);
    };
}

TUnZip::~TUnZip() = default;

TUnJar::TUnJar(std::shared_ptr<platform::DiskManager> disks) : TUnZip(std::move(disks)) {
    SetArcType(atJar);
}

bool TUnZip::CanExtract(TArcType t) const {
    return IsZipped(t) || t == atZipMV;
}

TEncryptionMethod TUnZip::DefaultEncryptionMethod(Word BitFlag, const TZipExtraFields& Extra) {
    if ((BitFlag & kFlagEncrypted) == 0) return emNone;
    if (Extra.PkStrong) return emUnsupported;
    if (!Extra.Aes) return emZip_V2;
    const Byte s = Extra.Aes->Strength;
    if (s < 1 || s > 3) return emUnsupported;
    switch (Extra.Aes->VendorVersion) {
    case 1:
        return static_cast<TEncryptionMethod>(emAes1_128 + (s - 1));
    case 2:
        return static_cast<TEncryptionMethod>(emAes2_128 + (s - 1));
    default:
        return emUnsupported;
    }
}

void TUnZip::_Extract(TStream32& inStream) {
    items_.clear();
    headers_.CLEAR_LIST();
    localCorrection_ = 0;
    correctionFound_ = false;
    spans_.Clear();
    const TArcType type = RunArcType();
    if (!CanExtract(type) || (type == atZipMV && ArchiveFile().empty())) {
        RaiseErrorStr(ArchiveFile(), std::string(ArcTypeId(type)), "0", kErrBadType);
        return;
    }

    TStream32* arc = &inStream;
    std::unique_ptr<TZipVolumeSet> set;
    if (type == atZipMV) {
        const TArcDetection& det = RunDetection();
        const TZipProbeRecords& z = det.Zip;
        Int64 lastDisk;
        if (det.HeaderState.Has(htLocator))
            lastDisk = z.Locator.DiskWithStartOfCentral;
        else if (z.EngineEnd64)
            lastDisk = z.TesselEnd64.NumberOfThisDisk;
        else
            lastDisk = z.End.NumberOfThisDisk;
        // Volume names run to z99 and beyond, but a disk count from a damaged record must
        // not make the set ask for tens of thousands of files.
        lastDisk = std::clamp<Int64>(lastDisk, 0, 9999);
        set = std::make_unique<TZipVolumeSet>(
            ArchiveFile(), static_cast<int>(lastDisk + 1),
            [this](int disk, std::string& path) { return LocateVolume(disk, path); });
        arc = set.get();
    }
    volumes_ = set.get();
    struct Forget {
        TZipVolumeSet*& v;
        ~Forget() { v = nullptr; }
    } forget{volumes_};

    const THeaderTypeState hs = RunDetection().HeaderState;
    // The last volume of a set whose directory begins on an earlier disk holds only the end
    // record; the directory is read across the volumes all the same.
    if (hs.Has(htCentral) || (type == atZipMV && hs.Has(htEnding)))
        ListFromCentral(*arc);
    else if (hs.Has(htLocal))
        ListFromLocal(*arc);
    SetProgressTotal(TotalUnpackedSize);
    FilesToExtract = static_cast<int>(items_.size());
    if (!items_.empty() && !Cancel) ProcessHeaders(*arc);
}

bool TUnZip::LocateVolume(int disk, std::string& path) {
    if (!OnNextVolume) {
        RaiseErrorStr(path, "OnNextVolume", "0", kErrEventMissing);
        Cancel = true;
        return false;
    }
    for (;;) {
        bool cancel = false;
        const bool exists = platform::FileExists(path);
        OnNextVolume(*this, path, disk + 1, exists, cancel);
        if (cancel) {
            Cancel = true;
            RaiseErrorStr(path, "", "0", kErrUserCanceled);
            return false;
        }
        if (platform::FileExists(path)) break;
    }
    if (OnChangeArchive) OnChangeArchive(*this, path, atZipMV);
    return true;
}

std::string TUnZip::VolumeOfDisk(int disk) const {
    return volumes_ != nullptr ? volumes_->VolumePath(disk) : std::string();
}

bool TUnZip::CheckLocal(TStream32& arc, Int64 pos) {
    std::uint8_t sig[4];
    if (ReadFullAt(arc, pos, sig, 4) != 4) return false;
    return VerSig(LoadLE32(sig), htLocal) == htLocal;
}

// A directory whose offsets do not lead to local headers: the first local header found from
// kCorrectionStart on gives the distance every offset is off by.
Int64 TUnZip::SearchLocalCorrection(TStream32& arc, Int64 offset) {
    const std::vector<std::uint8_t> buf =
        ReadBlockAt(arc, kCorrectionStart, kCorrectionWindow * kCorrectionWindows + 3);
    for (std::size_t i = 0; i + 4 <= buf.size(); ++i) {
        if (buf[i] != 'P') continue;
        if (VerSig(LoadLE32(&buf[i]), htLocal) == htLocal)
            return kCorrectionStart + static_cast<Int64>(i) - offset;
    }
    return -1;
}

void TUnZip::AddItem(TZipEntryItem item, const TUnBaseFileInfo& info) {
    std::vector<std::uint8_t> raw;
    ByteWriter w(raw);
    item.Central.Write(w);
    headers_.AddItem(info, raw.data(), raw.size());
    MaxFileDate = std::max(MaxFileDate, item.Central.zc.FileDate);
    TotalPackedSize += std::max<Int64>(item.Sizes.PackedSize - EncryptionOverhead(item), 0);
    TotalUnpackedSize += item.Sizes.UnpackedSize;
    items_.push_back(std::move(item));
}

void TUnZip::ListFromCentral(TStream32& arc) {
    const TArcDetection& det = RunDetection();
    const TZipProbeRecords& z = det.Zip;
    // An archive without entries: nothing to walk.
    if (z.TotalEntries == 0 && z.CentralDirSize == 0) {
        if (!IsSplitSet()) ReportDirectoryDamage(arc, z.CentralDirPos, 0);
        return;
    }

    Int64 dirPos, limit;
    if (IsSplitSet()) {
        Int64 firstDisk, offset;
        if (z.EngineEnd64) {
            firstDisk = z.TesselEnd64.DiskWithStartOfCentral;
            offset = static_cast<Int64>(z.TesselEnd64.CentralDirOffset);
        } else if (det.HeaderState.Has(htEnding64)) {
            firstDisk = z.End64.DiskWithStartOfCentral;
            offset = static_cast<Int64>(z.End64.RelativeOffsetOfCentralHeader);
        } else {
            firstDisk = z.End.DiskWithStartOfCentral;
            offset = z.End.CentralDirOffset;
        }
        if (firstDisk >= volumes_->Volumes() || offset < 0) {
            RaiseErrorStr(ArchiveFile(), "", "0", kErrBadHeader);
            return;
        }
        const Int64 base = volumes_->VolumeBase(static_cast<int>(firstDisk));
        const Int64 lastBase = volumes_->VolumeBase(volumes_->Volumes() - 1);
        if (base < 0 || lastBase < 0) return;
        dirPos = base + offset;
        limit = lastBase + z.EndPos;
    } else {
        dirPos = z.CentralDirPos >= 0 ? z.CentralDirPos : z.ProbePosition;
        limit = z.EndPos >= 0 ? z.EndPos : arc.Size();
    }

    TRecordSource src(arc);
    TZipCentralRecord rec;
    bool first = true;
    // As many positions as the directory can hold records, at most.
    spans_.Reserve(static_cast<std::size_t>(
        std::min<Int64>(z.TotalEntries, std::max<Int64>(limit - dirPos, 0) / TCentral::kSize)));
    Int64 pos = dirPos, records = 0;
    bool overrun = false, badExtra = false;
    while (pos < limit && !Cancel) {
        const TZipRecordStatus st = ReadZipCentralRecord(src, pos, DecipherHeader, rec);
        if (st != TZipRecordStatus::Ok) {
            if (first) RaiseErrorStr(ArchiveFile(), "", "0", kErrBadHeader);
            break;
        }
        first = false;
        ++records;
        pos = rec.NextPosition;
        // Name, extra field and comment lengths that carry the record past the directory's
        // end, or an extra field whose parts overrun it.
        if (pos > limit && !overrun) {
            overrun = true;
            RaiseErrorStr(ArchiveFile(), "a central record runs past the directory's end", "0",
                          kErrBadHeader);
        }
        if (rec.Extra.Malformed && !badExtra) {
            badExtra = true;
            RaiseErrorStr(ArchiveFile(), "an extra field overruns its record", "0", kErrBadHeader);
        }
        // Every entry, chosen or not, for the check of entries that share or overlap data.
        if (!IsSplitSet() && !rec.Sizes.Overflow) spans_.Add(rec.Sizes.OffsetToLocal);

        const TCentral& c = rec.Header;
        std::string name =
            rec.Extra.UnicodePath
                ? DecodeZipName(*rec.Extra.UnicodePath, c.VersionMadeBy, c.zc.BitFlag | kFlagUtf8)
                : DecodeZipName(rec.RawName, c.VersionMadeBy, c.zc.BitFlag);
        // The DOS folder attribute makes a folder of a name without the trailing separator,
        // as the listing shows it; extracted as a file it would block the entries below it.
        if ((c.ExternalAttr & kDosDirectoryAttr) != 0 && !name.empty() && name.back() != '\\')
            name += '\\';
        if (rec.RawName.empty() && !rec.Extra.UnicodePath) {
            // Nothing to make on disk and nothing to select it by: reported, not extracted.
            RaiseErrorStr(ArchiveFile(), "an entry without a name", "0", kErrBadHeader);
            ++FailedCount;
            continue;
        }
        if (!SelectEntry(name)) continue;

        const std::string volume =
            IsSplitSet() ? VolumeOfDisk(static_cast<int>(rec.Sizes.DiskNumberStart)) : "0";
        if (GetEncryptionMethod(c.zc.BitFlag, rec.Extra) == emUnsupported) {
            RaiseErrorStr(name, "", volume, kErrUnsupportedEncryption);
            ++FailedCount;
            continue;
        }
        if (rec.Sizes.Overflow) {
            RaiseErrorStr(name, "size", volume, kErrBadHeader);
            ++FailedCount;
            continue;
        }

        Int64 local;
        if (IsSplitSet()) {
            const Int64 base =
                rec.Sizes.DiskNumberStart < static_cast<DWord>(volumes_->Volumes())
                    ? volumes_->VolumeBase(static_cast<int>(rec.Sizes.DiskNumberStart))
                    : -1;
            if (base < 0) {
                if (Cancel) break;
                RaiseErrorStr(name, "", volume, kErrBadLocalOffset);
                ++FailedCount;
                continue;
            }
            local = base + rec.Sizes.OffsetToLocal;
            spans_.Add(local);
        } else {
            local = rec.Sizes.OffsetToLocal + det.SfxAdjustment + localCorrection_;
            if (!CheckLocal(arc, local)) {
                if (!correctionFound_) {
                    // Searched once: without a header in reach every later offset is as
                    // wrong as this one, and each such entry is reported below.
                    correctionFound_ = true;
                    const Int64 c2 = SearchLocalCorrection(arc, local);
                    if (c2 != -1) {
                        localCorrection_ = c2;
                        local += c2;
                    }
                }
                if (!CheckLocal(arc, local)) {
                    RaiseErrorStr(name, "", volume, kErrBadLocalOffset);
                    ++FailedCount;
                    continue;
                }
            }
        }

        TZipEntryItem item;
        item.Central = c;
        item.Name = std::move(name);
        item.Sizes = rec.Sizes;
        item.Aes = rec.Extra.Aes;
        item.StrongEncryption = rec.Extra.PkStrong.has_value();
        item.ExactMtime = rec.Extra.ExactMtime;
        item.Comment = rec.Comment;
        item.LocalPos = local;
        TUnBaseFileInfo info;
        info.FileAttr = c.ExternalAttr;
        info.DiskWithThisFile = rec.Sizes.DiskNumberStart;
        info.OffsetOfLocalHeader = local;
        AddItem(std::move(item), info);
    }
    if (!first && !Cancel && !IsSplitSet()) ReportDirectoryDamage(arc, pos, records);
    spans_.Finish(IsSplitSet() ? 0 : det.SfxAdjustment + localCorrection_, dirPos);
}

void TUnZip::ReportDirectoryDamage(TStream32& arc, Int64 walkEnd, Int64 records) {
    const TArcDetection& det = RunDetection();
    const TZipProbeRecords& z = det.Zip;
    const Int64 fileSize = arc.Size();
    auto report = [this](const char* what) {
        RaiseErrorStr(ArchiveFile(), what, "0", kErrBadHeader);
    };
    constexpr std::uint64_t kNegative = std::uint64_t{1} << 63;
    // Every central record takes at least its fixed part.
    const std::uint64_t mostEntries = static_cast<std::uint64_t>(fileSize) / TCentral::kSize;

    bool countsAbsurd = false;
    if (z.EngineEnd64) {
        const TTessel_End64& e = z.TesselEnd64;
        countsAbsurd = e.TotalEntries > mostEntries || e.EntriesOnDisk > mostEntries;
        if ((e.CentralDirOffset & kNegative) != 0 || (e.SizeOfCentralDir & kNegative) != 0)
            report("negative directory offset or size in the end record");
    } else if (det.HeaderState.Has(htEnding64)) {
        const TWZip_END64& e = z.End64;
        countsAbsurd =
            e.EntriesInCentralDirTotal > mostEntries || e.EntriesInCentralDirThisDisk > mostEntries;
        if ((e.RelativeOffsetOfCentralHeader & kNegative) != 0 ||
            (e.SizeOfCentralDir & kNegative) != 0 ||
            (det.HeaderState.Has(htLocator) &&
             (z.Locator.RelativeOffsetOfCentralHeader & kNegative) != 0))
            report("negative directory offset or size in the Zip64 end record");
    }
    if (countsAbsurd) {
        report("entry count larger than the file can hold");
    } else {
        bool agrees;
        if (z.EngineEnd64)
            agrees = z.TesselEnd64.TotalEntries == static_cast<std::uint64_t>(records);
        else if (det.HeaderState.Has(htEnding64))
            agrees = z.End64.EntriesInCentralDirTotal == static_cast<std::uint64_t>(records);
        else // 16 bits: writers without Zip64 let larger counts wrap or stop at 0xFFFF
            agrees = z.End.TotalEntries == static_cast<Word>(records) ||
                     (z.End.TotalEntries == 0xFFFF && records >= 0xFFFF);
        if (!agrees) report("the end record's entry count disagrees with the directory");
    }

    // The archive comment must fit in the file after its record.
    const Int64 endSize = z.EngineEnd64 ? TTessel_End64::kSize : TEnd::kSize;
    const Word commentLen = z.EngineEnd64 ? z.TesselEnd64.CommentLen : z.End.CommentLen;
    if (z.EndPos >= 0 && z.EndPos + endSize + commentLen > fileSize)
        report("the archive comment runs past the end of the file");

    // Between the last central record and the end record: another end record.
    if (z.EndPos > walkEnd && walkEnd >= 0) {
        constexpr Int64 kLook = 64 * 1024;
        const Int64 from = std::max(walkEnd, z.EndPos - kLook);
        const std::vector<std::uint8_t> gap = ReadBlockAt(arc, from, z.EndPos - from);
        for (std::size_t i = 0; i + 4 <= gap.size(); ++i) {
            if (gap[i] == 'P' && LoadLE32(&gap[i]) == kSigEnd) {
                report("a second end record");
                break;
            }
        }
    }
}

void TUnZip::ListFromLocal(TStream32& arc) {
    const TArcDetection& det = RunDetection();
    bool cancel = true;
    if (OnCorruptZipHeader)
        OnCorruptZipHeader(*this, det.HeaderState, cancel);
    else
        RaiseErrorStr(ArchiveFile(), "OnCorruptZipHeader", "0", kErrEventMissing);
    if (cancel) return;

    Int64 pos = std::max<Int64>(det.StartOffset, 0);
    std::uint8_t sig[4];
    if (ReadFullAt(arc, pos, sig, 4) == 4 && LoadLE32(sig) == kSigDataDescriptor) pos += 4;

    TRecordSource src(arc);
    TZipLocalRecord rec;
    while (!Cancel) {
        if (ReadZipLocalRecord(src, pos, DecipherHeader, rec) != TZipRecordStatus::Ok) break;
        const TLocal& l = rec.Header;
        std::string name = rec.Extra.UnicodePath
                               ? DecodeZipName(*rec.Extra.UnicodePath, l.VersionNeededToExtract,
                                               l.zc.BitFlag | kFlagUtf8)
                               : DecodeZipName(rec.RawName, l.VersionNeededToExtract, l.zc.BitFlag);
        const Int64 next = rec.NextPosition;
        if (SelectEntry(name)) {
            if (GetEncryptionMethod(l.zc.BitFlag, rec.Extra) == emUnsupported) {
                RaiseErrorStr(name, "", "0", kErrUnsupportedEncryption);
                ++FailedCount;
            } else if ((l.zc.BitFlag & kFlagDescriptor) != 0 || rec.Sizes.Overflow) {
                // Sizes and CRC follow the data in a descriptor that only the central
                // directory would locate: the entry's end cannot be found from here.
                RaiseErrorStr(name, "data descriptor without a central directory", "0",
                              kErrBadHeader);
                ++FailedCount;
            } else {
                TZipEntryItem item;
                item.Central.VersionMadeBy = l.VersionNeededToExtract;
                item.Central.MinVerNum = l.VersionNeededToExtract;
                item.Central.zc = l.zc;
                item.Central.zc.ExtraFieldLen = 0;
                item.Name = std::move(name);
                item.Sizes = rec.Sizes;
                item.Sizes.OffsetToLocal = pos;
                item.Aes = rec.Extra.Aes;
                item.StrongEncryption = rec.Extra.PkStrong.has_value();
                item.ExactMtime = rec.Extra.ExactMtime;
                item.LocalPos = pos;
                TUnBaseFileInfo info;
                info.DiskWithThisFile = 1;
                info.OffsetOfLocalHeader = pos;
                AddItem(std::move(item), info);
            }
        }
        if (next <= pos || (l.zc.BitFlag & kFlagDescriptor) != 0) break;
        pos = next;
    }
}

void TUnZip::FillEntry(const TZipEntryItem& item) {
    const TCentral& c = item.Central;
    Entry = TCurrentEntry{};
    Entry.FileName = item.Name;
    Entry.Date =
        item.ExactMtime ? ExactDateTime(*item.ExactMtime) : DosDateTimeToDateTime(c.zc.FileDate);
    Entry.VersionMadeBy = c.VersionMadeBy;
    Entry.MinVersion = c.MinVerNum;
    Entry.CRC = c.zc.CRC32;
    Entry.Encrypted = (c.zc.BitFlag & kFlagEncrypted) != 0;
    Entry.PackedSize = item.Sizes.PackedSize;
    if (Entry.Encrypted && c.zc.CompressType != 98 && c.zc.CompressType != 99 &&
        Entry.PackedSize >= 12)
        Entry.PackedSize -= 12;
    Entry.UnpackedSize = item.Sizes.UnpackedSize;
    Entry.ExternalAttr = static_cast<Word>(c.ExternalAttr);
    Entry.InternalAttr = c.InternalAttr;
    Entry.wCompressionMethod = c.zc.CompressType;
    if ((c.ExternalAttr & 0x18) == 0)
        Entry.sCompressionMethod = GetCompressMethodStr(c.zc.CompressType, c.zc.BitFlag);
    Entry.Ratio = Ratio(Entry.PackedSize, Entry.UnpackedSize);
    Entry.VolumeName = VolumeOfDisk(static_cast<int>(item.Sizes.DiskNumberStart));
    Entry.FileComment = item.Comment;
    VolumeName = Entry.VolumeName;
}

void TUnZip::DefaultProcessHeaders(TStream32& Strm) {
    TRecordSource src(Strm, 64 * 1024);
    for (int i = 0; i < static_cast<int>(items_.size()) && !Cancel; ++i) {
        const TZipEntryItem& item = items_[static_cast<std::size_t>(i)];
        FillEntry(item);
        const TCentral& c = item.Central;
        const bool unixHost = (c.VersionMadeBy >> 8) == kHostUnix;
        const std::uint32_t unixMode = unixHost ? (c.ExternalAttr >> 16) : 0;
        TEntryKind kind = TEntryKind::File;
        if (!item.Name.empty() && item.Name.back() == '\\')
            kind = TEntryKind::Directory;
        else if ((unixMode & kUnixTypeMask) == kUnixLink)
            kind = TEntryKind::Symlink;
        BeginEntry(item.Name, kind);

        const TZipRecordStatus st = ReadZipLocalRecord(src, item.LocalPos, DecipherHeader, local_);
        if (st != TZipRecordStatus::Ok) {
            FailEntry(kErrBadLocalOffset);
            AdjustProgress(item.Sizes.UnpackedSize);
            continue;
        }
        const Tzc& lz = local_.Header.zc;
        TInflateRec rec;
        rec.BitFlag = lz.BitFlag;
        rec.CompressType = lz.CompressType;
        rec.TotalArchiveSize = TotalUnpackedSize;
        if (((lz.BitFlag | c.zc.BitFlag) & kFlagDescriptor) != 0) {
            // Written with a data descriptor: the local sizes and CRC are not the entry's.
            rec.PackedSize = item.Sizes.PackedSize;
            rec.UnpackedSize = item.Sizes.UnpackedSize;
            entryCrc_ = c.zc.CRC32;
        } else {
            rec.PackedSize =
                local_.Sizes.PackedSize != 0 ? local_.Sizes.PackedSize : item.Sizes.PackedSize;
            rec.UnpackedSize = local_.Sizes.UnpackedSize != 0 ? local_.Sizes.UnpackedSize
                                                              : item.Sizes.UnpackedSize;
            entryCrc_ = lz.CRC32;
            if (item.Sizes.PackedSize != 0 && lz.CRC32 == 0) entryCrc_ = c.zc.CRC32;
        }
        if (local_.Sizes.Overflow) {
            FailEntry(kErrBadHeader, "size");
            AdjustProgress(item.Sizes.UnpackedSize);
            continue;
        }
        // Headers that contradict each other, or data that other entries use as well, can be
        // read more than one way (and a few kilobytes can then unpack to gigabytes): such an
        // entry is reported, not extracted.
        const char* fault = ZipHeadersDisagree(c, item.Sizes, local_);
        if (fault == nullptr && !spans_.Empty()) {
            const Int64 end = spans_.EndOf(item.LocalPos);
            if (end == TZipLocalSpans::kShared)
                fault = "another entry has the same local header";
            else if (local_.DataPosition > end - rec.PackedSize)
                fault = "the data runs into another entry";
        }
        if (fault != nullptr) {
            FailEntry(kErrBadHeader, fault);
            AdjustProgress(item.Sizes.UnpackedSize);
            continue;
        }
        OpenAndExtractFile(Strm, i, rec);
    }
}

void TUnZip::DefaultOpenAndExtractFile(TStream32& Strm, int Index, TInflateRec& Rec) {
    const TZipEntryItem& item = items_.at(static_cast<std::size_t>(Index));
    const TCentral& c = item.Central;
    const bool unixHost = (c.VersionMadeBy >> 8) == kHostUnix;
    const std::uint32_t unixMode = unixHost ? (c.ExternalAttr >> 16) : 0;
    const DWord fileDate = c.zc.FileDate;
    const bool isDir = !item.Name.empty() && item.Name.back() == '\\';

    if (!doOnBegin(isDir)) {
        AdjustProgress(Rec.UnpackedSize);
        if (OnSkipFile) OnSkipFile(*this, local_.Header, c, headers_.FileLocationData(Index), Strm);
        return;
    }
    if (item.ExactMtime) SetEntryUnixTime(item.ExactMtime->first, item.ExactMtime->second);

    const bool encrypted = (Rec.BitFlag & kFlagEncrypted) != 0;
    const std::optional<TAesHeader> aes = local_.Extra.Aes ? local_.Extra.Aes : item.Aes;
    Int64 dataStart = local_.DataPosition;
    bool passwordOk = true;
    if (encrypted && Rec.CompressType == 99 && !aes) {
        // Method 99 is AES, whose parameters live in its extra field: without a readable one
        // no password can be tried, and asking for one would blame the password.
        FailEntry(kErrBadHeader, "the AES encryption header is missing or damaged");
        TakeOffCount();
        passwordOk = false;
    } else if (encrypted) {
        TZipExtraFields extra = local_.Extra;
        extra.Aes = aes;
        if (item.StrongEncryption) extra.PkStrong = extra.PkStrong.value_or(TPkAesHeader{});
        TEncryptionMethod m = (Rec.BitFlag & kFlagStrong) != 0
                                  ? emUnsupported
                                  : GetEncryptionMethod(Rec.BitFlag, extra);
        if (m == emNone) m = emZip_V2;
        Entry.EncryptionMethod = m;
        TCipherRequest req;
        req.Method = m;
        req.BitFlag = Rec.BitFlag;
        req.CRC = entryCrc_;
        req.FileDate = local_.Header.zc.FileDate;
        Strm.Seek(dataStart, 0);
        passwordOk = RequestPassword(Strm, req);
        if (passwordOk) {
            dataStart = Strm.Position();
        } else {
            bool abort = false;
            if (OnPasswordFailed) OnPasswordFailed(*this, CurrentFileName(), abort);
            if (abort) Cancel = true;
        }
    }
    if (OnGetStream) OnGetStream(*this, Strm);

    if (isDir) {
        if (passwordOk) MakeStoredDir(fileDate, c.ExternalAttr, unixMode);
        doOnEnd(32, 0, true);
        CloseAndSetDate(fileDate, c.ExternalAttr, unixMode);
        return;
    }

    // What the data is: its method (an AES entry names the real one in its extra field) and
    // how many packed bytes are data once the cipher's header and trailer are taken off.
    Word method = static_cast<Word>(Rec.CompressType);
    if (method == 99 && aes) method = aes->CompressType;
    Int64 packed = Rec.PackedSize;
    if (passwordOk && encrypted && Cipher() != nullptr) packed -= Cipher()->Overhead();
    if (!EntryFailed()) {
        if (packed < 0)
            FailEntry(kErrBadHeader, "packed size below the encryption overhead");
        else if (!IsSupportedMethod(method))
            FailEntry(kErrUnsupportedMethod, "method " + std::to_string(method));
    }

    std::optional<bool> verdict;
    if (!EntryFailed() && Open_OutFile()) {
        const bool decoded = Decode(Strm, dataStart, method, packed, Rec.UnpackedSize,
                                    aes.has_value() && Cipher() != nullptr);
        if (decoded && Cipher() != nullptr && aes) {
            // AES entries vouch for their data with an authentication code after it; AE-1
            // entries carry the CRC as well, and it is checked too.
            Strm.Seek(dataStart + packed, 0);
            const bool authentic = Cipher()->VerifyTrailer(Strm);
            const bool crcOk = aes->VendorVersion == 2 || RunningCrc() == entryCrc_;
            verdict = authentic && crcOk;
        }
    }
    doOnEnd(32, entryCrc_, verdict);
    CloseAndSetDate(fileDate, c.ExternalAttr, unixMode);
}

bool TUnZip::Decode(TStream32& arc, Int64 dataStart, Word method, Int64 packed, Int64 unpacked,
                    bool authenticated) {
    if (arc.Seek(dataStart, 0) != dataStart) {
        FailEntry(kErrDecompression, "seek");
        return false;
    }
    PackedReader reader(arc, packed, Cipher());
    // The output may not exceed the entry's size: more data than that is damage, not output.
    Int64 produced = 0;
    bool tooLong = false;
    auto put = [&](const std::uint8_t* d, std::size_t n) {
        if (static_cast<Int64>(n) > unpacked - produced) {
            tooLong = true;
            return false;
        }
        produced += static_cast<Int64>(n);
        return WriteOut(d, n);
    };
    auto fail = [&](codecs::CodecStatus status, const std::string& why) {
        // A write that failed or a cancel has been dealt with already.
        if (EntryFailed() || Cancel) return false;
        // An AES entry's authentication code covers all its packed bytes. Data that does not
        // decode and whose code does not match was altered (or opened with a wrong password
        // that passed the verifier): that is the finding, not the decoder's complaint.
        const std::optional<bool> authentic =
            authenticated ? RestIsAuthentic(reader, arc, *Cipher()) : std::nullopt;
        const bool altered = authentic && !*authentic;
        const int code = CodecErrorCode(status, altered);
        if (code != 0) FailEntry(code, altered ? "authentication code" : why);
        return false;
    };
    auto finish = [&]() {
        if (tooLong)
            return fail(codecs::CodecStatus::kDataError, "more data than the entry's size");
        if (produced != unpacked)
            return fail(codecs::CodecStatus::kDataError, "less data than the entry's size");
        return true;
    };
    // The end of a codec's run: the output is checked against the entry when the stream ended
    // or the output ran past the entry's size; a refused write or a cancel has been dealt with.
    auto concluded = [&](const codecs::CodecResult& r) {
        switch (r.status) {
        case codecs::CodecStatus::kOk:
            return finish();
        case codecs::CodecStatus::kWriteError:
            return tooLong ? finish() : false;
        case codecs::CodecStatus::kCancelled:
            return false;
        default:
            return fail(r.status,
                        r.message[0] != '\0' ? r.message : codecs::CodecStatusName(r.status));
        }
    };

    switch (method) {
    case 0: {
        std::vector<std::uint8_t> buf(static_cast<std::size_t>(
            std::min<Int64>(std::max<Int64>(packed, 1), static_cast<Int64>(kBlock))));
        while (reader.Remaining() > 0) {
            const std::int64_t got = reader.Read(buf.data(), buf.size());
            if (got < 0) return fail(codecs::CodecStatus::kReadError, "read error");
            if (got == 0) return fail(codecs::CodecStatus::kUnexpectedEnd, "data cut short");
            if (!put(buf.data(), static_cast<std::size_t>(got))) return tooLong ? finish() : false;
        }
        return finish();
    }
    case 8:
    case 9: {
        if (!inflater_) inflater_ = std::make_unique<codecs::Inflater>();
        inflater_->Start(
            method == 9 ? codecs::DeflateVariant::kDeflate64 : codecs::DeflateVariant::kDeflate,
            [&reader](std::uint8_t* b, std::size_t n) { return reader.Read(b, n); }, CancelFlag());
        return concluded(inflater_->Run(put));
    }
    case 12: {
        codecs::BZip2Decoder bzip2;
        bzip2.Start([&reader](std::uint8_t* b, std::size_t n) { return reader.Read(b, n); },
                    CancelFlag());
        return concluded(bzip2.Run(put));
    }
    default:
        return fail(codecs::CodecStatus::kUnsupported, "method " + std::to_string(method));
    }
}

} // namespace orvex
