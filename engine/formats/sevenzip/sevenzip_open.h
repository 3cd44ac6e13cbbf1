// What the directory reader's step and the extractor share: a 7z archive opened from a
// component's stream, through its numbered volumes (OnNextVolume for a part that is missing)
// and its password prompt (OnGetPassword, for an archive whose header is encrypted).
#pragma once

#include <string>

#include "engine/core/zip_common.h"
#include "engine/formats/sevenzip/sevenzip_archive.h"
#include "engine/formats/sevenzip/sevenzip_volumes.h"

namespace orvex::sevenzip {

struct TOpenedArchive {
    TVolumeStream Volumes;
    TArchive Archive;
    TStream32* Stream = nullptr; // in, or Volumes for a set of volumes
};

// Opens in (named archiveName, "" for a stream). A failure is reported through c's OnError
// (kErrInvalidPassword for a wrong password, kErrUserCanceled, kErrBadHeader for damage,
// kErrUnsupportedMethod) and answers false.
bool OpenForComponent(TZipCommon& c, TStream32& in, const std::string& archiveName,
                      TOpenedArchive& out);

// Asks c for a password the way every extractor does: its Password, then OnGetPassword (retry
// says a previous one was wrong). nullopt when there is no handler or the user cancels.
std::optional<std::string> AskPassword(TZipCommon& c, const std::string& name, bool retry);

// FILETIME (100 ns since 1601) as Unix seconds and nanoseconds.
std::int64_t FileTimeToUnix(std::uint64_t fileTime, std::uint32_t* nanoseconds = nullptr);

// The name as the catalog takes it: "/" between folders ("\" of archives made on Windows
// turned into "/"), a folder's name ending in "/".
std::string StoredName(const TFile& file);

} // namespace orvex::sevenzip
