// How a 7z entry fills a component's current entry, the same for the listing and the
// extraction.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/zip_common.h"
#include "engine/formats/sevenzip/sevenzip_records.h"

namespace orvex::sevenzip {

// The Unix permission and type bits of an entry whose attributes carry them (0x8000 set),
// else 0.
std::uint32_t UnixModeOf(const TFile& file);
// Whether the entry is a symbolic link (Unix type bits S_IFLNK).
bool IsLink(const TFile& file);
// The time shown for an entry: the creation time when stored, else the last write, else the
// last access; nullopt when none is stored.
std::optional<std::uint64_t> ShownTime(const TFile& file);

// Fills c.Entry for file index of db under the name given: sizes (a folder's packed size is
// given to its first file, the others show 0), CRC, attributes, date, method text and the
// encryption flag.
void FillEntry(TZipCommon& c, const TDatabase& db, std::uint32_t index, const std::string& name);

} // namespace orvex::sevenzip
