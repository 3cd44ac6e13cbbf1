// The encoded-text family: texts the usual tools write during the run are listed and
// extracted file by file, byte for byte; hostile names stay inside the destination.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/codecs/text/text_codec.h"
#include "engine/formats/encoded/encoded_family.h"
#include "engine/formats/format_table.h"
#include "engine/reader/tessel.h"
#include "support/random_bytes.h"
#include "support/scratch_dir.h"
#include "support/shell_run.h"

namespace orvex {
namespace {

using test::ListNames;
using test::ReadFileBytes;
using test::RunShell;
using test::ScratchDir;

std::string Str(const std::vector<std::uint8_t>& b) {
    return std::string(b.begin(), b.end());
}

std::vector<std::string> ListedNames(const std::string& path) {
    TTessel t;
    std::vector<std::string> names;
    t.FileSpec = {"*"};
    t.OnRead = [&](Sender s, Int64, int) { names.push_back(s.Entry.FileName); };
    t.SetArchiveFile(path);
    EXPECT_TRUE(t.Activate());
    return names;
}

struct Outcome {
    int extracted = 0;
    int failed = 0;
    std::vector<int> codes;
};

Outcome Extract(const std::string& archive, const std::string& dest) {
    Outcome o;
    const TArcType type = DetectArcType(archive);
    EXPECT_TRUE(type == atUUE || type == atB64) << ArcTypeId(type);
    std::unique_ptr<TDecompressClass> x = DefineDecompressionComponent(type);
    if (!x) {
        ADD_FAILURE() << "no extractor for " << archive;
        return o;
    }
    x->OnError = [&o](Sender, const std::string&, const std::string&, const std::string&,
                      int code) { o.codes.push_back(code); };
    x->SetArchiveFile(archive);
    x->ExtractDir = dest;
    x->FileSpec = {"*"};
    x->Extract();
    o.extracted = x->ExtractedCount;
    o.failed = x->FailedCount;
    return o;
}

const char* kPythonMail = R"(
import sys
from email.message import EmailMessage
from email import policy
m = EmailMessage()
m['Subject'] = 'files'
m.set_content('see the attachments\n')
for path in sys.argv[2:]:
    m.add_attachment(open(path, 'rb').read(), maintype='application', subtype='octet-stream',
                     filename=path)
open(sys.argv[1], 'wb').write(m.as_bytes(policy=policy.SMTP))
)";

TEST(EncodedFamily, ListsAndExtractsWhatThePeerToolsWrite) {
    struct Case {
        const char* tool;
        const char* command; // from a.bin (and b.bin), writes t.txt
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {"uuencode", "uuencode a.bin a.bin > t.txt", {"a.bin"}},
        {"uuencode", "uuencode -m a.bin a.bin > t.txt", {"a.bin"}},
        {"uuenview", "uuenview -x a.bin > t.txt", {"a.bin"}},
        {"uuencode",
         "uuencode a.bin a.bin > t.txt && uuencode b.bin b.bin >> t.txt",
         {"a.bin", "b.bin"}},
        {"mpack", "mpack -s files -o t.txt a.bin", {"a.bin"}},
        {"python3", "python3 mail.py t.txt a.bin", {"a.bin"}},
        {"python3", "python3 mail.py t.txt a.bin b.bin", {"a.bin", "b.bin"}},
    };
    const auto a = test::RandomBytes(30000, 1);
    const auto b = test::RandomBytes(700, 2);
    for (const Case& c : cases) {
        if (!test::HaveTool(c.tool)) GTEST_SKIP() << c.tool << " is not installed";
        SCOPED_TRACE(c.command);
        ScratchDir dir;
        dir.Write("a.bin", Str(a));
        dir.Write("b.bin", Str(b));
        dir.Write("mail.py", kPythonMail);
        ASSERT_EQ(RunShell(c.command, dir.Path()).status, 0);
        EXPECT_EQ(ListedNames(dir / "t.txt"), c.files);
        const Outcome o = Extract(dir / "t.txt", dir / "out");
        EXPECT_TRUE(o.codes.empty());
        EXPECT_EQ(o.extracted, static_cast<int>(c.files.size()));
        EXPECT_EQ(ListNames(dir / "out"), c.files);
        EXPECT_TRUE(ReadFileBytes(dir / "out/a.bin") == Str(a));
        if (c.files.size() == 2) {
            EXPECT_TRUE(ReadFileBytes(dir / "out/b.bin") == Str(b));
        }
    }
}

TEST(EncodedFamily, HostileNamesStayInsideTheDestination) {
    const std::vector<std::uint8_t> data{'h', 'i', '\n'};
    std::string uu;
    codecs::AppendEncodedLines(codecs::TextEncoding::kUU, data.data(), data.size(), "\n", uu);
    std::string b64;
    codecs::AppendEncodedLines(codecs::TextEncoding::kBase64, data.data(), data.size(), "\n", b64);
    struct Case {
        std::string text;
        std::vector<std::string> written;
    };
    const std::string mimeHead = "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n"
                                 "\n--b\nContent-Transfer-Encoding: base64\n";
    const Case cases[] = {
        {"begin 644 ../../x\n" + uu + "end\n", {"x"}},
        {"begin 644 /etc/passwd\n" + uu + "end\n", {"passwd"}},
        {"begin 644 ..\n" + uu + "end\nbegin 644 a\\..\\..\\win.ini\n" + uu + "end\n",
         {"attachment-1", "win.ini"}},
        {mimeHead + "Content-Disposition: attachment; filename=\"a\rb/../../c\"\n\n" + b64 +
             "--b--\n",
         {"c"}},
        {mimeHead + "Content-Disposition: attachment; filename*=UTF-8''..%2F..%2Fy\n\n" + b64 +
             "--b--\n",
         {"y"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        ScratchDir dir;
        dir.Write("t.uue", c.text);
        const Outcome o = Extract(dir / "t.uue", dir / "deep/out");
        EXPECT_EQ(o.extracted, static_cast<int>(c.written.size()));
        EXPECT_EQ(ListNames(dir / "deep/out"), c.written);
        for (const std::string& n : c.written)
            EXPECT_EQ(ReadFileBytes(dir / ("deep/out/" + n)), "hi\n");
        // Nothing beside the destination or above it.
        EXPECT_EQ(ListNames(dir / "deep"), std::vector<std::string>{"out"});
        EXPECT_EQ(ListNames(dir.Path()), (std::vector<std::string>{"deep", "t.uue"}));
    }
}

TEST(EncodedFamily, ADamagedSectionFailsAndTheOthersAreWritten) {
    const std::vector<std::uint8_t> data = test::RandomBytes(500, 5);
    std::string good = codecs::EncodeTextFile(codecs::TextEncoding::kUU, "good.bin", data.data(),
                                              data.size(), "\n");
    std::string bad = codecs::EncodeTextFile(codecs::TextEncoding::kUU, "bad.bin", data.data(),
                                             data.size(), "\n");
    bad.resize(bad.size() / 2); // cut before its end line
    ScratchDir dir;
    dir.Write("t.uue", good + bad);
    const Outcome o = Extract(dir / "t.uue", dir / "out");
    EXPECT_EQ(o.extracted, 1);
    EXPECT_EQ(o.failed, 1);
    ASSERT_EQ(o.codes.size(), 1u);
    EXPECT_EQ(o.codes[0], 25153); // "Decompression error"
    EXPECT_EQ(ListNames(dir / "out"), std::vector<std::string>{"good.bin"});
    EXPECT_TRUE(ReadFileBytes(dir / "out/good.bin") == Str(data));
}

} // namespace
} // namespace orvex
