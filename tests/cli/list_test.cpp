// orvex-cli list, run as a script would run it, against archives that zip and 7z write during
// the test; the peers' own listings are the oracle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/byte_cursor.h"
#include "engine/core/crc.h"
#include "engine/core/tslConsts.h"
#include "support/mini_json.h"
#include "support/scratch_dir.h"
#include "support/shell_run.h"

namespace orvex {
namespace {

using test::CommandLine;
using test::HaveTool;
using test::JsonValue;
using test::RunShell;
using test::ShellQuote;
using test::ShellResult;

ShellResult List(const std::vector<std::string>& args, const test::ScratchDir& dir) {
    std::vector<std::string> argv = {ORVEX_CLI, "list"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunShell(CommandLine(argv), dir.Path());
}

// ---- the peers' listings ----

struct PeerEntry {
    std::map<std::string, std::string> f; // "Path", "Size", "Packed Size", "CRC", "Method" ...
    std::string dosDate;                  // from zipinfo, ISO form; empty when not asked
};

// "7z l -slt": one block of "Key = value" lines per entry after the "----------" line.
std::vector<PeerEntry> SevenZipListing(const std::string& archive, const test::ScratchDir& dir) {
    const ShellResult r = RunShell("7z l -slt -- " + ShellQuote(archive), dir.Path());
    std::vector<PeerEntry> out;
    std::istringstream in(r.out);
    std::string line;
    bool body = false;
    PeerEntry cur;
    auto flush = [&] {
        if (!cur.f.empty()) out.push_back(cur);
        cur = PeerEntry{};
    };
    while (std::getline(in, line)) {
        if (line == "----------") {
            body = true;
            continue;
        }
        if (!body) continue;
        if (line.empty()) {
            flush();
            continue;
        }
        const std::size_t eq = line.find(" = ");
        if (eq != std::string::npos)
            cur.f[line.substr(0, eq)] = line.substr(eq + 3);
        else if (line.size() >= 2 && line.substr(line.size() - 2) == " =")
            cur.f[line.substr(0, line.size() - 2)] = "";
    }
    flush();
    return out;
}

// "unzip -Z -v": the DOS date-time of each entry, in directory order.
std::vector<std::string> ZipinfoDosDates(const std::string& archive, const test::ScratchDir& dir) {
    const ShellResult r = RunShell("unzip -Z -v -- " + ShellQuote(archive), dir.Path());
    static const std::regex kLine(
        R"(file last modified on \(DOS date/time\):\s+(\d{4}) (\w{3}) (\d+) (\d\d):(\d\d):(\d\d))");
    static const std::map<std::string, int> kMonths = {
        {"Jan", 1}, {"Feb", 2}, {"Mar", 3}, {"Apr", 4},  {"May", 5},  {"Jun", 6},
        {"Jul", 7}, {"Aug", 8}, {"Sep", 9}, {"Oct", 10}, {"Nov", 11}, {"Dec", 12}};
    std::vector<std::string> dates;
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), kLine);
         it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        char buf[32];
        std::snprintf(buf, sizeof buf, "%s-%02d-%02dT%s:%s:%s", m[1].str().c_str(),
                      kMonths.at(m[2].str()), std::stoi(m[3].str()), m[4].str().c_str(),
                      m[5].str().c_str(), m[6].str().c_str());
        dates.emplace_back(buf);
    }
    return dates;
}

// 7z's method text ("ZipCrypto Deflate:Maximum") as ours ("DFLT-X").
std::string MethodFrom7z(std::string m) {
    for (const char* prefix : {"ZipCrypto ", "AES-128 ", "AES-192 ", "AES-256 "})
        if (m.rfind(prefix, 0) == 0) m = m.substr(std::string(prefix).size());
    // 7z notes an unusual "version needed" as ":v1"; the method is the same.
    static const std::regex kVersion(":v[0-9]+$");
    m = std::regex_replace(m, kVersion, "");
    static const std::map<std::string, std::string> kNames = {
        {"Store", "Stored"},        {"Deflate", "DFLT-N"},         {"Deflate:Maximum", "DFLT-X"},
        {"Deflate:Fast", "DFLT-F"}, {"Deflate:Fastest", "DFLT-S"}, {"BZip2", "BZip2"},
        {"Deflate64", "DFLT-N"},
    };
    const auto it = kNames.find(m);
    return it == kNames.end() ? "?" + m : it->second;
}

// 7z's encryption ("ZipCrypto", "AES-256") as a pattern for ours.
std::string EncryptionPattern(const std::string& method) {
    if (method.rfind("ZipCrypto", 0) == 0) return "ZipV2";
    for (const char* bits : {"128", "192", "256"})
        if (method.rfind(std::string("AES-") + bits, 0) == 0) return std::string("Aes[12]-") + bits;
    return "";
}

// ---- archives made in the test ----

// Deterministic bytes that do not compress.
std::string Noise(std::size_t n, std::uint32_t seed) {
    std::string s(n, '\0');
    for (char& c : s) {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        c = static_cast<char>(seed >> 24);
    }
    return s;
}

std::string Lines(int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += "line " + std::to_string(i) + " of a text that compresses well\n";
    return s;
}

// A ZIP written byte by byte with a chosen host byte, flag and extra field per name.
struct RawName {
    std::string bytes;
    Byte host;
    Word flag;
    std::vector<std::uint8_t> extra;
};

std::string RawNameZip(const std::vector<RawName>& names) {
    std::vector<std::uint8_t> b, cd;
    ByteWriter w(b), c(cd);
    const std::string data = "payload";
    const DWord crc = Crc32(data.data(), data.size());
    for (const RawName& n : names) {
        const auto at = static_cast<DWord>(b.size());
        w.U32(0x04034B50).U16(20).U16(n.flag).U16(0).U32(0x5A216000).U32(crc).U32(7).U32(7);
        w.U16(static_cast<Word>(n.bytes.size())).U16(static_cast<Word>(n.extra.size()));
        w.Bytes(n.bytes).Bytes(std::span<const std::uint8_t>(n.extra)).Bytes(data);
        c.U32(0x02014B50).U16(static_cast<Word>(n.host << 8 | 20)).U16(20).U16(n.flag).U16(0);
        c.U32(0x5A216000).U32(crc).U32(7).U32(7).U16(static_cast<Word>(n.bytes.size()));
        c.U16(static_cast<Word>(n.extra.size())).U16(0).U16(0).U16(0).U32(0x81A40000).U32(at);
        c.Bytes(n.bytes).Bytes(std::span<const std::uint8_t>(n.extra));
    }
    const auto cdAt = static_cast<DWord>(b.size());
    w.Bytes(std::span<const std::uint8_t>(cd));
    const auto count = static_cast<Word>(names.size());
    w.U32(0x06054B50).U16(0).U16(0).U16(count).U16(count).U32(static_cast<DWord>(cd.size()));
    w.U32(cdAt).U16(0);
    return std::string(b.begin(), b.end());
}

std::vector<std::uint8_t> UnicodePathField(const std::string& raw, const std::string& utf8) {
    std::vector<std::uint8_t> body, e;
    ByteWriter(body).U8(1).U32(Crc32(raw.data(), raw.size())).Bytes(utf8);
    ByteWriter(e)
        .U16(0x7075)
        .U16(static_cast<Word>(body.size()))
        .Bytes(std::span<const std::uint8_t>(body));
    return e;
}

// The files the shell commands of the cases archive.
void WriteInputs(const test::ScratchDir& dir) {
    dir.Write("d/a.txt", "alpha\n");
    dir.Write("d/e/n.txt", Lines(400));
    dir.Write("f.txt", Lines(50));
    dir.Write("s.bin", Noise(3000, 7));
    dir.Write("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n");
    // Sized so that the directory of the 64 KiB split set starts in the second volume and
    // ends in the last.
    dir.Write("split/r.bin", Noise(106000, 11));
    for (int i = 0; i < 300; ++i)
        dir.Write("split/f" + std::to_string(i) + ".txt", "file " + std::to_string(i) + "\n");
    std::string stub = "MZ" + std::string(20000, '\0');
    dir.Write("stub.exe", stub);
}

struct PeerCase {
    std::string label;
    std::string commands; // run in the scratch folder; they write `archive`
    std::string archive;
    std::string type; // what list reports
    // The DOS dates from zipinfo rather than 7z's times; unused now that exact times stored
    // with an entry (7z writes NTFS times) are listed as 7z lists them.
    bool datesFromZipinfo = false;
    std::vector<std::string> names{}; // expected names when the peer cannot decode them
};

std::vector<PeerCase> PeerCases() {
    return {
        {"stored and deflated at three levels, with folders",
         "zip -qrX -9 mix.zip d && zip -qX -0 mix.zip s.bin && zip -qX -1 mix.zip f.txt && "
         "zip -qX mix.zip META-INF/MANIFEST.MF",
         "mix.zip", "atZip"},
        {"written by 7z, with folders", "7z a -tzip -bd 7.zip d f.txt >/dev/null", "7.zip", "atZip",
         false},
        {"Zip64 records", "zip -qX -fz z64.zip f.txt s.bin d/a.txt", "z64.zip", "atZip"},
        {"split in 64 KiB volumes, directory across volumes",
         "zip -qrX -s 64k set.zip split && test -f set.z02", "set.zip", "atZipMV"},
        {"archive and entry comments",
         "zip -qX c.zip f.txt d/a.txt && printf 'the archive note\\n' | zip -qXz c.zip && "
         "printf 'first note\\nsecond note\\n' | zip -qXc c.zip f.txt d/a.txt",
         "c.zip", "atZip"},
        {"traditional encryption", "zip -qX -P secret zc.zip f.txt d/a.txt s.bin", "zc.zip",
         "atZip"},
        {"AES-256 by 7z", "7z a -tzip -bd -psecret -mem=AES256 aes.zip f.txt d/a.txt >/dev/null",
         "aes.zip", "atZip", false},
        {"AES-128 stored by 7z",
         "7z a -tzip -bd -psecret -mem=AES128 -mx=0 aes128.zip f.txt >/dev/null", "aes128.zip",
         "atZip", false},
        {"JAR", "zip -qrX lib.jar META-INF d", "lib.jar", "atJar"},
        {"self-extractor made with zip -A",
         "zip -qX inner.zip f.txt d/a.txt && cat stub.exe inner.zip > sfx.exe && "
         "zip -qA sfx.exe",
         "sfx.exe", "atZipExe"},
        {"more than 65535 entries",
         "python3 " + std::string(ORVEX_SOURCE_DIR) + "/bench/make_big_zip.py big.zip 70000",
         "big.zip", "atZip"},
        {"names in UTF-8 with and without the flag, CP437, CP1252 and a Unicode path field",
         "",
         "names.zip",
         "atZip",
         false,
         {"caf\xc3\xa9-flag.txt", "caf\xc3\xa9-noflag.txt", "caf\xc3\xa9-437.txt",
          "caf\xc3\xa9-1252.txt",
          "\xc3\xbc"
          "ber.txt"}},
    };
}

void CheckAgainstPeers(const PeerCase& k, const test::ScratchDir& dir) {
    const ShellResult r = List({"--json", k.archive}, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    test::JsonReader reader(r.out);
    const JsonValue root = reader.Parse();
    ASSERT_TRUE(reader.Ok()) << r.out.substr(0, 500);
    EXPECT_EQ(root["type"].text, k.type);
    EXPECT_EQ(root["archive"].text, k.archive);
    const std::vector<JsonValue>& ours = root["entries"].items;

    std::vector<PeerEntry> peer = SevenZipListing(k.archive, dir);
    ASSERT_EQ(ours.size(), peer.size());
    if (k.datesFromZipinfo) {
        const std::vector<std::string> dates = ZipinfoDosDates(k.archive, dir);
        ASSERT_EQ(dates.size(), peer.size());
        for (std::size_t i = 0; i < dates.size(); ++i)
            peer[i].dosDate = dates[i];
    }

    long long files = 0, size = 0, packed = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        const JsonValue& o = ours[i];
        const auto& p = peer[i].f;
        SCOPED_TRACE(o["name"].text);
        const bool folder = p.at("Folder") == "+";
        const std::string method = p.at("Method");
        EXPECT_EQ(o["name"].text, k.names.empty() ? p.at("Path") : k.names.at(i));
        EXPECT_EQ(o["dir"].boolean, folder);
        EXPECT_EQ(o["size"].number, std::stoll(p.at("Size")));
        // The listing shows traditional encryption's 12-byte header as overhead, not data.
        long long peerPacked = std::stoll(p.at("Packed Size"));
        if (method.rfind("ZipCrypto", 0) == 0) peerPacked -= 12;
        EXPECT_EQ(o["packed"].number, peerPacked);
        const std::string crc = p.at("CRC").empty() ? "00000000" : p.at("CRC");
        EXPECT_EQ(o["crc"].text, crc);
        EXPECT_EQ(o["method"].text, folder ? "" : MethodFrom7z(method));
        const std::string encryption = EncryptionPattern(method);
        if (encryption.empty()) {
            EXPECT_EQ(o["encrypted"].text, "");
        } else {
            EXPECT_TRUE(std::regex_match(o["encrypted"].text, std::regex(encryption)))
                << o["encrypted"].text << " for " << method;
        }
        const std::string date =
            peer[i].dosDate.empty() ? p.at("Modified").substr(0, 19) : peer[i].dosDate;
        std::string isoDate = date;
        if (isoDate.size() > 10) isoDate[10] = 'T';
        EXPECT_EQ(o["date"].text, isoDate);
        EXPECT_EQ(o["comment"].text, p.count("Comment") ? p.at("Comment") : "");
        if (!folder) {
            ++files;
            size += o["size"].number;
            packed += o["packed"].number;
        }
    }
    EXPECT_EQ(root["totals"]["files"].number, files);
    EXPECT_EQ(root["totals"]["size"].number, size);
    EXPECT_EQ(root["totals"]["packed"].number, packed);
}

TEST(CliList, AgreesWithThePeers) {
    if (!HaveTool("zip") || !HaveTool("7z") || !HaveTool("unzip"))
        GTEST_SKIP() << "zip, unzip or 7z missing";
    test::ScratchDir dir;
    WriteInputs(dir);
    dir.Write("names.zip", RawNameZip({{"caf\xc3\xa9-flag.txt", 3, 0x800, {}},
                                       {"caf\xc3\xa9-noflag.txt", 3, 0, {}},
                                       {"caf\x82-437.txt", 0, 0, {}},
                                       {"caf\xe9-1252.txt", 3, 0, {}},
                                       {"uber.txt", 3, 0,
                                        UnicodePathField("uber.txt", "\xc3\xbc"
                                                                     "ber.txt")}}));
    for (const PeerCase& k : PeerCases()) {
        SCOPED_TRACE(k.label);
        if (!k.commands.empty()) {
            const ShellResult made = RunShell(k.commands, dir.Path());
            ASSERT_EQ(made.status, 0) << made.err;
        }
        CheckAgainstPeers(k, dir);
    }
}

// ---- masks, names and exit status ----

TEST(CliList, MasksSelectByFullName) {
    if (!HaveTool("zip")) GTEST_SKIP() << "zip missing";
    test::ScratchDir dir;
    dir.Write("w/a.txt", "a");
    dir.Write("w/d/a.txt", "da");
    dir.Write("w/d/e/n.txt", "den");
    dir.Write("w/star*.txt", "s");
    dir.Write("w/starX.txt", "x");
    dir.Write("w/README", "r");
    ASSERT_EQ(RunShell("cd w && zip -qrX ../m.zip .", dir.Path()).status, 0);

    struct Case {
        std::vector<std::string> masks;
        std::vector<std::string> names;
        int status;
    };
    const std::vector<std::string> all = {"README", "a.txt",     "d",         "d/a.txt",
                                          "d/e",    "d/e/n.txt", "star*.txt", "starX.txt"};
    const std::vector<Case> cases = {
        {{}, all, 0},
        {{"*.txt"}, {"a.txt", "d/a.txt", "d/e/n.txt", "star*.txt", "starX.txt"}, 0},
        {{"d"}, {"d", "d/a.txt", "d/e", "d/e/n.txt"}, 0},
        {{"d/"}, {"d", "d/a.txt", "d/e", "d/e/n.txt"}, 0},
        {{"d/e"}, {"d/e", "d/e/n.txt"}, 0},
        {{"a.txt"}, {"a.txt"}, 0},
        {{"d/?.txt"}, {"d/a.txt"}, 0},
        {{"star*.txt"}, {"star*.txt", "starX.txt"}, 0},
        {{"readme"}, {}, 1}, // names are case-sensitive
        {{"a.txt", "nothing*"}, {"a.txt"}, 1},
        {{"README", "d/e", "README"}, {"README", "d/e", "d/e/n.txt"}, 0},
    };
    for (const Case& k : cases) {
        std::string label;
        for (const auto& m : k.masks)
            label += m + " ";
        SCOPED_TRACE(label);
        std::vector<std::string> args = {"--json", "m.zip"};
        args.insert(args.end(), k.masks.begin(), k.masks.end());
        const ShellResult r = List(args, dir);
        EXPECT_EQ(r.status, k.status) << r.err;
        test::JsonReader reader(r.out);
        const JsonValue root = reader.Parse();
        ASSERT_TRUE(reader.Ok());
        std::vector<std::string> names;
        for (const JsonValue& e : root["entries"].items)
            names.push_back(e["name"].text);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, k.names);
        if (k.status == 1) {
            EXPECT_NE(r.err.find("no entry matches"), std::string::npos);
        }
    }
}

// The table shows control characters as "\xHH"; JSON escapes them as "\u00HH", so that a
// JSON reader gets the stored name back exactly.
TEST(CliList, ControlCharactersArePrintedEscaped) {
    test::ScratchDir dir;
    const std::string name = "bad\x1b[31mname\x07.txt";
    dir.Write("ctl.zip", RawNameZip({{name, 3, 0, {}}}));
    for (bool json : {true, false}) {
        SCOPED_TRACE(json);
        const ShellResult r = json ? List({"--json", "ctl.zip"}, dir) : List({"ctl.zip"}, dir);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
        EXPECT_EQ(r.out.find('\x07'), std::string::npos);
        if (json) {
            EXPECT_NE(r.out.find("bad\\u001b[31mname\\u0007.txt"), std::string::npos) << r.out;
            test::JsonReader reader(r.out);
            const JsonValue root = reader.Parse();
            ASSERT_TRUE(reader.Ok()) << r.out;
            ASSERT_EQ(root["entries"].items.size(), 1u);
            EXPECT_EQ(root["entries"].items[0]["name"].text, name);
        } else {
            EXPECT_NE(r.out.find("bad\\x1b[31mname\\x07.txt"), std::string::npos) << r.out;
        }
    }
}

TEST(CliList, PlainTableWithTotals) {
    test::ScratchDir dir;
    dir.Write("p.zip", RawNameZip({{"one.txt", 3, 0, {}}, {"dir/two.txt", 3, 0, {}}}));
    const ShellResult r = List({"p.zip"}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(" one.txt\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" dir/two.txt\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("2025-01-01 12:00:00"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("14           14    0% 2 files\n"), std::string::npos) << r.out;
}

// A compressed TAR is its members for list, test and extract; --outer makes it the one
// compressed entry (the TAR).
TEST(CliList, CompressedTarIsItsMembersUnlessOuter) {
    test::ScratchDir dir;
    dir.Write("src/a.txt", "alpha\n");
    dir.Write("src/b.txt", "beta\n");
    ASSERT_EQ(RunShell("tar cf t.tar src && gzip -n -c t.tar > t.tgz", dir.Path()).status, 0);
    const auto cli = [&dir](std::vector<std::string> args) {
        args.insert(args.begin(), ORVEX_CLI);
        return RunShell(CommandLine(args), dir.Path());
    };
    const ShellResult inner = List({"t.tgz"}, dir);
    EXPECT_EQ(inner.status, 0);
    EXPECT_NE(inner.out.find(" src/a.txt\n"), std::string::npos) << inner.out;
    EXPECT_NE(inner.out.find(" src/b.txt\n"), std::string::npos) << inner.out;
    EXPECT_EQ(inner.out.find(" t.tar\n"), std::string::npos) << inner.out;

    const ShellResult outer = List({"--outer", "t.tgz"}, dir);
    EXPECT_EQ(outer.status, 0);
    EXPECT_NE(outer.out.find(" t.tar\n"), std::string::npos) << outer.out;
    EXPECT_EQ(outer.out.find("src/a.txt"), std::string::npos) << outer.out;

    EXPECT_EQ(cli({"extract", "-d", "in", "t.tgz"}).status, 0);
    EXPECT_EQ(test::ReadFileBytes(dir / "in/src/b.txt"), "beta\n");
    EXPECT_EQ(cli({"extract", "--outer", "-d", "out", "t.tgz"}).status, 0);
    EXPECT_EQ(test::ListNames(dir / "out"), std::vector<std::string>{"t.tar"});
    EXPECT_EQ(test::ReadFileBytes(dir / "out/t.tar"), test::ReadFileBytes(dir / "t.tar"));
    const ShellResult tested = cli({"test", "--outer", "t.tgz"});
    EXPECT_EQ(tested.status, 0);
    EXPECT_NE(tested.err.find("1 OK, 0 failed"), std::string::npos) << tested.err;
}

TEST(CliList, ExitStatusForUnusableInput) {
    test::ScratchDir dir;
    dir.Write("notes.txt", "nothing archived in here, just words\n");
    dir.Write("folder/x", "x");
    // A truncated archive is still listed from its local headers, with a notice.
    std::string damaged = RawNameZip({{"a.txt", 3, 0, {}}, {"b.txt", 3, 0, {}}});
    dir.Write("cut.zip", damaged.substr(0, damaged.size() - 60));
    struct Case {
        std::string label;
        std::vector<std::string> args;
        int status;
    };
    const std::vector<Case> cases = {
        {"no archive", {}, 2},
        {"missing file", {"missing.zip"}, 2},
        {"a folder", {"folder"}, 2},
        {"not an archive", {"notes.txt"}, 2},
        {"unknown option", {"--xml", "cut.zip"}, 2},
        {"damaged directory", {"cut.zip"}, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        const ShellResult r = List(k.args, dir);
        EXPECT_EQ(r.status, k.status) << r.out << r.err;
        EXPECT_FALSE(r.err.empty());
    }
    const ShellResult cut = List({"cut.zip"}, dir);
    EXPECT_NE(cut.out.find("a.txt"), std::string::npos);
    EXPECT_NE(cut.out.find("b.txt"), std::string::npos);
}

TEST(CliList, MissingSplitVolume) {
    if (!HaveTool("zip")) GTEST_SKIP() << "zip missing";
    test::ScratchDir dir;
    WriteInputs(dir);
    ASSERT_EQ(RunShell("zip -qrX -s 64k set.zip split", dir.Path()).status, 0);
    // The volume the directory starts on, from the end record at the end of set.zip.
    const std::string last = test::ReadFileBytes(dir / "set.zip");
    ASSERT_GE(last.size(), 22u);
    ByteCursor end(reinterpret_cast<const std::uint8_t*>(last.data()) + last.size() - 22, 22);
    end.U32();
    const int thisDisk = end.U16(), startDisk = end.U16();
    ASSERT_LT(startDisk, thisDisk) << "the directory must begin in an earlier volume";
    char volume[16];
    std::snprintf(volume, sizeof volume, "set.z%02d", startDisk + 1);
    ASSERT_EQ(std::remove((dir / volume).c_str()), 0);

    const ShellResult r = List({"set.zip"}, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(volume), std::string::npos) << r.err;
}

} // namespace
} // namespace orvex
