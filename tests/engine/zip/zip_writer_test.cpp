// The ZIP writer: what it writes comes back byte for byte through our extractor and passes the
// peers' tests (unzip -t, 7z t) for every method, effort and cipher; its records say what other
// tools expect (names with "/", the UTF-8 flag, host Unix with the mode, AE-2 with CRC 0, Zip64
// records); archives written by zip and 7z keep their other entries byte for byte when we add
// to them or delete from them; comments are edited without losing the directory; and a failed
// replacement leaves the archive as it was.
#include "engine/zip/zip_writer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/crc.h"
#include "engine/core/decompress.h"
#include "engine/core/stream_util.h"
#include "engine/zip/unzip.h"
#include "engine/zip/zip_central.h"
#include "engine/zip/zip_crypt.h"
#include "engine/zip/zip_probe.h"
#include "platform/fileinfo.h"
#include "support/ordinary_user.h"
#include "support/scratch_dir.h"
#include "support/shell_run.h"
#include "support/zip_builder.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using test::CommandLine;
using test::HaveTool;
using test::ReadFileBytes;
using test::RunShell;
using test::ScratchDir;

// Seeded Mersenne Twister: the same seed always yields the same bytes, so expected data is
// reproducible from run to run. Each byte is the low eight bits of one 32-bit draw, which leaves
// the data close to incompressible.
std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(rng());
    return s;
}

// Appends whole lines until the string reaches at least n bytes, then cuts it to exactly n. The
// counter wraps at 977, so lines repeat and deflate finds long matches. For n = 0 the loop never
// runs and the result is empty.
std::string Text(std::size_t n) {
    std::string s;
    for (int i = 0; s.size() < n; ++i)
        s += "line " + std::to_string(i % 977) + " of some text that repeats now and then\n";
    s.resize(n);
    return s;
}

// ---- reading back ----

// Everything our extractor gets out of an archive: name (archive form) -> data.
struct ReadBack {
    // Keyed by the name the extractor reports, which uses "\" as the separator (see ArchiveName).
    // A second entry with the same name would overwrite the first.
    std::map<std::string, std::string> files;
    // Copied from the extractor's FailedCount: the entries it could not extract, for example under
    // a wrong password.
    int failed = 0;
};

// Extracts every entry into one shared memory stream; each header gives that entry's offset and
// size inside the shared buffer. A password is set only when one is given.
ReadBack Extract(const std::string& archive, const ByteString& password = {}) {
    TUnZip u;
    u.SetArchiveFile(archive);
    if (!password.empty()) u.SetPassword(password);
    // A filter that accepts every name, so no entry is left out.
    u.EntryFilter = [](const std::string&) { return true; };
    TDecompMemoryStream mem;
    u.ExtractToMemoryStream(&mem);
    ReadBack r;
    r.failed = u.FailedCount;
    for (const TStreamHeader& h : mem.List)
        r.files[h.FileName] =
            std::string(reinterpret_cast<const char*>(mem.Data().data()) + h.Offset,
                        static_cast<std::size_t>(h.Size));
    return r;
}

// The central and local vectors are parallel: index i in both is the same entry, in
// central-directory order.
struct Directory {
    THeaderTypeState state;
    TZipProbeRecords records;
    std::vector<TZipCentralRecord> central;
    std::vector<TZipLocalRecord> local;
};

// The central directory as the probe finds it, and each entry's local header.
Directory ReadDirectory(const std::string& archive) {
    Directory d;
    TFileStream32 s(archive, TFileStream32::kRead);
    TZipProbe probe;
    // Uses the default header keys, so archives written with enciphered headers can be read as
    // well as plain ones.
    probe.DecipherHeader = ZipHeaderDecipher(kDefaultHeaderSeedKeys);
    // A negative position means no central directory was found; the Directory then comes back with
    // empty vectors.
    const Int64 pos = probe.GetCentralDirOffset(s, s.Size(), 0);
    d.state = probe.HeaderState;
    d.records = probe.Records;
    if (pos < 0 || !probe.HeaderState.Has(htCentral)) return d;
    TRecordSource src(s);
    Int64 p = pos;
    // Stops at the first central record that does not read back Ok, so `central` can be shorter
    // than TotalEntries; the tests check its size.
    for (Int64 i = 0; i < probe.Records.TotalEntries; ++i) {
        TZipCentralRecord c;
        if (ReadZipCentralRecord(src, p, probe.DecipherHeader, c) != TZipRecordStatus::Ok) break;
        TZipLocalRecord l;
        // Adds the probe's SfxAdjustment, because offsets in the central records may not count
        // bytes placed in front of the archive. The status of the local read is not checked.
        ReadZipLocalRecord(s, c.Sizes.OffsetToLocal + probe.SfxAdjustment, probe.DecipherHeader, l);
        // Each record reports where the next one begins; records are read in sequence, not by a
        // stride.
        p = c.NextPosition;
        d.central.push_back(std::move(c));
        d.local.push_back(std::move(l));
    }
    return d;
}

// The peers' verdicts.
bool UnzipAccepts(const std::string& archive, const std::string& password, std::string* why) {
    // unzip tests every entry quietly. "-P" and the password are added only when a password is
    // given. The exit status alone decides the verdict.
    std::vector<std::string> argv = {"unzip", "-t", "-qq"};
    if (!password.empty()) argv.insert(argv.end(), {"-P", password});
    argv.push_back(archive);
    // Runs in the archive's folder. `why` receives both output streams, for the failure message.
    const auto r = RunShell(CommandLine(argv), fs::path(archive).parent_path().string());
    if (why) *why = r.out + r.err;
    return r.status == 0;
}

bool SevenZipAccepts(const std::string& archive, const std::string& password, std::string* why) {
    // "-p" is passed even with an empty password. "--" ends the options, so an archive path
    // starting with "-" is not read as a switch.
    std::vector<std::string> argv = {"7z", "t", "-p" + password, "--", archive};
    const auto r = RunShell(CommandLine(argv), fs::path(archive).parent_path().string());
    if (why) *why = r.out + r.err;
    // Needs both a zero exit status and 7z's success line in standard output.
    return r.status == 0 && r.out.find("Everything is Ok") != std::string::npos;
}

// Skips the test unless all three tools are present. It expands to a bare if-statement, so it must
// stand alone as a statement at the start of a test.
#define REQUIRE_PEERS()                                                                            \
    if (!HaveTool("unzip") || !HaveTool("7z") || !HaveTool("zip"))                                 \
    GTEST_SKIP() << "zip, unzip and 7z are needed"

// ---- writing ----

struct Source {
    std::string rel; // below the source folder; a folder ends in "/"
    std::string data;
};

// Built once, on first use. The order matters: the round-trip test pairs SampleFiles()[i] with the
// i-th central record, so the writer must keep this order. The five items, the empty file and the
// folder included, are why Compress is expected to answer 5.
const std::vector<Source>& SampleFiles() {
    static const std::vector<Source> files = {
        {"empty", ""}, {"text.txt", Text(300000)}, {"random.bin", RandomBytes(100000, 7)},
        {"sub/", ""},  {"sub/small.txt", "x"},
    };
    return files;
}

// Writes the sources below dir/src (folders made, files with mode 0640) and answers the paths
// to take in: files and folders by their names.
std::vector<std::string> MakeSources(const ScratchDir& dir, const std::vector<Source>& files) {
    std::vector<std::string> paths;
    for (const Source& f : files) {
        // For a folder, p keeps the trailing "/" of rel, and it is handed on to the writer that
        // way.
        const std::string p = dir / ("src/" + f.rel);
        if (!f.rel.empty() && f.rel.back() == '/') {
            // Fixed modes, so the round-trip test can expect 040755 for the folder and 0100640 for
            // files in the external attributes.
            fs::create_directories(p);
            ::chmod(p.c_str(), 0755);
            paths.push_back(p);
            continue;
        }
        dir.Write("src/" + f.rel, f.data);
        ::chmod(p.c_str(), 0640);
        paths.push_back(p);
    }
    return paths;
}

std::string ArchiveName(const std::string& rel) {
    std::string n = rel;
    // The extractor names entries with "\" (for example "sub/small.txt" becomes "sub\small.txt"),
    // while the stored raw name keeps "/".
    std::replace(n.begin(), n.end(), '/', '\\');
    return n;
}

// Names are stored relative to src, empty folders get entries of their own (so "sub/" is written),
// and the given paths are taken as they are. Any error the writer reports becomes a test failure
// that carries its message.
void Prepare(TZip& zip, const ScratchDir& dir, const std::string& archive,
             std::vector<std::string> paths) {
    zip.SetArchiveFile(archive);
    zip.StoredDirNames = sdRelative;
    zip.RootDir = dir / "src";
    zip.StoreEmptySubDirs = true;
    zip.LiteralFiles = std::move(paths);
    zip.OnError = [](Sender, const std::string& name, const std::string& ext, const std::string&,
                     int code) {
        ADD_FAILURE() << name << ": " << ErrorMessage(code) << " " << ext;
    };
}

// `what` becomes the test's name; `zip64` forces the Zip64 records even for a small archive.
struct WriteCase {
    const char* what;
    TCompressMethod method;
    TDeflateType effort;
    TEncryptionMethod cipher;
    bool zip64 = false;
};

class ZipWriterRoundTrip : public testing::TestWithParam<WriteCase> {};

TEST_P(ZipWriterRoundTrip, ReadsBackAndPassesThePeers) {
    REQUIRE_PEERS();
    const WriteCase& c = GetParam();
    ScratchDir dir;
    const std::string archive = dir / "out.zip";
    // The password holds a non-ASCII character, so a password that is not plain ASCII is exercised
    // too. It is set only when a cipher is asked for.
    const ByteString password = c.cipher == emNone ? "" : "pässword 1";
    TZip zip;
    Prepare(zip, dir, archive, MakeSources(dir, SampleFiles()));
    zip.CompressMethod = c.method;
    zip.DeflateType = c.effort;
    zip.ForceZip64 = c.zip64;
    if (!password.empty()) {
        zip.SetPassword(password);
        zip.SetEncryptionMethod(c.cipher);
    }
    // All five sample items, including the empty file and the folder.
    ASSERT_EQ(zip.Compress(), 5);
    ASSERT_TRUE(zip.CopySuccess);

    // Our extractor.
    const ReadBack back = Extract(archive, password);
    EXPECT_EQ(back.failed, 0);
    // Folders carry no data, so only files are compared.
    for (const Source& f : SampleFiles())
        if (f.rel.back() != '/') {
            EXPECT_EQ(back.files.at(ArchiveName(f.rel)), f.data) << f.rel;
        }

    // The records.
    const Directory d = ReadDirectory(archive);
    ASSERT_EQ(d.central.size(), 5u);
    const bool aes = IsAes(c.cipher);
    // The "superfast" effort stores its data (see the "superfast_is_stored" case), so only the
    // other deflate efforts should yield method 8.
    const bool deflated = c.method == cmDeflate && c.effort != dtDeflateS;
    for (std::size_t i = 0; i < d.central.size(); ++i) {
        const TZipCentralRecord& r = d.central[i];
        // Relies on the writer keeping the order of SampleFiles.
        const Source& f = SampleFiles()[i];
        SCOPED_TRACE(f.rel);
        const bool dirEntry = f.rel.back() == '/';
        const bool hasData = !f.data.empty();
        EXPECT_EQ(r.RawName, f.rel);
        EXPECT_EQ(r.Header.VersionMadeBy >> 8, 3) << "host Unix";
        // The upper 16 bits hold the Unix mode, file-type bits included: 040755 for the folder,
        // 0100640 for files. Bit 0x10 in the low byte is the DOS directory attribute, and it must
        // be set for the folder only.
        EXPECT_EQ(r.Header.ExternalAttr >> 16, dirEntry ? 040755u : 0100640u)
            << std::oct << (r.Header.ExternalAttr >> 16);
        EXPECT_EQ((r.Header.ExternalAttr & 0x10) != 0, dirEntry);
        const Word flags = r.Header.zc.BitFlag;
        // Bit 3 clear means the CRC and sizes sit in the local header, not in a descriptor after
        // the data.
        EXPECT_EQ(flags & 8, 0) << "no data descriptor";
        // Only entries with data are enciphered; the empty file and the folder stay clear even
        // when a password is set.
        EXPECT_EQ((flags & 1) != 0, hasData && c.cipher != emNone);
        // Empty entries are stored even when deflate is asked for, so their method is 0.
        const Word realMethod = hasData && deflated ? 8 : 0;
        // AES entries carry method 99 in the header and the real method in the AES extra field.
        // Strength 1, 2 and 3 stand for 128, 192 and 256 bits; the AE-1 request reaches the last
        // branch and must also show AE-2 with strength 3.
        if (hasData && aes) {
            EXPECT_EQ(r.Header.zc.CompressType, 99);
            ASSERT_TRUE(r.Extra.Aes.has_value());
            EXPECT_EQ(r.Extra.Aes->VendorVersion, 2) << "AE-2";
            EXPECT_EQ(r.Extra.Aes->Strength, c.cipher == emAes2_128   ? 1
                                             : c.cipher == emAes2_192 ? 2
                                                                      : 3);
            EXPECT_EQ(r.Extra.Aes->CompressType, realMethod);
            EXPECT_EQ(r.Header.zc.CRC32, 0u) << "AE-2 stores no CRC";
            ASSERT_TRUE(d.local[i].Extra.Aes.has_value());
            EXPECT_EQ(d.local[i].Header.zc.CompressType, 99);
        } else {
            EXPECT_EQ(r.Header.zc.CompressType, realMethod);
            // Without AES the CRC must match the plain data. For the empty file that is the CRC of
            // zero bytes.
            EXPECT_EQ(r.Header.zc.CRC32, Crc32(f.data.data(), f.data.size()));
        }
        if (realMethod == 8) {
            // Deflate option bits 1 and 2: maximum sets 2, fast sets 4, and normal sets neither.
            EXPECT_EQ(flags & 6, c.effort == dtDeflateX ? 2 : c.effort == dtDeflateF ? 4 : 0);
        }
        // The Zip64 extra field must appear on every entry when Zip64 is forced, and on none
        // otherwise.
        EXPECT_EQ(r.Extra.Zip64Unpacked.has_value(), c.zip64);
        // The local header says what the central record says.
        EXPECT_EQ(d.local[i].Header.zc.CRC32, r.Header.zc.CRC32);
        EXPECT_EQ(d.local[i].Header.zc.BitFlag, flags);
        EXPECT_EQ(d.local[i].Sizes.PackedSize, r.Sizes.PackedSize);
        // The local unpacked size is compared with the source size, not with the central record.
        EXPECT_EQ(d.local[i].Sizes.UnpackedSize, static_cast<Int64>(f.data.size()));
        EXPECT_EQ(d.local[i].RawName, r.RawName);
    }
    // Five small entries never need the Zip64 end record, so it must appear only when forced.
    EXPECT_EQ(d.state.Has(htEnding64), c.zip64);

    // The peers. unzip knows no AES.
    std::string why;
    if (!aes) {
        EXPECT_TRUE(UnzipAccepts(archive, password, &why)) << why;
    }
    EXPECT_TRUE(SevenZipAccepts(archive, password, &why)) << why;
    if (!password.empty()) {
        // A wrong password must fail in 7z. Our extractor must fail on exactly 3 entries:
        // text.txt, random.bin and sub/small.txt, the ones with data, since the empty file and the
        // folder are not enciphered.
        EXPECT_FALSE(SevenZipAccepts(archive, "wrong", &why));
        EXPECT_EQ(Extract(archive, "wrong").failed, 3);
    }
}

// The `what` string names each instance, so a failure shows which method, effort and cipher it
// came from.
INSTANTIATE_TEST_SUITE_P(
    Methods, ZipWriterRoundTrip,
    testing::Values(WriteCase{"stored", cmStore, dtDeflateN, emNone},
                    WriteCase{"superfast_is_stored", cmDeflate, dtDeflateS, emNone},
                    WriteCase{"fast", cmDeflate, dtDeflateF, emNone},
                    WriteCase{"normal", cmDeflate, dtDeflateN, emNone},
                    WriteCase{"maximum", cmDeflate, dtDeflateX, emNone},
                    WriteCase{"traditional_stored", cmStore, dtDeflateN, emZip_V2},
                    WriteCase{"traditional_deflated", cmDeflate, dtDeflateX, emZip_V2},
                    WriteCase{"aes128", cmDeflate, dtDeflateN, emAes2_128},
                    WriteCase{"aes192_stored", cmStore, dtDeflateN, emAes2_192},
                    WriteCase{"aes256", cmDeflate, dtDeflateF, emAes2_256},
                    WriteCase{"ae1_asked_is_written_as_ae2", cmDeflate, dtDeflateN, emAes1_256},
                    WriteCase{"zip64", cmDeflate, dtDeflateN, emNone, true},
                    WriteCase{"zip64_aes256", cmDeflate, dtDeflateN, emAes2_256, true},
                    WriteCase{"zip64_traditional", cmStore, dtDeflateN, emZip_V2, true}),
    [](const testing::TestParamInfo<WriteCase>& i) { return std::string(i.param.what); });

// ---- names ----

TEST(ZipWriterNames, UnicodeNamesAreFlaggedUtf8AndOemNamesOnlyWhenAskedFor) {
    // Each case writes one file named `name` holding "data" and checks the stored bytes, the host
    // byte and the UTF-8 flag in both the central and the local header.
    REQUIRE_PEERS();
    struct Case {
        std::string name;
        bool oem;        // OEM names asked for
        Word host;       // expected host byte
        bool utf8Flag;   // expected flag bit 11
        std::string raw; // expected stored bytes
    };
    // Asking for OEM names gives host 0 and CP437 bytes only when every character has a CP437
    // form. The CJK name has none, so it stays UTF-8 with host 3.
    const std::vector<Case> cases = {
        {"plain.txt", false, 3, false, "plain.txt"},
        {"caf\xc3\xa9 \xce\xa9.txt", false, 3, true, "caf\xc3\xa9 \xce\xa9.txt"},
        {"caf\xc3\xa9.txt", true, 0, false, "caf\x82.txt"}, // CP437 0x82 is e-acute
        // Without an OEM form the name stays UTF-8, flagged, whatever was asked.
        {"\xe4\xb8\xad.txt", true, 3, true, "\xe4\xb8\xad.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string archive = dir / "n.zip";
        TZip zip;
        Prepare(zip, dir, archive, MakeSources(dir, {{c.name, "data"}}));
        if (c.oem) zip.SetUnicodeFilenames(ufOEM);
        ASSERT_EQ(zip.Compress(), 1);
        const Directory d = ReadDirectory(archive);
        ASSERT_EQ(d.central.size(), 1u);
        EXPECT_EQ(d.central[0].RawName, c.raw);
        EXPECT_EQ(d.central[0].Header.VersionMadeBy >> 8, c.host);
        EXPECT_EQ((d.central[0].Header.zc.BitFlag & 0x0800) != 0, c.utf8Flag);
        EXPECT_EQ((d.local[0].Header.zc.BitFlag & 0x0800) != 0, c.utf8Flag);
        // In every case the extractor must decode the stored name back to the same UTF-8 name.
        EXPECT_EQ(Extract(archive).files.count(c.name), 1u);
        // 7z shows the name it decoded (OEM names it decodes by its own code-page setting).
        if (c.host == 3) {
            const auto r = RunShell(CommandLine({"7z", "l", "-slt", "--", archive}), dir.Path());
            EXPECT_NE(r.out.find("Path = " + c.name + "\n"), std::string::npos) << r.out;
        }
    }
}

// ---- changing archives other programs wrote ----

// "unzip -Z -v" per entry name, without what depends on where the entry stands.
std::map<std::string, std::string> ZipinfoBlocks(const std::string& archive) {
    // Parses the verbose zipinfo listing into one text block per entry, keyed by name.
    const auto r = RunShell(CommandLine({"unzip", "-Z", "-v", archive}),
                            fs::path(archive).parent_path().string());
    std::map<std::string, std::string> blocks;
    std::istringstream in(r.out);
    std::string line, name, block;
    // -1 outside an entry's block; set to 0 on an entry's heading line and counted up on each line
    // after it.
    int afterHeader = -1;
    auto flush = [&] {
        if (!name.empty()) blocks[name] = block;
        name.clear();
        block.clear();
    };
    while (std::getline(in, line)) {
        if (line.rfind("Central directory entry #", 0) == 0) {
            flush();
            afterHeader = 0;
            continue;
        }
        if (afterHeader < 0) continue;
        ++afterHeader;
        // Drops the lines that depend on where the entry lies (local header offset, bytes
        // preceding it, and hex-and-decimal byte counts), so an entry that only moved compares
        // equal.
        if (line.find("offset of local header") != std::string::npos ||
            line.find("preceding this file") != std::string::npos ||
            (line.find("h) bytes") != std::string::npos && line.find('(') != std::string::npos))
            continue;
        // The name is the first line with text after the underline.
        if (afterHeader > 1 && name.empty() && line.size() > 2) name = line.substr(2);
        // The end-of-directory section closes the last entry's block, and the lines after it are
        // ignored.
        if (line.rfind("End-of-central-directory", 0) == 0) {
            flush();
            afterHeader = -1;
            continue;
        }
        block += line + "\n";
    }
    flush();
    return blocks;
}

// An entry's bytes from its local header to the end of its data (and data descriptor).
std::map<std::string, std::string> LocalRecords(const std::string& archive) {
    // Spans are keyed by raw name ("/" form), unlike Extract, which keys by the "\" form.
    const Directory d = ReadDirectory(archive);
    const std::string bytes = ReadFileBytes(archive);
    // Entries lie one after the other: each one ends where the next (or the directory) begins.
    std::vector<std::pair<Int64, std::string>> starts;
    for (std::size_t i = 0; i < d.central.size(); ++i)
        starts.emplace_back(d.local[i].Position, d.central[i].RawName);
    // Sorted by file position, so each span runs up to the next entry's local header, or for the
    // last entry to the central directory. A span therefore takes in the data, any descriptor and
    // any gap before the next record.
    std::sort(starts.begin(), starts.end());
    std::map<std::string, std::string> out;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const Int64 end = i + 1 < starts.size() ? starts[i + 1].first : d.records.CentralDirPos;
        out[starts[i].second] = bytes.substr(static_cast<std::size_t>(starts[i].first),
                                             static_cast<std::size_t>(end - starts[i].first));
    }
    return out;
}

struct PeerArchive {
    const char* what;
    // Runs in dir/src, so "../peer.zip" is dir/peer.zip.
    std::string command; // run in the source folder, writes ../peer.zip
    std::string password;
    bool unzipReads = true; // unzip knows no AES
};

class ZipWriterUpdatesPeerArchives : public testing::TestWithParam<PeerArchive> {};

TEST_P(ZipWriterUpdatesPeerArchives, AddingAndDeletingKeepTheOtherEntries) {
    REQUIRE_PEERS();
    const PeerArchive& p = GetParam();
    // Each round starts in a fresh scratch folder with a newly written peer archive: one round
    // adds an entry, the other deletes one.
    for (const bool deleting : {false, true}) {
        SCOPED_TRACE(deleting ? "delete" : "add");
        ScratchDir dir;
        const std::vector<Source> files = {{"one.txt", Text(5000)},
                                           {"two.txt", "two\n"},
                                           {"three.bin", RandomBytes(20000, 3)},
                                           {"dir/four.txt", Text(700)}};
        MakeSources(dir, files);
        const std::string archive = dir / "peer.zip";
        // The peer tool writes the archive; the writer under test then changes it in place.
        const auto made = RunShell(p.command, dir / "src");
        ASSERT_EQ(made.status, 0) << made.err;
        const auto beforeBlocks = ZipinfoBlocks(archive);
        const auto beforeLocal = LocalRecords(archive);
        // At least the four files. A peer may also write an entry for the folder.
        ASSERT_GE(beforeLocal.size(), 4u);

        TZip zip;
        zip.SetArchiveFile(archive);
        std::vector<int> errors;
        zip.OnError = [&](Sender, const std::string&, const std::string&, const std::string&,
                          int code) { errors.push_back(code); };
        std::string changed;
        if (deleting) {
            // Deletes by archive name. Compress answers the number of entries deleted.
            zip.Switch = swDelete;
            zip.FileSpec = {"two.txt"};
            changed = "two.txt";
            ASSERT_EQ(zip.Compress(), 1);
        } else {
            // new.txt lies directly in dir, which is the root here, so its stored name is
            // "new.txt".
            zip.StoredDirNames = sdRelative;
            zip.RootDir = dir.Path();
            zip.LiteralFiles = {dir.Write("new.txt", "new entry\n")};
            changed = "new.txt";
            ASSERT_EQ(zip.Compress(), 1);
        }
        EXPECT_TRUE(errors.empty());
        ASSERT_TRUE(zip.CopySuccess);

        // Every other entry: the same local record byte for byte, the same directory record.
        const auto afterBlocks = ZipinfoBlocks(archive);
        const auto afterLocal = LocalRecords(archive);
        // Every untouched entry must keep its local record byte for byte and its directory record
        // apart from the position-dependent lines ZipinfoBlocks drops.
        for (const auto& [name, local] : beforeLocal) {
            if (name == changed) continue;
            SCOPED_TRACE(name);
            ASSERT_TRUE(afterLocal.count(name));
            EXPECT_EQ(afterLocal.at(name), local);
            EXPECT_EQ(afterBlocks.at(name), beforeBlocks.at(name));
        }
        EXPECT_EQ(afterLocal.count(changed), deleting ? 0u : 1u);
        EXPECT_EQ(afterLocal.size(), beforeLocal.size() + (deleting ? -1 : 1));

        std::string why;
        // The AES archive from 7z is checked by 7z and our extractor only.
        if (p.unzipReads) {
            EXPECT_TRUE(UnzipAccepts(archive, p.password, &why)) << why;
        }
        EXPECT_TRUE(SevenZipAccepts(archive, p.password, &why)) << why;
        const ReadBack back = Extract(archive, p.password);
        EXPECT_EQ(back.failed, 0);
        // Compares the file contents through our extractor; the deleted or added entry is skipped.
        for (const Source& f : files)
            if (f.rel != changed) {
                EXPECT_EQ(back.files.at(ArchiveName(f.rel)), f.data) << f.rel;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Peers, ZipWriterUpdatesPeerArchives,
    testing::Values(
        PeerArchive{"zip_deflated", "zip -q -r ../peer.zip one.txt two.txt three.bin dir", ""},
        PeerArchive{"zip_stored", "zip -q -0 -r ../peer.zip one.txt two.txt three.bin dir", ""},
        PeerArchive{"zip_encrypted_with_descriptors",
                    "zip -q -e -P pw -r ../peer.zip one.txt two.txt three.bin dir", "pw"},
        // Written to a pipe: sizes and CRCs follow the data in descriptors.
        PeerArchive{"zip_streamed", "zip -q -r - one.txt two.txt three.bin dir | cat > ../peer.zip",
                    ""},
        PeerArchive{"seven_zip",
                    "7z a -tzip -bd ../peer.zip one.txt two.txt three.bin dir >/dev/null", ""},
        PeerArchive{"seven_zip_aes",
                    "7z a -tzip -mem=AES256 -ppw -bd ../peer.zip one.txt two.txt "
                    "three.bin dir >/dev/null",
                    "pw", false}),
    [](const testing::TestParamInfo<PeerArchive>& i) { return std::string(i.param.what); });

// Adding to an archive with a program in front of it must keep the stub bytes at the front and
// still leave an archive both peers accept.
TEST(ZipWriterUpdates, AProgramInFrontOfTheArchiveStaysInFront) {
    REQUIRE_PEERS();
    ScratchDir dir;
    MakeSources(dir, {{"a.txt", Text(3000)}, {"b.txt", "b"}});
    const std::string archive = dir / "sfx.zip";
    ASSERT_EQ(RunShell("zip -q ../plain.zip a.txt b.txt", dir / "src").status, 0);
    // A shell script followed by 1000 zero bytes, put in front of a plain two-entry archive.
    const std::string stub =
        "#!/bin/sh\necho a self-extractor would run here\nexit 0\n" + std::string(1000, '\0');
    struct Case {
        const char* what;
        std::string fix; // run after the stub is put in front
    };
    // Offsets that count the stub (zip -A), and offsets that do not (junk put in front).
    for (const Case& c : {Case{"adjusted", "zip -q -A sfx.zip"}, Case{"not adjusted", "true"}}) {
        SCOPED_TRACE(c.what);
        // Each case rebuilds sfx.zip from plain.zip, so the second case does not see the first
        // case's c.txt.
        dir.Write("sfx.zip", stub + ReadFileBytes(dir / "plain.zip"));
        ASSERT_EQ(RunShell(c.fix, dir.Path()).status, 0);
        TZip zip;
        Prepare(zip, dir, archive, {dir.Write("src/c.txt", "c")});
        ASSERT_EQ(zip.Compress(), 1);
        EXPECT_EQ(ReadFileBytes(archive).substr(0, stub.size()), stub);
        std::string why;
        EXPECT_TRUE(UnzipAccepts(archive, "", &why)) << why;
        EXPECT_TRUE(SevenZipAccepts(archive, "", &why)) << why;
        // a.txt and b.txt from the peer archive plus the added c.txt.
        EXPECT_EQ(Extract(archive).files.size(), 3u);
    }
}

// A replacement is declined and the old entry renamed instead: the old data must stay under the
// new name, and the new file goes in as a.txt.
TEST(ZipWriterUpdates, ARenamedEntryKeepsItsDataUnderItsNewName) {
    REQUIRE_PEERS();
    ScratchDir dir;
    const auto paths = MakeSources(dir, {{"a.txt", Text(4000)}});
    const std::string archive = dir / "r.zip";
    {
        TZip zip;
        Prepare(zip, dir, archive, paths);
        ASSERT_EQ(zip.Compress(), 1);
    }
    // The file on disk now differs from the archived a.txt, so the second Compress meets a
    // duplicate name.
    dir.Write("src/a.txt", "the new a.txt\n");
    TZip zip;
    Prepare(zip, dir, archive, paths);
    // Declines the replacement, which makes the writer ask OnRenameDupeFile for a new name for the
    // old entry.
    zip.OnReplaceFile = [](Sender, const std::string&, const std::string&, TDateTime, TDateTime,
                           Int64, Int64, int, int, bool& replace) { replace = false; };
    zip.OnRenameDupeFile = [](Sender, const std::string&, std::string& name, bool& rename) {
        name = "\xc3\xa4lter.txt"; // a UTF-8 name: the flag must follow it
        rename = true;
    };
    // One file taken in: the new a.txt. The rename is not counted.
    ASSERT_EQ(zip.Compress(), 1);
    const ReadBack back = Extract(archive);
    EXPECT_EQ(back.files.at("\xc3\xa4lter.txt"), Text(4000));
    EXPECT_EQ(back.files.at("a.txt"), "the new a.txt\n");
    const Directory d = ReadDirectory(archive);
    ASSERT_EQ(d.central.size(), 2u);
    // The renamed old entry stays first in the archive, and its UTF-8 name must carry bit 11 in
    // both headers.
    EXPECT_EQ(d.local[0].RawName, "\xc3\xa4lter.txt");
    EXPECT_NE(d.local[0].Header.zc.BitFlag & 0x0800, 0);
    EXPECT_NE(d.central[0].Header.zc.BitFlag & 0x0800, 0);
    std::string why;
    EXPECT_TRUE(UnzipAccepts(archive, "", &why)) << why;
    EXPECT_TRUE(SevenZipAccepts(archive, "", &why)) << why;
}

// Deleting every entry must leave only an end record with the archive comment, an archive both
// peers still open.
TEST(ZipWriterUpdates, DeletingEveryEntryLeavesAValidEmptyArchive) {
    REQUIRE_PEERS();
    ScratchDir dir;
    MakeSources(dir, {{"a.txt", "a"}, {"b.txt", "b"}});
    const std::string archive = dir / "e.zip";
    ASSERT_EQ(
        RunShell("printf 'kept comment' | zip -q -z ../e.zip a.txt b.txt", dir / "src").status, 0);
    TZip zip;
    zip.SetArchiveFile(archive);
    zip.Switch = swDelete;
    zip.FileSpec = {"*"};
    // The "*" pattern matches both entries, so 2 are deleted.
    ASSERT_EQ(zip.Compress(), 2);
    const std::string bytes = ReadFileBytes(archive);
    ASSERT_GE(bytes.size(), 22u);
    // No entries and no directory are left: the file starts with the end-of-central-directory
    // signature, and the comment follows its 22 fixed bytes.
    EXPECT_EQ(bytes.substr(0, 4), std::string("PK\x05\x06", 4));
    EXPECT_EQ(bytes.substr(22), "kept comment");
    const auto r = RunShell(CommandLine({"unzip", "-t", archive}), dir.Path());
    EXPECT_NE((r.out + r.err).find("zipfile is empty"), std::string::npos) << r.out << r.err;
    std::string why;
    EXPECT_TRUE(SevenZipAccepts(archive, "", &why)) << why;
    TZip again;
    again.SetArchiveFile(archive);
    // Answers 0 here, where the two- and one-entry archives below answer 2 and 1.
    EXPECT_EQ(again.CommentObjInit(), 0);
}

// An archive whose entries can be read more than one way (headers that disagree, local data
// that entries share or overlap) is not rewritten: a copy by one header would change what a
// reader going by the other finds. The delete is refused and the archive stays as it was.
TEST(ZipWriterUpdates, ArchivesReadableMoreThanOneWayAreNotRewritten) {
    // Writes v little-endian over the four bytes starting at `at`.
    auto poke = [](std::vector<std::uint8_t>& z, std::int64_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            z[static_cast<std::size_t>(at + i)] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    // The kept entry a.txt comes first: its central record, then b.txt's.
    auto build = [](const std::string& bData) {
        // ZipBuilder's layout gives the bytes and centralPos, the position of the first central
        // record.
        return test::ZipBuilder().Add("a.txt", "alpha").Add("b.txt", bData).Build();
    };
    // a.txt's central record is 46 fixed bytes plus its five-byte name, so b.txt's record starts
    // 51 bytes after centralPos.
    const std::int64_t bCentral = 46 + 5;
    struct Case {
        const char* label; // the reason given
        std::function<std::vector<std::uint8_t>()> make;
    };
    const Case cases[] = {
        // b.txt's central record points at a.txt's local header
        {"another entry has the same local header",
         [&] {
             test::ZipLayout z = build("alpha");
             // Offset 42 in a central record is the local header offset. Zero points b.txt at
             // a.txt's local header, and "alpha" makes both entries' data equal.
             poke(z.bytes, z.centralPos + bCentral + 42, 0);
             return z.bytes;
         }},
        {"the local header names another method",
         [&] {
             test::ZipLayout z = build("beta");
             // Offset 8 in a.txt's local header is the low byte of its method. 8 claims deflate
             // while the central record says stored.
             z.bytes[8] = 8;
             return z.bytes;
         }},
        {"the local header has other sizes",
         [&] {
             test::ZipLayout z = build("beta");
             // Offsets 18 and 22 are a.txt's local compressed and uncompressed sizes. 3 disagrees
             // with the central record's 5.
             poke(z.bytes, 18, 3), poke(z.bytes, 22, 3);
             return z.bytes;
         }},
        // a.txt's stored data reaches to the end of b.txt's
        {"the data runs into another entry",
         [&] {
             test::ZipLayout z = build("beta");
             // a.txt's data starts at 35 (30 fixed local bytes plus the five-byte name). A size of
             // centralPos - 35 makes it run over all of b.txt's local record.
             const auto size = static_cast<std::uint32_t>(z.centralPos - 35);
             // Written to both headers (local offsets 18/22, central offsets 20/24), so the
             // headers agree and only the overlap remains.
             for (const std::int64_t at : {std::int64_t{18}, z.centralPos + 20})
                 poke(z.bytes, at, size), poke(z.bytes, at + 4, size);
             return z.bytes;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ScratchDir dir;
        const std::vector<std::uint8_t> made = c.make();
        const std::string archive = dir.Write("d.zip", std::string(made.begin(), made.end()));
        TZip zip;
        zip.SetArchiveFile(archive);
        zip.Switch = swDelete;
        zip.FileSpec = {"b.txt"};
        std::vector<int> codes;
        std::string message;
        zip.OnError = [&](Sender, const std::string& file, const std::string& ext,
                          const std::string&, int code) {
            codes.push_back(code);
            message = file + " " + ext;
        };
        EXPECT_EQ(zip.Compress(), 0);
        // The same single code for every case. The reason is told apart only by the message text.
        EXPECT_EQ(codes, std::vector<int>{25114});
        EXPECT_NE(message.find(c.label), std::string::npos) << message;
        // The refused delete must leave every byte as it was.
        EXPECT_EQ(ReadFileBytes(archive), std::string(made.begin(), made.end()));
    }
}

// ---- Zip64 ----

TEST(ZipWriterZip64, MoreThan65535EntriesGetTheZip64EndRecords) {
    REQUIRE_PEERS();
    ScratchDir dir;
    // More entries than the 16-bit count in the plain end record can hold.
    constexpr int kEntries = 65600;
    fs::create_directories(dir / "src/many");
    for (int i = 0; i < kEntries; ++i)
        std::ofstream(dir / ("src/many/" + std::to_string(i))) << i;
    const std::string archive = dir / "many.zip";
    TZip zip;
    zip.SetArchiveFile(archive);
    zip.StoredDirNames = sdRelative;
    zip.RootDir = dir / "src";
    zip.FileSpec = {dir / "src/many/*"};
    ASSERT_EQ(zip.Compress(), kEntries);
    EXPECT_TRUE(zip.Is64BitArchive);
    Directory d = ReadDirectory(archive);
    EXPECT_TRUE(d.state.Has(htEnding64));
    EXPECT_TRUE(d.state.Has(htLocator));
    // The plain end record's count is set to 0xFFFF, and the true count is in the Zip64 end record
    // the locator points to.
    EXPECT_EQ(d.records.End.TotalEntries, 0xFFFF);
    EXPECT_EQ(d.records.TotalEntries, kEntries);
    EXPECT_EQ(d.central.size(), static_cast<std::size_t>(kEntries));
    std::string why;
    EXPECT_TRUE(UnzipAccepts(archive, "", &why)) << why.substr(0, 2000);
    EXPECT_TRUE(SevenZipAccepts(archive, "", &why)) << why.substr(0, 2000);

    // Deleting one keeps every other, still with the Zip64 records.
    TZip del;
    del.SetArchiveFile(archive);
    del.Switch = swDelete;
    // Deleted by its archive name, in the "\" form. 65599 entries remain, still more than 0xFFFF,
    // so the Zip64 records must stay.
    del.FileSpec = {"many\\65599"};
    ASSERT_EQ(del.Compress(), 1);
    d = ReadDirectory(archive);
    EXPECT_EQ(d.records.TotalEntries, kEntries - 1);
    EXPECT_TRUE(d.state.Has(htEnding64));
    EXPECT_TRUE(SevenZipAccepts(archive, "", &why)) << why.substr(0, 2000);
    const ReadBack back = Extract(archive);
    EXPECT_EQ(back.files.size(), static_cast<std::size_t>(kEntries - 1));
    EXPECT_EQ(back.files.at("many\\12345"), "12345");
}

// ---- comments ----

TEST(ZipWriterComments, TheArchiveCommentAloneChangesOnlyTheEndRecord) {
    REQUIRE_PEERS();
    ScratchDir dir;
    MakeSources(dir, {{"a.txt", Text(2000)}, {"b.txt", "b"}});
    const std::string archive = dir / "c.zip";
    ASSERT_EQ(RunShell("zip -q ../c.zip a.txt b.txt", dir / "src").status, 0);
    const std::string original = ReadFileBytes(archive);
    // zip wrote no comment, so the end record is the last 22 bytes.
    const std::size_t endPos = original.size() - 22;
    // Each step starts from what the one before left.
    for (const std::string comment : {"hello", "a longer comment\nwith two lines", "", "x"}) {
        SCOPED_TRACE(comment);
        TZip zip;
        zip.SetArchiveFile(archive);
        ASSERT_EQ(zip.CommentObjInit(), 2);
        ASSERT_TRUE(zip.WriteComment(comment));
        ASSERT_TRUE(zip.CommentObjDone(true));
        const std::string now = ReadFileBytes(archive);
        // Everything before the end record's last two bytes (the comment length) must stay; only
        // the length and the comment itself may change.
        EXPECT_EQ(now.size(), endPos + 22 + comment.size());
        EXPECT_EQ(now.substr(0, endPos + 20), original.substr(0, endPos + 20));
        EXPECT_EQ(now.substr(endPos + 22), comment);
        const auto z = RunShell(CommandLine({"unzip", "-z", archive}), dir.Path());
        // unzip -z prints nothing to find for an empty comment, so only non-empty ones are looked
        // for.
        if (!comment.empty()) {
            EXPECT_NE(z.out.find(comment), std::string::npos) << z.out;
        }
        std::string why;
        EXPECT_TRUE(UnzipAccepts(archive, "", &why)) << why;
        TZip reread;
        reread.SetArchiveFile(archive);
        reread.CommentObjInit();
        EXPECT_EQ(reread.ReadComment(), comment);
    }
}

// An entry comment changes the central directory, yet every local record must stay byte for byte
// and both comments must read back.
TEST(ZipWriterComments, AnEntryCommentIsWrittenThroughACompleteRewrite) {
    REQUIRE_PEERS();
    ScratchDir dir;
    MakeSources(dir, {{"a.txt", Text(2000)}, {"b.txt", "b"}});
    const std::string archive = dir / "c.zip";
    ASSERT_EQ(RunShell("zip -q ../c.zip a.txt b.txt", dir / "src").status, 0);
    const auto before = LocalRecords(archive);
    TZip zip;
    zip.SetArchiveFile(archive);
    ASSERT_EQ(zip.CommentObjInit(), 2);
    // Index 1 is b.txt, the second entry in directory order.
    ASSERT_TRUE(zip.SetFileComment(1, "about b"));
    ASSERT_TRUE(zip.WriteComment("and the archive"));
    ASSERT_TRUE(zip.CommentObjDone(true));
    EXPECT_EQ(LocalRecords(archive), before);
    const Directory d = ReadDirectory(archive);
    ASSERT_EQ(d.central.size(), 2u);
    EXPECT_EQ(d.central[0].Comment, "");
    EXPECT_EQ(d.central[1].Comment, "about b");
    TZip reread;
    reread.SetArchiveFile(archive);
    reread.CommentObjInit();
    EXPECT_EQ(reread.ReadComment(), "and the archive");
    std::string why;
    EXPECT_TRUE(UnzipAccepts(archive, "", &why)) << why;
    EXPECT_TRUE(SevenZipAccepts(archive, "", &why)) << why;
}

TEST(ZipWriterComments, CommentsThatCannotBeStoredAreRefused) {
    TZip zip;
    // The comment length is a 16-bit field: 65535 bytes fit and 65536 do not. No archive is needed
    // for this check.
    EXPECT_FALSE(zip.WriteComment(std::string(65536, 'c')));
    EXPECT_TRUE(zip.WriteComment(std::string(65535, 'c')));
    // A reader searching backwards for the end record would stop inside this comment.
    for (const char* sig : {"PK\x05\x06", "PL\x05\x06", "P[\x05\x06", "P\\\x05\x06"}) {
        EXPECT_FALSE(zip.WriteComment(std::string("before ") + std::string(sig, 4) + " after"));
    }
}

TEST(ZipWriterComments, ANewArchiveGetsTheCommentSetBeforehand) {
    REQUIRE_PEERS();
    ScratchDir dir;
    const std::string archive = dir / "n.zip";
    TZip zip;
    Prepare(zip, dir, archive, MakeSources(dir, {{"a.txt", "a"}}));
    // A comment set before the first Compress goes into the archive it creates.
    ASSERT_TRUE(zip.WriteComment("made here"));
    ASSERT_EQ(zip.Compress(), 1);
    const auto z = RunShell(CommandLine({"unzip", "-z", archive}), dir.Path());
    EXPECT_NE(z.out.find("made here"), std::string::npos) << z.out;
}

// After SetArchiveFile moves a writer to another archive, comment work must go to that archive and
// leave the first one alone.
TEST(ZipWriterComments, AWriterBoundToAnotherArchiveWorksOnThatOne) {
    ScratchDir dir;
    const auto paths = MakeSources(dir, {{"a.txt", "a"}, {"b.txt", "b"}});
    for (const char* name : {"first", "second"}) {
        TZip zip;
        Prepare(zip, dir, dir / (std::string(name) + ".zip"), {paths[0]});
        ASSERT_TRUE(zip.WriteComment(name));
        ASSERT_EQ(zip.Compress(), 1);
    }
    TZip zip;
    Prepare(zip, dir, dir / "first.zip", {paths[1]});
    // The same writer first adds b.txt to first.zip, which leaves it with two entries.
    ASSERT_EQ(zip.Compress(), 1);
    zip.SetArchiveFile(dir / "second.zip");
    ASSERT_EQ(zip.CommentObjInit(), 1);
    EXPECT_EQ(zip.ReadComment(), "second");
    ASSERT_TRUE(zip.WriteComment("changed"));
    ASSERT_TRUE(zip.CommentObjDone(true));
    TZip check;
    check.SetArchiveFile(dir / "first.zip");
    // first.zip keeps its own comment and now holds two entries.
    ASSERT_EQ(check.CommentObjInit(), 2);
    EXPECT_EQ(check.ReadComment(), "first");
    check.SetArchiveFile(dir / "second.zip");
    ASSERT_EQ(check.CommentObjInit(), 1);
    EXPECT_EQ(check.ReadComment(), "changed");
}

TEST(ZipWriterComments, ASaveReplacesTheArchiveOrLeavesItAsItWas) {
    ScratchDir dir;
    const std::string archive = dir / "c.zip";
    {
        TZip zip;
        Prepare(zip, dir, archive, MakeSources(dir, {{"a.txt", Text(3000)}, {"b.txt", "b"}}));
        ASSERT_TRUE(zip.WriteComment("old"));
        ASSERT_EQ(zip.Compress(), 2);
    }
    // An unusual mode, so it can be checked that the replacement file keeps it.
    ASSERT_EQ(::chmod(archive.c_str(), 0604), 0);
    const std::string before = ReadFileBytes(archive);
    struct stat was {};
    ASSERT_EQ(::stat(archive.c_str(), &was), 0);
    // Names in the scratch folder with the prefix the replacement's temporary files carry; none
    // may remain.
    auto leftovers = [&dir] {
        std::vector<std::string> temps;
        for (const std::string& n : test::ListNames(dir.Path()))
            if (n.rfind("kvx", 0) == 0) temps.push_back(n);
        return temps;
    };

    // A failure at any step of the replacement, for the archive comment alone and together
    // with an entry comment: reported, and the archive keeps every byte.
    for (const bool entryToo : {false, true}) {
        for (const platform::ReplaceStep step :
             {platform::ReplaceStep::Write, platform::ReplaceStep::SetMode,
              platform::ReplaceStep::Sync, platform::ReplaceStep::Rename}) {
            SCOPED_TRACE(std::string(platform::ReplaceStepName(step)) +
                         (entryToo ? ", entry comment too" : ""));
            TZip zip;
            zip.SetArchiveFile(archive);
            std::vector<int> codes;
            zip.OnError = [&](Sender, const std::string&, const std::string&, const std::string&,
                              int code) { codes.push_back(code); };
            // Fails only the chosen step: ENOSPC for Write, EIO for the others, and 0 (no failure)
            // for every other step.
            zip.ReplaceFailAt = [step](platform::ReplaceStep at) {
                return at != step ? 0 : step == platform::ReplaceStep::Write ? ENOSPC : EIO;
            };
            ASSERT_EQ(zip.CommentObjInit(), 2);
            ASSERT_TRUE(zip.WriteComment("a new comment"));
            if (entryToo) {
                ASSERT_TRUE(zip.SetFileComment(0, "about a"));
            }
            // The save must report failure, report at least one error, keep the archive byte for
            // byte, and leave no temporary file.
            EXPECT_FALSE(zip.CommentObjDone(true));
            EXPECT_FALSE(codes.empty());
            EXPECT_TRUE(ReadFileBytes(archive) == before) << "the archive changed";
            EXPECT_EQ(leftovers(), std::vector<std::string>{});
        }
    }

    // Nothing failing: another file takes the archive's place, with its mode, and differs
    // only in the comment length and the comment.
    TZip zip;
    zip.SetArchiveFile(archive);
    ASSERT_EQ(zip.CommentObjInit(), 2);
    ASSERT_TRUE(zip.WriteComment("a new comment"));
    ASSERT_TRUE(zip.CommentObjDone(true));
    const std::string after = ReadFileBytes(archive);
    // The old comment "old" is 3 bytes, with its 2-byte length just before it; everything before
    // that length must stay.
    const std::size_t lengthAt = before.size() - 3 - 2;
    EXPECT_EQ(after.substr(0, lengthAt), before.substr(0, lengthAt));
    // Length 13 little-endian, then the new comment.
    EXPECT_EQ(after.substr(lengthAt), std::string("\x0d\x00", 2) + "a new comment");
    struct stat now {};
    ASSERT_EQ(::stat(archive.c_str(), &now), 0);
    // Another inode shows that a new file was renamed into place rather than the old one
    // rewritten.
    EXPECT_NE(now.st_ino, was.st_ino);
    EXPECT_EQ(now.st_mode & 07777, 0604u);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST(ZipWriterComments, ASaveAfterAnotherChangeOfTheArchiveIsRefused) {
    ScratchDir dir;
    const std::string archive = dir / "c.zip";
    const auto paths =
        MakeSources(dir, {{"a.txt", Text(3000)}, {"b0.txt", Text(500)}, {"b1.txt", Text(700)}});
    {
        TZip zip;
        Prepare(zip, dir, archive, {paths[0]});
        ASSERT_EQ(zip.Compress(), 1);
    }
    // Comments read, then another writer adds an entry before they are saved: the offsets the
    // comment object holds no longer describe the archive.
    for (const int i : {0, 1}) {
        const bool entryToo = i == 1;
        SCOPED_TRACE(entryToo ? "entry comment too" : "archive comment");
        TZip comments;
        comments.SetArchiveFile(archive);
        std::vector<int> codes;
        comments.OnError = [&](Sender, const std::string&, const std::string&, const std::string&,
                               int code) { codes.push_back(code); };
        // At least one entry: the archive holds one entry in the first round and two in the
        // second.
        ASSERT_GE(comments.CommentObjInit(), 1);
        ASSERT_TRUE(comments.WriteComment("late"));
        if (entryToo) {
            ASSERT_TRUE(comments.SetFileComment(0, "about a"));
        }
        TZip add;
        // Adds b0.txt in the first round and b1.txt in the second, so the archive holds 2 and then
        // 3 entries.
        Prepare(add, dir, archive, {paths[1 + i]});
        ASSERT_EQ(add.Compress(), 1);
        const std::string added = ReadFileBytes(archive);
        // The save must fail with kErrOpening and leave the archive exactly as the other writer
        // left it.
        EXPECT_FALSE(comments.CommentObjDone(true));
        EXPECT_EQ(codes, std::vector<int>{kErrOpening});
        EXPECT_TRUE(ReadFileBytes(archive) == added) << "the archive changed";
        const ReadBack back = Extract(archive);
        EXPECT_EQ(back.failed, 0);
        EXPECT_EQ(back.files.size(), static_cast<std::size_t>(2 + i));
    }
}

TEST(ZipWriterComments, WhereAddAndDeleteAreRefusedTheCommentIsRefusedToo) {
    ScratchDir dir;
    const auto paths = MakeSources(dir, {{"a.txt", "a"}, {"b.txt", "b"}});
    const std::string folder = dir / "ro";
    fs::create_directories(folder);
    // The archive lies in its own folder, whose permissions are changed below.
    const std::string archive = folder + "/r.zip";
    {
        TZip zip;
        Prepare(zip, dir, archive, {paths[0]});
        ASSERT_EQ(zip.Compress(), 1);
    }
    // Anyone may write the archive itself; no one but root may write its folder.
    for (const std::string& p : {dir.Path(), dir / "src", paths[1]})
        ASSERT_EQ(::chmod(p.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(archive.c_str(), 0666), 0);
    // With the folder read-only, no new file can be made beside the archive, though the archive
    // itself stays writable.
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    const std::string before = ReadFileBytes(archive);
    // One bit for each change that went through, and one for a changed archive.
    auto changes = [&]() -> int {
        int through = 0;
        TZip add;
        add.SetArchiveFile(archive);
        add.StoredDirNames = sdRelative;
        add.RootDir = dir / "src";
        add.LiteralFiles = {paths[1]};
        if (add.Compress() != 0) through |= 1;
        TZip del;
        del.SetArchiveFile(archive);
        del.Switch = swDelete;
        del.FileSpec = {"a.txt"};
        if (del.Compress() != 0) through |= 2;
        TZip comment;
        comment.SetArchiveFile(archive);
        // The archive holds only a.txt, so 1 is expected.
        if (comment.CommentObjInit() != 1 || !comment.WriteComment("new")) return 64;
        if (comment.CommentObjDone(true)) through |= 4;
        if (ReadFileBytes(archive) != before) through |= 8;
        return through;
    };
    // Folder permissions do not stop root: the changes are tried as an ordinary user.
    test::ExpectAsOrdinaryUser(changes);
}

// ---- JAR, enciphered headers, failures ----

TEST(ZipWriterJar, WritesDeflateWhateverMethodIsAskedAndTakesItsExtension) {
    // A JAR writer adds its extension to an archive named without one, and writes deflate even
    // when bzip2 is asked for.
    REQUIRE_PEERS();
    ScratchDir dir;
    TJar jar;
    Prepare(jar, dir, dir / "lib", MakeSources(dir, {{"A.class", Text(5000)}}));
    // bzip2 is asked for; the entry must still come out as deflate, method 8.
    jar.CompressMethod = cmBz2;
    ASSERT_EQ(jar.Compress(), 1);
    const std::string archive = dir / "lib.jar";
    ASSERT_TRUE(fs::exists(archive));
    const Directory d = ReadDirectory(archive);
    ASSERT_EQ(d.central.size(), 1u);
    EXPECT_EQ(d.central[0].Header.zc.CompressType, 8);
    std::string why;
    EXPECT_TRUE(UnzipAccepts(archive, "", &why)) << why;
}

// With header encryption on, with and without a password, archives must read back through our
// extractor.
TEST(ZipWriterHeaders, EncipheredHeadersReadBackWithTheHeaderKeys) {
    for (const TEncryptionMethod cipher : {emNone, emZip_V2}) {
        SCOPED_TRACE(static_cast<int>(cipher));
        ScratchDir dir;
        const std::string archive = dir / "h.zip";
        TZip zip;
        Prepare(zip, dir, archive, MakeSources(dir, SampleFiles()));
        zip.EncryptHeaders = true;
        // With the traditional cipher only a password is set; no encryption method is set.
        if (cipher != emNone) zip.SetPassword("pw");
        ASSERT_EQ(zip.Compress(), 5);
        const std::string bytes = ReadFileBytes(archive);
        // The archive starts with a "PL" signature instead of "PK", and no entry name may appear
        // in the clear.
        EXPECT_EQ(bytes.substr(0, 4), std::string("PL\x03\x04", 4));
        EXPECT_EQ(bytes.find("text.txt"), std::string::npos) << "a name in the clear";
        const ReadBack back = Extract(archive, cipher == emNone ? "" : "pw");
        EXPECT_EQ(back.failed, 0);
        EXPECT_EQ(back.files.at("text.txt"), Text(300000));
    }
}

// A failed rewrite must report one error, leave the archive byte for byte and leave no temporary
// file.
TEST(ZipWriterFailure, AnInterruptedRewriteLeavesTheArchiveAsItWas) {
    ScratchDir dir;
    const std::string archive = dir / "f.zip";
    {
        TZip zip;
        Prepare(zip, dir, archive, MakeSources(dir, {{"a.txt", Text(3000)}}));
        ASSERT_EQ(zip.Compress(), 1);
    }
    const std::string before = ReadFileBytes(archive);
    for (const auto& [step, err] : {std::pair{platform::ReplaceStep::Write, ENOSPC},
                                    std::pair{platform::ReplaceStep::Rename, EIO}}) {
        SCOPED_TRACE(std::string(platform::ReplaceStepName(step)));
        TZip zip;
        zip.SetArchiveFile(archive);
        // A 3 MiB random file (3 << 20 bytes) added to the one-entry archive.
        zip.LiteralFiles = {dir.Write("big.bin", RandomBytes(3 << 20, 9))};
        std::vector<int> codes;
        zip.OnError = [&](Sender, const std::string&, const std::string&, const std::string&,
                          int code) { codes.push_back(code); };
        // Copies step and error into the lambda; the structured bindings from the loop are not
        // captured directly.
        zip.ReplaceFailAt = [&, s = step, e = err](platform::ReplaceStep at) {
            return at == s ? e : 0;
        };
        EXPECT_EQ(zip.Compress(), 0);
        EXPECT_FALSE(zip.CopySuccess);
        // One error per case; the code tells the full disk apart from the failed rename.
        EXPECT_EQ(codes, std::vector<int>{err == ENOSPC ? 25160 : 25136});
        EXPECT_EQ(ReadFileBytes(archive), before);
        for (const std::string& n : test::ListNames(dir.Path()))
            EXPECT_NE(n.rfind("kvx", 0), 0u) << "temporary file left: " << n;
    }
}

// Methods that have no encoder are refused up front: Compress answers 0, one error is reported,
// and no archive file is created.
TEST(ZipWriterFailure, MethodsWithoutAnEncoderAreRefusedBeforeAnythingIsWritten) {
    for (const TCompressMethod m : {cmBz2, cmPPMDi}) {
        ScratchDir dir;
        TZip zip;
        zip.SetArchiveFile(dir / "m.zip");
        zip.LiteralFiles = {dir.Write("a.txt", "a")};
        zip.CompressMethod = m;
        std::vector<int> codes;
        zip.OnError = [&](Sender, const std::string&, const std::string&, const std::string&,
                          int code) { codes.push_back(code); };
        EXPECT_EQ(zip.Compress(), 0);
        EXPECT_EQ(codes, std::vector<int>{25326});
        EXPECT_FALSE(fs::exists(dir / "m.zip"));
    }
}

} // namespace
} // namespace orvex
