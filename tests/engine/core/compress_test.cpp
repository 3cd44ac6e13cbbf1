// The compression framework with a toy archive format, so that its rules are seen apart from
// any real format: merging by stored name, refresh, replace and rename answers, the old entry
// kept when its replacement fails, the output cut back after every failed entry, cancelling,
// moves that delete sources only once the new archive holds them, deletion, and a failed
// replacement that leaves the archive as it was.
#include "engine/core/compress.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/core/byte_cursor.h"
#include "engine/core/stream_util.h"
#include "platform/datetime.h"
#include "support/scratch_dir.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::ScratchDir;

// ---- the toy format ----
//
// "TOY\n", then per entry "R", name length (2), name, date (4), attributes (4), size (8), data;
// then "END\n". Names are stored in archive form.

struct ToyEntry {
    // Names use backslashes, the archive form the framework stores.
    std::string name;
    std::string data;
    // date holds a DOS date and time, as EntryOf fills it from UnixToDosDateTime.
    DWord date = 0;
    DWord attr = 0;
    bool operator==(const ToyEntry&) const = default;
};

// All integers are little-endian. A record is 19 bytes plus the name and data, so "a.txt" holding
// "old" is 27 bytes.
std::vector<std::uint8_t> ToyRecord(const ToyEntry& e) {
    std::vector<std::uint8_t> r;
    ByteWriter w(r);
    w.U8('R').U16(static_cast<Word>(e.name.size())).Bytes(e.name);
    w.U32(e.date).U32(e.attr).U64(e.data.size()).Bytes(e.data);
    return r;
}

std::string ToyImage(const std::vector<ToyEntry>& entries) {
    std::string s = "TOY\n";
    for (const ToyEntry& e : entries) {
        const auto r = ToyRecord(e);
        s.append(r.begin(), r.end());
    }
    return s + "END\n";
}

// Parses a toy archive; false when it is not one, whole.
bool ParseToy(const std::string& bytes, std::vector<ToyEntry>& out) {
    out.clear();
    // The magic is checked before the cursor is used, so an input shorter than four bytes fails
    // here.
    if (bytes.compare(0, 4, "TOY\n") != 0) return false;
    ByteCursor c(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    c.Skip(4);
    // Records are read while more than the 4-byte trailer remains. A read past the end clears Ok
    // and ends the loop.
    while (c.Ok() && c.Remaining() > 4) {
        if (c.U8() != 'R') return false;
        ToyEntry e;
        // The length is read first and then used. A length running past the end fails the cursor,
        // which is caught after the data read.
        const auto name = c.Bytes(c.U16());
        e.name.assign(name.begin(), name.end());
        e.date = c.U32();
        e.attr = c.U32();
        const auto data = c.Bytes(static_cast<std::size_t>(c.U64()));
        e.data.assign(data.begin(), data.end());
        if (!c.Ok()) return false;
        out.push_back(e);
    }
    // The parse is whole only when exactly the trailer is left and it reads "END\n". A
    // half-written record makes it fail either here or inside the loop.
    return c.Remaining() == 4 && bytes.compare(bytes.size() - 4, 4, "END\n") == 0;
}

std::vector<ToyEntry> ReadToy(const std::string& path) {
    std::vector<ToyEntry> v;
    EXPECT_TRUE(ParseToy(ReadFileBytes(path), v)) << path;
    return v;
}

std::vector<std::string> Names(const std::vector<ToyEntry>& v) {
    std::vector<std::string> n;
    for (const ToyEntry& e : v)
        n.push_back(e.name);
    return n;
}

// Supplies the format hooks for TCompressClass. In these tests, ArcToList reads the old archive,
// BeginWrite starts a new one, PackFile writes each new file, CopyCompressedData writes each kept
// old entry, doCleanUp ends the output and FillReadEntry serves listing.
class TToyWriter : public TCompressClass {
public:
    // Files whose stored name is here fail after half their data is written.
    std::set<std::string> FailNames;
    // Packing this stored name cancels the run (after part of its data).
    std::string CancelAt;
    // Holds the codes passed to OnError, in the order they were raised.
    std::vector<int> Errors;

    TToyWriter() {
        OnError = [this](Sender, const std::string&, const std::string&, const std::string&,
                         int code) { Errors.push_back(code); };
    }
    bool HasError(int code) const {
        return std::find(Errors.begin(), Errors.end(), code) != Errors.end();
    }
    using TCompressClass::ExternalAttributes;

protected:
    bool CanUpdate(TArcType) const override { return true; }

    void ArcToList(TStream32& arc) override {
        // The whole archive is read and parsed at once. A short read or a bad parse throws, with
        // the codes shown.
        std::vector<std::uint8_t> all(static_cast<std::size_t>(arc.Size()));
        if (ReadFullAt(arc, 0, all.data(), arc.Size()) != arc.Size())
            throw E_RAISE(25216, "short toy archive");
        std::string bytes(all.begin(), all.end());
        std::vector<ToyEntry> entries;
        if (!ParseToy(bytes, entries)) throw E_RAISE(25114, "not a toy archive");
        Int64 pos = 4;
        for (const ToyEntry& e : entries) {
            TCompressFileInfo it;
            it.FileName = e.name;
            // The first record starts after the 4-byte magic, and each later one starts where the
            // previous record ended.
            it.Offset = pos;
            it.Info = {static_cast<Int64>(e.data.size()), static_cast<Int64>(e.data.size()), e.date,
                       e.attr};
            // An entry counts as a folder when its name ends in a backslash.
            it.Directory = !e.name.empty() && e.name.back() == '\\';
            HeadObj.AddItem(aOld, std::move(it));
            // CopyCompressedData looks up old_ by HeadObj index, so old_ is filled in the same
            // order as the aOld items are added.
            old_.push_back(e);
            pos += static_cast<Int64>(ToyRecord(e).size());
        }
        SetStubSize(4);
    }

    void BeginWrite() override {
        // An old archive's "TOY\n" comes along as the part before its first entry.
        if (isNewArchive) WriteOut(*RunOutput(), "TOY\n", 4);
    }

    bool PackFile(TStream32& out, int Index) override {
        TCompressFileInfo& it = HeadObj.FileLocationData(Index);
        // Folders are stored with no data; files are read from their source path when packed.
        ToyEntry e{it.FileName, it.Directory ? "" : ReadFileBytes(it.SourcePath), it.Info.Date,
                   it.Info.Attr};
        const auto r = ToyRecord(e);
        const bool fail = FailNames.count(it.FileName) > 0;
        const bool cancel = it.FileName == CancelAt;
        if (fail || cancel) {
            // A failing or cancelling entry leaves half its record in the output, so the framework
            // has to cut the output back for the archive to parse.
            WriteOut(out, r.data(), static_cast<Int64>(r.size() / 2));
            if (cancel) Cancel = true;
            if (fail) RaiseErrorStr(it.SourcePath, "", "", 25216);
            // Returning false tells the framework this entry was not packed.
            return false;
        }
        WriteOut(out, r.data(), static_cast<Int64>(r.size()));
        return true;
    }

    void CopyCompressedData(TStream32&, TStream32& out, int Index) override {
        ToyEntry e = old_.at(Index);
        // The name comes from HeadObj rather than old_, so a rename made through OnRenameDupeFile
        // shows in the copied record while its data, date and attributes stay old.
        e.name = HeadObj.FileLocationData(Index).FileName;
        const auto r = ToyRecord(e);
        WriteOut(out, r.data(), static_cast<Int64>(r.size()));
    }

    void doCleanUp(TStream32& out) override { WriteOut(out, "END\n", 4); }

    void FillReadEntry(int Index) override {
        Entry = TCurrentEntry{};
        Entry.FileName = HeadObj.FileLocationData(Index).FileName;
        Entry.UnpackedSize = HeadObj.FileLocationData(Index).Info.uSize;
    }

    // Clears the old entries so a writer used again does not copy entries from a previous archive.
    void ResetFormatState() override { old_.clear(); }

private:
    std::vector<ToyEntry> old_;
};

// Sets a file's modification time (Unix seconds).
void Touch(const std::string& path, std::int64_t t) {
    ASSERT_TRUE(platform::SetFileTime(path, t));
}

// A fixed base modification time; tests move files 60 seconds or an hour either side of it to make
// them newer or older than their entries.
constexpr std::int64_t kT0 = 1700000000; // 2023-11-14

// A scratch folder with an archive "a.toy" and source files below "src/".
struct Fixture {
    ScratchDir dir;
    std::string archive = dir / "a.toy";

    std::string File(const std::string& rel, const std::string& content, std::int64_t t = kT0) {
        // Sources live below "src/" so the archive beside them is never among the scanned files.
        const std::string p = dir.Write("src/" + rel, content);
        Touch(p, t);
        return p;
    }
    // The entry the framework stores for a file as it is now.
    ToyEntry EntryOf(const std::string& name, const std::string& path) {
        platform::FileInfo info;
        platform::GetFileInfo(path, info);
        // Building the expected entry the way the framework does means comparisons also check date
        // and attributes, not just name and data.
        return {name, ReadFileBytes(path), platform::UnixToDosDateTime(info.mtimeSeconds),
                TToyWriter::ExternalAttributes(info, false)};
    }
    void WriteArchive(const std::vector<ToyEntry>& entries) {
        dir.Write("a.toy", ToyImage(entries));
    }
    // A writer for the archive taking the given files, named relative to "src/".
    void Setup(TToyWriter& w, std::vector<std::string> files) {
        w.SetArchiveFile(archive);
        // Stored names become relative to "src/", so "src/a.txt" is stored as "a.txt".
        w.StoredDirNames = sdRelative;
        w.RootDir = dir / "src";
        w.LiteralFiles = std::move(files);
    }
    // No temporary output left beside the archive.
    bool NoLeftovers() const {
        // Names starting with "kvx" are taken to be temporary output files.
        for (const std::string& n : test::ListNames(dir.Path()))
            if (n.rfind("kvx", 0) == 0) return false;
        return true;
    }
};

// ---- adding: names and the merge with the old entries ----

TEST(CompressStoredNames, EachModeStoresTheNameItSays) {
    ScratchDir dir;
    const std::string root = dir.Path();
    const std::string file = dir.Write("top/sub/a.txt", "a");
    // The file's absolute path, with any "." or ".." parts removed.
    const std::string abs = fs::path(file).lexically_normal().string();
    struct Case {
        TStoredDirNames mode;
        std::string rootDir, defaultDir, expected;
    };
    // The stored forms of an absolute path swap '/' for '\\'; substr(1) drops the leading
    // separator.
    std::string absArchive = abs;
    std::replace(absArchive.begin(), absArchive.end(), '/', '\\');
    // In the sdAdd case, DefaultDir "docs" goes in front of the rootless absolute path.
    const std::vector<Case> cases = {
        {sdNone, root, "", "a.txt"},
        {sdRelative, root + "/top", "", "sub\\a.txt"},
        {sdRelative, root + "/top/", "", "sub\\a.txt"},
        // Not below the root: the path as given, without its leading separator.
        {sdRelative, root + "/elsewhere", "", absArchive.substr(1)},
        {sdRelative, "", "", absArchive.substr(1)},
        {sdRelativeStoreStart, root + "/top", "", "top\\sub\\a.txt"},
        {sdAbsolute, "", "", absArchive},
        {sdAbsoluteNoRoot, "", "", absArchive.substr(1)},
        {sdExplorer_UserDefineDefaultDir, "", root + "/top/sub", "a.txt"},
        {sdAdd, "", "docs", absArchive.substr(1).insert(0, "docs\\")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " root=" + c.rootDir);
        const std::string archive = dir / "n.toy";
        // Removing the archive gives each mode a new archive, rather than a merge with the
        // previous row's entries.
        std::filesystem::remove(archive);
        TToyWriter w;
        w.SetArchiveFile(archive);
        w.StoredDirNames = c.mode;
        w.RootDir = c.rootDir;
        w.DefaultDir = c.defaultDir;
        w.LiteralFiles = {file};
        EXPECT_EQ(w.Compress(), 1);
        EXPECT_EQ(Names(ReadToy(archive)), std::vector<std::string>{c.expected});
    }
}

TEST(CompressStoredNames, RelativePathsKeepTheirFoldersWithoutDotsOrDoubledSeparators) {
    ScratchDir dir;
    dir.Write("d/e/f.txt", "f");
    fs::create_directories(dir / "d/g");
    const std::string cwd = fs::current_path().string();
    // Relative names are resolved against the scratch folder. The old directory is restored before
    // any check can stop the test.
    ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
    TToyWriter w;
    w.SetArchiveFile("out.toy");
    w.StoredDirNames = sdRelative;
    w.StoreEmptySubDirs = true;
    // "./d//e/./f.txt" is stored as "d\\e\\f.txt". "d/g/" is a folder, stored with a trailing
    // backslash because StoreEmptySubDirs is set.
    w.LiteralFiles = {"./d//e/./f.txt", "d/g/"};
    const int packed = w.Compress();
    ASSERT_EQ(::chdir(cwd.c_str()), 0);
    EXPECT_EQ(packed, 2);
    EXPECT_EQ(Names(ReadToy(dir / "out.toy")), (std::vector<std::string>{"d\\e\\f.txt", "d\\g\\"}));
}

TEST(CompressStoredNames, ByListTakesTheCommonFolderOfTheNamesAsRoot) {
    ScratchDir dir;
    const std::string a = dir.Write("x/y/a.txt", "a");
    const std::string b = dir.Write("x/y/z/b.txt", "b");
    TToyWriter w;
    w.SetArchiveFile(dir / "n.toy");
    // The common folder of the two names is x/y, so the stored names are "a.txt" and "z\\b.txt".
    w.ScanDiskForFiles = false; // names only, relative to their common folder
    w.StoredDirNames = sdRelative;
    w.FileSpec = {a, b};
    EXPECT_EQ(w.Compress(), 2);
    EXPECT_EQ(Names(ReadToy(dir / "n.toy")), (std::vector<std::string>{"a.txt", "z\\b.txt"}));
}

TEST(CompressScan, FoldersAreScannedLinksReportedAndFifosNeverOpened) {
    struct Case {
        const char* what;
        bool recurse, hidden, emptyDirs;
        std::vector<std::string> names;
    };
    // The hidden folder ".h" is scanned only with IncludeHiddenDirs. Folder entries such as
    // "sub\\" appear only with StoreEmptySubDirs, and without RecurseDirs only "a.txt" is taken.
    const std::vector<Case> cases = {
        {"recursive with hidden folders and folders",
         true,
         true,
         true,
         {".h\\", ".h\\x.txt", "a.txt", "sub\\", "sub\\b.txt"}},
        {"recursive", true, false, false, {"a.txt", "sub\\b.txt"}},
        {"this folder only", false, false, false, {"a.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        dir.Write("src/a.txt", "a");
        dir.Write("src/sub/b.txt", "b");
        dir.Write("src/.h/x.txt", "x");
        fs::create_symlink("a.txt", dir / "src/link");
        fs::create_symlink("sub", dir / "src/linked-folder");
        ASSERT_EQ(::mkfifo((dir / "src/fifo").c_str(), 0600), 0);
        TToyWriter w;
        w.SetArchiveFile(dir / "s.toy");
        w.StoredDirNames = sdRelative;
        w.RootDir = dir / "src";
        w.FileSpec = {dir / "src/*"};
        w.RecurseDirs = c.recurse;
        w.IncludeHiddenDirs = c.hidden;
        w.StoreEmptySubDirs = c.emptyDirs;
        std::vector<std::string> links;
        w.OnLinkLeftOut = [&](Sender, const std::string& path) { links.push_back(path); };
        EXPECT_EQ(w.Compress(), static_cast<int>(c.names.size()));
        std::vector<std::string> names = Names(ReadToy(dir / "s.toy"));
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.names);
        std::sort(links.begin(), links.end());
        // Both links are reported in every case, the non-recursive one included, and neither is
        // stored.
        EXPECT_EQ(links, (std::vector<std::string>{dir / "src/link", dir / "src/linked-folder"}));
        EXPECT_EQ(w.Errors, std::vector<int>{25113}); // the FIFO
    }
}

// What happens to an archive [a.txt, b.txt] when a.txt is added again in some state, with the
// replace and rename handlers answering as given.
TEST(CompressMerge, AnswersToAFileThatIsAlreadyInTheArchive) {
    struct Case {
        const char* what;
        bool change;                       // the file differs from the entry
        std::optional<bool> replace;       // the answer of OnReplaceFile; none: no handler
        std::optional<std::string> rename; // the name OnRenameDupeFile proposes
        std::vector<std::pair<std::string, std::string>> expected; // names and data
        std::vector<int> errors;
    };
    // "unchanged" needs no work and ends with 25278 and an untouched archive. "replaced" drops the
    // old a and appends the new one after b. "kept" declines and ends like "unchanged". "old
    // renamed" keeps the old data in place as a-old.txt and appends the new a. Proposing the taken
    // name b.txt twice stops the asking, so nothing changes. Without a replace handler, 25281
    // comes first.
    const std::vector<Case> cases = {
        {"unchanged", false, true, {}, {{"a.txt", "old"}, {"b.txt", "b"}}, {25278}},
        {"replaced", true, true, {}, {{"b.txt", "b"}, {"a.txt", "new!"}}, {}},
        {"kept", true, false, {}, {{"a.txt", "old"}, {"b.txt", "b"}}, {25278}},
        {"old renamed",
         true,
         false,
         "a-old.txt",
         {{"a-old.txt", "old"}, {"b.txt", "b"}, {"a.txt", "new!"}},
         {}},
        // A proposal that is taken already is asked again; the same one twice ends it.
        {"rename to a taken name",
         true,
         false,
         "b.txt",
         {{"a.txt", "old"}, {"b.txt", "b"}},
         {25278}},
        {"no handler", true, std::nullopt, {}, {{"a.txt", "old"}, {"b.txt", "b"}}, {25281, 25278}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        const std::string a = f.File("a.txt", "old");
        const std::string b = f.File("b.txt", "b");
        f.WriteArchive({f.EntryOf("a.txt", a), f.EntryOf("b.txt", b)});
        const std::string before = ReadFileBytes(f.archive);
        if (c.change) f.File("a.txt", "new!", kT0 + 60);
        TToyWriter w;
        f.Setup(w, {a});
        if (c.replace)
            w.OnReplaceFile = [&](Sender, const std::string& name, const std::string& path,
                                  TDateTime, TDateTime, Int64 size, Int64 newSize, int, int,
                                  bool& replace) {
                EXPECT_EQ(name, "a.txt");
                EXPECT_EQ(path, a);
                EXPECT_EQ(size, 3);
                // The handler gets the old entry's size, 3 for "old", and the new file's size, 4
                // for "new!".
                EXPECT_EQ(newSize, 4);
                replace = *c.replace;
            };
        int asked = 0;
        if (c.rename)
            w.OnRenameDupeFile = [&](Sender, const std::string&, std::string& proposal,
                                     bool& rename) {
                ++asked;
                // The assertion bounds the asking, so an endless loop of proposals fails the case
                // instead of hanging it.
                ASSERT_LT(asked, 10) << "asked without end";
                proposal = *c.rename;
                rename = true;
            };
        const int packed = w.Compress();
        EXPECT_EQ(w.Errors, c.errors);
        std::vector<std::pair<std::string, std::string>> got;
        for (const ToyEntry& e : ReadToy(f.archive))
            got.emplace_back(e.name, e.data);
        EXPECT_EQ(got, c.expected);
        // Every row that reports an error packs nothing, and its archive must be byte-for-byte as
        // it was.
        EXPECT_EQ(packed, c.errors.empty() ? 1 : 0);
        if (!c.errors.empty()) {
            EXPECT_EQ(ReadFileBytes(f.archive), before);
        }
        EXPECT_TRUE(f.NoLeftovers());
    }
}

// Stored names are compared with case, so "readme" is a new entry appended after "README", and no
// replace question is asked.
TEST(CompressMerge, NamesThatDifferOnlyInCaseAreTwoEntries) {
    Fixture f;
    const std::string upper = f.File("README", "upper");
    const std::string lower = f.File("readme", "lower");
    f.WriteArchive({f.EntryOf("README", upper)});
    TToyWriter w;
    f.Setup(w, {lower});
    w.OnReplaceFile = [&](Sender, const std::string&, const std::string&, TDateTime, TDateTime,
                          Int64, Int64, int, int, bool&) { ADD_FAILURE() << "asked to replace"; };
    EXPECT_EQ(w.Compress(), 1);
    EXPECT_EQ(ReadToy(f.archive),
              (std::vector<ToyEntry>{f.EntryOf("README", upper), f.EntryOf("readme", lower)}));
}

TEST(CompressMerge, AFileNamedTwiceIsTakenOnce) {
    Fixture f;
    const std::string a = f.File("a.txt", "a");
    TToyWriter w;
    // "src/./a.txt" names the same file as a, and it is packed only once.
    f.Setup(w, {a, f.dir / "src/./a.txt"});
    EXPECT_EQ(w.Compress(), 1);
    EXPECT_EQ(Names(ReadToy(f.archive)), std::vector<std::string>{"a.txt"});
}

TEST(CompressMerge, ExcludedNamesAndTheArchiveItselfStayOut) {
    Fixture f;
    const std::string a = f.File("a.txt", "a");
    const std::string log = f.File("x.log", "log");
    f.WriteArchive({});
    TToyWriter w;
    f.Setup(w, {a, log, f.archive});
    // With the root one level up, stored names gain the "src\\" prefix. OnExcludeFile reports that
    // stored form.
    w.RootDir = f.dir.Path();
    w.ExcludeSpec = {"*.log"};
    std::vector<std::string> excluded;
    w.OnExcludeFile = [&](Sender, const std::string& name) { excluded.push_back(name); };
    EXPECT_EQ(w.Compress(), 1);
    EXPECT_EQ(Names(ReadToy(f.archive)), std::vector<std::string>{"src\\a.txt"});
    EXPECT_EQ(excluded, std::vector<std::string>{"src\\x.log"});
    // The archive named among the inputs is refused with an error, but the run still packs a.
    EXPECT_TRUE(w.HasError(25191)); // same input and output file
}

TEST(CompressRefresh, OnlyNewerChangedFilesReplaceTheirEntriesInPlace) {
    Fixture f;
    const std::string a = f.File("a.txt", "a1");
    const std::string b = f.File("b.txt", "b1");
    const std::string c = f.File("c.txt", "c1");
    f.WriteArchive({f.EntryOf("a.txt", a), f.EntryOf("b.txt", b), f.EntryOf("c.txt", c)});
    // a is replaced where it stands. b keeps its old data although its size changed, because its
    // time is older than the entry. c is unchanged.
    f.File("a.txt", "a2", kT0 + 60);  // newer: replaced where it stands
    f.File("b.txt", "b22", kT0 - 60); // changed but older: kept
    const std::string d = f.File("d.txt", "d");
    TToyWriter w;
    f.Setup(w, {a, b, c, d}); // d is not in the archive: a refresh does not add it
    w.Switch = swRefresh;
    // Only a counts as packed; d is not in the archive, and a refresh does not add it.
    EXPECT_EQ(w.Compress(), 1);
    const auto got = ReadToy(f.archive);
    ASSERT_EQ(Names(got), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(got[0].data, "a2");
    EXPECT_EQ(got[1].data, "b1");
}

TEST(CompressRefresh, NothingNewerLeavesTheArchiveAlone) {
    Fixture f;
    const std::string a = f.File("a.txt", "a1");
    f.WriteArchive({f.EntryOf("a.txt", a)});
    const std::string before = ReadFileBytes(f.archive);
    f.File("a.txt", "older", kT0 - 3600);
    TToyWriter w;
    f.Setup(w, {a});
    w.Switch = swRefresh;
    // With nothing newer, the run raises the same 25278 as an add with nothing to do, and the file
    // is left untouched.
    EXPECT_EQ(w.Compress(), 0);
    EXPECT_EQ(w.Errors, std::vector<int>{25278});
    EXPECT_EQ(ReadFileBytes(f.archive), before);
}

TEST(CompressNewArchive, DeleteAndRefreshHaveNothingToDo) {
    for (TSwitch sw : {swDelete, swRefresh}) {
        SCOPED_TRACE(static_cast<int>(sw));
        Fixture f;
        TToyWriter w;
        f.Setup(w, {f.File("a.txt", "a")});
        w.Switch = sw;
        w.FileSpec = {"*"};
        // With no archive there is nothing to delete or refresh: the result is 0, error 25728 is
        // raised and no archive is created.
        EXPECT_EQ(w.Compress(), 0);
        EXPECT_EQ(w.Errors, std::vector<int>{25728});
        EXPECT_FALSE(fs::exists(f.archive));
    }
}

// ---- failures ----

TEST(CompressFailure, AFailedEntryLeavesNothingOfItselfInTheArchive) {
    Fixture f;
    const std::string a = f.File("a.txt", "aaaa");
    const std::string b = f.File("b.txt", std::string(1000, 'b'));
    const std::string c = f.File("c.txt", "cccc");
    TToyWriter w;
    f.Setup(w, {a, b, c});
    w.FailNames = {"b.txt"};
    // b's record is 1 + 2 + 5 + 4 + 4 + 8 + 1000 = 1024 bytes, so 512 bytes are written before the
    // failure and then cut away. a and c still count as packed.
    EXPECT_EQ(w.Compress(), 2);
    EXPECT_EQ(w.FailedCount, 1);
    EXPECT_EQ(w.Errors, std::vector<int>{25216});
    // A whole archive of the two others: half of b's record would break the parse.
    EXPECT_EQ(ReadToy(f.archive),
              (std::vector<ToyEntry>{f.EntryOf("a.txt", a), f.EntryOf("c.txt", c)}));
}

TEST(CompressFailure, AnEntryWhoseReplacementFailsStaysInTheArchive) {
    struct Case {
        const char* what;
        TSwitch sw;
        std::vector<std::string> expected; // names in order
    };
    // Replacing puts the new entry last, so the old one is copied there; a refresh replaces
    // in place, so it stays where it was.
    const std::vector<Case> cases = {{"add", swAdd, {"b.txt", "a.txt"}},
                                     {"refresh", swRefresh, {"a.txt", "b.txt"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        const std::string a = f.File("a.txt", "old a");
        const std::string b = f.File("b.txt", "b");
        const ToyEntry oldA = f.EntryOf("a.txt", a);
        f.WriteArchive({oldA, f.EntryOf("b.txt", b)});
        f.File("a.txt", "new a", kT0 + 60);
        TToyWriter w;
        f.Setup(w, {a});
        w.Switch = c.sw;
        w.FailNames = {"a.txt"};
        w.OnReplaceFile = [](Sender, const std::string&, const std::string&, TDateTime, TDateTime,
                             Int64, Int64, int, int, bool& replace) { replace = true; };
        w.Compress();
        EXPECT_EQ(w.FailedCount, 1);
        const auto got = ReadToy(f.archive);
        EXPECT_EQ(Names(got), c.expected);
        for (const ToyEntry& e : got)
            if (e.name == "a.txt") {
                // The surviving entry is the old one unchanged, with its data, date and attributes
                // all as before.
                EXPECT_EQ(e, oldA);
            }
    }
}

TEST(CompressFailure, DecliningAnEntryInOnBeginKeepsTheEntryItWouldReplace) {
    Fixture f;
    const std::string a = f.File("a.txt", "old a");
    const ToyEntry oldA = f.EntryOf("a.txt", a);
    f.WriteArchive({oldA});
    f.File("a.txt", "new a", kT0 + 60);
    const std::string b = f.File("b.txt", "b");
    TToyWriter w;
    f.Setup(w, {a, b});
    w.OnReplaceFile = [](Sender, const std::string&, const std::string&, TDateTime, TDateTime,
                         Int64, Int64, int, int, bool& replace) { replace = true; };
    // Declining a in OnBegin is not a failure, so FailedCount stays 0 and old a is kept ahead of
    // the new b.
    w.OnBegin = [&](Sender, const std::string& name, int, bool& go) { go = name != a; };
    EXPECT_EQ(w.Compress(), 1);
    EXPECT_EQ(w.FailedCount, 0);
    EXPECT_EQ(ReadToy(f.archive), (std::vector<ToyEntry>{oldA, f.EntryOf("b.txt", b)}));
}

TEST(CompressFailure, CancellingLeavesTheArchiveAsItWas) {
    Fixture f;
    const std::string a = f.File("a.txt", "a");
    const std::string b = f.File("b.txt", "b");
    f.WriteArchive({f.EntryOf("a.txt", a)});
    const std::string before = ReadFileBytes(f.archive);
    f.File("a.txt", "changed", kT0 + 60);
    TToyWriter w;
    // a comes first, so the cancel happens before b is ever packed.
    f.Setup(w, {a, b});
    w.OnReplaceFile = [](Sender, const std::string&, const std::string&, TDateTime, TDateTime,
                         Int64, Int64, int, int, bool& replace) { replace = true; };
    w.CancelAt = "a.txt";
    // After a cancel, no entry counts as packed, the archive bytes are unchanged and no temporary
    // file is left.
    EXPECT_EQ(w.Compress(), 0);
    EXPECT_FALSE(w.CopySuccess);
    EXPECT_EQ(ReadFileBytes(f.archive), before);
    EXPECT_TRUE(f.NoLeftovers());
}

TEST(CompressFailure, AFailedReplacementLeavesTheArchiveAsItWas) {
    struct Case {
        platform::ReplaceStep step;
        int err;
        int code;
    };
    // ENOSPC on the write step raises 25160; EIO on any step raises 25136.
    const std::vector<Case> cases = {
        {platform::ReplaceStep::SetMode, EIO, 25136},
        {platform::ReplaceStep::Write, ENOSPC, 25160},
        {platform::ReplaceStep::Sync, EIO, 25136},
        {platform::ReplaceStep::Rename, EIO, 25136},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(platform::ReplaceStepName(c.step)));
        Fixture f;
        const std::string a = f.File("a.txt", "a");
        const std::string b = f.File("b.txt", "b");
        f.WriteArchive({f.EntryOf("a.txt", a)});
        const std::string before = ReadFileBytes(f.archive);
        TToyWriter w;
        f.Setup(w, {b});
        w.Switch = swMove;
        // The hook returns an errno for the chosen step of replacing the archive, and 0 for every
        // other step.
        w.ReplaceFailAt = [&](platform::ReplaceStep s) { return s == c.step ? c.err : 0; };
        EXPECT_EQ(w.Compress(), 0);
        EXPECT_FALSE(w.CopySuccess);
        EXPECT_TRUE(w.HasError(c.code));
        EXPECT_EQ(ReadFileBytes(f.archive), before);
        // Under swMove, a source is deleted only after the archive is replaced, so a failed
        // replacement keeps b on disk.
        EXPECT_TRUE(fs::exists(b)) << "a moved file went although the archive was not replaced";
        EXPECT_TRUE(f.NoLeftovers());
    }
}

TEST(CompressFailure, AReadOnlyArchiveIsChangedOnlyWhenTheHandlerSaysSo) {
    struct Case {
        const char* what;
        int handler; // -1 none, 0 no, 1 yes
        TOverwriteMode mode;
        bool changed;
        std::vector<int> errors;
    };
    // Without a handler the run raises 25281, the same code as an add with no replace handler, and
    // leaves the archive as it was. In omSkip mode the handler is not asked even though it would
    // say yes.
    const std::vector<Case> cases = {
        {"no handler", -1, omOverwrite, false, {25281}},
        {"handler says no", 0, omOverwrite, false, {}},
        {"handler says yes", 1, omOverwrite, true, {}},
        {"skip mode does not ask", 1, omSkip, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        const std::string a = f.File("a.txt", "a");
        f.WriteArchive({});
        // Mode 0444 makes the archive read-only for its owner. It can still be read to check the
        // result.
        ASSERT_EQ(::chmod(f.archive.c_str(), 0444), 0);
        TToyWriter w;
        f.Setup(w, {a});
        w.OverwriteMode = c.mode;
        if (c.handler >= 0)
            w.OnNonWriteableArchive = [&](Sender, const std::string&, bool& write) {
                write = c.handler == 1;
            };
        w.Compress();
        EXPECT_EQ(w.CopySuccess, c.changed);
        EXPECT_EQ(w.Errors, c.errors);
        EXPECT_EQ(ReadToy(f.archive).size(), c.changed ? 1u : 0u);
    }
}

// ---- moving ----

TEST(CompressMove, SourcesGoOnlyOnceTheNewArchiveHoldsThem) {
    Fixture f;
    const std::string a = f.File("a.txt", "a");
    const std::string b = f.File("b.txt", "b");
    const std::string c = f.File("c.txt", "c");
    const std::string d = f.File("d.txt", "d");
    TToyWriter w;
    f.Setup(w, {a, b, c, d});
    w.Switch = swMove;
    // b fails, so it is neither stored nor deleted.
    w.FailNames = {"b.txt"};
    // c changes after it was packed: the archive does not hold what is on disk now.
    w.OnEnd = [&](Sender, const std::string& name, bool) {
        if (name == c) f.File("c.txt", "c changed", kT0 + 60);
        // Every source must still exist when OnEnd runs, which shows deletions wait until the new
        // archive is in place.
        EXPECT_TRUE(fs::exists(name)) << "deleted before the archive was in place";
    };
    // a, c and d count as packed. c is stored but kept on disk, because it changed after packing
    // and no longer matches what the archive holds.
    EXPECT_EQ(w.Compress(), 3);
    EXPECT_EQ(Names(ReadToy(f.archive)), (std::vector<std::string>{"a.txt", "c.txt", "d.txt"}));
    EXPECT_FALSE(fs::exists(a));
    EXPECT_TRUE(fs::exists(b));
    EXPECT_TRUE(fs::exists(c));
    EXPECT_FALSE(fs::exists(d));
    EXPECT_TRUE(w.HasError(25180));
}

// ---- deleting and listing ----

TEST(CompressDelete, SelectedEntriesGoAndAllOfThemLeaveAnEmptyArchive) {
    struct Case {
        std::vector<std::string> masks;
        std::vector<std::string> left;
    };
    const std::vector<Case> cases = {
        {{"b.txt"}, {"a.txt", "B.txt", "d\\c.txt"}},
        {{"*.txt"}, {}},
        {{"d\\*"}, {"a.txt", "b.txt", "B.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.masks[0]);
        Fixture f;
        f.WriteArchive({{"a.txt", "a", 0, 0},
                        {"b.txt", "b", 0, 0},
                        {"B.txt", "B", 0, 0},
                        {"d\\c.txt", "c", 0, 0}});
        TToyWriter w;
        f.Setup(w, {});
        w.Switch = swDelete;
        w.FileSpec = c.masks;
        int events = 0;
        w.OnDeleteFile = [&](Sender, const std::string&, int, int) { ++events; };
        // The result and the OnDeleteFile count both equal the number of entries removed.
        EXPECT_EQ(w.Compress(), static_cast<int>(4 - c.left.size()));
        EXPECT_EQ(events, static_cast<int>(4 - c.left.size()));
        EXPECT_EQ(Names(ReadToy(f.archive)), c.left);
    }
}

TEST(CompressDelete, ASelectionOfNothingLeavesTheArchiveAlone) {
    Fixture f;
    f.WriteArchive({{"a.txt", "a", 0, 0}});
    const std::string before = ReadFileBytes(f.archive);
    TToyWriter w;
    f.Setup(w, {});
    w.Switch = swDelete;
    // "A.TXT" matches no entry under case-sensitive matching, so nothing is removed and the
    // archive is not rewritten.
    w.FileSpec = {"A.TXT"};
    EXPECT_EQ(w.Compress(), 0);
    EXPECT_FALSE(w.CopySuccess);
    EXPECT_EQ(ReadFileBytes(f.archive), before);
}

TEST(CompressRead, ListsEveryEntry) {
    Fixture f;
    f.WriteArchive({{"a.txt", "a", 0, 0}, {"d\\b.txt", "bb", 0, 0}});
    TToyWriter w;
    f.Setup(w, {});
    w.Switch = swRead;
    std::vector<std::pair<std::string, Int64>> seen;
    w.OnRead = [&](Sender s, Int64, int) {
        // FillReadEntry sets Entry before each OnRead call, so the handler reads the current name
        // and unpacked size from the sender.
        seen.emplace_back(s.Entry.FileName, s.Entry.UnpackedSize);
    };
    // Listing calls OnRead once per entry in archive order, and returns the number of entries
    // listed.
    EXPECT_EQ(w.Compress(), 2);
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, Int64>>{{"a.txt", 1}, {"d\\b.txt", 2}}));
}

} // namespace
} // namespace orvex
