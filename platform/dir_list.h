// Listing a folder without following links or opening its entries.
//
// Each entry is described by fstatat(2) relative to the open folder, without following a link at
// its name, so a FIFO, socket or device is never opened and a link is reported as a link. The
// folder itself is opened with O_NOFOLLOW unless the caller asks to follow a link at its name,
// so a folder that was replaced by a link after it was seen is not entered.
#pragma once

#include <string>
#include <vector>

#include "platform/fileinfo.h"

namespace orvex::platform {

struct DirEntry {
    std::string name;
    FileInfo info;
};

// The entries of path ("." and ".." left out), sorted by name byte for byte. False, with errno
// kept, when the folder cannot be opened or read; an entry that vanishes while the folder is
// read is left out.
bool ListDirectory(const std::string& path, std::vector<DirEntry>& entries,
                   bool followLink = false);

// The current working folder; empty when it cannot be found.
std::string CurrentDirectory();

} // namespace orvex::platform
