#include "engine/zip/zip_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "engine/core/arc_vocabulary.h"
#include "engine/core/ascii.h"
#include "engine/core/byte_cursor.h"
#include "engine/core/compress_stream.h"
#include "engine/core/crc.h"
#include "engine/core/stream_util.h"
#include "engine/core/temp_stream.h"
#include "engine/zip/zip_central.h"
#include "engine/zip/zip_crypt.h"
#include "platform/file.h"
#include "platform/source_files.h"

namespace orvex {

namespace {

constexpr DWord k32Max = 0xFFFFFFFFu;
constexpr Word k16Max = 0xFFFF;
constexpr Word kHostFat = 0;
constexpr Word kHostUnix = 3;
// Versions needed to extract: plain entries, Zip64 forms, AES entries.
constexpr Word kVersionDefault = 20;
constexpr Word kVersionZip64 = 45;
constexpr Word kVersionAes = 51;
// The application note revision whose features the writer uses (UTF-8 flag, Zip64, AES).
constexpr Word kVersionMadeBy = 63;
constexpr Word kFlagEncrypted = 0x0001;
constexpr Word kFlagDescriptor = 0x0008;
constexpr Word kFlagUtf8 = 0x0800;
constexpr Word kMethodStored = 0;
constexpr Word kMethodDeflated = 8;
constexpr Word kMethodAes = 99;
// Files this large get the Zip64 field in their local header from the start: their packed
// size (deflate can grow incompressible data a little, encryption adds its header) may end up
// beyond what 32 bits hold, and the header is written before the size is known.
constexpr Int64 kZip64Reserve = 0xF0000000;
constexpr std::size_t kReadBlock = 1 << 17;
constexpr std::size_t kCopyBlock = 1 << 20;

int AesStrength(TEncryptionMethod m) {
    switch (m) {
    case emAes1_128:
    case emAes2_128:
        return 1;
    case emAes1_192:
    case emAes2_192:
        return 2;
    default:
        return 3;
    }
}

// An extra-field area without the fields that describe sizes and offsets (Zip64 0x0001, the
// engine's high words 0x0064): a copied entry's central record gets them anew for its new
// position. A field that runs past the area is kept as it stands.
std::vector<std::uint8_t> StripSizeFields(const std::vector<std::uint8_t>& area) {
    std::vector<std::uint8_t> out;
    std::size_t i = 0;
    while (i + 4 <= area.size()) {
        const Word id = static_cast<Word>(area[i] | (area[i + 1] << 8));
        const std::size_t size = area[i + 2] | (area[i + 3] << 8);
        if (i + 4 + size > area.size()) break;
        if (id != kExtraZip64 && id != kExtraEngineHigh)
            out.insert(out.end(), area.begin() + static_cast<std::ptrdiff_t>(i),
                       area.begin() + static_cast<std::ptrdiff_t>(i + 4 + size));
        i += 4 + size;
    }
    out.insert(out.end(), area.begin() + static_cast<std::ptrdiff_t>(i), area.end());
    return out;
}

void PutAesField(ByteWriter& w, int strength, Word method) {
    TAesHeader aes;
    aes.VendorVersion = 2; // AE-2: the CRC is not stored, the authentication code decides
    aes.Strength = static_cast<Byte>(strength);
    aes.CompressType = method;
    w.U16(kExtraWinZipAes).U16(static_cast<Word>(TAesHeader::kSize));
    aes.Write(w);
}

bool HasStoreExtension(const std::string& path, const std::vector<std::string>& types) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    const std::string_view ext = std::string_view(path).substr(dot + 1);
    for (std::string_view t : types) {
        if (!t.empty() && t.front() == '.') t.remove_prefix(1);
        // Extensions say what a file holds: ".JPG" holds what ".jpg" holds.
        if (!t.empty() && EqualsNoCase(t, ext)) return true;
    }
    return false;
}

// The signatures a reader searching backwards takes for the end of the directory.
bool HoldsEndSignature(const ByteString& s) {
    for (std::size_t i = 0; i + 4 <= s.size(); ++i) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(s.data() + i);
        if (ClassifySig(LoadLE32(p), htEnding).Kind == htEnding) return true;
    }
    return false;
}

} // namespace

struct TZip::OldEntry {
    TCentral Central; // deciphered
    ByteString RawName;
    std::vector<std::uint8_t> Extra; // the central extra area as stored
    TZipEntrySizes Sizes;
    Int64 LocalPos = 0; // in the old archive, corrected for a prefix
    Int64 End = 0;      // where its data must end: the next entry's local header or the directory
};

struct TZip::Written {
    TCentral Central; // sizes and offset are set when the directory is written
    ByteString Name;
    std::vector<std::uint8_t> Extra; // without size fields
    ByteString Comment;
    Int64 Packed = 0;
    Int64 Unpacked = 0;
    Int64 LocalPos = 0;
};

TZip::TZip(std::shared_ptr<platform::DiskManager> disks) : TCompressClass(std::move(disks)) {
    DefaultExt = ".zip";
}

TZip::~TZip() = default;

bool TZip::CanUpdate(TArcType t) const {
    return IsZipped(t);
}

TCompressMethod TZip::EffectiveMethod() const {
    return CompressMethod;
}

void TZip::ResetFormatState() {
    old_.clear();
    written_.clear();
    FilesSkipped = 0;
    store_ = {};
    endRecords_ = {};
    // An archive comment set for this run stays; otherwise it is the archive's own.
    if (!commentChanged_) comment_.clear();
}

void TZip::BeginWrite() {
    written_.clear();
    FilesSkipped = 0;
    Is64BitArchive = false;
}

bool TZip::CheckSettings() {
    if (Switch == swDelete || Switch == swRead) return true;
    const TCompressMethod m = EffectiveMethod();
    if (m != cmStore && m != cmDeflate) {
        RaiseErrorStr(ArchiveName(), "no encoder for this method", "", kErrUnsupportedMethod);
        return false;
    }
    const TEncryptionMethod e = EncryptionMethod();
    if (e != emNone && e != emZip_V2 && !IsAes(e)) {
        RaiseErrorStr(ArchiveName(), "", "", kErrUnsupportedEncryption);
        return false;
    }
    if (IsAes(e) && Password().size() > kAesMaxPassword) {
        RaiseErrorStr(ArchiveName(), std::string(kAesPasswordTooLong), "", kErrInvalidPassword);
        return false;
    }
    return true;
}

// ---- reading the old archive ----

void TZip::ArcToList(TStream32& arc) {
    old_.clear();
    store_ = {};
    TZipProbe probe;
    probe.DecipherHeader = ZipHeaderDecipher(SeedHeaderKeys);
    probe.CommentStore = &store_;
    const Int64 size = arc.Size();
    const Int64 dirPos = probe.GetCentralDirOffset(arc, size, 0);
    if (dirPos < 0 || !probe.HeaderState.Has(htCentral) || !probe.HeaderState.Has(htEnding))
        throw E_RAISE(kErrBadHeader, "no central directory");
    endRecords_ = probe.Records;
    const TZipProbeRecords& r = probe.Records;

    storedComment_ = probe.DeclaredComment(store_);
    if (!commentChanged_) comment_ = storedComment_;

    const TZipHeaderDecipher decipher = ZipHeaderDecipher(SeedHeaderKeys);
    TRecordSource src(arc);
    TZipCentralRecord rec;
    const Int64 dirEnd = dirPos + r.CentralDirSize;
    Int64 pos = dirPos;
    Int64 count = 0;
    Int64 firstLocal = std::numeric_limits<Int64>::max();
    while (pos < dirEnd) {
        if (ReadZipCentralRecord(src, pos, decipher, rec) != TZipRecordStatus::Ok ||
            rec.Sizes.Overflow)
            throw E_RAISE(kErrBadHeader, "central record " + std::to_string(count + 1) + " at " +
                                             std::to_string(pos));
        if (rec.Sizes.DiskNumberStart != 0)
            throw E_RAISE(kErrBadType, "entries on another disk of a set");
        OldEntry o;
        o.Central = rec.Header;
        o.RawName = rec.RawName;
        const auto extra =
            src.Bytes(pos + static_cast<Int64>(TCentral::kSize) + rec.Header.zc.FileNameLen,
                      rec.Header.zc.ExtraFieldLen);
        o.Extra.assign(extra.begin(), extra.end());
        o.Sizes = rec.Sizes;
        o.LocalPos = rec.Sizes.OffsetToLocal + probe.SfxAdjustment;
        if (o.LocalPos < 0 || o.LocalPos >= size)
            throw E_RAISE(kErrBadLocalOffset, "central record " + std::to_string(count + 1));
        firstLocal = std::min(firstLocal, o.LocalPos);

        TCompressFileInfo it;
        it.FileName = DecodeZipName(rec.RawName, rec.Header.VersionMadeBy, rec.Header.zc.BitFlag);
        it.Status = hsCopy;
        it.Offset = o.LocalPos;
        it.EncryptedHeader = rec.Sig.Enciphered;
        it.EncryptionMethodRec = GetEncryptionMethod(rec.Header.zc.BitFlag, rec.Extra);
        it.FileComment = rec.Comment;
        it.Info.uSize = rec.Sizes.UnpackedSize;
        it.Info.PSize = rec.Sizes.PackedSize;
        it.Info.Date = rec.Header.zc.FileDate;
        it.Info.Attr = rec.Header.ExternalAttr;
        it.Directory = !it.FileName.empty() && it.FileName.back() == '\\';
        HeadObj.AddItem(aOld, std::move(it));
        old_.push_back(std::move(o));
        pos = rec.NextPosition;
        ++count;
    }
    // Every entry the end record counts must have been read: a rewrite from a shorter list
    // would drop entries. Without a 64-bit end record the count may have wrapped at 65536.
    const bool wide = r.EngineEnd64 || probe.HeaderState.Has(htEnding64);
    if (count != r.TotalEntries && (wide || (count & 0xFFFF) != r.TotalEntries))
        throw E_RAISE(kErrBadHeader, "the directory holds " + std::to_string(count) +
                                         " entries, the end record counts " +
                                         std::to_string(r.TotalEntries));
    // Entries that share a local header or whose data runs into the next entry cannot be copied
    // one by one without changing what one of them holds: such an archive is not rewritten.
    TZipLocalSpans spans;
    for (const OldEntry& o : old_)
        spans.Add(o.LocalPos);
    spans.Finish(0, dirPos);
    for (std::size_t i = 0; i < old_.size(); ++i) {
        old_[i].End = spans.EndOf(old_[i].LocalPos);
        if (old_[i].End == TZipLocalSpans::kShared)
            throw E_RAISE(kErrBadHeader, HeadObj.FileLocationData(static_cast<int>(i)).FileName +
                                             ": another entry has the same local header");
    }
    // Whatever stands before the first entry (a self-extractor's program) is kept.
    if (count > 0)
        SetStubSize(firstLocal);
    else
        SetStubSize(std::clamp<Int64>(r.CentralDirPos, 0, std::max<Int64>(r.EndPos, 0)));
}

void TZip::FillReadEntry(int Index) {
    const TCompressFileInfo& it = HeadObj.FileLocationData(Index);
    const OldEntry& o = old_.at(Index);
    Entry = TCurrentEntry{};
    Entry.FileName = it.FileName;
    Entry.Date = DosDateTimeToDateTime(o.Central.zc.FileDate);
    Entry.PackedSize = o.Sizes.PackedSize;
    Entry.UnpackedSize = o.Sizes.UnpackedSize;
    Entry.Ratio = Ratio(Entry.PackedSize, Entry.UnpackedSize);
    Entry.wCompressionMethod = o.Central.zc.CompressType;
    Entry.sCompressionMethod =
        GetCompressMethodStr(o.Central.zc.CompressType, o.Central.zc.BitFlag);
    Entry.CRC = o.Central.zc.CRC32;
    Entry.Encrypted = (o.Central.zc.BitFlag & kFlagEncrypted) != 0;
    Entry.EncryptionMethod = it.EncryptionMethodRec;
    Entry.ExternalAttr = static_cast<Word>(o.Central.ExternalAttr);
    Entry.InternalAttr = o.Central.InternalAttr;
    Entry.VersionMadeBy = o.Central.VersionMadeBy;
    Entry.MinVersion = o.Central.MinVerNum;
    Entry.FileComment = it.FileComment;
}

// ---- copying old entries ----

void TZip::CopyRange(TStream32& arc, TStream32& out, Int64 from, Int64 size,
                     const std::string& name) {
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min<Int64>(size, kCopyBlock)));
    Int64 done = 0;
    while (done < size) {
        const Int64 n = std::min<Int64>(size - done, static_cast<Int64>(buf.size()));
        if (ReadFullAt(arc, from + done, buf.data(), n) != n)
            throw E_RAISE(kErrReading, name + ": the old entry is cut short");
        WriteOut(out, buf.data(), n);
        done += n;
        EntryProgress(done, size);
    }
}

Int64 TZip::DescriptorSize(TStream32& arc, Int64 dataEnd, const OldEntry& o, bool zip64Local) {
    // A data descriptor: an optional signature, the CRC, then both sizes in 4 bytes each, or
    // in 8 bytes each when the entry has Zip64 sizes. Which form it is shows by comparing
    // the values with the central record's.
    std::uint8_t b[24] = {};
    const Int64 n = ReadFullAt(arc, dataEnd, b, sizeof b);
    const std::size_t off = n >= 4 && LoadLE32(b) == kSigDataDescriptor ? 4 : 0;
    const DWord crc = o.Central.zc.CRC32;
    const auto packed = static_cast<std::uint64_t>(o.Sizes.PackedSize);
    const auto unpacked = static_cast<std::uint64_t>(o.Sizes.UnpackedSize);
    auto narrow = [&] {
        return static_cast<Int64>(off + 12) <= n && LoadLE32(b + off) == crc &&
               LoadLE32(b + off + 4) == static_cast<DWord>(packed) &&
               LoadLE32(b + off + 8) == static_cast<DWord>(unpacked);
    };
    auto wide = [&] {
        return static_cast<Int64>(off + 20) <= n && LoadLE32(b + off) == crc &&
               LoadLE64(b + off + 4) == packed && LoadLE64(b + off + 12) == unpacked;
    };
    if (zip64Local && wide()) return static_cast<Int64>(off + 20);
    if (narrow()) return static_cast<Int64>(off + 12);
    if (wide()) return static_cast<Int64>(off + 20);
    throw E_RAISE(kErrBadHeader, "the data descriptor does not match the entry");
}

void TZip::CopyCompressedData(TStream32& arc, TStream32& out, int Index) {
    const OldEntry& o = old_.at(Index);
    const TCompressFileInfo& it = HeadObj.FileLocationData(Index);
    TZipLocalRecord lr;
    if (ReadZipLocalRecord(arc, o.LocalPos, ZipHeaderDecipher(SeedHeaderKeys), lr) !=
        TZipRecordStatus::Ok)
        throw E_RAISE(kErrBadLocalOffset, it.FileName);
    // Headers that disagree would let a reader going by the local header find other data than
    // the copy made by the central record's sizes: such an archive is not rewritten.
    if (lr.Sizes.Overflow) throw E_RAISE(kErrBadHeader, it.FileName + ": size");
    if (const char* fault = ZipHeadersDisagree(o.Central, o.Sizes, lr))
        throw E_RAISE(kErrBadHeader, it.FileName + ": " + fault);
    const Int64 packed = o.Sizes.PackedSize;
    const Int64 dataEnd = lr.DataPosition + packed;
    Int64 descriptor = 0;
    if (o.Central.zc.BitFlag & kFlagDescriptor)
        descriptor =
            DescriptorSize(arc, dataEnd, o,
                           lr.Extra.Zip64Packed.has_value() || lr.Extra.Zip64Unpacked.has_value());
    if (lr.DataPosition > o.End - packed - descriptor)
        throw E_RAISE(kErrBadHeader, it.FileName + ": the data runs into another entry");

    Written w;
    w.Central = o.Central;
    w.Name = o.RawName;
    w.Extra = StripSizeFields(o.Extra);
    w.Comment = it.FileComment;
    w.Packed = o.Sizes.PackedSize;
    w.Unpacked = o.Sizes.UnpackedSize;
    w.LocalPos = out.Position();

    if (it.Status == hsRename) {
        // The local header again with the new name; extra area and data as they were.
        const TEncodedName en = EncodeUTF8Str(it.FileName, '/');
        if (en.Bytes.size() > k16Max) throw E_RAISE(kErrBadHeader, it.FileName);
        TLocal h = lr.Header;
        h.zc.FileNameLen = static_cast<Word>(en.Bytes.size());
        h.zc.BitFlag = static_cast<Word>((h.zc.BitFlag & ~kFlagUtf8) | (en.Utf8 ? kFlagUtf8 : 0));
        std::vector<std::uint8_t> hb;
        ByteWriter bw(hb);
        h.Write(bw);
        bw.Bytes(en.Bytes);
        if (lr.Sig.Enciphered)
            ZipHeaderCipherRun(SeedHeaderKeys, true)(hb.data() + 4, hb.size() - 4);
        WriteOut(out, hb.data(), static_cast<Int64>(hb.size()));
        const Int64 extraPos =
            o.LocalPos + static_cast<Int64>(TLocal::kSize) + lr.Header.zc.FileNameLen;
        CopyRange(arc, out, extraPos, lr.DataPosition - extraPos + packed + descriptor,
                  it.FileName);
        w.Name = en.Bytes;
        w.Central.zc.BitFlag = h.zc.BitFlag;
    } else {
        CopyRange(arc, out, o.LocalPos, dataEnd + descriptor - o.LocalPos, it.FileName);
    }
    written_.push_back(std::move(w));
}

// ---- new entries ----

bool TZip::PackFile(TStream32& out, int Index) {
    TCompressFileInfo& it = HeadObj.FileLocationData(Index);
    const bool dir = it.Directory;
    std::string name = it.FileName;
    if (dir && (name.empty() || name.back() != '\\')) name += '\\';
    const TEncodedName en = EncodeUTF8Str(name, '/');
    if (en.Bytes.empty() || en.Bytes.size() > k16Max) {
        RaiseErrorStr(it.SourcePath, "", "", kErrInvalidFileName);
        return false;
    }

    platform::File src;
    platform::FileInfo info = it.Source;
    if (!dir && !platform::OpenSourceFile(it.SourcePath, src, info)) {
        RaiseErrorStr(it.SourcePath, std::strerror(errno), "", kErrOpening);
        return false;
    }
    const Int64 expected = dir ? 0 : info.size;

    std::vector<std::uint8_t> in(kReadBlock);
    // The next block of the source into in: its size, 0 at the end, -1 when cancelled or
    // after a read error (raised).
    auto readBlock = [&]() -> Int64 {
        if (Cancelled()) return -1;
        const Int64 n = src.Read(in.data(), static_cast<Int64>(in.size()));
        if (n < 0) RaiseErrorStr(it.SourcePath, std::strerror(errno), "", kErrReading);
        return n < 0 ? -1 : n;
    };
    // A size of 0 does not prove a file empty (files under /proc and some FUSE files say 0 and
    // have content): the first read decides. Its bytes stay in `in` as the first block.
    Int64 pending = 0;
    if (!dir && expected == 0) {
        pending = readBlock();
        if (pending < 0) return false;
    }
    const bool empty = dir || (expected == 0 && pending == 0);

    // Folders and empty files are neither compressed nor encrypted.
    TEncryptionMethod enc = empty ? emNone : it.EncryptionMethodRec;
    const bool aes = IsAes(enc);
    const bool traditional = enc == emZip_V2;
    const bool deflate = !empty && EffectiveMethod() == cmDeflate && DeflateType != dtDeflateS &&
                         !HasStoreExtension(it.SourcePath, StoreFilesOfType);
    const bool zip64 = ForceZip64 || expected >= kZip64Reserve;
    const int strength = aes ? AesStrength(enc) : 0;
    const Word method = deflate ? kMethodDeflated : kMethodStored;

    TLocal h;
    h.SignAtr = EncryptHeaders ? kSigLocalEnc : kSigLocal;
    h.VersionNeededToExtract = aes ? kVersionAes : zip64 ? kVersionZip64 : kVersionDefault;
    Word flags = en.Utf8 ? kFlagUtf8 : 0;
    if (enc != emNone) flags |= kFlagEncrypted;
    // Bits 1 and 2 tell readers the deflate effort.
    if (deflate) flags |= DeflateFlagBits(DeflateType);
    h.zc.BitFlag = flags;
    h.zc.CompressType = aes ? kMethodAes : method;
    h.zc.FileDate = GetDateTime(it.Info.Date);
    h.zc.FileNameLen = static_cast<Word>(en.Bytes.size());
    h.zc.ExtraFieldLen = static_cast<Word>((zip64 ? 20 : 0) + (aes ? 11 : 0));

    // The header, its name and extra fields, as written (enciphered for "PL" records).
    auto headerBytes = [&](Int64 unpacked, Int64 packed) {
        std::vector<std::uint8_t> hb;
        ByteWriter bw(hb);
        h.Write(bw);
        bw.Bytes(en.Bytes);
        if (EncryptHeaders) ZipHeaderCipherRun(SeedHeaderKeys, true)(hb.data() + 4, hb.size() - 4);
        if (zip64) {
            bw.U16(kExtraZip64).U16(16);
            bw.U64(static_cast<std::uint64_t>(unpacked)).U64(static_cast<std::uint64_t>(packed));
        }
        if (aes) PutAesField(bw, strength, method);
        return hb;
    };

    // Traditional encryption puts the CRC into its header, before the data: a first pass.
    DWord firstCrc = 0;
    Int64 firstSize = 0;
    // The block already read, else the next one.
    auto nextBlock = [&]() -> Int64 {
        return pending > 0 ? std::exchange(pending, 0) : readBlock();
    };
    if (traditional) {
        TCrc32 crc;
        for (;;) {
            const Int64 n = nextBlock();
            if (n < 0) return false;
            if (n == 0) break;
            crc.Update(in.data(), static_cast<std::size_t>(n));
            firstSize += n;
        }
        firstCrc = crc.Value();
        if (src.Seek(0, 0) != 0) {
            RaiseErrorStr(it.SourcePath, std::strerror(errno), "", kErrReading);
            return false;
        }
    }

    const Int64 localPos = out.Position();
    {
        const auto hb = headerBytes(0, 0);
        WriteOut(out, hb.data(), static_cast<Int64>(hb.size()));
    }
    const Int64 dataPos = out.Position();

    TZipCryptKeys keys;
    TtslAES aesCtx(nullptr, &out);
    if (traditional) {
        std::uint8_t eh[kZipCryptHeaderSize];
        if (!MakeZipCryptHeader(keys, SeedDataKeys, Password(),
                                ZipCryptCheck(flags, firstCrc, h.zc.FileDate), eh)) {
            RaiseErrorStr(it.SourcePath, "no random bytes for the encryption header", "",
                          kErrWriting);
            return false;
        }
        WriteOut(out, eh, sizeof eh);
    } else if (aes) {
        if (!aesCtx.tslEncryptInit(Password(), strength)) {
            RaiseErrorStr(it.SourcePath, "", "", kErrInvalidPassword);
            return false;
        }
    }
    auto emit = [&](std::uint8_t* p, std::size_t n) {
        if (traditional)
            keys.Encipher(p, n);
        else if (aes)
            aesCtx.EncryptBuf(p, n);
        WriteOut(out, p, static_cast<Int64>(n));
    };

    // Deflated data goes through the compressing stream, which hands its output over in
    // pieces; every piece is enciphered as it leaves. Stored data is enciphered block by block.
    std::unique_ptr<TCompressStream> packer;
    if (deflate) {
        packer = std::make_unique<TCompressStream>(out, DeflateType);
        packer->CancelFlag = CancelFlag();
        if (enc != emNone)
            packer->Encipher = [&](std::uint8_t* p, std::size_t n) {
                if (traditional)
                    keys.Encipher(p, n);
                else
                    aesCtx.EncryptBuf(p, n);
            };
    }
    // Why the compressing stream stopped: false for a cancel or an encoder failure (reported);
    // a failed write stops the run.
    auto packerFailed = [&] {
        CheckOutput(out);
        if (packer->Status() == TCompressStream::TStatus::kCodecError)
            RaiseErrorStr(it.SourcePath, "the deflate encoder failed", "", kErrOutOfMemory);
        return false;
    };

    DWord crc = 0;
    TCrc32 storedCrc;
    Int64 done = 0;
    while (!empty) {
        const Int64 n = nextBlock();
        if (n < 0) return false;
        if (n == 0) break;
        done += n;
        if (packer) {
            if (packer->Write(in.data(), n) != n) return packerFailed();
        } else {
            storedCrc.Update(in.data(), static_cast<std::size_t>(n));
            emit(in.data(), static_cast<std::size_t>(n));
        }
        EntryProgress(done, expected);
    }
    if (packer) {
        if (!packer->doCompEnd()) return packerFailed();
        crc = packer->CRC();
    } else {
        crc = storedCrc.Value();
    }
    if (aes && !aesCtx.tslEncryptEnd()) {
        CheckOutput(out);
        RaiseErrorStr(it.SourcePath, "no authentication code", "", kErrWriting);
        return false;
    }
    CheckOutput(out);

    if (traditional && (done != firstSize || crc != firstCrc)) {
        // The encryption header carries the CRC of the first pass: the entry would not open.
        RaiseErrorStr(it.SourcePath, "the file changed while it was read", "", kErrSizeDifferent);
        return false;
    }
    const Int64 endPos = out.Position();
    const Int64 packed = endPos - dataPos;
    if (!zip64 && (done >= k32Max || packed >= k32Max)) {
        RaiseErrorStr(it.SourcePath, "the file grew beyond 4 GiB while it was read", "",
                      kErrMaxSize);
        return false;
    }

    // AE-2 entries store no CRC: the authentication code vouches for the data.
    h.zc.CRC32 = aes ? 0 : crc;
    h.zc.PackedSize = zip64 ? k32Max : static_cast<DWord>(packed);
    h.zc.UnpackedSize = zip64 ? k32Max : static_cast<DWord>(done);
    {
        const auto hb = headerBytes(done, packed);
        if (out.Seek(localPos, 0) != localPos) WriteFailed();
        WriteOut(out, hb.data(), static_cast<Int64>(hb.size()));
        if (out.Seek(endPos, 0) != endPos) WriteFailed();
    }

    Written w;
    w.Central.VersionMadeBy =
        static_cast<Word>(((en.Oem ? kHostFat : kHostUnix) << 8) | kVersionMadeBy);
    w.Central.MinVerNum = h.VersionNeededToExtract;
    w.Central.zc = h.zc;
    w.Central.InternalAttr = 0;
    // A FAT host knows only the DOS attribute byte.
    w.Central.ExternalAttr = en.Oem ? (it.Info.Attr & 0xFF) : it.Info.Attr;
    w.Name = en.Bytes;
    if (aes) {
        ByteWriter bw(w.Extra);
        PutAesField(bw, strength, method);
    }
    w.Comment = it.FileComment;
    w.Packed = packed;
    w.Unpacked = done;
    w.LocalPos = localPos;
    written_.push_back(std::move(w));
    return true;
}

// ---- the central directory ----

void TZip::doCleanUp(TStream32& out) {
    const Int64 dirStart = out.Position();
    std::vector<std::uint8_t> buf;
    Int64 dirSize = 0;
    for (Written& w : written_) {
        TCentral c = w.Central;
        const bool u = ForceZip64 || w.Unpacked >= k32Max;
        const bool p = ForceZip64 || w.Packed >= k32Max;
        const bool o = ForceZip64 || w.LocalPos >= k32Max;
        std::vector<std::uint8_t> extra;
        ByteWriter ew(extra);
        if (u || p || o) {
            // Present only for the fields that hold 0xFFFFFFFF, in this order.
            ew.U16(kExtraZip64).U16(static_cast<Word>(8 * (u + p + o)));
            if (u) ew.U64(static_cast<std::uint64_t>(w.Unpacked));
            if (p) ew.U64(static_cast<std::uint64_t>(w.Packed));
            if (o) ew.U64(static_cast<std::uint64_t>(w.LocalPos));
            c.MinVerNum = std::max(c.MinVerNum, kVersionZip64);
        }
        ew.Bytes(std::span<const std::uint8_t>(w.Extra));
        if (extra.size() > k16Max) throw E_RAISE(kErrBadHeader, "extra fields too long");
        c.SignAtr = EncryptHeaders ? kSigCentralEnc : kSigCentral;
        c.zc.UnpackedSize = u ? k32Max : static_cast<DWord>(w.Unpacked);
        c.zc.PackedSize = p ? k32Max : static_cast<DWord>(w.Packed);
        c.RelativeOffsetOfLocalHeader = o ? k32Max : static_cast<DWord>(w.LocalPos);
        c.zc.FileNameLen = static_cast<Word>(w.Name.size());
        c.zc.ExtraFieldLen = static_cast<Word>(extra.size());
        c.CommentLen = static_cast<Word>(std::min<std::size_t>(w.Comment.size(), k16Max));
        c.DiskNumberStart = 0;
        const std::size_t start = buf.size();
        ByteWriter bw(buf);
        c.Write(bw);
        bw.Bytes(w.Name);
        if (EncryptHeaders)
            ZipHeaderCipherRun(SeedHeaderKeys, true)(buf.data() + start + 4,
                                                     buf.size() - start - 4);
        bw.Bytes(extra);
        bw.Bytes(w.Comment.substr(0, c.CommentLen));
        if (buf.size() >= kCopyBlock) {
            WriteOut(out, buf.data(), static_cast<Int64>(buf.size()));
            dirSize += static_cast<Int64>(buf.size());
            buf.clear();
        }
    }
    const Int64 entries = static_cast<Int64>(written_.size());
    FilesSkipped = 0;
    for (int i = 0; i < HeadObj.FileCount(); ++i)
        if (HeadObj.FileLocationData(i).Status == hsSkip) ++FilesSkipped;
    dirSize += static_cast<Int64>(buf.size());

    const bool wide = ForceZip64 || entries >= k16Max || dirSize >= k32Max || dirStart >= k32Max;
    ByteWriter bw(buf);
    if (wide) {
        const Int64 end64Pos = dirStart + dirSize;
        TWZip_END64 e64;
        e64.VersionMadeBy = static_cast<Word>((kHostUnix << 8) | kVersionMadeBy);
        e64.VersionRequired = kVersionZip64;
        e64.EntriesInCentralDirThisDisk = static_cast<std::uint64_t>(entries);
        e64.EntriesInCentralDirTotal = static_cast<std::uint64_t>(entries);
        e64.SizeOfCentralDir = static_cast<std::uint64_t>(dirSize);
        e64.RelativeOffsetOfCentralHeader = static_cast<std::uint64_t>(dirStart);
        e64.Write(bw);
        TWZipLocator loc;
        loc.RelativeOffsetOfCentralHeader = static_cast<std::uint64_t>(end64Pos);
        loc.TotalNumberOfDisks = 1;
        loc.Write(bw);
    }
    TEnd e;
    const Word n16 = entries >= k16Max || ForceZip64 ? k16Max : static_cast<Word>(entries);
    e.EntriesOnDisk = n16;
    e.TotalEntries = n16;
    e.SizeOfCentralDir = ForceZip64 || dirSize >= k32Max ? k32Max : static_cast<DWord>(dirSize);
    e.CentralDirOffset = ForceZip64 || dirStart >= k32Max ? k32Max : static_cast<DWord>(dirStart);
    e.CommentLen = static_cast<Word>(comment_.size());
    e.Write(bw);
    bw.Bytes(comment_);
    WriteOut(out, buf.data(), static_cast<Int64>(buf.size()));
    Is64BitArchive = wide;
    storedComment_ = comment_;
    commentChanged_ = false;
}

// ---- comments ----

bool TZip::CommentAllowed(const ByteString& comment) {
    return comment.size() <= k16Max && !HoldsEndSignature(comment);
}

int TZip::CommentObjInit() {
    commentChanged_ = false;
    if (!LoadList()) return -1;
    return HeadObj.FileCount();
}

bool TZip::GetFileComment(int Index, std::string& FileName, ByteString& Comment) const {
    if (Index < 0 || Index >= HeadObj.FileCount()) return false;
    const TCompressFileInfo& it = HeadObj.FileLocationData(Index);
    FileName = it.FileName;
    Comment = it.FileComment;
    return true;
}

bool TZip::SetFileComment(int Index, const ByteString& Comment) {
    if (Index < 0 || Index >= HeadObj.FileCount() || Comment.size() > k16Max) return false;
    TCompressFileInfo& it = HeadObj.FileLocationData(Index);
    if (it.FileComment != Comment) {
        it.FileComment = Comment;
        it.FileCommentChanged = true;
        HeadObj.FileCommentChanged = true;
    }
    return true;
}

bool TZip::WriteComment(const ByteString& Comment) {
    if (!CommentAllowed(Comment)) return false;
    comment_ = Comment;
    commentChanged_ = comment_ != storedComment_;
    return true;
}

bool TZip::CommentObjDone(bool Save) {
    if (!Save || !CommentsChanged()) return true;
    if (!BeginCommentSave()) return false;
    const bool ok = HeadObj.FileCommentChanged ? RewriteArchive() : WriteArchiveComment();
    EndCommentSave(ok);
    if (ok) {
        storedComment_ = comment_;
        commentChanged_ = false;
        HeadObj.FileCommentChanged = false;
        for (int i = 0; i < HeadObj.FileCount(); ++i)
            HeadObj.FileLocationData(i).FileCommentChanged = false;
    }
    return ok;
}

bool TZip::WriteArchiveComment() {
    // Only the end record and what follows it change: the new archive is the old one up to
    // the end record, the record with the new comment length, and the comment. It is built
    // beside the archive and renamed over it, as every rewrite is, so that the archive is the
    // old one or the new one whatever fails on the way.
    const DWord sig = store_.EndSignature;
    const std::size_t recLen = sig == kSigEnd           ? TEnd::kSize
                               : sig == kSigEngineEnd64 ? TTessel_End64::kSize
                                                        : 0;
    if (recLen == 0 || store_.EndPos < 0) return RewriteArchive(); // an enciphered end record
    const std::string& name = ArchiveName();
    platform::File in;
    if (!in.Open(name, platform::File::Mode::Read)) {
        RaiseErrorStr(name, std::strerror(errno), "", kErrOpening);
        return false;
    }
    std::vector<std::uint8_t> rec(recLen);
    if (in.ReadAt(store_.EndPos, rec.data(), static_cast<std::int64_t>(recLen)) !=
            static_cast<std::int64_t>(recLen) ||
        LoadLE32(rec.data()) != sig) {
        RaiseErrorStr(name, "the end record moved", "", kErrCommentHeader);
        return false;
    }
    const Word len = static_cast<Word>(comment_.size());
    rec[recLen - 2] = static_cast<std::uint8_t>(len & 0xFF);
    rec[recLen - 1] = static_cast<std::uint8_t>(len >> 8);
    rec.insert(rec.end(), comment_.begin(), comment_.end());

    TTempFileStream out(name, TTempMode::Create, TempOwnerOf(*this));
    out.Replacement().FailAt = ReplaceFailAt;
    if (!out.IsOpen()) {
        RaiseErrorStr(name, "", "", out.LastError() != 0 ? out.LastError() : kErrCreating);
        return false;
    }
    // A failed write is reported by Release, which then leaves the archive as it was.
    std::vector<std::uint8_t> buf(1 << 16);
    bool written = true;
    for (Int64 pos = 0; pos < store_.EndPos && written;) {
        const auto want =
            static_cast<std::int64_t>(std::min<Int64>(store_.EndPos - pos, buf.size()));
        if (in.ReadAt(pos, buf.data(), want) != want) {
            RaiseErrorStr(name, std::strerror(errno != 0 ? errno : EIO), "", kErrReading);
            return false;
        }
        written = out.Write(buf.data(), want) == want;
        pos += want;
    }
    if (written) out.Write(rec.data(), static_cast<std::int64_t>(rec.size()));
    in.Close();
    if (!out.Release()) return false;
    store_.Comment = comment_;
    return true;
}

// ---- JAR ----

TJar::TJar(std::shared_ptr<platform::DiskManager> disks) : TZip(std::move(disks)) {
    DefaultExt = ".jar";
}

TCompressMethod TJar::EffectiveMethod() const {
    return CompressMethod == cmStore ? cmStore : cmDeflate;
}

} // namespace orvex
