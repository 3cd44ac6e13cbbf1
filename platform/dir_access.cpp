/*
 * stat rejects an empty path, a missing one and a non-folder before access checks write and search
 * permission.
 */
#include "platform/dir_access.h"

#include <sys/stat.h>
#include <unistd.h>

namespace orvex::platform {

bool DirectoryWritable(const std::string& path) {
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return ::access(path.c_str(), W_OK | X_OK) == 0;
}

} // namespace orvex::platform
