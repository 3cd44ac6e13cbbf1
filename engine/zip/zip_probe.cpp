#include "engine/zip/zip_probe.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/core/byte_cursor.h"
#include "engine/core/stream_util.h"

namespace orvex {

namespace {

// A 64-bit count or offset from a record, as a signed size; false when it does not fit.
bool ToSize(std::uint64_t v, Int64& out) {
    if (v > static_cast<std::uint64_t>(std::numeric_limits<Int64>::max())) return false;
    out = static_cast<Int64>(v);
    return true;
}

// a - b for sizes read from records, -1 when either is unusable or the result is negative.
Int64 Before(Int64 a, Int64 b) {
    return a >= 0 && b >= 0 && b <= a ? a - b : -1;
}

// Deciphers a record held in bytes (signature first): everything after the 4-byte signature.
void DecipherRecord(const TZipHeaderDecipher& decipher, std::vector<std::uint8_t>& bytes) {
    if (bytes.size() > 4) decipher()(bytes.data() + 4, bytes.size() - 4);
}

} // namespace

Int64 TZipProbe::GetCentralDirOffset(TStream32& stream, Int64 endPos, Int64 beginPos) {
    HeaderState.Clear();
    SfxAdjustment = 0;
    Records = TZipProbeRecords{};

    const Int64 fileSize = stream.Size();
    if (fileSize <= 0) return -1;
    endPos = std::clamp<Int64>(endPos, 0, fileSize);
    beginPos = std::clamp<Int64>(beginPos, 0, fileSize);

    // The window reaches back 32 KiB from endPos, or to the start of the file when that is
    // nearer, so that an end record at offset 0 (an archive without entries) is seen too.
    const Int64 window = std::min(kWindow, endPos);
    const Int64 winStart = endPos - window;
    const std::vector<std::uint8_t> win = ReadBlockAt(stream, winStart, window);
    const Int64 winLen = static_cast<Int64>(win.size());

    // Backwards for the first end signature whose record fits in what was read.
    Int64 at = -1;
    TSigInfo sig;
    for (Int64 i = winLen - 4; i >= 0; --i) {
        if (win[i] != 'P') continue;
        sig = ClassifySig(LoadLE32(&win[i]), htEnding);
        if (sig.Kind != htEnding) continue;
        const Int64 recLen = sig.Engine64 ? TTessel_End64::kSize : TEnd::kSize;
        if (i + recLen > winLen) continue;
        at = i;
        break;
    }
    if (at < 0) return ScanLocal(stream, beginPos, fileSize);

    const Int64 endRecPos = winStart + at;
    const Int64 recLen = sig.Engine64 ? TTessel_End64::kSize : TEnd::kSize;
    std::vector<std::uint8_t> rec(win.begin() + at, win.begin() + at + recLen);
    HeaderState = THeaderTypeState{htEnding};
    Records.EndPos = endRecPos;
    Records.EngineEnd64 = sig.Engine64;
    if (sig.Enciphered) {
        // Without the header cipher the counts and offsets of this record are unknown.
        if (!DecipherHeader) return ScanLocal(stream, beginPos, fileSize);
        DecipherRecord(DecipherHeader, rec);
    }
    ByteCursor rc(rec);
    if (sig.Engine64) {
        Records.TesselEnd64.Read(rc);
    } else {
        Records.End.Read(rc);
    }

    // Zip64 locator right before the end record; the Zip64 end record right before the
    // locator when it carries no extensible data, else where the locator says it is.
    Int64 zip64Pos = -1;
    {
        std::uint8_t loc[TWZipLocator::kSize];
        if (endRecPos >= 20 && ReadFullAt(stream, endRecPos - 20, loc, sizeof loc) == sizeof loc &&
            LoadLE32(loc) == kSigZip64Locator) {
            ByteCursor c(loc, sizeof loc);
            Records.Locator.Read(c);
            HeaderState.Add(htLocator);
        }
        auto tryZip64 = [&](Int64 pos) {
            std::uint8_t z[TWZip_END64::kSize];
            if (pos < 0 || ReadFullAt(stream, pos, z, sizeof z) != sizeof z ||
                LoadLE32(z) != kSigZip64End)
                return false;
            ByteCursor c(z, sizeof z);
            Records.End64.Read(c);
            zip64Pos = pos;
            HeaderState.Add(htEnding64);
            return true;
        };
        if (!tryZip64(endRecPos - 76) && HeaderState.Has(htLocator)) {
            Int64 stated = -1;
            if (ToSize(Records.Locator.RelativeOffsetOfCentralHeader, stated) &&
                stated <= endRecPos - 20 - static_cast<Int64>(TWZip_END64::kSize))
                tryZip64(stated);
        }
    }

    // The central directory: its size, where the end record says it is, and where it ends
    // physically (the end record, or the Zip64 end record in front of it).
    Int64 dirSize = -1, stated = -1, entries = -1, expected = -1;
    Int64 dirEnd = endRecPos;
    if (sig.Engine64) {
        const TTessel_End64& e = Records.TesselEnd64;
        if (!ToSize(e.SizeOfCentralDir, dirSize)) dirSize = -1;
        if (!ToSize(e.CentralDirOffset, stated)) stated = -1;
        if (!ToSize(e.TotalEntries, entries)) entries = -1;
        expected = stated;
    } else if (HeaderState.Has(htEnding64)) {
        const TWZip_END64& e = Records.End64;
        if (!ToSize(e.SizeOfCentralDir, dirSize)) dirSize = -1;
        if (!ToSize(e.RelativeOffsetOfCentralHeader, stated)) stated = -1;
        if (!ToSize(e.EntriesInCentralDirTotal, entries)) entries = -1;
        Int64 locatorStated = -1;
        if (HeaderState.Has(htLocator) &&
            ToSize(Records.Locator.RelativeOffsetOfCentralHeader, locatorStated))
            expected = Before(locatorStated, dirSize);
        dirEnd = zip64Pos;
    } else {
        dirSize = Records.End.SizeOfCentralDir;
        stated = Records.End.CentralDirOffset;
        entries = Records.End.TotalEntries;
        expected = Before(endRecPos, dirSize);
    }
    Records.CentralDirSize = std::max<Int64>(dirSize, 0);
    Records.TotalEntries = std::max<Int64>(entries, 0);
    Records.StoredCentralDirOffset = std::max<Int64>(stated, 0);

    if (CommentStore) {
        CommentStore->EndSignature = LoadLE32(rec.data());
        CommentStore->CentralDirPos = expected;
        CommentStore->EndPos = endRecPos;
        const Int64 from = at + recLen;
        CommentStore->Comment.assign(win.begin() + from, win.end());
    }

    if (entries == 0 && dirSize == 0) {
        // No entries: the end record is the whole directory.
        HeaderState.Add(htCentral);
        Records.CentralDirPos = dirEnd;
        Records.ProbePosition = dirEnd;
        return dirEnd;
    }

    // The header at the expected position, else the one right before the directory's
    // physical end; the latter also finds a directory whose stated offsets are shifted by a
    // prefix (self-extractor stub or junk), which the adjustment then corrects.
    std::uint8_t head[TCentral::kSize];
    auto centralAt = [&](Int64 pos) {
        return pos >= 0 && ReadFullAt(stream, pos, head, sizeof head) == sizeof head &&
               ClassifySig(LoadLE32(head), htCentral).Kind == htCentral;
    };
    Int64 dirPos = expected;
    if (!centralAt(dirPos)) {
        dirPos = Before(dirEnd, dirSize);
        if (!centralAt(dirPos)) {
            // The last volume of a split or spanned set whose directory begins on an earlier
            // disk: the end record is all this file can show. The directory walk follows it
            // through the earlier volumes.
            if (DirectoryOnEarlierDisk(sig.Engine64)) {
                Records.ProbePosition = endRecPos;
                return endRecPos;
            }
            return ScanLocal(stream, beginPos, fileSize);
        }
    }
    SfxAdjustment = stated >= 0 ? dirPos - stated : 0;
    HeaderState.Add(htCentral);
    Records.CentralDirPos = dirPos;
    Records.ProbePosition = dirPos;
    CheckFirstEntry(stream, dirPos, fileSize);
    return dirPos;
}

// The end record in use says that the central directory starts on a disk before this one.
bool TZipProbe::DirectoryOnEarlierDisk(bool engine64) const {
    if (engine64)
        return Records.TesselEnd64.DiskWithStartOfCentral < Records.TesselEnd64.NumberOfThisDisk;
    if (HeaderState.Has(htEnding64))
        return Records.End64.DiskWithStartOfCentral < Records.End64.NumberOfThisDisk;
    return Records.End.DiskWithStartOfCentral < Records.End.NumberOfThisDisk;
}

// Reads the first central header in full and looks for the local header it points at.
void TZipProbe::CheckFirstEntry(TStream32& stream, Int64 dirPos, Int64 fileSize) {
    std::vector<std::uint8_t> head = ReadBlockAt(stream, dirPos, TCentral::kSize);
    if (head.size() != TCentral::kSize) return;
    const TSigInfo sig = ClassifySig(LoadLE32(head.data()), htCentral);
    if (sig.Enciphered) {
        // The local-header offset is enciphered; without the cipher it cannot be followed.
        if (!DecipherHeader) return;
        DecipherRecord(DecipherHeader, head);
    }
    ByteCursor hc(head);
    TCentral& central = Records.Central;
    central.Read(hc);

    // The offset may be widened by a Zip64 or high-word extra field.
    const Int64 extraPos = dirPos + static_cast<Int64>(TCentral::kSize) + central.zc.FileNameLen;
    const std::vector<std::uint8_t> extra = ReadBlockAt(stream, extraPos, central.zc.ExtraFieldLen);
    const TZip32Values values = TZip32Values::Of(central);
    const TZipEntrySizes sizes =
        ResolveEntrySizes(values, ParseZipExtraFields(extra, TExtraMode::Central, values, {}));
    if (sizes.Overflow) return;
    Int64 localPos = sizes.OffsetToLocal + SfxAdjustment;
    if (!LocalAt(stream, localPos, fileSize)) {
        // The end record and the entries disagree about where the archive starts: an
        // archive put behind other data with only one of the two kinds of offsets moved.
        // Either the entries' offsets already count the prefix, or they count from the
        // archive's own start, which is found as the first local header that carries the
        // first entry's name.
        const Int64 fromArchive = sig.Enciphered ? -1 : ArchiveStartOf(stream, dirPos, central);
        if (SfxAdjustment != 0 && LocalAt(stream, sizes.OffsetToLocal, fileSize))
            SfxAdjustment = 0;
        else if (fromArchive >= 0)
            SfxAdjustment = fromArchive - sizes.OffsetToLocal;
        else
            return;
        localPos = sizes.OffsetToLocal + SfxAdjustment;
    }

    std::vector<std::uint8_t> local = ReadBlockAt(stream, localPos, TLocal::kSize);
    if (local.size() != TLocal::kSize) return;
    const TSigInfo lsig = ClassifySig(LoadLE32(local.data()), htLocal);
    if (lsig.Kind != htLocal) return;
    if (lsig.Enciphered && DecipherHeader) DecipherRecord(DecipherHeader, local);
    ByteCursor lc(local);
    Records.Local.Read(lc);
    Records.FirstLocalPos = localPos;
    HeaderState.Add(htLocal);
}

// Whether a local header signature stands at pos.
bool TZipProbe::LocalAt(TStream32& stream, Int64 pos, Int64 fileSize) const {
    if (pos < 0 || pos >= fileSize) return false;
    std::uint8_t sig[4];
    return ReadFullAt(stream, pos, sig, 4) == 4 &&
           ClassifySig(LoadLE32(sig), htLocal).Kind == htLocal;
}

// The first local header before the directory (over four windows at most) whose name is the
// name of the directory's first entry; -1 when there is none.
Int64 TZipProbe::ArchiveStartOf(TStream32& stream, Int64 dirPos, const TCentral& central) const {
    const std::vector<std::uint8_t> name =
        ReadBlockAt(stream, dirPos + static_cast<Int64>(TCentral::kSize), central.zc.FileNameLen);
    if (name.size() != central.zc.FileNameLen) return -1;
    const std::vector<std::uint8_t> buf =
        ReadBlockAt(stream, 0, std::min<Int64>(4 * kWindow, dirPos) + TLocal::kSize + name.size());
    const std::size_t n = buf.size();
    for (std::size_t i = 0; i + TLocal::kSize + name.size() <= n && static_cast<Int64>(i) < dirPos;
         ++i) {
        if (buf[i] != 'P' || LoadLE32(&buf[i]) != kSigLocal) continue;
        ByteCursor c(&buf[i], TLocal::kSize);
        TLocal l;
        l.Read(c);
        if (l.zc.FileNameLen == name.size() &&
            std::equal(name.begin(), name.end(),
                       buf.begin() + static_cast<std::ptrdiff_t>(i + TLocal::kSize)))
            return static_cast<Int64>(i);
    }
    return -1;
}

// No usable directory: the first local header from beginPos on, over four windows at most.
Int64 TZipProbe::ScanLocal(TStream32& stream, Int64 beginPos, Int64 fileSize) {
    const Int64 span = std::min<Int64>(4 * kWindow, fileSize - beginPos);
    const std::vector<std::uint8_t> buf = ReadBlockAt(stream, beginPos, span);
    const Int64 n = static_cast<Int64>(buf.size());
    for (Int64 i = 0; i + 4 <= n; ++i) {
        if (buf[i] != 'P' || ClassifySig(LoadLE32(&buf[i]), htLocal).Kind != htLocal) continue;
        HeaderState = THeaderTypeState{htLocal};
        Records.FirstLocalPos = beginPos + i;
        Records.ProbePosition = beginPos + i;
        std::vector<std::uint8_t> local = ReadBlockAt(stream, beginPos + i, TLocal::kSize);
        if (local.size() == TLocal::kSize) {
            if (ClassifySig(LoadLE32(local.data()), htLocal).Enciphered && DecipherHeader)
                DecipherRecord(DecipherHeader, local);
            ByteCursor c(local);
            Records.Local.Read(c);
        }
        return beginPos + i;
    }
    HeaderState.Clear();
    return -1;
}

ByteString TZipProbe::DeclaredComment(const TZipCommentStore& store) const {
    if (!HeaderState.Has(htEnding)) return {};
    const Word length =
        Records.EngineEnd64 ? Records.TesselEnd64.CommentLen : Records.End.CommentLen;
    return store.Comment.substr(0, length);
}

} // namespace orvex
