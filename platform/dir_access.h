// Whether the running user may create files in a folder.
#pragma once

#include <string>

namespace orvex::platform {

// True when path is a folder in which the running user may create and remove entries (write
// and search permission, as access(2) sees them for the real user).
bool DirectoryWritable(const std::string& path);

} // namespace orvex::platform
