// orvex-cli: the command-line front end of the engine.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace orvex::cli {

// Runs one command; args excludes the program name. Returns the exit status (0, 1 or 2).
int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int Main(int argc, char** argv);

// The commands; args excludes the command name.
int CmdDetect(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int CmdList(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int CmdExtract(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int CmdTest(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int CmdCreate(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int CmdAdd(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int CmdDelete(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int CmdComment(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace orvex::cli
