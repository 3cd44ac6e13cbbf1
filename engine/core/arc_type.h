// Archive type detection: decides a file's type from its content and where inside the file
// the archive begins.
#pragma once

#include <string>

#include "engine/core/stream.h"
#include "engine/core/tslConsts.h"
#include "engine/zip/zip_records.h"

namespace orvex {

namespace platform {
class DiskManager;
}

// What detection leaves on the component.
struct TArcDetection {
    TArcType ArcType = atNA;
    Int64 StartOffset = -1;         // -1: not found
    THeaderTypeState HeaderState;   // ZIP records found by the directory probe, and htSfx
    Int64 SfxAdjustment = 0;        // where the central directory really is minus where the
                                    // end record says it is
    DWord ArchiveDate = 0x00210020; // the file's own date as a DOS date-time
    TZipProbeRecords Zip;           // copies of the records the ZIP directory probe read
};

// Detects the type of the archive in stream. archivePath is used for the ".jar" rule, the
// file's date and to examine the drive for ZIP sets; the stream position is preserved.
// decipher reads ZIP records with enciphered headers; without it they are recognised by their
// signatures but their contents stay unread. An exception thrown by decipher passes through
// (the caller then treats the archive as unsupported).
TArcDetection GetArcType(TStream32& stream, const std::string& archivePath,
                         platform::DiskManager& disks, const TZipHeaderDecipher& decipher = {});

} // namespace orvex
