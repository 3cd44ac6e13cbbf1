#include "cli/cli.h"

#include <iostream>
#include <map>

namespace orvex::cli {

namespace {

const char kUsage[] =
    "usage: orvex-cli COMMAND ...\n"
    "  detect ARCHIVE\n";

} // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    (void)out;
    if (args.empty()) {
        err << kUsage;
        return 2;
    }
    err << "orvex-cli: unknown command '" << args[0] << "'\n" << kUsage;
    return 2;
}

int Main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return Run(args, std::cout, std::cerr);
}

} // namespace orvex::cli
