/*
 * Reads and writes the fixed-size ZIP records field by field in on-disk order, sorts four-byte
 * signatures by their variant byte, and parses extra-field areas. ClassifySig and VerSig decide
 * whether a signature belongs to the expected record kind, and whether the header bytes after it
 * are enciphered or in the engine's 64-bit form. ParseZipExtraFields walks an extra area one field
 * at a time into a TZipExtraFields and picks one exact modification time. ResolveEntrySizes then
 * widens the 32-bit header values using that result. Each Read consumes the same field widths, in
 * the same order, that its Write produces.
 */
#include "engine/zip/zip_records.h"

#include <limits>

#include "engine/core/crc.h"
#include "platform/datetime.h"

namespace orvex {

// ---- signatures ----

TSigInfo ClassifySig(DWord sig, THeaderType expected) {
    TSigInfo info;
    // Byte 0 is always "P"; bytes 2..3 name the record kind; byte 1 the variant.
    if ((sig & 0xFF) != 0x50) return info;
    // The top 16 bits name the kind, e.g. kSigCentral 0x02014B50 gives kindBytes 0x0201 and
    // variant 0x4B ('K').
    const DWord kindBytes = sig >> 16;
    const Byte variant = static_cast<Byte>(sig >> 8);
    switch (expected) {
    case htLocal:
    case htCentral:
        if (kindBytes != (expected == htLocal ? 0x0403u : 0x0201u)) return info;
        // 'K' plain, 'L' enciphered, 'M' engine 64-bit, 'N' both; e.g. 0x04034E50 has variant 'N'
        // and sets both flags.
        if (variant < 'K' || variant > 'N') return info;
        info.Kind = expected;
        info.Enciphered = variant == 'L' || variant == 'N';
        info.Engine64 = variant == 'M' || variant == 'N';
        return info;
    case htEnding:
        if (kindBytes != 0x0605u) return info;
        // End records use '[' and '\\' rather than 'M' and 'N' for the 64-bit forms; e.g.
        // 0x06055B50 has variant '[', so Engine64 is set and Enciphered is not.
        if (variant != 'K' && variant != 'L' && variant != '[' && variant != '\\') return info;
        info.Kind = htEnding;
        info.Enciphered = variant == 'L' || variant == '\\';
        info.Engine64 = variant == '[' || variant == '\\';
        return info;
    // Any other expected kind, including the Zip64 end record and locator, is never classified
    // here and stays htNone.
    default:
        return info;
    }
}

THeaderType VerSig(DWord sig, THeaderType expected, bool* enciphered) {
    // On a mismatch info keeps its defaults, so *enciphered is written as false rather than left
    // untouched.
    const TSigInfo info = ClassifySig(sig, expected);
    if (enciphered) *enciphered = info.Enciphered;
    return info.Kind;
}

// ---- fixed-size records ----

void Tzc::Read(ByteCursor& c) {
    // 2+2+4+4+4+4+2+2 = 24 bytes, matching Tzc::kSize; the order must stay in step with Write.
    BitFlag = c.U16();
    CompressType = c.U16();
    FileDate = c.U32();
    CRC32 = c.U32();
    PackedSize = c.U32();
    UnpackedSize = c.U32();
    FileNameLen = c.U16();
    ExtraFieldLen = c.U16();
}

void Tzc::Write(ByteWriter& w) const {
    w.U16(BitFlag).U16(CompressType).U32(FileDate).U32(CRC32).U32(PackedSize);
    w.U32(UnpackedSize).U16(FileNameLen).U16(ExtraFieldLen);
}

void TLocal::Read(ByteCursor& c) {
    // 4 + 2 + 24 = 30 bytes, TLocal::kSize; the name and extra field that follow are not read
    // here.
    SignAtr = c.U32();
    VersionNeededToExtract = c.U16();
    zc.Read(c);
}

void TLocal::Write(ByteWriter& w) const {
    w.U32(SignAtr).U16(VersionNeededToExtract);
    zc.Write(w);
}

void TCentral::Read(ByteCursor& c) {
    // 4+2+2+24+2+2+2+4+4 = 46 bytes, TCentral::kSize.
    SignAtr = c.U32();
    VersionMadeBy = c.U16();
    MinVerNum = c.U16();
    zc.Read(c);
    CommentLen = c.U16();
    DiskNumberStart = c.U16();
    InternalAttr = c.U16();
    ExternalAttr = c.U32();
    RelativeOffsetOfLocalHeader = c.U32();
}

void TCentral::Write(ByteWriter& w) const {
    w.U32(SignAtr).U16(VersionMadeBy).U16(MinVerNum);
    zc.Write(w);
    w.U16(CommentLen).U16(DiskNumberStart).U16(InternalAttr).U32(ExternalAttr);
    w.U32(RelativeOffsetOfLocalHeader);
}

void TEnd::Read(ByteCursor& c) {
    // 4+2+2+2+2+4+4+2 = 22 bytes, TEnd::kSize; the comment bytes follow.
    SignAtr = c.U32();
    NumberOfThisDisk = c.U16();
    DiskWithStartOfCentral = c.U16();
    EntriesOnDisk = c.U16();
    TotalEntries = c.U16();
    SizeOfCentralDir = c.U32();
    CentralDirOffset = c.U32();
    CommentLen = c.U16();
}

void TEnd::Write(ByteWriter& w) const {
    w.U32(SignAtr).U16(NumberOfThisDisk).U16(DiskWithStartOfCentral).U16(EntriesOnDisk);
    w.U16(TotalEntries).U32(SizeOfCentralDir).U32(CentralDirOffset).U16(CommentLen);
}

void TTessel_End64::Read(ByteCursor& c) {
    // Same field order as TEnd but with wider counts: 4+4+4+8+8+8+8+2 = 46 bytes.
    SignAtr = c.U32();
    NumberOfThisDisk = c.U32();
    DiskWithStartOfCentral = c.U32();
    EntriesOnDisk = c.U64();
    TotalEntries = c.U64();
    SizeOfCentralDir = c.U64();
    CentralDirOffset = c.U64();
    CommentLen = c.U16();
}

void TTessel_End64::Write(ByteWriter& w) const {
    w.U32(SignAtr).U32(NumberOfThisDisk).U32(DiskWithStartOfCentral).U64(EntriesOnDisk);
    w.U64(TotalEntries).U64(SizeOfCentralDir).U64(CentralDirOffset).U16(CommentLen);
}

void TWZip_END64::Read(ByteCursor& c) {
    // 4+8+2+2+4+4+8+8+8+8 = 56 bytes; the stored size (44 by default) excludes the signature and
    // the size field itself.
    SignAtr = c.U32();
    SizeOf_TWZIP_END64 = c.U64();
    VersionMadeBy = c.U16();
    VersionRequired = c.U16();
    NumberOfThisDisk = c.U32();
    DiskWithStartOfCentral = c.U32();
    EntriesInCentralDirThisDisk = c.U64();
    EntriesInCentralDirTotal = c.U64();
    SizeOfCentralDir = c.U64();
    RelativeOffsetOfCentralHeader = c.U64();
}

void TWZip_END64::Write(ByteWriter& w) const {
    w.U32(SignAtr).U64(SizeOf_TWZIP_END64).U16(VersionMadeBy).U16(VersionRequired);
    w.U32(NumberOfThisDisk).U32(DiskWithStartOfCentral).U64(EntriesInCentralDirThisDisk);
    w.U64(EntriesInCentralDirTotal).U64(SizeOfCentralDir).U64(RelativeOffsetOfCentralHeader);
}

void TWZipLocator::Read(ByteCursor& c) {
    // 4+4+8+4 = 20 bytes, TWZipLocator::kSize.
    SignAtr = c.U32();
    DiskWithStartOfCentral = c.U32();
    RelativeOffsetOfCentralHeader = c.U64();
    TotalNumberOfDisks = c.U32();
}

void TWZipLocator::Write(ByteWriter& w) const {
    w.U32(SignAtr).U32(DiskWithStartOfCentral).U64(RelativeOffsetOfCentralHeader);
    w.U32(TotalNumberOfDisks);
}

void TntfsExtraField::Read(ByteCursor& c) {
    // 4+2+2+8+8+8 = 32 bytes: only the first attribute is read, and any further attributes in the
    // body are ignored.
    Reserved = c.U32();
    AttributeTag = c.U16();
    AttributeSize = c.U16();
    Mtime = c.U64();
    Atime = c.U64();
    Ctime = c.U64();
}

void TntfsExtraField::Write(ByteWriter& w) const {
    w.U32(Reserved).U16(AttributeTag).U16(AttributeSize).U64(Mtime).U64(Atime).U64(Ctime);
}

void TPkAesHeader::Read(ByteCursor& c) {
    Format = c.U16();
    AlgId = c.U16();
    BitLen = c.U16();
    flags = c.U16();
}

void TPkAesHeader::Write(ByteWriter& w) const {
    w.U16(Format).U16(AlgId).U16(BitLen).U16(flags);
}

void TCentral64Hdr::Read(ByteCursor& c) {
    HiPackedSize = c.U16();
    HiUnpackedSize = c.U16();
    HiOffsetToLocal = c.U16();
    MV_HiOffsetToLocal = c.U16();
}

void TCentral64Hdr::Write(ByteWriter& w) const {
    w.U16(HiPackedSize).U16(HiUnpackedSize).U16(HiOffsetToLocal).U16(MV_HiOffsetToLocal);
}

void TAesHeader::Read(ByteCursor& c) {
    // 2+2+1+2 = 7 bytes; Strength is the single one-byte field.
    VendorVersion = c.U16();
    VendorID = c.U16();
    Strength = c.U8();
    CompressType = c.U16();
}

void TAesHeader::Write(ByteWriter& w) const {
    w.U16(VendorVersion).U16(VendorID).U8(Strength).U16(CompressType);
}

// ---- extra fields ----

TZip32Values TZip32Values::Of(const TLocal& h) {
    // OffsetToLocal and DiskNumberStart stay 0 for a local header, so they can never be saturated.
    TZip32Values v;
    v.UnpackedSize = h.zc.UnpackedSize;
    v.PackedSize = h.zc.PackedSize;
    return v;
}

TZip32Values TZip32Values::Of(const TCentral& h) {
    TZip32Values v;
    v.UnpackedSize = h.zc.UnpackedSize;
    v.PackedSize = h.zc.PackedSize;
    v.OffsetToLocal = h.RelativeOffsetOfLocalHeader;
    v.DiskNumberStart = h.DiskNumberStart;
    return v;
}

namespace {

constexpr DWord kZip64Marker = 0xFFFFFFFFu;

// The Zip64 field holds only the values whose header fields are saturated, in a fixed order;
// a value the field is too short for is simply absent.
void ReadZip64(ByteCursor& c, TExtraMode mode, const TZip32Values& v, TZipExtraFields& out) {
    // Values are read from the field's own cursor, so a short body leaves the value absent and
    // cannot read into the next field.
    auto take64 = [&c](std::optional<std::uint64_t>& dst) {
        if (c.Remaining() >= 8) dst = c.U64();
    };
    if (v.UnpackedSize == kZip64Marker) take64(out.Zip64Unpacked);
    if (v.PackedSize == kZip64Marker) take64(out.Zip64Packed);
    if (mode == TExtraMode::Central) {
        if (v.OffsetToLocal == kZip64Marker) take64(out.Zip64Offset);
        // The disk number is four bytes in the Zip64 field, although the header field it replaces
        // is 16-bit.
        if (v.DiskNumberStart == 0xFFFF && c.Remaining() >= 4) out.Zip64Disk = c.U32();
    }
}

} // namespace

TDateTime ExactDateTime(const std::pair<Int64, std::uint32_t>& t) {
    // Nanoseconds become a fraction of a day (86400e9 ns per day); e.g. 500000000 ns adds about
    // 5.8e-6.
    return platform::UnixToDateTime(t.first) + t.second / 86400e9;
}

TZipExtraFields ParseZipExtraFields(std::span<const std::uint8_t> area, TExtraMode mode,
                                    const TZip32Values& values,
                                    std::span<const std::uint8_t> rawName) {
    TZipExtraFields out;
    std::optional<std::pair<Int64, std::uint32_t>> extTime, unixTime;
    ByteCursor c(area);
    while (c.Remaining() >= TExtendedFieldHdr::kSize) {
        const Word id = c.U16();
        const Word size = c.U16();
        // Bytes fails when size runs past the area; the loop then stops, keeping the fields
        // already parsed.
        const std::span<const std::uint8_t> body = c.Bytes(size);
        if (c.Failed()) {
            out.Malformed = true;
            break;
        }
        // Each known field is parsed from its own cursor over its body, so surplus bytes in a body
        // never shift where the next field header is read.
        ByteCursor f(body);
        switch (id) {
        case kExtraZip64:
            ReadZip64(f, mode, values, out);
            break;
        case kExtraNtfs:
            if (size >= TntfsExtraField::kSize) {
                out.Ntfs.emplace().Read(f);
            } else {
                out.Malformed = true;
            }
            break;
        case kExtraExtTime:
            // The central copy may hold the mtime only while its flags name more.
            if (size >= 5) {
                // A body of 1 to 4 bytes holds flags only and is accepted; only an empty body is
                // malformed. The mtime is sign-extended, so 0xFFFFFFFF reads as -1, one second
                // before 1970.
                if ((f.U8() & 1) != 0)
                    extTime.emplace(static_cast<Int64>(static_cast<std::int32_t>(f.U32())), 0u);
            } else if (size < 1) {
                out.Malformed = true;
            }
            break;
        case kExtraUnixPk:
            if (size >= 8) {
                // Skips atime; unlike 0x5455, the mtime here is treated as unsigned.
                f.U32();
                unixTime.emplace(static_cast<Int64>(f.U32()), 0u);
            } else {
                out.Malformed = true;
            }
            break;
        case kExtraPkStrong:
            if (size >= TPkAesHeader::kSize) {
                out.PkStrong.emplace().Read(f);
            } else {
                out.Malformed = true;
            }
            break;
        case kExtraEngineHigh:
            if (size >= TCentral64Hdr::kSize) {
                out.High.emplace().Read(f);
            } else {
                out.Malformed = true;
            }
            break;
        case kExtraWinZipAes:
            if (size >= TAesHeader::kSize) {
                out.Aes.emplace().Read(f);
            } else {
                out.Malformed = true;
            }
            break;
        case kExtraUnicodePath: {
            // version (1), CRC-32 of the raw header name (4), then the name in UTF-8. A
            // CRC that does not match means the name was changed by a tool that did not
            // know the field: the field is stale and the header name stands.
            if (size < 5) {
                out.Malformed = true;
                break;
            }
            // The version byte is skipped without being checked.
            f.U8();
            const DWord crc = f.U32();
            const auto name = f.Bytes(f.Remaining());
            if (crc == Crc32(rawName.data(), rawName.size())) {
                out.UnicodePath.emplace(name.begin(), name.end());
            } else {
                out.UnicodePathStale = true;
            }
            break;
        }
        default:
            break;
        }
    }
    // NTFS file times count 100 ns from 1601-01-01; a zero time means none was stored.
    constexpr std::uint64_t kTicksPerSecond = 10000000;
    constexpr std::uint64_t kSecondsFrom1601To1970 = 11644473600;
    // The precedence is fixed after the loop, whatever order the fields appear in. Example: ticks
    // 116444736000000000 give 11644473600 - 11644473600 = 0 seconds and 0 ns, which is the Unix
    // epoch.
    if (out.Ntfs && out.Ntfs->AttributeTag == 1 && out.Ntfs->Mtime != 0) {
        const std::uint64_t ticks = out.Ntfs->Mtime;
        // The remainder is below 10^7, so times 100 it stays below 10^9 ns and fits the uint32.
        out.ExactMtime.emplace(static_cast<Int64>(ticks / kTicksPerSecond) -
                                   static_cast<Int64>(kSecondsFrom1601To1970),
                               static_cast<std::uint32_t>(ticks % kTicksPerSecond) * 100u);
    } else if (extTime) {
        out.ExactMtime = extTime;
    } else if (unixTime) {
        out.ExactMtime = unixTime;
    }
    // Fewer than four bytes left over cannot hold a field header.
    if (!c.Failed() && c.Remaining() != 0) out.Malformed = true;
    return out;
}

TZipEntrySizes ResolveEntrySizes(const TZip32Values& values, const TZipExtraFields& extra) {
    TZipEntrySizes s;
    // A Zip64 value above INT64_MAX sets Overflow and yields 0 for that value alone; the other
    // values still resolve.
    constexpr std::uint64_t kMax = static_cast<std::uint64_t>(std::numeric_limits<Int64>::max());
    auto widen = [&s](std::optional<std::uint64_t> z64, DWord low, Word high) -> Int64 {
        if (z64) {
            if (*z64 > kMax) {
                s.Overflow = true;
                return 0;
            }
            return static_cast<Int64>(*z64);
        }
        // Example: low 0x00000010 with high word 0x0002 gives 0x200000010 = 8589934608.
        return static_cast<Int64>(low) | (static_cast<Int64>(high) << 32);
    };
    // Without a 0x0064 field every high word is 0, so each value is its 32-bit one unless Zip64
    // replaces it.
    const TCentral64Hdr high = extra.High.value_or(TCentral64Hdr{});
    s.PackedSize = widen(extra.Zip64Packed, values.PackedSize, high.HiPackedSize);
    s.UnpackedSize = widen(extra.Zip64Unpacked, values.UnpackedSize, high.HiUnpackedSize);
    s.OffsetToLocal = widen(extra.Zip64Offset, values.OffsetToLocal, high.HiOffsetToLocal);
    // The Zip64 disk number, which is four bytes wide, wins over the 16-bit header value when
    // present.
    s.DiskNumberStart = extra.Zip64Disk.value_or(values.DiskNumberStart);
    return s;
}

} // namespace orvex
