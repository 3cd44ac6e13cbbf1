#include "cli/cli.h"

#include <iostream>
#include <map>

namespace orvex::cli {

namespace {

const char kUsage[] = "usage: orvex-cli COMMAND ...\n"
                      "  detect ARCHIVE\n"
                      "  list [--json] [--outer] [-p PASSWORD] ARCHIVE [MASK...]\n"
                      "  extract [-d DIR] [-p PASSWORD] [--overwrite|--skip-existing] [--outer] "
                      "ARCHIVE [MASK...]\n"
                      "  test [-p PASSWORD] [--outer] ARCHIVE [MASK...]\n"
                      "  create [-t TYPE] [-m METHOD] [-l LEVEL] [-p PASSWORD] [--aes 128|192|256] "
                      "ARCHIVE PATH...\n"
                      "  add [-m METHOD] [-l LEVEL] [-p PASSWORD] [--aes 128|192|256] ARCHIVE "
                      "PATH...\n"
                      "  delete ARCHIVE MASK...\n"
                      "  comment ARCHIVE [--entry NAME] [--set TEXT]\n"
                      "list, test, extract, delete and comment also take --codepage NAME: the "
                      "code page\n"
                      "(any iconv name, such as CP932) of entry names that declare none.\n"
                      "list, test and extract take a TAR inside a gzip, bzip2 or compress file "
                      "as its\n"
                      "members; --outer takes the compressed file's one entry instead.\n";

using Command = int (*)(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

const std::map<std::string, Command> kCommands = {
    {"detect", CmdDetect}, {"list", CmdList}, {"extract", CmdExtract}, {"test", CmdTest},
    {"create", CmdCreate}, {"add", CmdAdd},   {"delete", CmdDelete},   {"comment", CmdComment},
};

} // namespace

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.empty()) {
        err << kUsage;
        return 2;
    }
    if (args[0] == "--help" || args[0] == "-h") {
        out << kUsage;
        return 0;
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
