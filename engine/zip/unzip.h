// TUnZip: the extractor of ZIP archives (atZip, atZipExe, atZipMV, atJar, atJarExe; TUnJar
// differs only in its default type). It lists the selected entries from the central directory
// (or from the local headers when there is none), then for each entry reads and checks its
// local header, settles the password, opens the output and decodes the data through the
// extraction framework (engine/core/decompress.h).
//
// What an entry is comes from its central record: the name listed and selected is the name
// written, and entries with a data descriptor (flag bit 3) take sizes and CRC from it. A
// decoder must end at its stream's end and produce exactly the entry's unpacked size, or the
// entry fails with kErrDecompression. Methods: 0 stored, 8 deflate, 9 Deflate64, 12 bzip2; the
// others are reported as unsupported (kErrUnsupportedMethod). Split sets read their volumes
// through one stream (zip_volumes.h), asking OnNextVolume for each volume file.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/decompress.h"
#include "engine/zip/zip_central.h"
#include "engine/zip/zip_records.h"

namespace orvex {

class TZipVolumeSet;
namespace codecs {
class Inflater;
}

// What the decoders of one entry work from.
struct TInflateRec {
    Word BitFlag = 0;
    DWord CompressType = 0;
    Int64 PackedSize = 0;
    Int64 UnpackedSize = 0;
    Int64 TotalArchiveSize = 0;
};

// One selected entry, as its central record (or, without a directory, its local header)
// describes it.
struct TZipEntryItem {
    TCentral Central;     // a local walk fills it from the local header
    std::string Name;     // decoded, archive form ("\" separators, folders end in "\")
    TZipEntrySizes Sizes; // sizes widened by Zip64 or the engine's high words
    std::optional<TAesHeader> Aes;
    bool StrongEncryption = false; // a 0x0017 header is present
    // The exact last-write time from an extra field (Unix seconds, nanoseconds), when one
    // is stored: listed and restored instead of the 2-second DOS time.
    std::optional<std::pair<Int64, std::uint32_t>> ExactMtime;
    ByteString Comment;
    Int64 LocalPos = 0; // the local header, as a position in the archive stream
};

using TOnSkipFile = std::function<void(Sender, const TLocal& Local, const TCentral& Central,
                                       const TUnBaseFileInfo& Info, TStream32& Strm)>;

class TUnZip : public TUnBase {
public:
    explicit TUnZip(std::shared_ptr<platform::DiskManager> disks = nullptr);
    ~TUnZip() override;

    // ZIP and JAR archives, also after an executable stub, and split sets. Spanned sets on
    // removable disks are listed, not extracted.
    bool CanExtract(TArcType t) const override;

    // ---- events ----

    TOnSkipFile OnSkipFile;

    // ---- replaceable steps (each defaults to the Default... member) ----

    std::function<TEncryptionMethod(Word BitFlag, const TZipExtraFields& Extra)>
        GetEncryptionMethod;
    std::function<void(TStream32& Strm)> ProcessHeaders;
    std::function<void(TStream32& Strm, int Index, TInflateRec& Rec)> OpenAndExtractFile;

    // Not encrypted: emNone; a strong-encryption header (0x0017): emUnsupported; without an AES
    // field: emZip_V2; AES vendor version 1: emAes1_128/_192/_256 by strength 1/2/3, version 2:
    // emAes2_...; any other version or strength: emUnsupported.
    static TEncryptionMethod DefaultEncryptionMethod(Word BitFlag, const TZipExtraFields& Extra);
    void DefaultProcessHeaders(TStream32& Strm);
    void DefaultOpenAndExtractFile(TStream32& Strm, int Index, TInflateRec& Rec);

    // Reads records whose header bytes are enciphered: by default the header cipher seeded
    // from SeedHeaderKeys; empty: such records cannot be read.
    TZipHeaderDecipher DecipherHeader;

    // The entries selected by the last run.
    const TUnBaseHeaderObj& HeaderObj() const { return headers_; }
    const std::vector<TZipEntryItem>& Items() const { return items_; }

protected:
    void _Extract(TStream32& inStream) override;

private:
    bool IsSplitSet() const { return RunArcType() == atZipMV; }
    void ListFromCentral(TStream32& arc);
    // Reports what the directory's records say about each other when it does not add up
    // (counts, offsets, lengths, a second end record); the entries are extracted all the
    // same. walkEnd: where the walk of the central records stopped; records: how many it read.
    void ReportDirectoryDamage(TStream32& arc, Int64 walkEnd, Int64 records);
    void ListFromLocal(TStream32& arc);
    bool CheckLocal(TStream32& arc, Int64 pos);
    Int64 SearchLocalCorrection(TStream32& arc, Int64 offset);
    void AddItem(TZipEntryItem item, const TUnBaseFileInfo& info);
    bool LocateVolume(int disk, std::string& path);
    std::string VolumeOfDisk(int disk) const;
    void FillEntry(const TZipEntryItem& item);
    // Decodes the current entry's data through WriteOut; false (reported) when it fails.
    // authenticated: the entry's cipher checks a code after the data (AES).
    bool Decode(TStream32& arc, Int64 dataStart, Word method, Int64 packed, Int64 unpacked,
                bool authenticated);

    TUnBaseHeaderObj headers_;
    std::vector<TZipEntryItem> items_;
    TZipVolumeSet* volumes_ = nullptr; // the set of this run (split sets only)
    Int64 localCorrection_ = 0;
    bool correctionFound_ = false;
    TZipLocalSpans spans_; // where the directory's entries start (a directory walk only)
    // the entry being extracted
    TZipLocalRecord local_;
    DWord entryCrc_ = 0; // the CRC the entry is checked against
    std::unique_ptr<codecs::Inflater> inflater_;
};

class TUnJar : public TUnZip {
public:
    explicit TUnJar(std::shared_ptr<platform::DiskManager> disks = nullptr);
};

} // namespace orvex
