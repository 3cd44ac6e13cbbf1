// The UU, XX and Base64 codecs and the text walk, against texts the usual tools write during
// the run (uuencode, uuenview, base64, mpack, Python's email package), and our own texts read
// back by uudecode, uudeview, munpack and Python's email package.
#include "engine/codecs/text/text_codec.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/random_bytes.h"
#include "support/scratch_dir.h"
#include "support/shell_run.h"

namespace orvex::codecs {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::RunShell;
using test::ScratchDir;
using test::ShellQuote;

std::string Str(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

// Sizes around the line lengths: empty, one byte, a short text, one full line, several lines.
const std::vector<std::size_t>& Sizes() {
    static const std::vector<std::size_t> sizes{0, 1, 2, 44, 45, 57, 100, 1000, 100000};
    return sizes;
}

// Python writing a mail with the given files attached, lines ended by CR LF.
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

// Python reading every attachment of a mail and writing it under "got-" + its name.
const char* kPythonRead = R"(
import sys, email
from email import policy
m = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=policy.default)
for part in m.walk():
    name = part.get_filename()
    if name:
        open('got-' + name, 'wb').write(part.get_payload(decode=True))
)";

struct PeerCase {
    const char* tool;
    const char* command; // %s: the input file "in.bin"; writes out.txt
    TextEncoding encoding;
};

TEST(TextCodec, DecodesTextsThePeerToolsWrite) {
    const PeerCase cases[] = {
        {"uuencode", "uuencode in.bin in.bin > out.txt", TextEncoding::kUU},
        {"uuencode", "uuencode -m in.bin in.bin > out.txt", TextEncoding::kBase64},
        {"uuenview", "uuenview -u in.bin > out.txt", TextEncoding::kUU},
        {"uuenview", "uuenview -x in.bin > out.txt", TextEncoding::kXX},
        {"mpack", "mpack -s files -o out.txt in.bin", TextEncoding::kBase64},
        {"python3", "python3 mail.py out.txt in.bin", TextEncoding::kBase64},
        {"python3", "python3 mail.py out.txt in.bin && sed -i 's/\\r$//' out.txt",
         TextEncoding::kBase64},
    };
    for (const PeerCase& c : cases) {
        if (!test::HaveTool(c.tool)) GTEST_SKIP() << c.tool << " is not installed";
        for (std::size_t size : Sizes()) {
            if (size == 0 && std::string(c.tool) != "uuencode") continue; // others refuse it
            SCOPED_TRACE(std::string(c.command) + " size " + std::to_string(size));
            ScratchDir dir;
            const Bytes data = test::RandomBytes(size, static_cast<std::uint32_t>(size + 7));
            dir.Write("in.bin", Str(data));
            dir.Write("mail.py", kPythonMail);
            ASSERT_EQ(RunShell(c.command, dir.Path()).status, 0);
            const auto found = DecodeTextAttachments(test::ReadFileBytes(dir / "out.txt"));
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0].status, CodecStatus::kOk) << found[0].message;
            EXPECT_EQ(found[0].name, "in.bin");
            EXPECT_EQ(found[0].encoding, c.encoding);
            EXPECT_EQ(found[0].data, data);
        }
    }
}

TEST(TextCodec, DecodesBase64ToolOutputAndEveryAttachmentOfAMail) {
    if (!test::HaveTool("base64") || !test::HaveTool("python3")) GTEST_SKIP();
    ScratchDir dir;
    const Bytes a = test::RandomBytes(70000, 1);
    const Bytes b = test::RandomBytes(33, 2);
    dir.Write("a.bin", Str(a));
    dir.Write("b.bin", Str(b));
    dir.Write("mail.py", kPythonMail);
    ASSERT_EQ(
        RunShell("base64 a.bin > a.b64 && python3 mail.py two.eml a.bin b.bin", dir.Path()).status,
        0);
    Base64Decoder dec;
    Bytes out;
    ASSERT_TRUE(dec.Feed(test::ReadFileBytes(dir / "a.b64"), out));
    EXPECT_EQ(out, a);

    const auto found = DecodeTextAttachments(test::ReadFileBytes(dir / "two.eml"));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].name, "a.bin");
    EXPECT_EQ(found[0].data, a);
    EXPECT_EQ(found[1].name, "b.bin");
    EXPECT_EQ(found[1].data, b);
    // The listing walk gives the same names and sizes without keeping the data.
    const auto listed = ListTextAttachments(test::ReadFileBytes(dir / "two.eml"));
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].name, "a.bin");
    EXPECT_EQ(listed[0].size, a.size());
    EXPECT_TRUE(listed[0].data.empty());
    EXPECT_EQ(listed[1].name, "b.bin");
    EXPECT_EQ(listed[1].size, b.size());
}

struct ReaderCase {
    const char* tool;
    TextEncoding encoding;
    const char* command; // reads text.txt, writes the decoded file as got-in.bin
    std::size_t minSize; // uudeview finds no data in texts of fewer than about 20 lines
};

TEST(TextCodec, WhatWeWriteDecodesWithThePeerTools) {
    const ReaderCase cases[] = {
        {"uudecode", TextEncoding::kUU, "uudecode -o got-in.bin text.txt", 1},
        {"uudeview", TextEncoding::kUU, "uudeview -i -q -p d text.txt && mv d/in.bin got-in.bin",
         1000},
        {"uudeview", TextEncoding::kXX, "uudeview -i -q -p d text.txt && mv d/in.bin got-in.bin",
         1000},
        {"uudeview", TextEncoding::kBase64,
         "uudeview -i -q -p d text.txt && mv d/in.bin got-in.bin", 1000},
        {"munpack", TextEncoding::kBase64, "munpack -q -C d ../text.txt && mv d/in.bin got-in.bin",
         1},
        {"python3", TextEncoding::kBase64, "python3 read.py text.txt", 1},
    };
    for (const ReaderCase& c : cases) {
        if (!test::HaveTool(c.tool)) GTEST_SKIP() << c.tool << " is not installed";
        for (std::size_t size : Sizes()) {
            if (size < c.minSize) continue; // below it the peer finds no data to decode
            for (const char* eol : {"\r\n", "\n"}) {
                SCOPED_TRACE(std::string(c.command) + " size " + std::to_string(size) +
                             (eol[0] == '\r' ? " CRLF" : " LF"));
                ScratchDir dir;
                const Bytes data = test::RandomBytes(size, static_cast<std::uint32_t>(size));
                dir.Write("text.txt",
                          EncodeTextFile(c.encoding, "in.bin", data.data(), data.size(), eol));
                dir.Write("read.py", kPythonRead);
                dir.Write("d/.keep", "");
                const auto r = RunShell(c.command, dir.Path());
                ASSERT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(test::ReadFileBytes(dir / "got-in.bin"), Str(data));
                // and we read our own text back
                const auto back = DecodeTextAttachments(test::ReadFileBytes(dir / "text.txt"));
                ASSERT_EQ(back.size(), 1u);
                EXPECT_EQ(back[0].data, data);
                EXPECT_EQ(back[0].encoding, c.encoding);
            }
        }
    }
}

TEST(TextCodec, LineFormsOfTheEncoders) {
    struct Case {
        TextEncoding encoding;
        std::size_t size;
        std::string expected;
    };
    const Bytes abc{'a', 'b', 'c'};
    const Case cases[] = {
        {TextEncoding::kUU, 0, "`\r\n"},
        {TextEncoding::kXX, 0, "+\r\n"},
        {TextEncoding::kBase64, 0, "\r\n"},
        {TextEncoding::kUU, 3, "#86)C\r\n`\r\n"},
        {TextEncoding::kXX, 3, "1MK7X\r\n+\r\n"},
        {TextEncoding::kBase64, 1, "YQ==\r\n\r\n"},
        {TextEncoding::kBase64, 2, "YWI=\r\n\r\n"},
    };
    for (const Case& c : cases) {
        std::string out;
        AppendEncodedLines(c.encoding, abc.data(), c.size, "\r\n", out);
        EXPECT_EQ(out, c.expected) << c.size;
    }
    // 45 bytes in UU: one full line ("M", 60 characters), then the zero-length line.
    const Bytes full(45, 0x41);
    std::string out;
    AppendEncodedLines(TextEncoding::kUU, full.data(), full.size(), "\n", out);
    std::string expected = "M";
    for (int i = 0; i < 15; ++i)
        expected += "04%!";
    EXPECT_EQ(out, expected + "\n`\n");

    // A long input given in pieces of whole lines of both sizes encodes as given at once.
    const Bytes data = test::RandomBytes(855 * 3 + 100, 4);
    for (TextEncoding e : {TextEncoding::kUU, TextEncoding::kXX, TextEncoding::kBase64}) {
        std::string whole;
        AppendEncodedLines(e, data.data(), data.size(), "\r\n", whole);
        std::string pieces;
        for (std::size_t at = 0; at < data.size(); at += 855) {
            const std::size_t n = std::min<std::size_t>(855, data.size() - at);
            AppendEncodedLines(e, data.data() + at, n, "\r\n", pieces, at + n == data.size());
        }
        EXPECT_EQ(pieces, whole);
    }
}

TEST(TextCodec, SoundEndsAndShortTexts) {
    // A Base64 data line that starts with "end" is data: only "====" ends the section.
    auto found = DecodeTextAttachments("begin-base64 644 y\nendA\nAAAA\n====\n");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].status, CodecStatus::kOk);
    EXPECT_EQ(found[0].data, (Bytes{0x7A, 0x77, 0x40, 0, 0, 0}));

    // UU and XX texts shorter than one line decode, with CR LF, LF and trailing blanks.
    for (TextEncoding e : {TextEncoding::kUU, TextEncoding::kXX}) {
        // 24 bytes: the XX length character is "M", which also starts a full UU line.
        for (std::size_t n : {1u, 2u, 3u, 10u, 24u, 44u, 69u}) {
            const Bytes data = test::RandomBytes(n, static_cast<std::uint32_t>(n));
            for (const char* eol : {"\r\n", "\n", "  \r\n"}) {
                std::string t = EncodeTextFile(e, "short.bin", data.data(), data.size(), eol);
                found = DecodeTextAttachments(t);
                ASSERT_EQ(found.size(), 1u);
                EXPECT_EQ(found[0].status, CodecStatus::kOk) << found[0].message;
                EXPECT_EQ(found[0].encoding, e) << n;
                EXPECT_EQ(found[0].data, data) << n;
            }
        }
    }

    // A missing end line is an error, not a short success.
    found = DecodeTextAttachments("begin 644 cut\nM86)C\n");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].status, CodecStatus::kUnexpectedEnd);
}

TEST(TextCodec, MimeNamesAndBodies) {
    struct Case {
        const char* headers;
        const char* name;
    };
    const Case cases[] = {
        {"Content-Type: application/octet-stream; name=\"plain.bin\"\n", "plain.bin"},
        {"Content-Disposition: attachment;\n filename=\"folded name.bin\"\n", "folded name.bin"},
        {"Content-Disposition: attachment; filename*=UTF-8''caf%C3%A9.bin\n", "caf\xC3\xA9.bin"},
        {"Content-Disposition: attachment; filename*=iso-8859-1'en'caf%E9.bin\n",
         "caf\xC3\xA9.bin"},
        {"Content-Disposition: attachment; filename*0=\"long\"; filename*1=\"-name.bin\"\n",
         "long-name.bin"},
        {"Content-Type: application/x; name=\"=?UTF-8?B?Y2Fmw6kuYmlu?=\"\n", "caf\xC3\xA9.bin"},
        {"Content-Type: application/x; name=\"=?ISO-8859-1?Q?caf=E9_x.bin?=\"\n",
         "caf\xC3\xA9 x.bin"},
        {"Content-Disposition: attachment; filename=\"a\\\"b.bin\"\n", "a\"b.bin"},
    };
    const Bytes data = test::RandomBytes(200, 9);
    std::string lines;
    AppendEncodedLines(TextEncoding::kBase64, data.data(), data.size(), "\n", lines, false);
    for (const Case& c : cases) {
        // A nested multipart: the attachment sits inside an inner part.
        const std::string text =
            std::string("MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"o\"\n\n"
                        "preamble\n--o\nContent-Type: multipart/alternative; boundary=\"i\"\n\n"
                        "--i\nContent-Type: text/plain\n\nhello\n--i\n") +
            "Content-Transfer-Encoding: base64\n" + c.headers + "\n" + lines + "--i--\n--o--\n";
        const auto found = DecodeTextAttachments(text);
        ASSERT_EQ(found.size(), 1u) << c.headers;
        EXPECT_EQ(found[0].name, c.name);
        EXPECT_EQ(found[0].data, data) << c.headers;
    }
}

TEST(TextCodec, HostileTexts) {
    // A data line of 10 MB ends with an error.
    const std::string longLine = "begin 644 x\nM" + std::string(10u << 20, 'A') + "\n`\nend\n";
    auto found = DecodeTextAttachments(longLine);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].status, CodecStatus::kDataError);

    // A character outside the Base64 alphabet in the data is an error.
    found = DecodeTextAttachments("begin-base64 644 x\nYW*i\n====\n");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].status, CodecStatus::kDataError);

    // Names come back as written: the caller guards them.
    found = DecodeTextAttachments("begin 644 ../../x\n#86)C\n`\nend\n");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "../../x");

    // A text without any begin line or MIME part carries nothing.
    EXPECT_TRUE(DecodeTextAttachments("just some text\nend\n").empty());
}

TEST(TextCodec, NamesWrittenCannotAddHeaderLines) {
    const Bytes data{1, 2, 3};
    for (TextEncoding e : {TextEncoding::kUU, TextEncoding::kXX, TextEncoding::kBase64}) {
        const std::string text =
            EncodeTextFile(e, "a\"b\r\nContent-Type: text/html\nc", data.data(), data.size());
        EXPECT_EQ(text.find("\nContent-Type: text/html"), std::string::npos);
        const auto found = DecodeTextAttachments(text);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].name, "a_b__Content-Type: text/html_c");
        EXPECT_EQ(found[0].data, data);
    }
}

} // namespace
} // namespace orvex::codecs
