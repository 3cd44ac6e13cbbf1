// What an archive writer does with the files it takes in: open a file to pack it (only a
// regular file, never through a link at its name, never blocking on a FIFO that appeared
// there), make the archive's folder, and delete a source after a move.
#pragma once

#include <string>

#include "platform/file.h"
#include "platform/fileinfo.h"

namespace orvex::platform {

// Opens path for reading when it is a regular file; info describes the open file. A link at
// the name is not followed (ELOOP), and a FIFO, socket or device is refused (EINVAL) without
// waiting for a writer. False with errno kept otherwise.
bool OpenSourceFile(const std::string& path, File& file, FileInfo& info);

// Makes path and every missing folder above it (mode 0777 & ~umask). True when the folder
// exists afterwards.
bool MakeFolders(const std::string& path);

// Removes a file (a link is removed as a link). False with errno kept.
bool RemoveFile(const std::string& path);

// The current working folder, without a trailing "/" ("" when it cannot be had).
std::string CurrentFolder();

} // namespace orvex::platform
