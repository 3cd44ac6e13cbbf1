// Where orvex-cli takes passwords from: -p first, then ORVEX_PASSWORD, then the terminal, which
// asks without echo. Without a terminal a missing or wrong password is final. A password
// never appears in what the tool prints.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "support/zip_crypt_fixtures.h"

namespace orvex {
namespace {

using test::ListNames;
using test::ReadFileBytes;
using test::ScratchDir;
using test::ShellQuote;

// Blanks at both ends: a password is used exactly as given, never trimmed.
const char kRight[] = " right horse 7 ";
const char kWrong[] = "wrong horse 8";
const char kTooLong[] = "The password is too long for AES (at most 128 bytes).";

struct CliResult {
    int status = -1;
    std::string err;
};

// Runs orvex-cli with stdin from /dev/null (no terminal) and the given ORVEX_PASSWORD (none
// when null).
CliResult RunCli(const std::vector<std::string>& args, const char* envPassword,
                 const ScratchDir& dir) {
    std::string cmd = envPassword != nullptr ? "env ORVEX_PASSWORD=" + ShellQuote(envPassword) + " "
                                             : std::string("env -u ORVEX_PASSWORD ");
    cmd += ShellQuote(ORVEX_CLI);
    for (const std::string& a : args)
        cmd += " " + ShellQuote(a);
    cmd += " </dev/null >/dev/null 2>" + ShellQuote(dir / "stderr.txt");
    CliResult r;
    const int st = std::system(cmd.c_str());
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.err = ReadFileBytes(dir / "stderr.txt");
    return r;
}

// orvex-cli on a pseudo-terminal, as a user at a terminal runs it.
class TerminalRun {
public:
    explicit TerminalRun(const std::vector<std::string>& args) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
        const std::string slave = ::ptsname(master_);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setsid();
            const int fd = ::open(slave.c_str(), O_RDWR); // becomes the controlling terminal
            if (fd < 0) ::_exit(120);
            ::dup2(fd, 0), ::dup2(fd, 1), ::dup2(fd, 2);
            ::unsetenv("ORVEX_PASSWORD");
            std::vector<char*> argv{const_cast<char*>(ORVEX_CLI)};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(ORVEX_CLI, argv.data());
            ::_exit(121);
        }
    }
    ~TerminalRun() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
    }

    bool Started() const { return master_ >= 0 && pid_ > 0; }

    // Reads until text has appeared after what was already matched; false when the program
    // ends or stays silent for long (a safety stop, not a measurement).
    bool WaitFor(const std::string& text) {
        for (;;) {
            const std::size_t at = transcript_.find(text, matched_);
            if (at != std::string::npos) {
                matched_ = at + text.size();
                return true;
            }
            if (!ReadSome()) return false;
        }
    }
    void Type(const std::string& text) {
        const ssize_t n = ::write(master_, text.data(), text.size());
        EXPECT_EQ(n, static_cast<ssize_t>(text.size()));
    }
    // Reads what is left and reaps the program; its exit status.
    int Finish() {
        while (ReadSome()) {
        }
        int st = 0;
        ::waitpid(pid_, &st, 0);
        reaped_ = true;
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    const std::string& Transcript() const { return transcript_; }

private:
    bool ReadSome() {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0) return false;
        char buf[4096];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) return false; // EIO once the program has closed the terminal
        transcript_.append(buf, static_cast<std::size_t>(n));
        return true;
    }

    int master_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::string transcript_;
    std::size_t matched_ = 0;
};

// Archive with one traditionally encrypted entry ("zip") or one AES entry ("bsdtar").
std::string MakeLocked(const ScratchDir& dir, const std::string& tool,
                       const std::string& password) {
    dir.Write("src/locked.txt", "the locked text\n");
    const std::string a = dir / (tool + ".zip");
    const std::string cmd =
        tool == "zip" ? "zip -q -P " + ShellQuote(password) + " " + ShellQuote(a) + " locked.txt"
                      : "bsdtar --format zip --options zip:encryption=aes256 --passphrase " +
                            ShellQuote(password) + " -cf " + ShellQuote(a) + " locked.txt";
    EXPECT_TRUE(test::Shell("cd " + ShellQuote(dir / "src") + " && " + cmd));
    return a;
}

// Traditional encryption checks a password against one byte of its random header, so one
// wrong password in 256 passes that check and fails later on the data instead. For the cases
// about where passwords come from, remake the archive until kWrong is turned away by the check.
std::string MakeLockedRefusingWrong(const ScratchDir& dir) {
    for (int attempt = 0; attempt < 64; ++attempt) {
        const std::string a = MakeLocked(dir, "zip", kRight);
        const CliResult r = RunCli({"test", "-p", kWrong, a}, nullptr, dir);
        if (r.err.find("Invalid password") != std::string::npos) return a;
    }
    ADD_FAILURE() << "zip kept writing headers that the wrong password passes";
    return {};
}

TEST(CliPasswords, SourcesInOrderWithoutATerminal) {
    if (!test::HavePeer("zip")) GTEST_SKIP() << "zip is not installed";
    struct Case {
        const char* what;
        const char* command;
        const char* option; // -p value, or null
        const char* env;    // ORVEX_PASSWORD, or null
        bool opens;
    };
    const Case cases[] = {
        {"-p", "extract", kRight, nullptr, true},
        {"ORVEX_PASSWORD", "extract", nullptr, kRight, true},
        {"-p before ORVEX_PASSWORD", "extract", kWrong, kRight, false},
        {"-p before ORVEX_PASSWORD, the other way round", "extract", kRight, kWrong, true},
        {"wrong ORVEX_PASSWORD is not retried", "extract", nullptr, kWrong, false},
        {"nothing at all", "extract", nullptr, nullptr, false},
        {"test with -p", "test", kRight, nullptr, true},
        {"test with a wrong ORVEX_PASSWORD", "test", nullptr, kWrong, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string archive = MakeLockedRefusingWrong(dir);
        std::vector<std::string> args = {c.command};
        if (std::string(c.command) == "extract") args.insert(args.end(), {"-d", dir / "out"});
        if (c.option != nullptr) args.insert(args.end(), {"-p", c.option});
        args.push_back(archive);
        const CliResult r = RunCli(args, c.env, dir);
        EXPECT_EQ(r.status, c.opens ? 0 : 1) << r.err;
        if (std::string(c.command) == "extract") {
            if (c.opens)
                EXPECT_EQ(ReadFileBytes(dir / "out/locked.txt"), "the locked text\n");
            else
                EXPECT_TRUE(ListNames(dir / "out").empty()) << "output of a failed entry kept";
        }
        if (!c.opens) {
            EXPECT_NE(r.err.find("Invalid password"), std::string::npos) << r.err;
        }
        EXPECT_EQ(r.err.find(kRight), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(kWrong), std::string::npos) << r.err;
    }
}

TEST(CliPasswords, AesPasswordOver128BytesIsRefusedWithItsReason) {
    if (!test::HavePeer("bsdtar")) GTEST_SKIP() << "bsdtar is not installed";
    const std::string pw(129, 'q');
    for (const bool viaEnv : {false, true}) {
        SCOPED_TRACE(viaEnv ? "ORVEX_PASSWORD" : "-p");
        ScratchDir dir;
        const std::string archive = MakeLocked(dir, "bsdtar", pw);
        std::vector<std::string> args = {"extract", "-d", dir / "out"};
        if (!viaEnv) args.insert(args.end(), {"-p", pw});
        args.push_back(archive);
        const CliResult r = RunCli(args, viaEnv ? pw.c_str() : nullptr, dir);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(kTooLong), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(pw), std::string::npos);
        EXPECT_TRUE(ListNames(dir / "out").empty());
    }
}

TEST(CliPasswords, TerminalAsksWithoutEcho) {
    if (!test::HavePeer("zip") || !test::HavePeer("bsdtar"))
        GTEST_SKIP() << "zip or bsdtar is not installed";
    const std::string tooLong(129, 'z');
    struct Case {
        const char* what;
        const char* tool;
        std::vector<std::string> typed; // one answer per prompt; "" ends the input instead
        bool opens;
        bool tooLongNotice;
    };
    const Case cases[] = {
        {"right at once", "zip", {kRight}, true, false},
        {"wrong, then right", "zip", {kWrong, kRight}, true, false},
        {"end of input", "zip", {""}, false, false},
        {"too long for AES, asked again", "bsdtar", {tooLong, kRight}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string archive = MakeLocked(dir, c.tool, kRight);
        TerminalRun run({"extract", "-d", dir / "out", archive});
        ASSERT_TRUE(run.Started());
        for (const std::string& answer : c.typed) {
            // The prompt names the file being written.
            ASSERT_TRUE(run.WaitFor("Password for ")) << run.Transcript();
            ASSERT_TRUE(run.WaitFor("locked.txt: ")) << run.Transcript();
            run.Type(answer.empty() ? std::string(1, '\x04') : answer + "\n");
        }
        const int status = run.Finish();
        const std::string& t = run.Transcript();
        if (c.opens) {
            EXPECT_EQ(ReadFileBytes(dir / "out/locked.txt"), "the locked text\n") << t;
        } else {
            EXPECT_EQ(status, 1) << t;
            EXPECT_TRUE(ListNames(dir / "out").empty());
        }
        if (c.opens) {
            EXPECT_EQ(status, 0) << t;
        }
        EXPECT_EQ(t.find(kRight), std::string::npos) << "the password was echoed: " << t;
        EXPECT_EQ(t.find(kWrong), std::string::npos) << "the password was echoed: " << t;
        EXPECT_EQ(t.find(tooLong), std::string::npos) << "the password was echoed: " << t;
        EXPECT_EQ(t.find(kTooLong) != std::string::npos, c.tooLongNotice) << t;
    }
}

} // namespace
} // namespace orvex
