#include "engine/core/zip_common.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/datetime.h"
#include "support/scratch_dir.h"

namespace orvex {
namespace {

// ---- fixtures ----

void Put16(std::string& s, unsigned v) {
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
    const std::string name = "a.txt", data = "hello";
    const unsigned crc = 0x3610A686; // CRC-32 of "hello"
    std::string z = prefix;
    const unsigned localAt = static_cast<unsigned>(z.size());
    Put32(z, 0x04034B50);
    Put16(z, 10), Put16(z, 0), Put16(z, 0), Put16(z, 0), Put16(z, 0x0021);
    Put32(z, crc), Put32(z, 5), Put32(z, 5);
    Put16(z, static_cast<unsigned>(name.size())), Put16(z, 0);
    z += name + data;
    const unsigned cdAt = static_cast<unsigned>(z.size());
    Put32(z, 0x02014B50);
    Put16(z, 0x031E), Put16(z, 10), Put16(z, 0), Put16(z, 0), Put16(z, 0), Put16(z, 0x0021);
    Put32(z, crc), Put32(z, 5), Put32(z, 5);
    Put16(z, static_cast<unsigned>(name.size())), Put16(z, 0), Put16(z, 0), Put16(z, 0);
    Put16(z, 0), Put32(z, 0x81A40000u), Put32(z, localAt);
    z += name;
    const unsigned cdSize = static_cast<unsigned>(z.size()) - cdAt;
    Put32(z, 0x06054B50);
    Put16(z, 0), Put16(z, 0), Put16(z, 1), Put16(z, 1);
    Put32(z, cdSize), Put32(z, cdAt), Put16(z, 0);
    return z;
}

struct ErrorLog {
    struct Item {
        std::string file, ext, vol;
        int code;
    };
    std::vector<Item> items;
    void Attach(TZipCommon& c) {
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
        return TZipTimer([this] { return now; });
    }
};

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
    EXPECT_EQ(kDefaultHeaderSeedKeys, pinned);
    TZipCommon z(FixedDisk());
    EXPECT_EQ(z.SeedHeaderKeys, pinned);
    EXPECT_EQ(z.SeedDataKeys, (TSeedKeyRecord{{0x12345678u, 0x23456789u, 0x34567890u}}));
}

TEST(ZipCommon, PasswordsAreKeptByteForByte) {
    TZipCommon z(FixedDisk());
    const ByteString pw(" p\0w\xE9 \t", 7);
    z.SetPassword(pw);
    EXPECT_EQ(z.Password(), pw);
}

TEST(ZipCommon, ForceOemEncodingPinsUnicodeFilenames) {
    TZipCommon z(FixedDisk());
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
        EXPECT_EQ(z.DecodeZipName(c.raw, c.versionMadeBy, c.flag), c.expected);
    }
    z.AnsiCodePage = "CP1251";
    EXPECT_EQ(z.DecodeZipName("\xE9", 0x031E, 0), "\xD0\xB9");
    z.SetUnicodeFilenames(ufOEM);
    EXPECT_EQ(z.DecodeUTF8Str("\xE9"), "\xCE\x98");
}

// ---- tables by type ----

TEST(ArcTypeNames, FixedWidthAndDistinct) {
    std::set<std::string_view> seen;
    for (int t = 0; t < kArcTypeCount; ++t) {
        const std::string_view n = ArcTypeName(static_cast<TArcType>(t));
        SCOPED_TRACE(ArcTypeId(static_cast<TArcType>(t)));
        EXPECT_EQ(n.size(), t == atNA ? 11u : 10u);
        EXPECT_TRUE(seen.insert(n).second);
    }
    EXPECT_EQ(ArcTypeName(atNA), "Not avail. ");
    EXPECT_EQ(ArcTypeName(atMsGZ), "MsGZ     \t");
    EXPECT_EQ(ArcTypeName(atJarExe), "JJAR SFX  ");
    EXPECT_EQ(ArcTypeName(atZipDS), "Zip Span  ");
    EXPECT_EQ(ArcTypeName(at7Zip), "7zip      ");
}

TEST(ArcTypeTests, ArchiveExtensions) {
    struct Case {
        const char* ext;
        int pos;
    } cases[] = {{".ACE", 1},   {".ace", 1}, {".Zip", 27}, {".TSL", 29}, {"7z", 30},
                 {"7-ZIP", 32}, {".7z", -1}, {"zip", -1},  {"", -1},     {".tar.gz", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ext);
        EXPECT_EQ(IsArchiveExt(c.ext), c.pos);
    }
}

TEST(ArcTypeTests, CommentEditableAndZipped) {
    const std::set<TArcType> zipped = {atJar, atJarExe, atZip, atZipExe};
    for (int i = 0; i < kArcTypeCount; ++i) {
        const TArcType t = static_cast<TArcType>(i);
        SCOPED_TRACE(ArcTypeId(t));
        EXPECT_EQ(IsCommentEditable(t), t == atZip);
        EXPECT_EQ(IsZipped(t), zipped.count(t) == 1);
    }
}

TEST(FileAttributes, Table) {
    struct Case {
        TArcType type;
        Byte host;
        DWord attr;
        char pad;
        std::string text;
    } cases[] = {
        {atZip, 0, 0x10, '-', "d----"},
        {atZip, 0, 0x21, '-', "ar---"},
        {atZip, 0, 0x30, '-', "d----"}, // "d" replaces "a"
        {atZip, 0, 0x27, ' ', "arsh "},
        {atZip, 0, 0x4002, '.', "...e."}, // "e" replaces "h"
        {atZip, 3, 0x41ED, '-', "arse-"}, // only ACE and RAR show the Unix form
        {atRar, 0, 0x20, '-', "a----"},
        {atRar, 3, 0x41ED, '-', "drwxr-xr-x"},
        {atAceExe, 3, 0x81A4, '-', "-rw-r--r--"},
        {atRarExe, 3, 0x09ED, '-', "-rwsr-xr-x"},
        {atAce, 3, 0x0DA4, '-', "-rwSr-Sr--"},
        {atRar, 3, 0x05FF, '.', ".rwxrwsrwx"},
        {atNA, 0, 0x21, '-', ""},
        {atUnknown, 0, 0x21, '-', ""},
        {atFileOpenErr, 3, 0x41ED, '-', ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(ArcTypeId(c.type)) + " " + std::to_string(c.attr));
        EXPECT_EQ(FileAttrToString(c.type, c.host, c.attr, c.pad), c.text);
    }
}

TEST(FileAttributes, ComponentUsesItsTypeAndTheEntryHost) {
    test::ScratchDir dir;
    TZipCommon z(FixedDisk());
    z.SetArchiveFile(dir.Write("a.zip", TinyZip()));
    ASSERT_EQ(z.ArcType(), atZip);
    z.Entry.VersionMadeBy = 0x0314;
    EXPECT_EQ(z.FileAttrToString(0x10, '-'), "d----");
    z.SetArcType(atRar); // recomputed from the bound file: still ZIP
    EXPECT_EQ(z.FileAttrToString(0x41ED, '-'), "arse-");
}

// ---- method names ----

TEST(MethodNames, Table) {
    struct Case {
        TArcType type;
        int method;
        Word flag;
        DWord ext;
        Word aes;
        bool dir;
        Word sig;
        const char* text;
    } cases[] = {
        {atZip, 0, 0, 0, 0, false, 0, "Stored"},
        {atZipMV, 12, 0, 0, 0, false, 0, "BZip2"},
        {atJar, 98, 0, 0, 0, false, 0, "PPMDi1"},
        {atZipExe, 5, 0, 0, 0, false, 0, "Reduce-4"},
        {atZip, 8, 0, 0, 0, false, 0, "DFLT-N"},
        {atZip, 8, 2, 0, 0, false, 0, "DFLT-X"},
        {atZip, 8, 4, 0, 0, false, 0, "DFLT-F"},
        {atZip, 8, 6, 0, 0, false, 0, "DFLT-S"},
        {atZip, 8, 3, 0, 0, false, 0, "DFLT-X"},      // encrypted, maximum
        {atZip, 8, 0x000A, 0, 0, false, 0, "DFLT-X"}, // data descriptor, maximum
        {atZip, 8, 0x0804, 0, 0, false, 0, "DFLT-F"}, // UTF-8 name, fast
        {atZipDS, 9, 6, 0, 0, false, 0, "DFLT-S"},
        {atZip, 99, 2, 0, 8, false, 0, "DFLT-X"}, // AES: the real method
        {atZip, 99, 0, 0, 0, false, 0, "Stored"},
        {atZip, 99, 0, 0, 99, false, 0, "Unsupported"},
        {atZip, 11, 0, 0x10, 0, false, 0, "<Dir>"},
        {atZip, 11, 0, 0, 0, false, 0, "Unsupported"},
        {atAce, 7, 0, 0, 0, false, 0, "Stored"},
        {atAceExe, 6, 0, 0, 0, false, 0, "Unsupported"},
        {atArc, 30, 0, 0, 0, false, 0, "<Dir>"},
        {atArc, 9, 0, 0, 0, false, 0, "Pack11"},
        {atArcExe, 3, 0, 0, 0, false, 0, "Packed"},
        {atArj, 3, 0, 0, 0, false, 0, "2nd Fast"},
        {atArjExe, 1, 0, 0, 0, true, 0, "<Dir>"},
        {atArj, 4, 0, 0, 0, false, 0, "Unsupported"},
        {atBh, 12, 2, 0, 0, false, 0, "BZip2-X"},
        {atBh, 12, 0x0E, 0, 0, false, 0, "BZip2-S"},
        {atBh, 8, 0, 0, 0, false, 0, "DFLT-N"},
        {atBhExe, 3, 0, 0, 0, false, 0, "Fused3"},
        {atBz2, 1, 0, 0, 0, false, 0, "BZ'd"},
        {atCab, 1, 0, 0, 0, false, 0, "MsZIP"},
        {atCab, 3, 0, 0, 0, false, 0, "Lzx"},
        {atCabExe, 15, 0, 0, 0, false, 0, "Lzx15"},
        {atCab, 21, 0, 0, 0, false, 0, "Unsupported"},
        {atGZip, 8, 0, 0, 0, false, 0x8B1F, "Deflate"},
        {atGZip, 144, 0, 0, 0, false, 0, "LzwMAGIC"},
        {atGZip, 5, 0, 0, 0, false, 0x1E1F, "PackMAGIC"},
        {atGZip, 5, 0, 0, 0, false, 0xA01F, "LzhMAGIC"},
        {atGZip, 5, 0, 0, 0, false, 0, "Unsupported"},
        {atHA, 14, 0, 0, 0, false, 0, "<Dir>"},
        {atHA, 15, 0, 0, 0, false, 0, "Special"},
        {atLzh, '5', 0, 0, 0, false, 0, "Frozen-5"},
        {atLha, 'd', 0, 0, 0, false, 0, "<Dir>"},
        {atLhaExe, '0', 0, 0, 0, false, 0, "Stored"},
        {atLzhExe, '8', 0, 0, 0, false, 0, "Unsupported"},
        {atPak, 8, 0, 0, 0, false, 0, "Varible"},
        {atPakExe, 1, 0, 0, 0, false, 0, "Unsupported"},
        {atRar, '3', 0, 0, 0, false, 0, "Normal"},
        {atRarExe, '3', 0, 0, 0, true, 0, "<Dir>"},
        {atTar, 0, 0, 0, 0, false, 0, "Tarred"},
        {atTar, 0, 0, 0, 0, true, 0, "Tarred"},
        {atTarGz, 5, 0, 0, 0, true, 0, "<Dir>"},
        {atTarBz, 5, 0, 0, 0, false, 0, "Unsupported"},
        {atZoo, 2, 0, 0, 0, false, 0, "Greatest"},
        {at7Zip, 3, 0, 0, 0, false, 0, "Reduced2"},
        {atNA, 0, 0, 0, 0, false, 0, "Unsupported"},
        {atUUE, 0, 0, 0, 0, false, 0, "Unsupported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(ArcTypeId(c.type)) + " method " + std::to_string(c.method));
        TMethodQuery q;
        q.ArcType = c.type;
        q.Method = static_cast<Word>(c.method);
        q.BitFlag = c.flag;
        q.ExternalAttr = c.ext;
        q.AesMethod = c.aes;
        q.IsDirectory = c.dir;
        q.Signature = c.sig;
        EXPECT_EQ(GetCompressMethodStr(q), c.text);
    }
}

TEST(MethodNames, TableIsComplete) {
    // Every family is reached from some archive type and has rows; the types without a family
    // are exactly the ones whose readers give no method name.
    std::set<TMethodFamily> reached;
    const std::set<TArcType> withoutFamily = {atNA,  atUnsupported, atFileOpenErr, atUnknown,
                                              atB64, atMsGZ,        atUUE};
    for (int i = 0; i < kArcTypeCount; ++i) {
        const TArcType t = static_cast<TArcType>(i);
        SCOPED_TRACE(ArcTypeId(t));
        const TMethodFamily f = MethodFamily(t);
        EXPECT_EQ(f == TMethodFamily::kNone, withoutFamily.count(t) == 1);
        reached.insert(f);
    }
    for (int f = 1; f < kMethodFamilyCount; ++f) {
        SCOPED_TRACE(f);
        EXPECT_TRUE(reached.count(static_cast<TMethodFamily>(f)));
        bool hasRow = false;
        for (const TMethodName& m : kMethodNames)
            hasRow = hasRow || m.Family == static_cast<TMethodFamily>(f);
        EXPECT_TRUE(hasRow);
    }
    // No key is named twice, and a key named by option bits is named for all four of them.
    for (const TMethodName& a : kMethodNames) {
        SCOPED_TRACE(std::string(a.Text) + " " + std::to_string(a.Key));
        EXPECT_FALSE(a.Text.empty());
        int same = 0, anyRows = 0, optionRows = 0;
        for (const TMethodName& b : kMethodNames) {
            if (b.Family != a.Family || b.Key != a.Key) continue;
            same += b.Variant == a.Variant;
            anyRows += b.Variant == TMethodVariant::kAny || b.Variant == TMethodVariant::kSignature;
            optionRows +=
                b.Variant >= TMethodVariant::kNormal && b.Variant <= TMethodVariant::kSuperFast;
        }
        EXPECT_EQ(same, 1);
        EXPECT_TRUE((anyRows == 1 && optionRows == 0) || (anyRows == 0 && optionRows == 4));
    }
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
    EXPECT_EQ(z.RaiseErrorStr("f", "", "0", 25151), 25361);
}

TEST(ZipCommon, ClockStopsWhileTheErrorHandlerRuns) {
    FakeClock clock;
    TZipCommon z(FixedDisk());
    z.Timer = clock.Timer();
    float reported = -1;
    z.OnElapsedTime = [&](TZipCommon&, float s) { reported = s; };
    z.OnError = [&](TZipCommon&, const std::string&, const std::string&, const std::string&, int) {
        clock.now += 60000;
    }; // the user reads a message box for a minute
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
    t.Stop();
    EXPECT_FLOAT_EQ(t.ElapsedTime(), 0.25f);
}

// ---- progress ----

TEST(ZipCommon, Percentages) {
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
    z.ProgressProc(3'000'000'000LL, 4'000'000'000LL, 1'000'000'000LL, 8'000'000'000LL);
    EXPECT_THAT(calls, testing::ElementsAre("messages", "progress 75 12"));
}

// ---- dates ----

TEST(ZipCommon, DateForFiles) {
    TZipCommon z(FixedDisk());
    const DWord dt = 0x585D6DBD;
    EXPECT_EQ(z.GetDateTime(dt), dt);
    z.DateAttribute = daMaxFileDate;
    EXPECT_EQ(z.GetDateTime(dt), dt); // no file seen yet
    z.MaxFileDate = 0x59000000;
    EXPECT_EQ(z.GetDateTime(dt), 0x59000000u);
    z.DateAttribute = daSysDate;
    const DWord before = platform::NowDosDateTime();
    const DWord now = z.GetDateTime(dt);
    const DWord after = platform::NowDosDateTime();
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

TEST(ZipCommon, DosDateZeroIsShownAsTheFloor) {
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
        EXPECT_EQ(z.ArcType(), c.type);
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
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0755), 0);
    auto bind = [&path]() -> int {
        TZipCommon z(std::make_shared<platform::StaticDiskManager>());
        ErrorLog log;
        log.Attach(z);
        z.SetArchiveFile(path);
        const bool ok = z.ArcType() == atNA && log.Codes() == std::vector<int>{25215} &&
                        log.items[0].file == path && z.ArchiveFile() == path;
        z.OnError = nullptr;
        z.SetArchiveFile(path); // no handler: nothing reported, still atNA
        return ok && z.ArcType() == atNA ? 0 : 1;
    };
    if (::geteuid() != 0) {
        EXPECT_EQ(bind(), 0);
        return;
    }
    // The super-user reads any file: run the binding as an ordinary user.
    EXPECT_EXIT(
        {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(2);
            std::_Exit(bind());
        },
        testing::ExitedWithCode(0), "");
}

TEST(Binding, ArcTypeSetterRecomputesFromTheBoundFile) {
    test::ScratchDir dir;
    TZipCommon z(FixedDisk());
    z.SetArcType(atRar); // nothing bound: taken as given
    EXPECT_EQ(z.ArcType(), atRar);
    const std::string path = dir.Write("a.zip", TinyZip());
    z.SetArchiveFile(path);
    z.SetArcType(atRar);
    EXPECT_EQ(z.ArcType(), atZip);
    ASSERT_EQ(::unlink(path.c_str()), 0);
    z.SetArcType(atRar);
    EXPECT_EQ(z.ArcType(), atFileOpenErr);
}

TEST(Binding, DriveExaminerIsTheInjectedOne) {
    // A ZIP set marker at the start: the drive decides between a spanned and a split set.
    test::ScratchDir dir;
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
    z.PrepareSelection();
    EXPECT_TRUE(z.IsSelected("a.txt"));
    EXPECT_FALSE(z.IsSelected("b.txt"));
    EXPECT_FALSE(z.IsSelected("README"));
    EXPECT_THAT(excluded, testing::ElementsAre("b.txt"));

    z.FileSpec = {"x*y.txt"};
    z.ExcludeSpec.clear();
    z.LiteralFileSpec = true;
    z.PrepareSelection();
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
                EXPECT_TRUE(userDir.empty());
                EXPECT_EQ(prot, c.dirBefore);
                const std::string& a = c.answers.at(static_cast<std::size_t>(asked++));
                if (a == "!cancel")
                    cancel = true;
                else
                    userDir = a;
            };
        std::string d = c.dirBefore;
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
    z.TmpFileMoveBegin("a.zip", "kvx1", cancel);
    EXPECT_TRUE(cancel);
    z.TmpFileProgress(10, 20);
    z.TmpFileMoveEnd();
    EXPECT_THAT(calls,
                testing::ElementsAre("begin a.zip kvx1", "messages", "progress 10 20", "end"));
}

} // namespace
} // namespace orvex
