// What the RAR family's step and extractor report for an entry: its name in archive form, its
// attributes and the current-entry properties.
#pragma once

#include <string>

#include "engine/core/zip_common.h"
#include "engine/formats/rar/rar_archive.h"

namespace orvex::rar {

// The stored name in archive form ("\" separators, a folder ending in "\"); empty for a name
// that names nothing.
std::string ArchiveFormName(TZipCommon& c, const TRarItem& it);
// The attributes listed: as stored, or for a Unix host 16 for a folder and 128 otherwise.
Word ListedAttributes(const TRarItem& it);
// The DOS date-time of the entry.
DWord DosDateOf(const TRarItem& it);
// Fills e for the entry listed or extracted under name.
void FillEntry(TZipCommon& c, const TRarItem& it, const std::string& name, TCurrentEntry& e);
// "symbolic link to ...: not extracted" and the like for a link entry.
std::string LinkRefusal(const TRarItem& it);

} // namespace orvex::rar
