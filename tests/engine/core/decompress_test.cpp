// The extraction framework, driven by a toy format whose entries are given in the test: which
// entries are written where, what happens to existing files, failures, passwords, the
// non-disk targets and the counters.
#include "engine/core/decompress.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/crc.h"
#include "platform/datetime.h"
#include "support/scratch_dir.h"

namespace orvex {
namespace {

using test::ListNames;
using test::ReadFileBytes;
using test::ScratchDir;

// Tests build entries positionally, so field order is part of their meaning. For example, {"ro\\",
// "", Directory, false, false, false, 0040555} sets unixMode, not attr.
struct ToyEntry {
    std::string name; // archive form
    std::string data;
    TEntryKind kind = TEntryKind::File;
    bool badCrc = false;
    bool encrypted = false; // data is XORed with 0x5A; the password is "secret"
    bool append = false;    // written with faAppend onto an earlier entry's file
    std::uint32_t unixMode = 0;
    DWord attr = 0;
    const char* throwAt = nullptr; // "E_RAISE" or "std" halfway through the data
};

// A toy cipher: the archive's first byte is the check byte 'S'; "secret" opens it.
class ToyCipher : public TEntryCipher {
public:
    // Rig writes "S" as the archive file, so this check byte is found.
    bool ReadHeader(TStream32& in) override {
        char c = 0;
        return in.ReadAt(0, &c, 1) && c == 'S';
    }
    bool TestPassword(const ByteString& password, const TSeedKeyRecord&) override {
        return password == "secret";
    }
    Int64 Overhead() const override { return 1; }
    // XOR with 0x5A is its own inverse, so the same step both scrambles and restores.
    void Decipher(std::uint8_t* d, std::size_t n) override {
        for (std::size_t i = 0; i < n; ++i)
            d[i] ^= 0x5A;
    }
    bool VerifyTrailer(TStream32&) override { return true; }
};

// A format whose archive file is a placeholder: its entries are the test's list.
class ToyExtractor : public TUnBase {
public:
    std::vector<ToyEntry> entries;

    bool CanExtract(TArcType) const override { return true; }

protected:
    // Each entry follows the framework's order of calls: filter by SelectEntry, fill Entry,
    // BeginEntry, doOnBegin, an optional password request, output, doOnEnd with the checksum, and
    // finally CloseAndSetDate.
    void _Extract(TStream32& in) override {
        for (const ToyEntry& e : entries) {
            if (Cancel) break;
            if (!SelectEntry(e.name)) continue;
            // Clearing Entry keeps fields from the previous entry from carrying into this one.
            Entry = TCurrentEntry{};
            Entry.FileName = e.name;
            Entry.UnpackedSize = static_cast<Int64>(e.data.size());
            Entry.Encrypted = e.encrypted;
            Entry.Date = platform::DosDateTimeToDateTime(kDate);
            // WriteMethod is restored on the skip path and after the close, so faAppend applies to
            // one entry only.
            const TFileAccessMethod saved = WriteMethod;
            if (e.append) WriteMethod = faAppend;
            BeginEntry(e.name, e.kind);
            const bool dir = e.kind == TEntryKind::Directory;
            // When doOnBegin declines (a kept existing file, a refused name), the progress is
            // still advanced by the entry's size before moving on.
            if (!doOnBegin(dir)) {
                AdjustProgress(Entry.UnpackedSize);
                WriteMethod = saved;
                continue;
            }
            bool pw = true;
            // If the password request fails, no output is opened, but doOnEnd is still called
            // below.
            if (e.encrypted) {
                TCipherRequest req;
                req.Method = emZip_V2;
                pw = RequestPassword(in, req);
            }
            if (dir) {
                MakeStoredDir(kDate, e.attr, e.unixMode);
                doOnEnd(32, 0, true);
            } else {
                if (pw && Open_OutFile()) {
                    std::string data = e.data;
                    // XORing here turns the plaintext into what the cipher expects. Decipher then
                    // restores it, so the bytes written equal e.data.
                    if (e.encrypted)
                        for (char& c : data)
                            c = static_cast<char>(c ^ 0x5A);
                    if (Cipher() != nullptr)
                        Cipher()->Decipher(reinterpret_cast<std::uint8_t*>(data.data()),
                                           data.size());
                    // Writing in two halves means a throwAt entry fails with half its data already
                    // in the output. The failure tests check that this partial output is
                    // discarded.
                    const std::size_t half = data.size() / 2;
                    WriteOut(data.data(), half);
                    if (e.throwAt != nullptr) {
                        if (std::string(e.throwAt) == "E_RAISE") throw E_RAISE(25153);
                        throw std::runtime_error("decoder failed");
                    }
                    WriteOut(data.data() + half, data.size() - half);
                }
                // The checksum comes from the plaintext. Flipping bit 0x10 forces a mismatch,
                // which the CrcFailure test sees reported as 25151.
                DWord crc = Crc32(e.data.data(), e.data.size());
                if (e.badCrc) crc ^= 0x10;
                doOnEnd(32, crc);
            }
            CloseAndSetDate(kDate, e.attr, e.unixMode);
            WriteMethod = saved;
        }
    }

public:
    static constexpr DWord kDate = 0x5A6B6000; // 2025-03-11 12:00:00
};

// ext is the extra text of the error. The tests check it for the entry name and for the absence of
// any password.
struct ErrorItem {
    std::string file, ext;
    int code;
};

// A toy extractor bound to a placeholder archive, extracting below dest.
struct Rig {
    ScratchDir dir;
    ToyExtractor x;
    std::vector<ErrorItem> errors;
    std::string dest;

    // dest is only named, not created; the extraction makes it. FileSpec "*" selects every entry,
    // and each cipher request gets a ToyCipher.
    Rig() {
        dir.Write("toy.arc", "S");
        x.SetArchiveFile(dir / "toy.arc");
        dest = dir / "dest";
        x.ExtractDir = dest;
        x.FileSpec = {"*"};
        x.OnError = [this](Sender, const std::string& f, const std::string& ext, const std::string&,
                           int code) {
            errors.push_back({f, ext, code});
        };
        x.CipherFactory = [](const TCipherRequest&) { return std::make_unique<ToyCipher>(); };
    }
    std::vector<int> Codes() const {
        std::vector<int> c;
        for (const ErrorItem& e : errors)
            c.push_back(e.code);
        return c;
    }
};

// ---- existing files ----

struct ExistsCase {
    const char* label;
    bool confirm;
    TOverwriteMode mode;
    // the answers of OnFileExists, one per call (none: no handler)
    std::vector<std::pair<std::string, TOverwriteMode>> answers;
    // expectOld is the content of file.txt afterwards. count is the value Extract should return,
    // and codes are the error codes reported, in order.
    std::string expectOld; // content of dest/d/file.txt afterwards
    std::string newName;   // another file expected under dest/d ("" none)
    int count;
    std::vector<int> codes;
};

// Each case starts a fresh Rig holding dest/d/file.txt with "old" and dest/d/taken.txt. It then
// extracts one entry whose backslash-separated name maps to d/file.txt.
TEST(DecompressExistingFile, Table) {
    const ExistsCase cases[] = {
        {"skip without asking leaves the file", false, omSkip, {}, "old", "", 0, {}},
        {"overwrite without asking replaces it", false, omOverwrite, {}, "new", "", 1, {}},
        {"asking without a handler keeps it", true, omOverwrite, {}, "old", "", 0, {25281}},
        {"handler: skip", true, omOverwrite, {{"", omSkip}}, "old", "", 0, {}},
        {"handler: same name, overwrite",
         true,
         omSkip,
         {{"file.txt", omOverwrite}},
         "new",
         "",
         1,
         {}},
        {"handler: bare new name goes into the same folder",
         true,
         omOverwrite,
         {{"renamed.txt", omOverwrite}},
         "old",
         "renamed.txt",
         1,
         {}},
        {"handler: skip with another name writes that name",
         true,
         omOverwrite,
         {{"other.txt", omSkip}},
         "old",
         "other.txt",
         1,
         {}},
        {"handler: a new name that exists too is asked about again",
         true,
         omOverwrite,
         {{"taken.txt", omOverwrite}, {"free.txt", omOverwrite}},
         "old",
         "free.txt",
         1,
         {}},
        {"handler: a new name that stays outside by '..' is refused",
         true,
         omOverwrite,
         {{"..", omOverwrite}},
         "old",
         "",
         0,
         {25235}},
    };
    for (const ExistsCase& c : cases) {
        SCOPED_TRACE(c.label);
        Rig r;
        r.dir.Write("dest/d/file.txt", "old");
        r.dir.Write("dest/d/taken.txt", "taken");
        r.x.entries = {{"d\\file.txt", "new"}};
        r.x.ConfirmOverwrites = c.confirm;
        r.x.OverwriteMode = c.mode;
        std::size_t asked = 0;
        std::vector<std::string> askedNames;
        if (!c.answers.empty()) {
            // The handler sets the new name and mode from the next answer. Running past the list
            // records a failure and returns from the handler.
            r.x.OnFileExists = [&](Sender, const std::string& f, std::string& nn,
                                   TOverwriteMode& m) {
                askedNames.push_back(f);
                ASSERT_LT(asked, c.answers.size());
                nn = c.answers[asked].first;
                m = c.answers[asked].second;
                ++asked;
            };
        }
        EXPECT_EQ(r.x.Extract(), c.count);
        EXPECT_EQ(r.Codes(), c.codes);
        EXPECT_EQ(asked, c.answers.size());
        if (!askedNames.empty()) {
            // The question names the full destination path with '/' separators.
            EXPECT_EQ(askedNames[0], r.dest + "/d/file.txt");
        }
        EXPECT_EQ(ReadFileBytes(r.dest + "/d/file.txt"), c.expectOld);
        EXPECT_EQ(ReadFileBytes(r.dest + "/d/taken.txt"), "taken");
        if (!c.newName.empty()) {
            EXPECT_EQ(ReadFileBytes(r.dest + "/d/" + c.newName), "new");
        }
        std::vector<std::string> expected = {"file.txt", "taken.txt"};
        // taken.txt is already listed, so a case ending on it adds nothing.
        if (!c.newName.empty() && c.newName != "taken.txt") expected.push_back(c.newName);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(ListNames(r.dest + "/d"), expected);
    }
}

// README and readme are treated as different files, so no existing-file question is asked and both
// survive.
TEST(DecompressExistingFile, NamesDifferingInCaseAreDifferentFiles) {
    Rig r;
    r.dir.Write("dest/README", "upper");
    r.x.entries = {{"readme", "lower"}};
    r.x.ConfirmOverwrites = true;
    bool asked = false;
    r.x.OnFileExists = [&](Sender, const std::string&, std::string&, TOverwriteMode&) {
        asked = true;
    };
    EXPECT_EQ(r.x.Extract(), 1);
    EXPECT_FALSE(asked);
    EXPECT_EQ(ReadFileBytes(r.dest + "/README"), "upper");
    EXPECT_EQ(ReadFileBytes(r.dest + "/readme"), "lower");
}

TEST(DecompressExistingFile, ReadOnlyFileIsReplaced) {
    Rig r;
    const std::string f = r.dir.Write("dest/ro.txt", "old");
    // A read-only existing file (mode 0444) is still replaced without any error.
    ASSERT_EQ(::chmod(f.c_str(), 0444), 0);
    r.x.entries = {{"ro.txt", "new"}};
    EXPECT_EQ(r.x.Extract(), 1);
    EXPECT_EQ(ReadFileBytes(f), "new");
    EXPECT_TRUE(r.errors.empty());
}

// ---- failures and counters ----

TEST(DecompressFailure, CrcFailureLeavesAnExistingFileAsItWas) {
    Rig r;
    r.dir.Write("dest/a.txt", "precious");
    r.x.entries = {{"a.txt", "damaged", TEntryKind::File, true}, {"b.txt", "fine"}};
    std::vector<std::pair<std::string, bool>> ends;
    // OnEnd receives the full destination path and whether the entry passed.
    r.x.OnEnd = [&](Sender, const std::string& f, bool pass) { ends.push_back({f, pass}); };
    EXPECT_EQ(r.x.Extract(), 2); // a checksum failure stays in Count
    EXPECT_EQ(r.x.FailedCount, 1);
    EXPECT_EQ(r.x.ExtractedCount, 1);
    EXPECT_EQ(ReadFileBytes(r.dest + "/a.txt"), "precious");
    EXPECT_EQ(ReadFileBytes(r.dest + "/b.txt"), "fine");
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0].code, 25151);
    EXPECT_EQ(r.errors[0].file, "a.txt");
    EXPECT_EQ(ends, (std::vector<std::pair<std::string, bool>>{{r.dest + "/a.txt", false},
                                                               {r.dest + "/b.txt", true}}));
    EXPECT_EQ(ListNames(r.dest), (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST(DecompressFailure, DamagedOutputIsKeptOnlyWhereNothingWasAndNeverWhenEncrypted) {
    Rig r;
    r.x.entries = {{"plain.txt", "damaged", TEntryKind::File, true},
                   {"secret.txt", "damaged", TEntryKind::File, true, true}};
    // The password is set in advance, so no prompt is needed.
    r.x.SetPassword("secret");
    EXPECT_EQ(r.x.Extract(), 2);
    EXPECT_EQ(r.x.FailedCount, 2);
    // plain.txt had no earlier file, so its damaged output stays. The encrypted secret.txt is
    // removed even though nothing was there before.
    EXPECT_EQ(ReadFileBytes(r.dest + "/plain.txt"), "damaged");
    EXPECT_EQ(ListNames(r.dest), (std::vector<std::string>{"plain.txt"}));
}

TEST(DecompressFailure, ExceptionsAreReportedNotSwallowed) {
    for (const char* kind : {"E_RAISE", "std"}) {
        SCOPED_TRACE(kind);
        Rig r;
        r.dir.Write("dest/a.txt", "old");
        ToyEntry e{"a.txt", "new data"};
        e.throwAt = kind;
        r.x.entries = {e, {"b.txt", "never reached"}};
        r.x.Extract();
        EXPECT_EQ(r.x.FailedCount, 1);
        EXPECT_EQ(r.x.ExtractedCount, 0);
        ASSERT_EQ(r.errors.size(), 1u);
        EXPECT_EQ(r.errors[0].file, "a.txt");
        // An E_RAISE passes on its own code, while a std::exception is reported as 25355. In both
        // cases the half-written output is dropped, and b.txt is never reached.
        EXPECT_EQ(r.errors[0].code, std::string(kind) == "E_RAISE" ? 25153 : 25355);
        EXPECT_EQ(ReadFileBytes(r.dest + "/a.txt"), "old");
        EXPECT_EQ(ListNames(r.dest), (std::vector<std::string>{"a.txt"}));
    }
}

TEST(DecompressFailure, OutputThatCannotBeOpenedIsTakenOffCount) {
    Rig r;
    // A folder sits at the entry's name, so the output cannot be opened and Extract counts only
    // ok.txt.
    r.dir.Write("dest/taken/inner", "x"); // a folder sits at the entry's name
    r.x.entries = {{"taken", "data"}, {"ok.txt", "data"}};
    EXPECT_EQ(r.x.Extract(), 1);
    EXPECT_EQ(r.x.FailedCount, 1);
    EXPECT_EQ(r.Codes(), std::vector<int>{25110});
}

TEST(DecompressFailure, CancelInsideAnEntryDiscardsItAndStops) {
    Rig r;
    r.x.entries = {{"a.txt", std::string(1000, 'a')}, {"b.txt", "b"}};
    // The first progress call cancels. The half-done a.txt is removed and b.txt is never begun.
    r.x.OnProgress = [](Sender s, Byte, Byte) { s.Cancel = true; };
    r.x.Extract();
    EXPECT_EQ(r.x.ExtractedCount, 0);
    EXPECT_EQ(r.x.FailedCount, 1);
    EXPECT_EQ(r.Codes(), std::vector<int>{kErrUserCanceled});
    EXPECT_TRUE(ListNames(r.dest).empty());
}

// ---- names and links ----

TEST(DecompressNames, RefusedNamesAreFailedEntriesAndNothingLeavesTheDestination) {
    // The names cover a plain climb out, a climb through a folder, a name with an embedded NUL (8
    // bytes long) and an empty name.
    const std::vector<std::string> names = {"..\\up.txt", "a\\..\\..\\up.txt",
                                            std::string("nul\0.txt", 8), ""};
    for (const std::string& n : names) {
        SCOPED_TRACE(n);
        Rig r;
        r.x.entries = {{n, "x"}};
        // Clearing FileSpec and accepting everything in EntryFilter lets even the empty name reach
        // the name check.
        r.x.FileSpec.clear();
        r.x.EntryFilter = [](const std::string&) { return true; };
        r.x.Extract();
        if (!n.empty()) {
            EXPECT_EQ(r.Codes(), std::vector<int>{25235});
            EXPECT_EQ(r.x.FailedCount, 1);
        }
        EXPECT_EQ(r.x.Count, 0);
        // Only dest and toy.arc exist afterwards, so nothing was written beside or above the
        // destination.
        EXPECT_EQ(ListNames(r.dir.Path()), (std::vector<std::string>{"dest", "toy.arc"}));
        EXPECT_TRUE(ListNames(r.dest).empty());
    }
}

TEST(DecompressNames, WithoutStoredFoldersEveryEntryLandsInTheDestination) {
    Rig r;
    r.x.UseStoredDirs = false;
    // With stored folders ignored, a.txt and b.txt land directly in dest, and the leading
    // backslash of b's name does not matter.
    r.x.entries = {{"deep\\er\\a.txt", "a"}, {"\\top\\b.txt", "b"}, {"..\\c.txt", "c"}};
    EXPECT_EQ(r.x.Extract(), 2);
    EXPECT_EQ(ListNames(r.dest), (std::vector<std::string>{"a.txt", "b.txt"}));
    // A name that climbs out is refused whatever becomes of its folders.
    EXPECT_EQ(r.Codes(), std::vector<int>{25235});
}

TEST(DecompressNames, SymlinkEntriesAreMadeOnlyWhenTheirTargetStaysInside) {
    Rig r;
    r.dir.Write("outside/secret", "s");
    // Link targets are resolved from the link's own folder. d/../file.txt stays inside,
    // d/../../outside climbs out, and the absolute target is refused. A link may be made before
    // its target is extracted.
    r.x.entries = {{"d\\", "", TEntryKind::Directory},
                   {"d\\inside", "../file.txt", TEntryKind::Symlink},
                   {"d\\up", "../../outside", TEntryKind::Symlink},
                   {"abs", r.dir / "outside", TEntryKind::Symlink},
                   {"file.txt", "f"}};
    r.x.CreateStoredDirs = true;
    r.x.Extract();
    char buf[256] = {};
    ASSERT_GT(::readlink((r.dest + "/d/inside").c_str(), buf, sizeof buf - 1), 0);
    EXPECT_STREQ(buf, "../file.txt");
    struct stat st;
    EXPECT_NE(::lstat((r.dest + "/d/up").c_str(), &st), 0);
    EXPECT_NE(::lstat((r.dest + "/abs").c_str(), &st), 0);
    EXPECT_EQ(r.Codes(), (std::vector<int>{25235, 25235}));
    EXPECT_EQ(r.x.FailedCount, 2);
    EXPECT_EQ(r.x.ExtractedCount, 2);
}

TEST(DecompressNames, LinkOnTheWayIsNotFollowed) {
    Rig r;
    r.dir.Write("outside/keep", "k");
    // dest/sub is a symbolic link to a folder outside. Writing through it fails with 25215, and
    // outside keeps only its own file.
    ASSERT_EQ(::mkdir(r.dest.c_str(), 0755), 0);
    ASSERT_EQ(::symlink((r.dir / "outside").c_str(), (r.dest + "/sub").c_str()), 0);
    r.x.entries = {{"sub\\x.txt", "x"}};
    r.x.Extract();
    EXPECT_EQ(r.x.FailedCount, 1);
    EXPECT_EQ(r.Codes(), std::vector<int>{25215});
    EXPECT_EQ(ListNames(r.dir / "outside"), std::vector<std::string>{"keep"});
}

TEST(DecompressNames, FolderAttributesComeLastSoAReadOnlyFolderStillTakesItsFiles) {
    Rig r;
    r.x.CreateStoredDirs = true;
    // The folder's read-only mode 0555 is applied only after its file has been written. Extract
    // returns 1, counting the file alone.
    r.x.entries = {{"ro\\", "", TEntryKind::Directory, false, false, false, 0040555},
                   {"ro\\f.txt", "f", TEntryKind::File, false, false, false, 0100640}};
    EXPECT_EQ(r.x.Extract(), 1);
    EXPECT_EQ(ReadFileBytes(r.dest + "/ro/f.txt"), "f");
    struct stat st;
    ASSERT_EQ(::stat((r.dest + "/ro").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0555u);
    ASSERT_EQ(::stat((r.dest + "/ro/f.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtime, platform::DosDateTimeToUnix(ToyExtractor::kDate));
}

TEST(DecompressNames, AppendGoesOnlyOntoAFileThisRunWrote) {
    Rig r;
    r.dir.Write("dest/old.txt", "old");
    // second appends onto part.txt, which this run wrote. stranger tries to append onto old.txt,
    // which existed before; it is refused with 25215 and old.txt is left unchanged.
    ToyEntry first{"part.txt", "one,"}, second{"part.txt", "two"}, stranger{"old.txt", "more"};
    second.append = stranger.append = true;
    r.x.entries = {first, second, stranger};
    r.x.Extract();
    EXPECT_EQ(ReadFileBytes(r.dest + "/part.txt"), "one,two");
    EXPECT_EQ(ReadFileBytes(r.dest + "/old.txt"), "old");
    EXPECT_EQ(r.Codes(), std::vector<int>{25215});
}

// ---- selection ----

TEST(DecompressSelection, StarDotStarSelectsNamesWithoutExtension) {
    Rig r;
    // "*.*" selects Makefile, which has no dot, as well as a.txt.
    r.x.FileSpec = {"*.*"};
    r.x.entries = {{"Makefile", "m"}, {"a.txt", "a"}};
    EXPECT_EQ(r.x.Extract(), 2);
    EXPECT_EQ(ListNames(r.dest), (std::vector<std::string>{"Makefile", "a.txt"}));
}

TEST(DecompressSelection, SingleEntryCallsTakeTheNameLiterallyAndKeepFileSpec) {
    Rig r;
    r.x.FileSpec = {"keep", "me"};
    r.x.entries = {{"a*.txt", "star"}, {"abc.txt", "abc"}};
    TMemoryStream32 out;
    // The single-entry call matches "a*.txt" as a literal name, so abc.txt is not extracted.
    // FileSpec and LiteralFileSpec are back as they were afterwards.
    EXPECT_EQ(r.x.ExtractToAnyStream("a*.txt", &out), 1);
    EXPECT_EQ(std::string(out.Data().begin(), out.Data().end()), "star");
    EXPECT_EQ(r.x.FileSpec, (std::vector<std::string>{"keep", "me"}));
    EXPECT_FALSE(r.x.LiteralFileSpec);

    char buf[2];
    // A 2-byte buffer is too small for the 3-byte entry, giving 25136. A null stream gives 25251.
    EXPECT_EQ(r.x.ExtractToPointer("abc.txt", buf, sizeof buf), 0);
    EXPECT_EQ(r.x.FailedCount, 1);
    EXPECT_EQ(r.Codes(), std::vector<int>{25136});
    EXPECT_EQ(r.x.ExtractToAnyStream("abc.txt", nullptr), 0);
    EXPECT_EQ(r.Codes().back(), 25251);
}

// ---- collectors ----

TEST(DecompressCollectors, IndexRecordsDescribeEveryEntryWhateverItsNameLength) {
    const std::string longName = std::string(300, 'n') + ".txt";
    for (bool temp : {false, true}) {
        SCOPED_TRACE(temp ? "temporary file" : "memory");
        Rig r;
        // The directory entry gets no index record. The 304-character name is recorded in full.
        r.x.entries = {{"a.txt", "alpha"}, {longName, "beta"}, {"d\\", "", TEntryKind::Directory}};
        TDecompMemoryStream mem;
        TDecompTempStream tmp(r.dir.Path());
        ASSERT_TRUE(tmp.IsOpen());
        EXPECT_EQ(temp ? r.x.ExtractToTempStream(&tmp) : r.x.ExtractToMemoryStream(&mem), 2);
        const std::vector<TStreamHeader>& list = temp ? tmp.List : mem.List;
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[0].FileName, "a.txt");
        EXPECT_EQ(list[0].Offset, 0);
        EXPECT_EQ(list[0].Size, 5);
        EXPECT_EQ(list[0].Date, ToyExtractor::kDate);
        EXPECT_EQ(list[1].FileName, longName);
        // Data is packed back to back, so the second entry's offset 5 is the size of "alpha".
        EXPECT_EQ(list[1].Offset, 5);
        EXPECT_EQ(list[1].Size, 4);
        TStream32& s = temp ? static_cast<TStream32&>(tmp) : mem;
        std::string all(static_cast<std::size_t>(s.Size()), '\0');
        ASSERT_TRUE(s.ReadAt(0, all.data(), s.Size()));
        EXPECT_EQ(all, "alphabeta");
    }
    Rig r;
    EXPECT_EQ(r.x.ExtractToMemoryStream(nullptr), 0);
    // A null collector is refused with 25248.
    EXPECT_EQ(r.Codes(), std::vector<int>{25248});
}

// ---- passwords ----

TEST(DecompressPassword, WrongAnswersAreCountedAndTheRightOneIsRemembered) {
    Rig r;
    r.x.entries = {{"one.txt", "first", TEntryKind::File, false, true},
                   {"two.txt", "second", TEntryKind::File, false, true}};
    std::vector<std::string> answers = {"wrong", "secret"};
    std::size_t asked = 0;
    // The first entry's "wrong" answer is reported as 25717 with the entry name as ext. The second
    // answer opens the entry, and two.txt then opens with the remembered password without a
    // prompt.
    r.x.OnGetPassword = [&](Sender, const std::string&, ByteString& pw, TSeedKeyRecord&,
                            TSeedKeyRecord&, bool&) {
        EXPECT_TRUE(pw.empty()); // the prompt starts empty
        pw = asked < answers.size() ? answers[asked] : "";
        ++asked;
    };
    EXPECT_EQ(r.x.Extract(), 2);
    EXPECT_EQ(asked, 2u); // the second entry opens with the remembered password
    EXPECT_EQ(r.Codes(), std::vector<int>{25717});
    EXPECT_EQ(r.errors[0].ext, "one.txt");
    ASSERT_FALSE(r.x.Passwords.empty());
    EXPECT_EQ(r.x.Passwords.front(), "secret");
    EXPECT_EQ(ReadFileBytes(r.dest + "/one.txt"), "first");
    EXPECT_EQ(ReadFileBytes(r.dest + "/two.txt"), "second");
}

TEST(DecompressPassword, Failures) {
    struct Case {
        const char* label;
        int attempts;
        bool handler;
        bool tryAgain;
        bool cipher;
        std::vector<int> codes;
        std::size_t asked;
    };
    // With tryAgain set, the handler is asked once per attempt, up to PasswordAttempts, with one
    // 25717 each. Giving up stops after one prompt. With no handler the result is 25281 without a
    // prompt, and with no cipher it is 25327.
    const Case cases[] = {
        {"three wrong answers", 3, true, true, true, {25717, 25717, 25717}, 3},
        {"the handler gives up", 3, true, false, true, {25717}, 1},
        {"no handler", 3, false, true, true, {25281}, 0},
        {"no cipher for the method", 3, true, true, false, {25327}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Rig r;
        r.x.entries = {{"locked.txt", "data", TEntryKind::File, false, true}, {"open.txt", "o"}};
        r.x.PasswordAttempts = c.attempts;
        if (!c.cipher) r.x.CipherFactory = nullptr;
        std::size_t asked = 0;
        if (c.handler)
            r.x.OnGetPassword = [&](Sender, const std::string&, ByteString& pw, TSeedKeyRecord&,
                                    TSeedKeyRecord&, bool& again) {
                ++asked;
                pw = "guess-" + std::to_string(asked);
                again = c.tryAgain;
            };
        EXPECT_EQ(r.x.Extract(), 1);
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(r.Codes(), c.codes);
        EXPECT_EQ(r.x.FailedCount, 1);
        EXPECT_EQ(r.x.ExtractedCount, 1);
        // Each guess carries the prefix "guess", so finding it would show a password leaking into
        // an error text.
        for (const ErrorItem& e : r.errors)
            EXPECT_EQ(e.ext.find("guess"), std::string::npos) << "a password in an error text";
        EXPECT_EQ(ListNames(r.dest), std::vector<std::string>{"open.txt"});
    }
}

TEST(DecompressPassword, ADirectoryEntryThatNoPasswordOpensIsNotTakenOffCount) {
    Rig r;
    // The encrypted directory, with no password handler, is reported as 25281 and counted as
    // failed, while f.txt is still extracted.
    r.x.entries = {{"d\\", "", TEntryKind::Directory, false, true}, {"f.txt", "f"}};
    EXPECT_EQ(r.x.Extract(), 1);
    EXPECT_EQ(r.Codes(), std::vector<int>{25281});
    EXPECT_EQ(r.x.FailedCount, 1);
    EXPECT_EQ(r.x.ExtractedCount, 1);
}

} // namespace
} // namespace orvex
