// Entry names of TAR archives in archive form, shared by the family's walk, extractor and
// writer.
#pragma once

#include <string>

#include "engine/core/zip_common.h"
#include "engine/formats/tar/tar_reader.h"

namespace orvex::tar {

// The stored name with leading "./" components taken off (as "tar cf x.tar ." writes them),
// a folder's name ending in "/"; empty for the archive's own top folder ("./").
std::string StoredPath(const TTarEntry& e);
// The entry's name in archive form ("\" separators, folders ending in "\"), decoded by the
// component's name rules; empty for the top folder.
std::string ArchiveFormName(TZipCommon& c, const TTarEntry& e);
// The DOS date-time of a Unix time (the floor and ceiling of DOS dates applied).
DWord DosDateOf(Int64 unixSeconds);
// The attribute word an entry is compared with on update: the Unix type and permission bits
// above the DOS bits, as the writer computes them for files on disk.
DWord AttributesOf(const TTarEntry& e);

} // namespace orvex::tar
