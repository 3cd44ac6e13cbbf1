/*
 * Checks the temporary outputs that an archive writer uses to build new content apart from the
 * archive and to put it in the archive's place on Release. TTempFileStream in Create mode writes a
 * temporary file beside the archive, TTempMemStream keeps the bytes in memory, and the Open modes
 * use the archive itself. Release tells a TTempOwner what happens: OnTmpFileMoveBegin before the
 * move, which may cancel it; OnTmpFileMoveEnd after it, only for contents above kMoveEndThreshold;
 * and OnError with a code on failure. Failures are injected per ReplaceStep through FailAt. After
 * a cancel, a failure or no Release at all, the old archive stays and no extra file is left.
 */
#include "engine/core/temp_stream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <sys/stat.h>

#include "engine/core/zip_common.h"
#include "platform/tempdir.h"
#include "support/scratch_dir.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using platform::ReplaceStep;
using test::ListNames;
using test::ReadFileBytes;
using test::ScratchDir;

const std::string kOld = "old archive bytes";

// Records what a temporary output tells its owner.
struct Recorder {
    bool cancel = false;
    bool cancelAtMoveBegin = false;
    std::vector<std::string> events;
    std::vector<int> errors;

    // The owner's lambdas capture this, so the Recorder must outlive the stream. Cancel points at
    // cancel, so setting it before Release cancels the operation.
    TTempOwner Owner() {
        TTempOwner o;
        o.Cancel = &cancel;
        o.OnTmpFileMoveBegin = [this](const std::string& archive, const std::string& temp,
                                      bool& c) {
            // the archive is still the old one while the event runs
            events.push_back("begin " + fs::path(archive).filename().string() + " " +
                             (temp == "NoName" ? temp : fs::path(temp).filename().string()));
            EXPECT_EQ(ReadFileBytes(archive), kOld);
            // Lets a test cancel from inside the begin event.
            c = cancelAtMoveBegin;
        };
        o.OnTmpFileMoveEnd = [this](const std::string& archive) {
            events.push_back("end " + fs::path(archive).filename().string());
        };
        o.OnError = [this](int code, const std::string&) { errors.push_back(code); };
        return o;
    }
};

// Bytes follow i * 7 + 3 cut to a char (3, 10, 17 and so on), so misplaced or dropped bytes change
// the comparison.
std::string Payload(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(i * 7 + 3);
    return s;
}

TEST(TempFileStream, WritesBesideTheArchiveAndReplacesItOnRelease) {
    ScratchDir s;
    std::string arc = s.Write("a.zip", kOld);
    ::chmod(arc.c_str(), 0640);
    Recorder rec;
    TTempFileStream t(arc, TTempMode::Create, rec.Owner());
    ASSERT_TRUE(t.IsOpen());
    EXPECT_EQ(t.NewFileName(), fs::canonical(arc).string());
    // The temporary file sits in the archive's own folder, compared after resolving links.
    EXPECT_EQ(fs::path(t.TempFileName()).parent_path(), fs::canonical(s.Path()));
    const std::string tempName = fs::path(t.TempFileName()).filename().string();
    EXPECT_EQ(tempName.rfind("kvx", 0), 0u);

    // a writer writes, seeks back to patch a header, and reads what it wrote
    ASSERT_EQ(t.Write("XXXX-body", 9), 9);
    ASSERT_EQ(t.Seek(0, 0), 0);
    ASSERT_EQ(t.Write("head", 4), 4);
    char back[9];
    ASSERT_TRUE(t.ReadAt(0, back, 9));
    EXPECT_EQ(std::string(back, 9), "head-body");
    EXPECT_EQ(t.Size(), 9);
    // Until Release the archive keeps its old bytes.
    EXPECT_EQ(ReadFileBytes(arc), kOld);

    ASSERT_TRUE(t.Release());
    EXPECT_EQ(ReadFileBytes(arc), "head-body");
    struct stat st;
    ASSERT_EQ(::stat(arc.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Nine bytes are below kMoveEndThreshold, so only the begin event fires.
    EXPECT_EQ(rec.events, std::vector<std::string>{"begin a.zip " + tempName});
    EXPECT_TRUE(rec.errors.empty());
    // After the move no temporary file is left beside the archive.
    EXPECT_EQ(ListNames(s.Path()), std::vector<std::string>{"a.zip"});
}

TEST(TempFileStream, MoveEndOnlyForArchivesAboveTheThreshold) {
    // Around the boundary, exactly kMoveEndThreshold bytes fire no end event, and one byte more
    // does.
    const std::pair<std::size_t, bool> cases[] = {
        {100, false}, {kMoveEndThreshold, false}, {kMoveEndThreshold + 1, true}};
    for (auto [size, fires] : cases) {
        SCOPED_TRACE(size);
        ScratchDir s;
        std::string arc = s.Write("a.zip", kOld);
        Recorder rec;
        TTempFileStream t(arc, TTempMode::Create, rec.Owner());
        const std::string data = Payload(size);
        ASSERT_EQ(t.Write(data.data(), static_cast<std::int64_t>(size)),
                  static_cast<std::int64_t>(size));
        ASSERT_TRUE(t.Release());
        EXPECT_EQ(ReadFileBytes(arc), data);
        ASSERT_FALSE(rec.events.empty());
        EXPECT_EQ(rec.events.back() == "end a.zip", fires);
    }
}

TEST(TempFileStream, CancelLeavesTheArchiveAndNoTemporaryFile) {
    // cancelled operation, cancel from the move-begin event, and no Release at all
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        ScratchDir s;
        std::string arc = s.Write("a.zip", kOld);
        Recorder rec;
        rec.cancel = way == 0;
        rec.cancelAtMoveBegin = way == 1;
        {
            TTempFileStream t(arc, TTempMode::Create, rec.Owner());
            ASSERT_EQ(t.Write("new", 3), 3);
            if (way < 2) {
                EXPECT_FALSE(t.Release());
                // A cancel is not an error: LastError stays 0 and OnError is never called.
                EXPECT_EQ(t.LastError(), 0);
            }
        }
        // Checked after the stream's scope has closed. In way 2 the destructor alone has to
        // discard the temporary file.
        EXPECT_EQ(ReadFileBytes(arc), kOld);
        EXPECT_EQ(ListNames(s.Path()), std::vector<std::string>{"a.zip"});
        EXPECT_TRUE(rec.errors.empty());
    }
}

// The step to fail, the errno injected there, and the error code expected from it.
struct FailCase {
    ReplaceStep step;
    int sysError;
    int code;
};

TEST(TempFileStream, FailureAtAnyStepIsReportedAndLeavesTheArchive) {
    const FailCase cases[] = {
        {ReplaceStep::Write, EIO, 25136},   {ReplaceStep::Write, ENOSPC, 25160},
        {ReplaceStep::SetMode, EIO, 25136}, {ReplaceStep::Sync, EIO, 25136},
        {ReplaceStep::Sync, EDQUOT, 25160}, {ReplaceStep::Rename, EIO, 25136},
    };
    for (auto [step, sysError, code] : cases) {
        SCOPED_TRACE(std::string(platform::ReplaceStepName(step)) + " errno " +
                     std::to_string(sysError));
        ScratchDir s;
        std::string arc = s.Write("a.zip", kOld);
        Recorder rec;
        TTempFileStream t(arc, TTempMode::Create, rec.Owner());
        // FailAt returns the errno at the chosen step and 0, meaning success, at every other step.
        t.Replacement().FailAt = [failing = step, e = sysError](ReplaceStep at) {
            return at == failing ? e : 0;
        };
        const std::string data = Payload(1000);
        const bool wrote = t.Write(data.data(), 1000) == 1000;
        // A Write failure shows in Write's own return, while later steps fail only inside Release.
        EXPECT_EQ(wrote, step != ReplaceStep::Write);
        EXPECT_FALSE(t.Release());
        EXPECT_EQ(t.LastError(), code);
        // Each failure reaches OnError exactly once. EIO gives one code, and ENOSPC and EDQUOT
        // share another.
        EXPECT_EQ(rec.errors, std::vector<int>{code});
        EXPECT_EQ(ReadFileBytes(arc), kOld);
        EXPECT_EQ(ListNames(s.Path()), std::vector<std::string>{"a.zip"});
    }
}

TEST(TempFileStream, OutputThatCannotBeMadeIsReported) {
    ScratchDir s;
    Recorder rec;
    TTempFileStream t(s / "no/such/folder/a.zip", TTempMode::Create, rec.Owner());
    EXPECT_FALSE(t.IsOpen());
    EXPECT_EQ(t.Write("x", 1), 0);
    EXPECT_FALSE(t.Release());
    // The same code comes when TTempMemStream cannot make its temporary file.
    EXPECT_EQ(t.LastError(), 25217);
    EXPECT_EQ(rec.errors, std::vector<int>{25217});
    EXPECT_TRUE(rec.events.empty());
}

TEST(TempFileStream, RewriteThroughALinkKeepsTheLink) {
    ScratchDir s;
    std::string real = s.Write("store/real.zip", kOld);
    // A relative link beside the store folder that points at the real archive.
    fs::create_symlink("store/real.zip", s / "link.zip");
    TTempFileStream t(s / "link.zip", TTempMode::Create);
    ASSERT_EQ(t.Write("new", 3), 3);
    ASSERT_TRUE(t.Release());
    // The new content goes into the link's target, and the link itself stays a link.
    EXPECT_TRUE(fs::is_symlink(s / "link.zip"));
    EXPECT_EQ(ReadFileBytes(real), "new");
}

TEST(TempFileStream, OpenModesUseTheNamedFileAndMoveNothing) {
    ScratchDir s;
    std::string arc = s.Write("a.zip", kOld);
    Recorder rec;
    {
        TTempFileStream r(arc, TTempMode::OpenRead, rec.Owner());
        ASSERT_TRUE(r.IsOpen());
        // In Open modes the temporary name is the archive itself, and nothing is moved.
        EXPECT_EQ(r.TempFileName(), arc);
        char buf[3];
        ASSERT_EQ(r.Read(buf, 3), 3);
        EXPECT_EQ(std::string(buf, 3), "old");
        // A read-only stream refuses writes by returning 0.
        EXPECT_EQ(r.Write("x", 1), 0);
        EXPECT_TRUE(r.Release());
    }
    {
        TTempFileStream w(arc, TTempMode::OpenReadWrite, rec.Owner());
        ASSERT_EQ(w.Write("NEW", 3), 3);
        EXPECT_TRUE(w.Release());
    }
    // The write replaced the first three bytes in place and left the rest.
    EXPECT_EQ(ReadFileBytes(arc), "NEW archive bytes");
    EXPECT_TRUE(rec.events.empty());
    EXPECT_EQ(ListNames(s.Path()), std::vector<std::string>{"a.zip"});
}

TEST(TempMemStream, ReplacesTheArchiveFromMemory) {
    ScratchDir s;
    std::string arc = s.Write("a.zip", kOld);
    Recorder rec;
    TTempMemStream m(arc, TTempMode::Create, rec.Owner());
    EXPECT_EQ(m.TempFileName(), "NoName");
    const std::string data = Payload(kMoveEndThreshold + 10);
    ASSERT_EQ(m.Write(data.data(), static_cast<std::int64_t>(data.size())),
              static_cast<std::int64_t>(data.size()));
    EXPECT_EQ(ReadFileBytes(arc), kOld);
    ASSERT_TRUE(m.Release());
    EXPECT_EQ(ReadFileBytes(arc), data);
    // The content is above kMoveEndThreshold, so the end event follows begin. A memory stream
    // names its temporary file NoName.
    EXPECT_EQ(rec.events, (std::vector<std::string>{"begin a.zip NoName", "end a.zip"}));
    EXPECT_EQ(ListNames(s.Path()), std::vector<std::string>{"a.zip"});
}

TEST(TempMemStream, CancelAndFailureLeaveTheArchive) {
    struct Case {
        const char* what;
        bool cancel;
        bool cancelAtBegin;
        std::optional<ReplaceStep> fail;
        int sysError;
        std::vector<int> errors;
    };
    const Case cases[] = {
        {"cancelled", true, false, std::nullopt, 0, {}},
        {"move-begin cancels", false, true, std::nullopt, 0, {}},
        {"temp cannot be made", false, false, ReplaceStep::CreateTemp, EACCES, {25217}},
        {"write fails", false, false, ReplaceStep::Write, EIO, {25136}},
        {"disk full", false, false, ReplaceStep::Write, ENOSPC, {25160}},
        {"rename fails", false, false, ReplaceStep::Rename, EIO, {25136}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir s;
        std::string arc = s.Write("a.zip", kOld);
        Recorder rec;
        rec.cancel = c.cancel;
        rec.cancelAtMoveBegin = c.cancelAtBegin;
        TTempMemStream m(arc, TTempMode::Create, rec.Owner());
        if (c.fail)
            m.FailAt = [step = *c.fail, e = c.sysError](ReplaceStep at) {
                return at == step ? e : 0;
            };
        ASSERT_EQ(m.Write("new", 3), 3);
        EXPECT_FALSE(m.Release());
        EXPECT_EQ(rec.errors, c.errors);
        EXPECT_EQ(ReadFileBytes(arc), kOld);
        EXPECT_EQ(ListNames(s.Path()), std::vector<std::string>{"a.zip"});
    }
}

TEST(TempFileStream, ComponentAsOwner) {
    ScratchDir s;
    std::string arc = s.Write("a.zip", kOld);
    TZipCommon c;
    std::vector<std::string> seen;
    c.OnTmpFileMoveBegin = [&](TZipCommon&, const std::string&, const std::string&, bool& cancel) {
        seen.push_back("begin");
        cancel = seen.size() == 1; // the first release is cancelled by the event
    };
    c.OnTmpFileMoveEnd = [&](TZipCommon&) { seen.push_back("end"); };
    c.OnError = [&](TZipCommon&, const std::string& file, const std::string&, const std::string&,
                    int code) {
        seen.push_back(fs::path(file).filename().string() + " " + std::to_string(code));
    };
    const std::string big = Payload(kMoveEndThreshold + 1);
    {
        // TempOwnerOf presents the component's events and its Cancel field as a TTempOwner.
        TTempFileStream t(arc, TTempMode::Create, TempOwnerOf(c));
        ASSERT_EQ(t.Write("x", 1), 1);
        EXPECT_FALSE(t.Release());
    }
    {
        TTempFileStream t(arc, TTempMode::Create, TempOwnerOf(c));
        t.Replacement().FailAt = [](ReplaceStep at) { return at == ReplaceStep::Rename ? EIO : 0; };
        ASSERT_EQ(t.Write("x", 1), 1);
        EXPECT_FALSE(t.Release());
    }
    {
        TTempFileStream t(arc, TTempMode::Create, TempOwnerOf(c));
        ASSERT_EQ(t.Write("x", 1), 1);
        c.Cancel = true; // the operation was cancelled: no event, no move
        EXPECT_FALSE(t.Release());
        c.Cancel = false;
    }
    EXPECT_EQ(ReadFileBytes(arc), kOld);
    {
        TTempFileStream t(arc, TTempMode::Create, TempOwnerOf(c));
        ASSERT_EQ(t.Write(big.data(), static_cast<std::int64_t>(big.size())),
                  static_cast<std::int64_t>(big.size()));
        EXPECT_TRUE(t.Release());
    }
    EXPECT_EQ(ReadFileBytes(arc), big);
    // The first Release is cancelled by its begin event. The second passes begin, and then the
    // injected rename error reaches OnError with the archive's name. The third, with Cancel set,
    // fires nothing. The fourth, above kMoveEndThreshold, fires begin and end.
    EXPECT_EQ(seen, (std::vector<std::string>{"begin", "begin", "a.zip 25136", "begin", "end"}));
    EXPECT_EQ(ListNames(s.Path()), std::vector<std::string>{"a.zip"});
}

TEST(TempDirChoice, ConfiguredFolderWhenItExistsElseThePrivateOne) {
    ScratchDir s;
    // An existing configured folder is used as given, with a trailing slash added.
    EXPECT_EQ(GetTempDir(s.Path()), s.Path() + "/");
    const std::string priv = GetTempDir(s / "missing");
    // A missing or empty setting falls back to the process's private temporary folder, and both
    // calls return that same folder.
    EXPECT_EQ(priv, platform::ProcessTempDir().Path() + "/");
    EXPECT_EQ(GetTempDir(""), priv);
    struct stat st;
    ASSERT_EQ(::stat(priv.c_str(), &st), 0);
    // That folder has mode exactly 0700. The 07777 mask also catches the setuid, setgid and sticky
    // bits.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

} // namespace
} // namespace orvex
