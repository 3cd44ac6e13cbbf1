// The ZIP directory probe: finds the end of the central directory, the central directory
// itself, and the first local header, for type detection and for the directory walk.
#pragma once

#include "engine/core/stream.h"
#include "engine/core/tslConsts.h"
#include "engine/zip/zip_records.h"

namespace orvex {

// Filled by the probe for the ZIP writer's archive-comment edit: where the end record and
// the central directory are, and the archive comment as stored.
struct TZipCommentStore {
    DWord EndSignature = 0;
    Int64 CentralDirPos = -1; // the expected central-directory position
    Int64 EndPos = -1;        // position of the end record
    ByteString Comment;       // the bytes between the end record and the probe's end position
};

class TZipProbe {
public:
    // Size of the window scanned backwards for the end record, and of each window of the
    // local-header fallback scan (four of them at most).
    static constexpr Int64 kWindow = 32768;

    // Inputs.
    TZipHeaderDecipher DecipherHeader;        // empty: enciphered records cannot be read
    TZipCommentStore* CommentStore = nullptr; // optional

    // Results of the last run.
    THeaderTypeState HeaderState;
    // Where the central directory really is minus where the end record says it is; added
    // to every local-header offset read from the central directory.
    Int64 SfxAdjustment = 0;
    TZipProbeRecords Records;

    // Looks for the end record in the window that ends at endPos, then for the central
    // directory it describes. Returns the central directory's position ({htEnding,
    // htCentral}, plus htLocal when the first entry's local header is where the directory
    // says, plus htLocator / htEnding64 for Zip64 records); when no usable directory exists,
    // the position of the first local header at or after beginPos ({htLocal}); else -1.
    // An archive without entries (end record with no entries and an empty directory) is a
    // complete directory: the end record's position with {htEnding, htCentral}. The last
    // volume of a set whose directory begins on an earlier disk answers the end record's
    // position with {htEnding} (plus htLocator / htEnding64), Records.CentralDirPos -1.
    Int64 GetCentralDirOffset(TStream32& stream, Int64 endPos, Int64 beginPos);

    // The archive comment that the end record of the last run declares, from the bytes the
    // run kept in store (bytes after it that it does not count are not part of it); empty
    // when there is no end record.
    ByteString DeclaredComment(const TZipCommentStore& store) const;

private:
    Int64 ScanLocal(TStream32& stream, Int64 beginPos, Int64 fileSize);
    void CheckFirstEntry(TStream32& stream, Int64 dirPos, Int64 fileSize);
    bool DirectoryOnEarlierDisk(bool engine64) const;
    bool LocalAt(TStream32& stream, Int64 pos, Int64 fileSize) const;
    Int64 ArchiveStartOf(TStream32& stream, Int64 dirPos, const TCentral& central) const;
};

} // namespace orvex
