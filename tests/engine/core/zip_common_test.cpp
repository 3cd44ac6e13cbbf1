/*
 * Tests TZipCommon's coupling of password and encryption method, filename decoding, and error
 * reporting through OnError with cancel rewriting. It also covers the suspendable elapsed-time
 * clock, progress percentages, date choice, binding to an archive file with type detection, entry
 * selection, the limited-user folder redirect and the temporary-file move events. Fixtures build a
 * one-entry ZIP in memory, log every OnError call and drive a hand-moved millisecond counter, so
 * timings are exact. Each test builds its own TZipCommon over an injected disk manager, so no
 * state carries between tests.
 */
#include "engine/core/zip_common.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/datetime.h"
#include "support/ordinary_user.h"
#include "support/scratch_dir.h"

namespace orvex {
namespace {

// ---- fixtures ----

void Put16(std::string& s, unsigned v) {
    // ZIP header fields are little-endian, so the low byte goes first; Put32 writes the low half
    // and then the high half.
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& s, unsigned v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

// A ZIP archive of one stored entry "a.txt" holding "hello", optionally behind a prefix (the
// offsets then count the prefix, as in the first volume of a split set).
std::string TinyZip(const std::string& prefix = "") {
    // The archive is a local file header with the data stored as-is, then one central-directory
    // entry pointing back at localAt, then the end record giving the directory size and offset. A
    // prefix shifts every recorded offset.
    const std::string name = "a.txt", data = "hello";
    const unsigned crc = 0x3610A686; // CRC-32 of "hello"
    std::string z = prefix;
    const unsigned localAt = static_cast<unsigned>(z.size());
    Put32(z, 0x04034B50);
    // The fields are version needed 10, no flags, method 0 (stored), then the time and date
    // fields.
    Put16(z, 10), Put16(z, 0), Put16(z, 0), Put16(z, 0), Put16(z, 0x0021);
    Put32(z, crc), Put32(z, 5), Put32(z, 5);
    Put16(z, static_cast<unsigned>(name.size())), Put16(z, 0);
    z += name + data;
    const unsigned cdAt = static_cast<unsigned>(z.size());
    Put32(z, 0x02014B50);
    Put16(z, 0x031E), Put16(z, 10), Put16(z, 0), Put16(z, 0), Put16(z, 0), Put16(z, 0x0021);
    Put32(z, crc), Put32(z, 5), Put32(z, 5);
    Put16(z, static_cast<unsigned>(name.size())), Put16(z, 0), Put16(z, 0), Put16(z, 0);
    // Internal attributes are 0, followed by the external attributes and the local header offset,
    // which counts any prefix.
    Put16(z, 0), Put32(z, 0x81A40000u), Put32(z, localAt);
    z += name;
    const unsigned cdSize = static_cast<unsigned>(z.size()) - cdAt;
    Put32(z, 0x06054B50);
    // The disk numbers are both 0 and the entry counts on this disk and in total are both 1. The
    // trailing 0 after the offset is the comment length.
    Put16(z, 0), Put16(z, 0), Put16(z, 1), Put16(z, 1);
    Put32(z, cdSize), Put32(z, cdAt), Put16(z, 0);
    return z;
}

// Records every OnError call in order, with its file, ext and vol strings and its code, so a test
// can check both what was reported and how often.
struct ErrorLog {
    struct Item {
        std::string file, ext, vol;
        int code;
    };
    std::vector<Item> items;
    void Attach(TZipCommon& c) {
        // The lambda captures this, so the log must outlive the component it is attached to; each
        // test keeps both in the same scope.
        c.OnError = [this](TZipCommon&, const std::string& f, const std::string& e,
                           const std::string& v, int code) {
            items.push_back({f, e, v, code});
        };
    }
    std::vector<int> Codes() const {
        std::vector<int> out;
        for (const Item& i : items)
            out.push_back(i.code);
        return out;
    }
};

// A millisecond counter the test moves by hand.
struct FakeClock {
    DWord now = 0;
    TZipTimer Timer() {
        // The timer reads now through the captured pointer on every query, so moving now between
        // calls is exactly the elapsed time the timer sees. The clock must outlive the timer.
        return TZipTimer([this] { return now; });
    }
};

// This default StaticDiskManager is the "fixed disk" case: the drive-examiner test shows a set
// marker classified as atZipMV under it.
std::shared_ptr<platform::StaticDiskManager> FixedDisk() {
    return std::make_shared<platform::StaticDiskManager>();
}

// ---- password and encodings ----

TEST(ZipCommon, PasswordAndEncryptionMethodCoupling) {
    struct Step {
        enum { kPassword, kMethod } op;
        ByteString password;
        TEncryptionMethod method;
        TEncryptionMethod expected;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"a password turns emNone into traditional encryption; clearing it turns it off",
         {{Step::kPassword, "secret", emNone, emZip_V2}, {Step::kPassword, "", emNone, emNone}}},
        {"a password keeps an AES method",
         {{Step::kMethod, "", emAes2_256, emAes2_256},
          {Step::kPassword, "pw", emNone, emAes2_256},
          {Step::kPassword, "", emNone, emNone}}},
        {"changing the password keeps the chosen method",
         {{Step::kPassword, "a", emNone, emZip_V2},
          {Step::kMethod, "", emAes1_128, emAes1_128},
          {Step::kPassword, "b", emNone, emAes1_128}}},
    };
    // Each case starts from a fresh component and checks the method after every step, so the order
    // of calls is what is tested. A password on emNone gives emZip_V2, an AES method survives a
    // new password, and clearing the password resets the method to emNone whatever was chosen.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TZipCommon z(FixedDisk());
        for (const Step& s : c.steps) {
            if (s.op == Step::kPassword)
                z.SetPassword(s.password);
            else
                z.SetEncryptionMethod(s.method);
            EXPECT_EQ(z.EncryptionMethod(), s.expected);
        }
    }
}

TEST(ZipCommon, HeaderSeedNeverChanges) {
    // Archives with enciphered headers open only with the seed they were written with: these
    // three words are fixed for good.
    const TSeedKeyRecord pinned = {{0x6F72E5C1u, 0x3B9D0A47u, 0xD2146B8Eu}};
    // Both the library constant and a new component's header seeds must equal the pinned words,
    // while the data seeds start from their own fixed default.
    EXPECT_EQ(kDefaultHeaderSeedKeys, pinned);
    TZipCommon z(FixedDisk());
    EXPECT_EQ(z.SeedHeaderKeys, pinned);
    EXPECT_EQ(z.SeedDataKeys, (TSeedKeyRecord{{0x12345678u, 0x23456789u, 0x34567890u}}));
}

TEST(ZipCommon, PasswordsAreKeptByteForByte) {
    TZipCommon z(FixedDisk());
    // The explicit length 7 keeps the embedded NUL and the bytes after it. The password must come
    // back with every byte, spaces and tab included.
    const ByteString pw(" p\0w\xE9 \t", 7);
    z.SetPassword(pw);
    EXPECT_EQ(z.Password(), pw);
}

TEST(ZipCommon, ForceOemEncodingPinsUnicodeFilenames) {
    TZipCommon z(FixedDisk());
    // While forced, SetUnicodeFilenames is ignored and ufOEM stays. Clearing the force lets the
    // next setter call take effect.
    z.SetForceOemEncoding(true);
    EXPECT_EQ(z.UnicodeFilenames(), ufOEM);
    z.SetUnicodeFilenames(ufUTF8);
    EXPECT_EQ(z.UnicodeFilenames(), ufOEM);
    z.SetForceOemEncoding(false);
    z.SetUnicodeFilenames(ufUTF8);
    EXPECT_EQ(z.UnicodeFilenames(), ufUTF8);
}

TEST(ZipCommon, DecodesZipNamesByHostByteAndFlag) {
    struct Case {
        const char* what;
        std::string raw;
        Word versionMadeBy, flag;
        std::string expected;
    } cases[] = {
        {"Unix zip, ANSI bytes of e-acute", "caf\xE9", 0x031E, 0, "caf\xC3\xA9"},
        {"FAT host, the same bytes are OEM", "caf\xE9", 0x0014, 0, "caf\xCE\x98"},
        {"valid UTF-8 whatever the host", "caf\xC3\xA9", 0x0014, 0, "caf\xC3\xA9"},
        {"UTF-8 flag", "caf\xC3\xA9", 0x0B14, 0x0800, "caf\xC3\xA9"},
        {"separators", "d/e/f.txt", 0x031E, 0, "d\\e\\f.txt"},
    };
    TZipCommon z(FixedDisk());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same raw bytes decode differently by the host byte of versionMadeBy: 0x03 is read as
        // ANSI and 0x00 as OEM. Bytes that already form valid UTF-8, or carry flag 0x0800, pass
        // unchanged, and "/" becomes "\\".
        EXPECT_EQ(z.DecodeZipName(c.raw, c.versionMadeBy, c.flag), c.expected);
    }
    // AnsiCodePage changes how ANSI bytes from the 0x03 host are read. With ufOEM set,
    // DecodeUTF8Str reads bytes that are not valid UTF-8 as OEM.
    z.AnsiCodePage = "CP1251";
    EXPECT_EQ(z.DecodeZipName("\xE9", 0x031E, 0), "\xD0\xB9");
    z.SetUnicodeFilenames(ufOEM);
    EXPECT_EQ(z.DecodeUTF8Str("\xE9"), "\xCE\x98");
}

// ---- attribute text of the component ----

TEST(FileAttributes, ComponentUsesItsTypeAndTheEntryHost) {
    test::ScratchDir dir;
    TZipCommon z(FixedDisk());
    z.SetArchiveFile(dir.Write("a.zip", TinyZip()));
    ASSERT_EQ(z.ArcType(), atZip);
    // The attribute text depends on the archive type and on the host byte of the entry's
    // VersionMadeBy, here 0x03.
    z.Entry.VersionMadeBy = 0x0314;
    EXPECT_EQ(z.FileAttrToString(0x10, '-'), "d----");
    // SetArcType recomputes the type from the bound file, so it stays atZip and the next call
    // still formats for ZIP.
    z.SetArcType(atRar); // recomputed from the bound file: still ZIP
    EXPECT_EQ(z.FileAttrToString(0x41ED, '-'), "arse-");
}

// ---- errors and the clock ----

TEST(ZipCommon, CancelTurnsErrorsIntoUserCanceled) {
    struct Case {
        bool cancelled;
        int given, reported;
    } cases[] = {
        {false, 25151, 25151}, {true, 25151, 25361}, {true, 25215, 25361},
        {true, 25279, 25279},  {true, 25280, 25280}, {false, 25279, 25279},
    };
    // Each case checks both paths. RaiseErrorStr calls OnError once and returns the possibly
    // rewritten code, while RaiseError throws E_RAISE carrying that code and its table text.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.given) + (c.cancelled ? " after cancel" : ""));
        TZipCommon z(FixedDisk());
        ErrorLog log;
        log.Attach(z);
        z.Cancel = c.cancelled;
        EXPECT_EQ(z.RaiseErrorStr("f", "x", "0", c.given), c.reported);
        ASSERT_EQ(log.items.size(), 1u);
        EXPECT_EQ(log.items[0].code, c.reported);
        EXPECT_EQ(log.items[0].file, "f");
        EXPECT_EQ(log.items[0].ext, "x");

        try {
            z.RaiseError("f", "x", "0", c.given);
            // Reaching this line means RaiseError returned instead of throwing.
            ADD_FAILURE() << "RaiseError returned";
        } catch (const E_RAISE& e) {
            EXPECT_EQ(e.Code(), c.reported);
            EXPECT_EQ(std::string(e.what()), ErrorMessage(c.reported));
        }
    }
}

TEST(ZipCommon, ErrorWithoutHandlerIsQuiet) {
    TZipCommon z(FixedDisk());
    z.Cancel = true;
    // Without OnError, RaiseErrorStr still applies the cancel rewrite and returns 25361.
    EXPECT_EQ(z.RaiseErrorStr("f", "", "0", 25151), 25361);
}

TEST(ZipCommon, ClockStopsWhileTheErrorHandlerRuns) {
    FakeClock clock;
    TZipCommon z(FixedDisk());
    // The fake timer lets each step below add an exact number of milliseconds.
    z.Timer = clock.Timer();
    float reported = -1;
    z.OnElapsedTime = [&](TZipCommon&, float s) { reported = s; };
    z.OnError = [&](TZipCommon&, const std::string&, const std::string&, const std::string&, int) {
        clock.now += 60000;
    }; // the user reads a message box for a minute
    // The run counts 300 ms before the first error, 200 ms between the errors and 500 ms after,
    // with both 60000 ms handler runs excluded. That totals 1000 ms, reported as 1.0 s through
    // OnElapsedTime at StopTimer, so RaiseErrorStr and RaiseError both suspend the clock around
    // OnError.
    clock.now = 1000;
    z.StartTimer();
    clock.now += 300;
    z.RaiseErrorStr("f", "", "0", 25151);
    clock.now += 200;
    try {
        z.RaiseError("f", "", "0", 25151);
    } catch (const E_RAISE&) {
    }
    clock.now += 500;
    z.StopTimer();
    EXPECT_FLOAT_EQ(reported, 1.0f);
}

TEST(ZipTimer, SuspensionsNestAndTheCounterMayWrap) {
    FakeClock clock;
    TZipTimer t = clock.Timer();
    // The run counts 100 ms, then nested suspensions cover 3000 ms, and only the second Resume
    // restarts counting, followed by 400 ms more: 500 ms, or 0.5 s. The counter passes 0xFFFFFFFF
    // during the run, so elapsed time has to come from wrapping unsigned subtraction.
    clock.now = 0xFFFFFF00u; // the counter wraps 256 ms into the run
    t.Start();
    clock.now += 100;
    t.Suspend();
    clock.now += 1000;
    t.Suspend();
    clock.now += 1000;
    t.Resume();
    clock.now += 1000; // still inside the outer suspension
    t.Resume();
    clock.now += 400;
    t.Stop();
    EXPECT_FALSE(t.Running());
    EXPECT_FLOAT_EQ(t.ElapsedTime(), 0.5f);
    // After Stop, a Resume and a second Stop leave the total untouched.
    t.Resume(); // no effect once stopped
    t.Stop();
    EXPECT_FLOAT_EQ(t.ElapsedTime(), 0.5f);
}

TEST(ZipTimer, StopInsideASuspensionEndsWhereItBegan) {
    FakeClock clock;
    TZipTimer t = clock.Timer();
    t.Start();
    clock.now += 250;
    t.Suspend();
    clock.now += 5000;
    // Stopping while suspended keeps the 250 ms counted before Suspend and drops the 5000 ms that
    // followed.
    t.Stop();
    EXPECT_FLOAT_EQ(t.ElapsedTime(), 0.25f);
}

// ---- progress ----

TEST(ZipCommon, Percentages) {
    // Percent clamps to 0..100 and returns 0 for a zero total. It must not overflow near
    // INT64_MAX: INT64_MAX / 3 gives 33, and INT64_MAX - 1 gives 99, not 100.
    struct Case {
        Int64 done, total;
        int pct;
    } cases[] = {
        {0, 100, 0},
        {50, 100, 50},
        {100, 100, 100},
        {150, 100, 100},
        {-5, 100, 0},
        {7, 0, 0},
        {5'000'000'000'000LL, 10'000'000'000'000LL, 50},
        {INT64_MAX / 3, INT64_MAX, 33},
        {INT64_MAX - 1, INT64_MAX, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.done) + "/" + std::to_string(c.total));
        EXPECT_EQ(TZipCommon::Percent(c.done, c.total), c.pct);
    }
}

TEST(ZipCommon, ProgressLetsTheInterfaceRunFirst) {
    TZipCommon z(FixedDisk());
    std::vector<std::string> calls;
    z.ProcessMessages = [&] { calls.push_back("messages"); };
    z.OnProgress = [&](TZipCommon&, Byte f, Byte a) {
        calls.push_back("progress " + std::to_string(f) + " " + std::to_string(a));
    };
    // ProcessMessages runs before OnProgress. The first pair, 3e9 of 4e9, gives 75, and the second
    // pair, 1e9 of 8e9, is 12.5 and shows as 12.
    z.ProgressProc(3'000'000'000LL, 4'000'000'000LL, 1'000'000'000LL, 8'000'000'000LL);
    EXPECT_THAT(calls, testing::ElementsAre("messages", "progress 75 12"));
}

// ---- dates ----

TEST(ZipCommon, DateForFiles) {
    TZipCommon z(FixedDisk());
    const DWord dt = 0x585D6DBD;
    // With the default DateAttribute the given DOS date-time comes back unchanged.
    EXPECT_EQ(z.GetDateTime(dt), dt);
    z.DateAttribute = daMaxFileDate;
    // daMaxFileDate falls back to the given value while MaxFileDate is still 0, and returns
    // MaxFileDate once it is set.
    EXPECT_EQ(z.GetDateTime(dt), dt); // no file seen yet
    z.MaxFileDate = 0x59000000;
    EXPECT_EQ(z.GetDateTime(dt), 0x59000000u);
    z.DateAttribute = daSysDate;
    // Reading the current DOS time before and after the call allows for the clock ticking during
    // it.
    const DWord before = platform::NowDosDateTime();
    const DWord now = z.GetDateTime(dt);
    const DWord after = platform::NowDosDateTime();
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

TEST(ZipCommon, DosDateZeroIsShownAsTheFloor) {
    // A DOS value of 0 is shown as the earliest DOS date, 1980-01-01, at 00:01.
    const platform::DateTimeParts p =
        platform::DecodeDateTime(TZipCommon::DosDateTimeToDateTime(0));
    EXPECT_EQ(p.year, 1980);
    EXPECT_EQ(p.month, 1);
    EXPECT_EQ(p.day, 1);
    EXPECT_EQ(p.hour, 0);
    EXPECT_EQ(p.minute, 1);
}

// ---- binding ----

TEST(Binding, DetectsTheTypeAndKeepsThePath) {
    test::ScratchDir dir;
    struct Case {
        const char* file;
        TArcType type;
    } cases[] = {{"sub/a.zip", atZip}, {"sub/b.jar", atJar}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = dir.Write(c.file, TinyZip());
        TZipCommon z(FixedDisk());
        z.SetArchiveFile(path);
        EXPECT_EQ(z.ArchiveFile(), path); // a disk path keeps its "/" separators
        // The same ZIP bytes give atJar under a .jar name, so the extension takes part in
        // detection.
        EXPECT_EQ(z.ArcType(), c.type);
        // Without a prefix the archive starts at offset 0, and LengthOfFile covers the whole file.
        EXPECT_EQ(z.StartOffset(), 0);
        EXPECT_EQ(z.LengthOfFile(), static_cast<Int64>(TinyZip().size()));
    }
}

TEST(Binding, MissingFileClearsTheBinding) {
    test::ScratchDir dir;
    TZipCommon z(FixedDisk());
    ErrorLog log;
    log.Attach(z);
    z.SetArchiveFile(dir.Write("a.zip", TinyZip()));
    ASSERT_EQ(z.ArcType(), atZip);
    // A missing file, a folder and an empty path each clear the binding to atNA with an empty
    // name, and none of them calls OnError.
    for (const std::string& missing : {dir / "nothing.zip", dir.Path(), std::string()}) {
        SCOPED_TRACE(missing);
        z.SetArchiveFile(missing);
        EXPECT_EQ(z.ArcType(), atNA);
        EXPECT_EQ(z.ArchiveFile(), "");
    }
    EXPECT_TRUE(log.items.empty());
}

TEST(Binding, UnreadableFileReportsErrorOpeningFile) {
    test::ScratchDir dir;
    const std::string path = dir.Write("locked.zip", TinyZip());
    // Mode 0 makes the file unreadable while the folder stays 0755, so only the file's own
    // permission blocks the open.
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    auto bind = [&path]() -> int {
        TZipCommon z(std::make_shared<platform::StaticDiskManager>());
        ErrorLog log;
        log.Attach(z);
        z.SetArchiveFile(path);
        // The failed bind reports 25215 once with the path as file and leaves the type atNA.
        // Unlike the missing-file case, it keeps ArchiveFile set.
        const bool ok = z.ArcType() == atNA && log.Codes() == std::vector<int>{25215} &&
                        log.items[0].file == path && z.ArchiveFile() == path;
        z.OnError = nullptr;
        z.SetArchiveFile(path); // no handler: nothing reported, still atNA
        // 0 means both binds behaved as expected, with and without a handler.
        return ok && z.ArcType() == atNA ? 0 : 1;
    };
    // The super-user reads any file: run the binding as an ordinary user.
    test::ExpectAsOrdinaryUser(bind);
}

TEST(Binding, ArcTypeSetterRecomputesFromTheBoundFile) {
    test::ScratchDir dir;
    TZipCommon z(FixedDisk());
    // With nothing bound, the setter stores the requested type as given.
    z.SetArcType(atRar); // nothing bound: taken as given
    EXPECT_EQ(z.ArcType(), atRar);
    const std::string path = dir.Write("a.zip", TinyZip());
    z.SetArchiveFile(path);
    // With a file bound, the requested type is ignored and detection runs again. After the file is
    // deleted, that detection gives atFileOpenErr.
    z.SetArcType(atRar);
    EXPECT_EQ(z.ArcType(), atZip);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    z.SetArcType(atRar);
    EXPECT_EQ(z.ArcType(), atFileOpenErr);
}

TEST(Binding, DriveExaminerIsTheInjectedOne) {
    // A ZIP set marker at the start: the drive decides between a spanned and a split set.
    test::ScratchDir dir;
    // The same one-entry archive sits behind a set-marker prefix, so the type depends on what the
    // injected disk manager reports for the drive.
    const std::string path = dir.Write("set.zip", TinyZip("PK\x07\x08"));
    platform::DriveInfo floppy;
    floppy.Kind = platform::DriveKind::Removable;
    floppy.Removable = true;
    floppy.Label = "PKBACK# 001";
    struct Case {
        const char* what;
        std::shared_ptr<platform::DiskManager> disks;
        TArcType type;
    } cases[] = {
        {"fixed disk", FixedDisk(), atZipMV},
        {"labelled removable disk", std::make_shared<platform::StaticDiskManager>(floppy), atZipDS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TZipCommon z(c.disks);
        z.SetArchiveFile(path);
        EXPECT_EQ(z.ArcType(), c.type);
    }
}

// ---- selection ----

TEST(ZipCommon, SelectionReportsExclusionsAndFollowsTheMode) {
    TZipCommon z(FixedDisk());
    std::vector<std::string> excluded;
    z.OnExcludeFile = [&](TZipCommon&, const std::string& n) { excluded.push_back(n); };
    z.FileSpec = {"*.txt"};
    z.ExcludeSpec = {"b*"};
    // PrepareSelection builds the selector from FileSpec, ExcludeSpec and LiteralFileSpec. Every
    // change to them below is followed by another PrepareSelection before IsSelected.
    z.PrepareSelection();
    EXPECT_TRUE(z.IsSelected("a.txt"));
    EXPECT_FALSE(z.IsSelected("b.txt"));
    EXPECT_FALSE(z.IsSelected("README"));
    // Only "b.txt" matches the exclude mask, and it is reported once to OnExcludeFile.
    EXPECT_THAT(excluded, testing::ElementsAre("b.txt"));

    z.FileSpec = {"x*y.txt"};
    z.ExcludeSpec.clear();
    z.LiteralFileSpec = true;
    z.PrepareSelection();
    // In literal mode "*" is an ordinary character, so only the identical name is selected.
    EXPECT_FALSE(z.IsSelected("xAy.txt"));
    EXPECT_TRUE(z.IsSelected("x*y.txt"));
}

// ---- limited-user redirect ----

TEST(LimitedUser, Table) {
    test::ScratchDir dir;
    const std::string writable = dir.Path();
    // A folder that does not exist stands for one the user may not write to (the super-user
    // may write everywhere else).
    const std::string locked = dir / "no/such/folder";
    // The fields are: whether checking is on, the write target, whether OnLimitedUser is set, the
    // handler's answers in order, the folder passed in, the expected result, the folder left
    // afterwards, the error codes reported, and how many times the handler ran.
    struct Case {
        const char* what;
        bool check;
        TFileAccessMethod target;
        bool handler;
        std::vector<std::string> answers; // "!cancel" cancels
        std::string dirBefore;
        bool ok;
        std::string dirAfter;
        std::vector<int> codes;
        int asked;
    } cases[] = {
        {"writable folder", true, faFile, false, {}, writable, true, writable, {}, 0},
        {"checking off", false, faFile, false, {}, locked, true, locked, {}, 0},
        {"not a disk target", true, faMemoryStream, false, {}, locked, true, locked, {}, 0},
        {"no handler", true, faFile, false, {}, locked, false, locked, {25281}, 0},
        {"handler cancels", true, faRun, true, {"!cancel"}, locked, false, locked, {25279}, 1},
        {"handler names no folder", true, faFile, true, {""}, locked, false, locked, {25279}, 1},
        {"handler names a missing folder, then a good one",
         true,
         faAppend,
         true,
         {dir / "missing", writable},
         locked,
         true,
         writable + "/",
         {25158},
         2},
        {"handler names a missing folder, then cancels",
         true,
         faFile,
         true,
         {dir / "missing", "!cancel"},
         locked,
         false,
         locked,
         {25158, 25279},
         2},
    };
    // Only a disk target with checking on and a folder that fails the write check reaches the
    // handler. faRun and faAppend act like faFile here, while faMemoryStream skips the check. An
    // accepted answer comes back with a trailing "/", a missing folder is reported as 25158 and
    // asked again, and a cancel or an empty answer ends with 25279.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TZipCommon z(FixedDisk());
        ErrorLog log;
        log.Attach(z);
        z.CheckDirPermissions = c.check;
        z.WriteMethod = c.target;
        int asked = 0;
        if (c.handler)
            z.OnLimitedUser = [&](TZipCommon&, const std::string& prot, std::string& userDir,
                                  bool& cancel) {
                // The handler gets the protected folder and an empty userDir on every ask,
                // including a second ask after a rejected answer.
                EXPECT_TRUE(userDir.empty());
                EXPECT_EQ(prot, c.dirBefore);
                const std::string& a = c.answers.at(static_cast<std::size_t>(asked++));
                if (a == "!cancel")
                    cancel = true;
                else
                    userDir = a;
            };
        std::string d = c.dirBefore;
        // d is in-out and is replaced only when an answer is accepted.
        EXPECT_EQ(z.RedirectLimitedUser(d), c.ok);
        EXPECT_EQ(d, c.dirAfter);
        EXPECT_EQ(log.Codes(), c.codes);
        EXPECT_EQ(asked, c.asked);
    }
}

TEST(LimitedUser, NoHandlerNamesTheMissingEvent) {
    TZipCommon z(FixedDisk());
    ErrorLog log;
    log.Attach(z);
    std::string d = "/no/such/folder";
    EXPECT_FALSE(z.RedirectLimitedUser(d));
    ASSERT_EQ(log.items.size(), 1u);
    // Without a handler, the report's ext field names the event to set, OnLimitedUser/Permissions.
    EXPECT_EQ(log.items[0].ext, "OnLimitedUser/Permissions");
}

// ---- temporary-file move events ----

TEST(ZipCommon, TemporaryMoveEvents) {
    TZipCommon z(FixedDisk());
    std::vector<std::string> calls;
    z.OnTmpFileMoveBegin = [&](TZipCommon&, const std::string& a, const std::string& t,
                               bool& cancel) {
        calls.push_back("begin " + a + " " + t);
        cancel = true;
    };
    z.ProcessMessages = [&] { calls.push_back("messages"); };
    z.OnTmpFileProgress = [&](TZipCommon&, Byte f, Byte a) {
        calls.push_back("progress " + std::to_string(f) + " " + std::to_string(a));
    };
    z.OnTmpFileMoveEnd = [&](TZipCommon&) { calls.push_back("end"); };
    bool cancel = false;
    // The begin event can veto the move through cancel, which comes back to the caller.
    z.TmpFileMoveBegin("a.zip", "kvx1", cancel);
    EXPECT_TRUE(cancel);
    // TmpFileProgress lets the interface run first, then passes both values to OnTmpFileProgress
    // unchanged.
    z.TmpFileProgress(10, 20);
    z.TmpFileMoveEnd();
    EXPECT_THAT(calls,
                testing::ElementsAre("begin a.zip kvx1", "messages", "progress 10 20", "end"));
}

} // namespace
} // namespace orvex
