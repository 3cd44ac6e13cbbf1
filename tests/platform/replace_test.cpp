#include "platform/replace.h"

#include <gtest/gtest.h>

#include <filesystem>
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

const std::string kOld = std::string("PK\x05\x06old archive\0\xff", 17);
const std::string kNew = "the complete new archive";

struct stat StatOf(const std::string& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st;
}

// Runs a whole replacement of path with content; answers Commit's (or Begin's) result.
bool Replace(ArchiveReplacement& r, const std::string& path, const std::string& content) {
    if (!r.Begin(path)) return false;
    // written in two pieces so that a failure injected at Write hits the first
    if (!r.Write(content.data(), 5)) return false;
    if (!r.Write(content.data() + 5, static_cast<std::int64_t>(content.size()) - 5)) return false;
    return r.Commit();
}

TEST(Replace, InjectedFailureAtEachStepLeavesTheArchiveByteIdentical) {
    const ReplaceStep steps[] = {ReplaceStep::Resolve, ReplaceStep::CreateTemp,
                                 ReplaceStep::Write,   ReplaceStep::SetMode,
                                 ReplaceStep::Sync,    ReplaceStep::Rename};
    for (ReplaceStep step : steps) {
        SCOPED_TRACE(std::string(ReplaceStepName(step)));
        ScratchDir s;
        std::string arc = s.Write("a.zip", kOld);
        ::chmod(arc.c_str(), 0640);
        const struct stat before = StatOf(arc);
        ArchiveReplacement r;
        r.FailAt = [step](ReplaceStep at) { return at == step ? EIO : 0; };
        EXPECT_FALSE(Replace(r, arc, kNew));
        EXPECT_TRUE(r.Failed());
        EXPECT_EQ(r.FailedStep(), step);
        EXPECT_EQ(r.Error(), EIO);
        EXPECT_FALSE(r.Committed());
        EXPECT_NE(r.ErrorText().find(ReplaceStepName(step)), std::string::npos);
        const struct stat after = StatOf(arc);
        EXPECT_EQ(ReadFileBytes(arc), kOld);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(ListNames(s.Path()), std::vector<std::string>{"a.zip"});
    }
}

TEST(Replace, FolderFlushFailureAfterTheRenameIsReportedNotHidden) {
    ScratchDir s;
    std::string arc = s.Write("a.zip", kOld);
    ArchiveReplacement r;
    r.FailAt = [](ReplaceStep at) { return at == ReplaceStep::SyncFolder ? EIO : 0; };
    ASSERT_TRUE(Replace(r, arc, kNew));
    EXPECT_TRUE(r.Committed());
    EXPECT_TRUE(r.FolderSyncFailed());
    EXPECT_EQ(ReadFileBytes(arc), kNew);
    EXPECT_EQ(ListNames(s.Path()), std::vector<std::string>{"a.zip"});
}

TEST(Replace, CancelLeavesTheArchiveAndNoTemporaryFile) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        test::NamedTemps force(named);
        ScratchDir s;
        std::string arc = s.Write("a.zip", kOld);
        {
            ArchiveReplacement r;
            ASSERT_TRUE(r.Begin(arc));
            ASSERT_TRUE(r.Write(kNew.data(), 10));
            // the temporary file sits beside it, without a name where the file system allows
            const bool unnamed = !named && test::UnnamedFilesIn(s.Path());
            EXPECT_EQ(ListNames(s.Path()).size(), unnamed ? 1u : 2u);
            r.Abort();
            EXPECT_EQ(ListNames(s.Path()), std::vector<std::string>{"a.zip"});
            ASSERT_TRUE(r.Begin(arc));
            ASSERT_TRUE(r.Write(kNew.data(), 10));
        } // destroyed without Commit
        EXPECT_EQ(ReadFileBytes(arc), kOld);
        EXPECT_EQ(ListNames(s.Path()), std::vector<std::string>{"a.zip"});
    }
}

// Both kinds of temporary file end as the same archive with no other name left beside it.
TEST(Replace, NamedAndUnnamedTemporaryFilesCommitAlike) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named" : "unnamed");
        test::NamedTemps force(named);
        ScratchDir s;
        std::string arc = s.Write("a.zip", kOld);
        ASSERT_EQ(::chmod(arc.c_str(), 0640), 0);
        ArchiveReplacement r;
        ASSERT_TRUE(r.Begin(arc));
        ASSERT_TRUE(r.Write(kNew.data(), static_cast<std::int64_t>(kNew.size())));
        ASSERT_TRUE(r.Commit());
        EXPECT_EQ(ReadFileBytes(arc), kNew);
        EXPECT_EQ(ListNames(s.Path()), std::vector<std::string>{"a.zip"});
        struct stat st;
        ASSERT_EQ(::stat(arc.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
}

// A temporary file a killed run left beside the archive is removed by the next replacement.
TEST(Replace, BeginRemovesTemporaryFilesOfKilledRuns) {
    ScratchDir s;
    std::string arc = s.Write("a.zip", kOld);
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(gone, &status, 0), gone);
    const std::string left = "kvx-" + std::to_string(gone) + "-Xy12Zw";
    s.Write(left, "half an archive");
    ArchiveReplacement r;
    ASSERT_TRUE(r.Begin(arc));
    EXPECT_FALSE(fs::exists(s / left));
    r.Abort();
    EXPECT_EQ(ListNames(s.Path()), std::vector<std::string>{"a.zip"});
}

struct ModeCase {
    std::uint32_t old;
    std::uint32_t expected;
};

TEST(Replace, ModeOfTheOldArchiveIsKept) {
    // the umask would give 0644; the old archive's bits win, set-id bits never travel
    test::UmaskGuard um(022);
    const ModeCase cases[] = {{0640, 0640}, {0600, 0600}, {0755, 0755},
                              {0444, 0444}, {0666, 0666}, {04750, 0750}};
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.old);
        ScratchDir s;
        std::string arc = s.Write("a.zip", kOld);
        ASSERT_EQ(::chmod(arc.c_str(), c.old), 0);
        const ino_t oldIno = StatOf(arc).st_ino;
        ArchiveReplacement r;
        ASSERT_TRUE(Replace(r, arc, kNew)) << r.ErrorText();
        const struct stat st = StatOf(arc);
        EXPECT_EQ(st.st_mode & 07777, c.expected);
        EXPECT_NE(st.st_ino, oldIno); // put in place by rename, not written over
        EXPECT_EQ(ReadFileBytes(arc), kNew);
        EXPECT_FALSE(r.FolderSyncFailed());
        EXPECT_EQ(ListNames(s.Path()), std::vector<std::string>{"a.zip"});
    }
}

TEST(Replace, NewArchiveGetsTheUmaskMode) {
    const std::pair<unsigned, std::uint32_t> cases[] = {{022, 0644}, {027, 0640}, {077, 0600}};
    for (auto [mask, mode] : cases) {
        SCOPED_TRACE(mask);
        test::UmaskGuard um(mask);
        ScratchDir s;
        ArchiveReplacement r;
        ASSERT_TRUE(Replace(r, s / "new.zip", kNew)) << r.ErrorText();
        EXPECT_FALSE(r.Existed());
        EXPECT_EQ(StatOf(s / "new.zip").st_mode & 07777, mode);
        EXPECT_EQ(ReadFileBytes(s / "new.zip"), kNew);
    }
}

TEST(Replace, OwnerAndGroupAreKeptWherePermitted) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another owner";
    ScratchDir s;
    std::string arc = s.Write("a.zip", kOld);
    ASSERT_EQ(::chown(arc.c_str(), 12345, 23456), 0);
    ArchiveReplacement r;
    ASSERT_TRUE(Replace(r, arc, kNew));
    EXPECT_EQ(StatOf(arc).st_uid, 12345u);
    EXPECT_EQ(StatOf(arc).st_gid, 23456u);
}

TEST(Replace, LinkToTheArchiveIsFollowedAndStaysALink) {
    ScratchDir s;
    std::string real = s.Write("store/real.zip", kOld);
    fs::create_directory(s / "links");
    // a chain: links/b.zip -> a.zip -> ../store/real.zip (relative to each link's folder)
    fs::create_symlink("../store/real.zip", s / "links/a.zip");
    fs::create_symlink("a.zip", s / "links/b.zip");
    ArchiveReplacement r;
    ASSERT_TRUE(r.Begin(s / "links/b.zip"));
    EXPECT_EQ(r.TargetPath(), fs::canonical(real).string());
    // the temporary file is made beside the real archive, so the rename stays in one folder
    EXPECT_EQ(fs::path(r.TempPath()).parent_path(), fs::canonical(s / "store"));
    ASSERT_TRUE(r.Write(kNew.data(), static_cast<std::int64_t>(kNew.size())));
    ASSERT_TRUE(r.Commit());
    EXPECT_TRUE(fs::is_symlink(s / "links/a.zip"));
    EXPECT_TRUE(fs::is_symlink(s / "links/b.zip"));
    EXPECT_EQ(fs::read_symlink(s / "links/a.zip").string(), "../store/real.zip");
    EXPECT_EQ(ReadFileBytes(real), kNew);
    EXPECT_EQ(ListNames(s / "store"), std::vector<std::string>{"real.zip"});
    EXPECT_EQ(ListNames(s / "links"), (std::vector<std::string>{"a.zip", "b.zip"}));
}

TEST(Replace, DanglingLinkNamesTheArchiveToMake) {
    ScratchDir s;
    fs::create_directory(s / "store");
    fs::create_symlink("store/made.zip", s / "link.zip");
    ArchiveReplacement r;
    ASSERT_TRUE(Replace(r, s / "link.zip", kNew));
    EXPECT_TRUE(fs::is_symlink(s / "link.zip"));
    EXPECT_EQ(ReadFileBytes(s / "store/made.zip"), kNew);
}

TEST(Replace, UnusablePathsFailAtResolve) {
    ScratchDir s;
    fs::create_directory(s / "folder");
    fs::create_symlink("loop2", s / "loop1");
    fs::create_symlink("loop1", s / "loop2");
    const std::string paths[] = {s / "folder", s / "folder/", s / "no/such/dir/a.zip", s / "loop1",
                                 ""};
    for (const std::string& p : paths) {
        SCOPED_TRACE(p);
        ArchiveReplacement r;
        EXPECT_FALSE(r.Begin(p));
        EXPECT_EQ(r.FailedStep(), ReplaceStep::Resolve);
        EXPECT_FALSE(r.Commit());
    }
    EXPECT_EQ(ListNames(s.Path()), (std::vector<std::string>{"folder", "loop1", "loop2"}));
}

TEST(Replace, CopyingAFileOverAnArchiveKeepsItsModeOrLeavesItWhole) {
    ScratchDir s;
    const std::string arc = s.Write("a.zip", kOld);
    ::chmod(arc.c_str(), 0640);
    const std::string src = s.Write("src.bin", kNew);

    // A source that cannot be read changes nothing.
    EXPECT_NE(CopyFileThroughReplacement(s.Path() + "/missing", arc).find("Read"),
              std::string::npos);
    EXPECT_EQ(ReadFileBytes(arc), kOld);
    // A folder that does not exist is reported, and nothing is made.
    EXPECT_FALSE(CopyFileThroughReplacement(src, s.Path() + "/no/such/b.zip").empty());

    EXPECT_EQ(CopyFileThroughReplacement(src, arc), "");
    EXPECT_EQ(ReadFileBytes(arc), kNew);
    EXPECT_EQ(StatOf(arc).st_mode & 0777, 0640u);
    EXPECT_EQ(ReadFileBytes(src), kNew);
    EXPECT_EQ(ListNames(s.Path()), (std::vector<std::string>{"a.zip", "src.bin"}));
}

} // namespace
} // namespace orvex::platform
