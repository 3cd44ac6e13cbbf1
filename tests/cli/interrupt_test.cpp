// orvex-cli stopped by a signal in the middle of writing: SIGINT and SIGTERM end the run as a
// cancel does, so the half-written temporary file is removed, and the process ends by the signal;
// after SIGKILL nothing is left either.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch_dir.h"
#include "support/shell_run.h"
#include "support/temp_files.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;
using test::ShellQuote;

// The names in folder, sorted.
std::vector<std::string> NamesIn(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class CliInterrupt : public testing::Test {
protected:
    void SetUp() override {
        if (!test::HaveTool("zip")) GTEST_SKIP() << "zip is not installed";
        // One large stored entry, so that its output takes a while to write.
        ASSERT_EQ(
            std::system(("cd " + ShellQuote(dir.Path()) +
                         " && head -c 200000000 /dev/zero > big.bin && zip -q0 a.zip big.bin" +
                         " && rm big.bin && mkdir out")
                            .c_str()),
            0);
    }

    // Extracts a.zip into out and stops the run with signo once the output's temporary file
    // holds more than 4 MB. False when the run ended before that; status gets its wait status.
    bool ExtractAndStop(int signo, int& status) {
        const pid_t pid = ::fork();
        if (pid < 0) return false;
        if (pid == 0) {
            const std::string archive = dir / "a.zip", out = dir / "out";
            ::execl(ORVEX_CLI, ORVEX_CLI, "extract", "--overwrite", "-d", out.c_str(),
                    archive.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const std::string out = fs::canonical(dir / "out").string();
        bool seen = false;
        for (int i = 0; i < 200000 && !seen; ++i) {
            seen = test::OpenTemporarySize(pid, out) > (4 << 20);
            if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        if (seen) ::kill(pid, signo);
        ::waitpid(pid, &status, 0);
        return seen;
    }

    ScratchDir dir;
};

TEST_F(CliInterrupt, ASignalDuringExtractionLeavesNoTemporaryFile) {
    for (int signo : {SIGTERM, SIGINT, SIGKILL}) {
        SCOPED_TRACE(signo);
        int status = 0;
        if (!ExtractAndStop(signo, status))
            GTEST_SKIP() << "the extraction ended before its output could be seen";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signo) << status;
        // the folder is as empty as before the run: no temporary file, no partial output
        EXPECT_EQ(NamesIn(dir / "out"), std::vector<std::string>{});
    }
}

// A run killed while its output had a name of ours (a file system without unnamed files) left
// it behind; the next extraction into that folder removes it and keeps everything else.
TEST_F(CliInterrupt, TheNextExtractionRemovesWhatAKilledOneLeft) {
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(gone, &status, 0), gone);
    const std::string left = "kvx-" + std::to_string(gone) + "-aB3dE6";
    const std::string running = "kvx-" + std::to_string(::getpid()) + "-aB3dE6";
    dir.Write("out/" + left, "half an output");
    dir.Write("out/" + running, "a running process's");
    dir.Write("out/mine.txt", "the user's");
    ASSERT_EQ(std::system(("cd " + ShellQuote(dir.Path()) +
                           " && echo small > s.txt && zip -q s.zip s.txt && rm s.txt")
                              .c_str()),
              0);
    const std::string archive = dir / "s.zip", out = dir / "out";
    ASSERT_EQ(std::system((ShellQuote(ORVEX_CLI) + " extract -d " + ShellQuote(out) + " " +
                           ShellQuote(archive) + " >/dev/null")
                              .c_str()),
              0);
    std::vector<std::string> expected = {running, "mine.txt", "s.txt"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(NamesIn(dir / "out"), expected);
}

} // namespace
} // namespace orvex
