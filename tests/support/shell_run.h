// Running a command line for a test (a peer archiver, the built orvex-cli): its exit status,
// standard output and standard error.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace orvex::test {

inline std::string ShellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct ShellResult {
    int status = -1; // exit status; -1 when the command did not exit normally
    std::string out;
    std::string err;
};

// Runs command with sh in folder dir, standard input from /dev/null.
inline ShellResult RunShell(const std::string& command, const std::string& dir) {
    const std::string errFile = dir + "/.stderr-of-command";
    const std::string cmd =
        "cd " + ShellQuote(dir) + " && { " + command + " ; } </dev/null 2> " + ShellQuote(errFile);
    ShellResult r;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return r;
    char buf[65536];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        r.out.append(buf, n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.err = ReadFileBytes(errFile);
    std::remove(errFile.c_str());
    return r;
}

// A command line of a program and its arguments, each quoted.
inline std::string CommandLine(const std::vector<std::string>& argv) {
    std::string cmd;
    for (const std::string& a : argv)
        cmd += (cmd.empty() ? "" : " ") + ShellQuote(a);
    return cmd;
}

inline bool HaveTool(const std::string& tool) {
    return std::system(("command -v " + ShellQuote(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

} // namespace orvex::test
