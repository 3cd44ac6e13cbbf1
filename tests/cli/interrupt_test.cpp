// orvex-cli stopped by SIGINT or SIGTERM in the middle of writing: the run ends as a cancel
// does, so the half-written temporary file is removed, and the process ends by the signal.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/scratch_dir.h"
#include "support/shell_run.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;
using test::ShellQuote;

// Whether a temporary output of ours ("kvx...") is in folder.
bool HasTemporary(const fs::path& folder) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.path().filename().string().rfind("kvx", 0) == 0) return true;
    return false;
}

TEST(CliInterrupt, ASignalDuringExtractionLeavesNoTemporaryFile) {
    if (!test::HaveTool("zip")) GTEST_SKIP() << "zip is not installed";
    ScratchDir dir;
    // One large stored entry, so that its output takes a while to write.
    ASSERT_EQ(std::system(("cd " + ShellQuote(dir.Path()) +
                           " && head -c 200000000 /dev/zero > big.bin && zip -q0 a.zip big.bin" +
                           " && rm big.bin && mkdir out")
                              .c_str()),
              0);
    for (int signo : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signo);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const std::string archive = dir / "a.zip", out = dir / "out";
            ::execl(ORVEX_CLI, ORVEX_CLI, "extract", "--overwrite", "-d", out.c_str(),
                    archive.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        bool seen = false;
        for (int i = 0; i < 200000 && !seen; ++i) {
            seen = HasTemporary(dir / "out");
            if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        if (seen) ::kill(pid, signo);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        if (!seen) GTEST_SKIP() << "the extraction ended before its output could be seen";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signo) << status;
        EXPECT_FALSE(HasTemporary(dir / "out"));
        EXPECT_FALSE(fs::exists(dir / "out/big.bin"));
    }
}

} // namespace
} // namespace orvex
