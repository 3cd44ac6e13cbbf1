// orvex-cli detect ARCHIVE: prints the detected type and where the archive starts.
#include <cerrno>
#include <cstring>
#include <ostream>

#include "cli/cli.h"
#include "engine/core/arc_type.h"
#include "engine/core/stream.h"
#include "platform/disk_manager.h"
#include "platform/file.h"

namespace orvex::cli {

int CmdDetect(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.size() != 1) {
        err << "usage: orvex-cli detect ARCHIVE\n";
        return 2;
    }
    const std::string& path = args[0];
    if (platform::DirectoryExists(path)) {
        err << "orvex-cli: " << path << ": is a folder\n";
        return 2;
    }
    TFileStream32 stream(path, TFileStream32::kRead);
    if (!stream.IsOpen()) {
        err << "orvex-cli: cannot open " << path << ": " << std::strerror(errno) << "\n";
        return 2;
    }
    platform::LinuxDiskManager disks;
    const TArcDetection d = GetArcType(stream, path, disks);
    out << ArcTypeId(d.ArcType) << ' ' << d.StartOffset << '\n';
    if (!IsDecided(d.ArcType)) {
        err << "orvex-cli: " << path << ": not an archive of a supported type\n";
        return 2;
    }
    return 0;
}

} // namespace orvex::cli
