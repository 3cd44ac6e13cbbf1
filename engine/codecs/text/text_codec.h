// Text encodings of binary data: UUencode, XXencode and Base64, the lines they are written in,
// and the framing around those lines in a text (the "begin"/"end" lines, "begin-base64" and
// "====", the header blocks of MIME messages and their parts).
//
// Line codecs. A UU or XX line carries up to 45 bytes: a length character, then four
// characters per group of three bytes (zero-padded). A Base64 line carries up to 57 bytes as 76
// characters with "=" padding.
//
// Decoding a whole text (DecodeTextAttachments) walks its lines once and returns every file
// the text carries, in order:
//   - "begin <mode> <name>" starts UU or XX data lines, up to the line "end". The alphabet is
//     told by the first data line ("M" is a full UU line, "h" a full XX line); a short first
//     line is taken in the alphabet whose line length matches its length character. A "table"
//     line followed by two lines of 32 characters supplies the alphabet instead.
//   - "begin-base64 <mode> <name>" starts Base64 lines, ended only by the line "====" (or the
//     input's end); a data line that happens to start with "end" is data.
//   - A MIME header block (lines "Field: value", folded lines joined) with
//     "Content-Transfer-Encoding: base64" and a file name (Content-Disposition filename or
//     Content-Type name, with RFC 2231 and RFC 2047 forms) starts Base64 data on the first line
//     after the blank line that ends the headers; the data ends at a boundary line ("--..."),
//     an empty line after data, or the input's end. Parts nested in parts are met in turn.
// Names are handed back as they stand in the text: making them safe for the disk is the
// caller's business. Lines may end in LF or CR LF and may carry trailing blanks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/codecs/codec.h"

namespace orvex::codecs {

enum class TextEncoding : std::uint8_t { kUU, kXX, kBase64 };

// The 64 characters of an encoding's alphabet (value 0 first).
std::string_view TextAlphabet(TextEncoding encoding);

// Bytes per full data line: 45 for UU and XX, 57 for Base64.
std::size_t TextLineBytes(TextEncoding encoding);

// Appends the data lines of size bytes, each ended by eol, and, when close is true, the
// closing line (the zero-length line of UU and XX, an empty line for Base64). A long input may
// be given in pieces whose sizes are multiples of TextLineBytes, the last with close.
void AppendEncodedLines(TextEncoding encoding, const std::uint8_t* data, std::size_t size,
                        std::string_view eol, std::string& out, bool close = true);

// Decodes one UU or XX data line (no line end) with the given alphabet; appends the bytes.
// Returns false when the line is not a data line of that alphabet.
bool DecodeUUXXLine(std::string_view alphabet, std::string_view line,
                    std::vector<std::uint8_t>& out);

// Streaming Base64: characters outside the alphabet (line ends, blanks) are skipped, "=" ends
// the data. Feed() returns false when a character other than the alphabet, "=" and white space
// is met.
class Base64Decoder {
public:
    bool Feed(std::string_view text, std::vector<std::uint8_t>& out);
    // True after the padding "=" (or a full group closing at padding) was met.
    bool Ended() const { return ended_; }
    // Leftover characters that do not make a byte (1 character of a group).
    bool Dangling() const { return have_ == 1; }
    // Emits the bytes of a group cut short by the end of the input (2 or 3 characters).
    void Finish(std::vector<std::uint8_t>& out);

private:
    std::uint32_t acc_ = 0;
    int have_ = 0;
    bool ended_ = false;
};

struct TextAttachment {
    std::string name; // as written in the text (RFC 2047/2231 forms decoded)
    TextEncoding encoding = TextEncoding::kUU;
    std::vector<std::uint8_t> data; // empty from ListTextAttachments
    std::uint64_t size = 0;         // bytes decoded
    CodecStatus status = CodecStatus::kOk;
    const char* message = "";
};

// Every file carried by text, in order of appearance.
std::vector<TextAttachment> DecodeTextAttachments(std::string_view text);

// The same walk keeping only names, sizes and statuses (for listing).
std::vector<TextAttachment> ListTextAttachments(std::string_view text);

// A name made safe to write into a "begin" line or a quoted header: CR, LF, double quotes and
// other control characters become "_".
std::string CleanTextName(std::string_view name);

// The lines in front of the data lines and after the closing line of EncodeTextFile.
std::string EncodedTextHeader(TextEncoding encoding, std::string_view name,
                              std::string_view eol = "\r\n");
std::string EncodedTextFooter(TextEncoding encoding, std::string_view eol = "\r\n");

// A whole text carrying one file: for UU and XX the "begin 644 name" line, the data lines and
// "end"; for Base64 a MIME message with one attachment. Lines end with eol.
std::string EncodeTextFile(TextEncoding encoding, std::string_view name, const std::uint8_t* data,
                           std::size_t size, std::string_view eol = "\r\n");

} // namespace orvex::codecs
