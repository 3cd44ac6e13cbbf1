#include "platform/tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/scratch_dir.h"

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

TEST(TempDir, TempFilesAreKvxOwnerOnlyAndRemovedUnlessKept) {
    ScratchDir s;
    test::UmaskGuard um(0);
    std::string kept;
    {
        TempFile a, b;
        ASSERT_TRUE(a.Create(s.Path()));
        ASSERT_TRUE(b.Create(s.Path() + "/"));
        EXPECT_NE(a.Path(), b.Path());
        for (TempFile* t : {&a, &b}) {
            EXPECT_EQ(fs::path(t->Path()).parent_path(), fs::path(s.Path()));
            EXPECT_EQ(fs::path(t->Path()).filename().string().rfind("kvx", 0), 0u);
            EXPECT_EQ(fs::path(t->Path()).filename().string().size(), 9u);
            EXPECT_EQ(ModeOf(t->Path()), 0600u);
        }
        ASSERT_TRUE(b.Stream().Write("kept", 4));
        kept = b.Path();
        b.Keep();
        TempFile moved = std::move(a);
        EXPECT_TRUE(moved.IsOpen());
        EXPECT_FALSE(a.IsOpen());
    }
    EXPECT_EQ(ListNames(s.Path()), std::vector<std::string>{fs::path(kept).filename().string()});
    EXPECT_EQ(ReadFileBytes(kept), "kept");
    TempFile bad;
    EXPECT_FALSE(bad.Create(s / "missing"));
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
