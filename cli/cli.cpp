#include "cli/cli.h"

#include <iostream>
#include <map>

namespace orvex::cli {

namespace {

const char kUsage[] = "usage: orvex-cli COMMAND ...\n"
                      "  detect ARCHIVE\n"
                      "  list [--json] ARCHIVE [MASK...]\n"
                      "  extract [-d DIR] [-p PASSWORD] [--overwrite|--skip-existing] ARCHIVE "
                      "[MASK...]\n"
                      "  test [-p PASSWORD] ARCHIVE [MASK...]\n";

using Command = int (*)(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

const std::map<std::string, Command> kCommands = {
    {"detect", CmdDetect},
    {"list", CmdList},
    {"extract", CmdExtract},
    {"test", CmdTest},
};

} // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.empty()) {
        err << kUsage;
        return 2;
    }
    const auto cmd = kCommands.find(args[0]);
    if (cmd != kCommands.end())
        return cmd->second(std::vector<std::string>(args.begin() + 1, args.end()), out, err);
    err << "orvex-cli: unknown command '" << args[0] << "'\n" << kUsage;
    return 2;
}

int Main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return Run(args, std::cout, std::cerr);
}

} // namespace orvex::cli
