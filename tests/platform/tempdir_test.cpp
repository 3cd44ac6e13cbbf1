#include "platform/tempdir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/scratch_dir.h"
#include "support/temp_files.h"

namespace orvex::platform {
namespace {

namespace fs = std::filesystem;
using test::ListNames;
using test::ReadFileBytes;
using test::ScratchDir;

std::uint32_t ModeOf(const std::string& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFFFFFu;
}

// Sets $TMPDIR for the life of the object.
class TmpdirGuard {
public:
    explicit TmpdirGuard(const std::optional<std::string>& value) {
        if (const char* old = std::getenv("TMPDIR")) old_ = old;
        if (value)
            ::setenv("TMPDIR", value->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }
    ~TmpdirGuard() {
        if (old_)
            ::setenv("TMPDIR", old_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

private:
    std::optional<std::string> old_;
};

TEST(TempDir, SystemBaseHonoursTmpdirOnlyWhenUsable) {
    ScratchDir s;
    s.Write("a-file", "x");
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {s.Path(), s.Path()},     {s.Path() + "//", s.Path()}, {std::nullopt, "/tmp"}, {"", "/tmp"},
        {"relative/dir", "/tmp"}, {s / "missing", "/tmp"},     {s / "a-file", "/tmp"},
    };
    for (const auto& [env, expected] : cases) {
        SCOPED_TRACE(env.value_or("(unset)"));
        TmpdirGuard g(env);
        EXPECT_EQ(SystemTempBase(), expected);
    }
}

TEST(TempDir, PrivateFolderIsOwnerOnlyAndGoesAwayWithItsOwner) {
    ScratchDir s;
    s.Write("outside/keep", "keep");
    std::string path;
    {
        test::UmaskGuard um(0); // mkdtemp's 0700 must not depend on the umask
        PrivateTempDir d(s.Path());
        ASSERT_TRUE(d.Ok()) << d.Error();
        path = d.Path();
        EXPECT_EQ(fs::path(path).parent_path(), fs::path(s.Path()));
        EXPECT_EQ(ModeOf(path), 0700u);
        // something of everything inside: files, a read-only folder, links to the outside
        s.Write(fs::path(path).filename().string() + "/sub/file", "x");
        ::chmod((path + "/sub").c_str(), 0500);
        fs::create_directory_symlink(s / "outside", path + "/dirlink");
        fs::create_symlink(s / "outside/keep", path + "/filelink");
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    EXPECT_EQ(ReadFileBytes(s / "outside/keep"), "keep");
}

TEST(TempDir, ProcessFolderIsPrivate) {
    PrivateTempDir& d = ProcessTempDir();
    ASSERT_TRUE(d.Ok());
    EXPECT_EQ(&d, &ProcessTempDir());
    EXPECT_EQ(ModeOf(d.Path()), 0700u);
    struct stat st;
    ASSERT_EQ(::stat(d.Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::getuid());
}

TEST(TempDir, ForkedChildDoesNotRemoveItsParentsFolder) {
    auto* d = new PrivateTempDir;
    ASSERT_TRUE(d->Ok());
    const std::string path = d->Path();
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        delete d; // what a normal exit of a forked child does to every static owner
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(fs::is_directory(path));
    delete d;
    EXPECT_FALSE(fs::exists(path));
}

TEST(TempDir, ResolveTempDirPrefersAnExistingConfiguredFolder) {
    ScratchDir s;
    s.Write("file", "x");
    const std::string priv = ProcessTempDir().Path() + "/";
    const std::pair<std::string, std::string> cases[] = {
        {s.Path(), s.Path() + "/"},
        {s.Path() + "/", s.Path() + "/"},
        {"", priv},
        {s / "missing", priv},
        {s / "file", priv},
    };
    for (const auto& [configured, expected] : cases) {
        SCOPED_TRACE(configured);
        EXPECT_EQ(ResolveTempDir(configured), expected);
    }
    EXPECT_FALSE(fs::exists(s / "missing"));
}

std::uint32_t FdMode(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 ? (st.st_mode & 07777) : 0xFFFFFFFFu;
}

// Both kinds of temporary file (unnamed, and named where the file system has no unnamed ones):
// owner-only, invisible (unnamed) or "kvx-<pid>-..." (named) until linked, removed unless kept.
TEST(TempDir, TempFilesAreOwnerOnlyAndRemovedUnlessKept) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        test::NamedTemps force(named);
        ScratchDir s;
        test::UmaskGuard um(0);
        const std::string ours = "kvx-" + std::to_string(::getpid()) + "-";
        std::string kept;
        {
            TempFile a, b;
            ASSERT_TRUE(a.Create(s.Path()));
            ASSERT_TRUE(b.Create(s.Path() + "/"));
            EXPECT_NE(a.Path(), b.Path());
            for (TempFile* t : {&a, &b}) {
                EXPECT_EQ(t->Named(), named || !test::UnnamedFilesIn(s.Path()));
                EXPECT_EQ(fs::path(t->Path()).parent_path(), fs::path(s.Path()));
                EXPECT_EQ(fs::path(t->Path()).filename().string().rfind(ours, 0), 0u);
                EXPECT_EQ(FdMode(t->Stream().Handle()), 0600u);
            }
            const bool unnamed = !named && test::UnnamedFilesIn(s.Path());
            EXPECT_EQ(ListNames(s.Path()).size(), unnamed ? 0u : 2u);
            ASSERT_TRUE(b.Stream().Write("kept", 4));
            ASSERT_TRUE(b.LinkName());
            EXPECT_TRUE(b.Named());
            kept = b.Path();
            EXPECT_EQ(ModeOf(kept), 0600u);
            b.Keep();
            TempFile moved = std::move(a);
            EXPECT_TRUE(moved.IsOpen());
            EXPECT_FALSE(a.IsOpen());
        }
        EXPECT_EQ(ListNames(s.Path()),
                  std::vector<std::string>{fs::path(kept).filename().string()});
        EXPECT_EQ(ReadFileBytes(kept), "kept");
        TempFile bad;
        EXPECT_FALSE(bad.Create(s / "missing"));
    }
}

// A name of ours is taken before the unnamed file is linked: it gets another one.
TEST(TempDir, LinkingAvoidsATakenName) {
    ScratchDir s;
    TempFile t;
    ASSERT_TRUE(t.Create(s.Path()));
    if (t.Named()) GTEST_SKIP() << "this file system has no unnamed files";
    const std::string planned = t.Path();
    s.Write(fs::path(planned).filename().string(), "other");
    ASSERT_TRUE(t.Stream().Write("mine", 4));
    ASSERT_TRUE(t.LinkName());
    EXPECT_NE(t.Path(), planned);
    EXPECT_EQ(ReadFileBytes(planned), "other");
    EXPECT_EQ(ReadFileBytes(t.Path()), "mine");
}

// A pid that no longer runs: a child that has been waited for.
pid_t DeadPid() {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

// Files named for a process that is gone are removed; those of a running process, names of
// another form, and folders are kept.
TEST(TempDir, StaleTemporaryFilesOfGoneProcessesAreRemoved) {
    ScratchDir s;
    const std::string dead = std::to_string(DeadPid());
    const std::string live = std::to_string(::getpid());
    s.Write("kvx-" + dead + "-AbC123", "stale");
    fs::create_symlink("nowhere", s / ("kvx-" + dead + "-link01"));
    s.Write("kvx-" + live + "-AbC123", "live");
    s.Write("kvx" + dead + "AbC123", "other form");
    s.Write("kvx-" + dead + "-", "no random part");
    s.Write("kvx--AbC123", "no pid");
    fs::create_directory(s / ("kvx-" + dead + "-folder"));
    int dfd = ::open(s.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dfd, 0);
    EXPECT_EQ(RemoveStaleTemps(dfd), 2);
    ::close(dfd);
    std::vector<std::string> names = ListNames(s.Path());
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected = {"kvx-" + live + "-AbC123", "kvx" + dead + "AbC123",
                                         "kvx-" + dead + "-", "kvx--AbC123",
                                         "kvx-" + dead + "-folder"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

// A run killed while its named temporary file is open (a file system without unnamed files)
// leaves it; the next replacement in that folder removes it.
TEST(TempDir, ANamedFileOfAKilledProcessIsRemovedByTheNextRun) {
    ScratchDir s;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ForceNamedTempsForTests(true);
        TempFile t;
        if (!t.Create(s.Path()) || !t.Stream().Write("half", 4)) ::_exit(1);
        (void)!::write(ready[1], "x", 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string left = "kvx-" + std::to_string(child) + "-";
    std::vector<std::string> names = ListNames(s.Path());
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].rfind(left, 0), 0u) << names[0];
    TempFile next;
    ASSERT_TRUE(next.Create(s.Path()));
    next.Remove();
    EXPECT_EQ(ListNames(s.Path()), std::vector<std::string>{});
}

// A private folder of a killed run ("orvex-<pid>-...") is removed when the next one is made.
TEST(TempDir, PrivateFolderOfAKilledRunIsRemoved) {
    ScratchDir base;
    const std::string dead = std::to_string(DeadPid());
    fs::create_directory(base / ("orvex-" + dead + "-AbC123"));
    base.Write("orvex-" + dead + "-AbC123/kvx-" + dead + "-x", "left");
    fs::create_directory(base / ("orvex-" + std::to_string(::getpid()) + "-keep01"));
    {
        PrivateTempDir p(base.Path());
        ASSERT_TRUE(p.Ok());
        EXPECT_EQ(fs::path(p.Path()).filename().string().rfind(
                      "orvex-" + std::to_string(::getpid()) + "-", 0),
                  0u);
        EXPECT_FALSE(fs::exists(base / ("orvex-" + dead + "-AbC123")));
        EXPECT_TRUE(fs::exists(base / ("orvex-" + std::to_string(::getpid()) + "-keep01")));
    }
}

TEST(TempDir, SubfoldersAreOwnerOnly) {
    ScratchDir s;
    test::UmaskGuard um(0);
    std::string a = MakeTempSubdir(s.Path());
    std::string b = MakeTempSubdir(s.Path(), "run");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(ModeOf(a), 0700u);
    EXPECT_EQ(fs::path(b).filename().string().rfind("run", 0), 0u);
    EXPECT_TRUE(MakeTempSubdir(s / "missing").empty());
}

TEST(TempDir, RemoveTreeRemovesLinksNotWhatTheyPointAt) {
    ScratchDir s;
    s.Write("outside/a", "a");
    s.Write("tree/x/y/z", "z");
    fs::create_directory_symlink(s / "outside", s / "tree/x/dirlink");
    fs::create_symlink(s / "outside/a", s / "tree/filelink");
    ASSERT_TRUE(RemoveTree(s / "tree"));
    EXPECT_EQ(ListNames(s.Path()), std::vector<std::string>{"outside"});
    EXPECT_EQ(ReadFileBytes(s / "outside/a"), "a");
    EXPECT_TRUE(RemoveTree(s / "tree")); // already gone
    // a link given as the tree is removed as a link
    fs::create_directory_symlink(s / "outside", s / "toplink");
    ASSERT_TRUE(RemoveTree(s / "toplink"));
    EXPECT_EQ(ListNames(s / "outside"), std::vector<std::string>{"a"});
}

} // namespace
} // namespace orvex::platform
