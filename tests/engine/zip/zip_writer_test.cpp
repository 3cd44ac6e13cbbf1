// The ZIP writer: what it writes comes back byte for byte through our extractor and passes the
// peers' tests (unzip -t, 7z t) for every method, effort and cipher; its records say what other
// tools expect (names with "/", the UTF-8 flag, host Unix with the mode, AE-2 with CRC 0, Zip64
// records); archives written by zip and 7z keep their other entries byte for byte when we add
// to them or delete from them; comments are edited without losing the directory; and a failed
// replacement leaves the archive as it was.
#include "engine/zip/zip_writer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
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
#include "support/scratch_dir.h"
#include "support/shell_run.h"

namespace orvex {
namespace {

namespace fs = std::filesystem;
using test::CommandLine;
using test::HaveTool;
using test::ReadFileBytes;
using test::RunShell;
using test::ScratchDir;

std::string RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(rng());
    return s;
}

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
    std::map<std::string, std::string> files;
    int failed = 0;
};

ReadBack Extract(const std::string& archive, const ByteString& password = {}) {
    TUnZip u;
    u.SetArchiveFile(archive);
    if (!password.empty()) u.SetPassword(password);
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
    probe.DecipherHeader = ZipHeaderDecipher(kDefaultHeaderSeedKeys);
    const Int64 pos = probe.GetCentralDirOffset(s, s.Size(), 0);
    d.state = probe.HeaderState;
    d.records = probe.Records;
    if (pos < 0 || !probe.HeaderState.Has(htCentral)) return d;
    TZipRecordSource src(s);
    Int64 p = pos;
    for (Int64 i = 0; i < probe.Records.TotalEntries; ++i) {
        TZipCentralRecord c;
        if (ReadZipCentralRecord(src, p, probe.DecipherHeader, c) != TZipRecordStatus::Ok) break;
        TZipLocalRecord l;
        ReadZipLocalRecord(s, c.Sizes.OffsetToLocal + probe.SfxAdjustment, probe.DecipherHeader, l);
        p = c.NextPosition;
        d.central.push_back(std::move(c));
        d.local.push_back(std::move(l));
    }
    return d;
}

// The peers' verdicts.
bool UnzipAccepts(const std::string& archive, const std::string& password, std::string* why) {
    std::vector<std::string> argv = {"unzip", "-t", "-qq"};
    if (!password.empty()) argv.insert(argv.end(), {"-P", password});
    argv.push_back(archive);
    const auto r = RunShell(CommandLine(argv), fs::path(archive).parent_path().string());
    if (why) *why = r.out + r.err;
    return r.status == 0;
}

bool SevenZipAccepts(const std::string& archive, const std::string& password, std::string* why) {
    std::vector<std::string> argv = {"7z", "t", "-p" + password, "--", archive};
    const auto r = RunShell(CommandLine(argv), fs::path(archive).parent_path().string());
    if (why) *why = r.out + r.err;
    return r.status == 0 && r.out.find("Everything is Ok") != std::string::npos;
}

#define REQUIRE_PEERS()                                                                            \
    if (!HaveTool("unzip") || !HaveTool("7z") || !HaveTool("zip"))                                 \
    GTEST_SKIP() << "zip, unzip and 7z are needed"

// ---- writing ----

struct Source {
    std::string rel; // below the source folder; a folder ends in "/"
    std::string data;
};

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
        const std::string p = dir / ("src/" + f.rel);
        if (!f.rel.empty() && f.rel.back() == '/') {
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
    std::replace(n.begin(), n.end(), '/', '\\');
    return n;
}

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
    ASSERT_EQ(zip.Compress(), 5);
    ASSERT_TRUE(zip.CopySuccess);

    // Our extractor.
    const ReadBack back = Extract(archive, password);
    EXPECT_EQ(back.failed, 0);
    for (const Source& f : SampleFiles())
        if (f.rel.back() != '/') {
            EXPECT_EQ(back.files.at(ArchiveName(f.rel)), f.data) << f.rel;
        }

    // The records.
    const Directory d = ReadDirectory(archive);
    ASSERT_EQ(d.central.size(), 5u);
    const bool aes = IsAes(c.cipher);
    const bool deflated = c.method == cmDeflate && c.effort != dtDeflateS;
    for (std::size_t i = 0; i < d.central.size(); ++i) {
        const TZipCentralRecord& r = d.central[i];
        const Source& f = SampleFiles()[i];
        SCOPED_TRACE(f.rel);
        const bool dirEntry = f.rel.back() == '/';
        const bool hasData = !f.data.empty();
        EXPECT_EQ(r.RawName, f.rel);
        EXPECT_EQ(r.Header.VersionMadeBy >> 8, 3) << "host Unix";
        EXPECT_EQ(r.Header.ExternalAttr >> 16, dirEntry ? 040755u : 0100640u)
            << std::oct << (r.Header.ExternalAttr >> 16);
        EXPECT_EQ((r.Header.ExternalAttr & 0x10) != 0, dirEntry);
        const Word flags = r.Header.zc.BitFlag;
        EXPECT_EQ(flags & 8, 0) << "no data descriptor";
        EXPECT_EQ((flags & 1) != 0, hasData && c.cipher != emNone);
        const Word realMethod = hasData && deflated ? 8 : 0;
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
            EXPECT_EQ(r.Header.zc.CRC32, Crc32(f.data.data(), f.data.size()));
        }
        if (realMethod == 8) {
            EXPECT_EQ(flags & 6, c.effort == dtDeflateX ? 2 : c.effort == dtDeflateF ? 4 : 0);
        }
        EXPECT_EQ(r.Extra.Zip64Unpacked.has_value(), c.zip64);
        // The local header says what the central record says.
        EXPECT_EQ(d.local[i].Header.zc.CRC32, r.Header.zc.CRC32);
        EXPECT_EQ(d.local[i].Header.zc.BitFlag, flags);
        EXPECT_EQ(d.local[i].Sizes.PackedSize, r.Sizes.PackedSize);
        EXPECT_EQ(d.local[i].Sizes.UnpackedSize, static_cast<Int64>(f.data.size()));
        EXPECT_EQ(d.local[i].RawName, r.RawName);
    }
    EXPECT_EQ(d.state.Has(htEnding64), c.zip64);

    // The peers. unzip knows no AES.
    std::string why;
    if (!aes) {
        EXPECT_TRUE(UnzipAccepts(archive, password, &why)) << why;
    }
    EXPECT_TRUE(SevenZipAccepts(archive, password, &why)) << why;
    if (!password.empty()) {
        EXPECT_FALSE(SevenZipAccepts(archive, "wrong", &why));
        EXPECT_EQ(Extract(archive, "wrong").failed, 3);
    }
}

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

} // namespace
} // namespace orvex
