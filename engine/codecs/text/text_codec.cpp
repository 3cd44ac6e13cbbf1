#include "engine/codecs/text/text_codec.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <map>

namespace orvex::codecs {

namespace {

constexpr std::string_view kUUAlphabet =
    "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
constexpr std::string_view kXXAlphabet =
    "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kB64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Longest UU or XX data line taken; a full line is 61 characters (62 with a check character).
constexpr std::size_t kMaxDataLine = 256;

constexpr std::int8_t kInvalid = -2;
constexpr std::int8_t kSpace = -1;
constexpr std::int8_t kPad = 64;

// Character -> value for a UU or XX alphabet: its first occurrence counts, the blank is 0.
struct LineTable {
    std::array<std::int8_t, 256> v{};
    explicit LineTable(std::string_view alphabet) {
        v.fill(kInvalid);
        for (std::size_t i = 0; i < alphabet.size() && i < 64; ++i) {
            auto& slot = v[static_cast<unsigned char>(alphabet[i])];
            if (slot == kInvalid) slot = static_cast<std::int8_t>(i);
        }
        if (v[' '] == kInvalid) v[' '] = 0;
    }
};

const LineTable& UUTable() {
    static const LineTable t(kUUAlphabet);
    return t;
}
const LineTable& XXTable() {
    static const LineTable t(kXXAlphabet);
    return t;
}

// Base64: value, kPad for "=", kSpace for white space, kInvalid otherwise.
const std::array<std::int8_t, 256>& B64Table() {
    static const auto t = [] {
        std::array<std::int8_t, 256> a{};
        a.fill(kInvalid);
        for (std::size_t i = 0; i < 64; ++i)
            a[static_cast<unsigned char>(kB64Alphabet[i])] = static_cast<std::int8_t>(i);
        a['='] = kPad;
        for (unsigned char c : {' ', '\t', '\r', '\n'})
            a[c] = kSpace;
        return a;
    }();
    return t;
}

std::size_t GroupChars(int count) {
    return static_cast<std::size_t>((count + 2) / 3) * 4;
}

// Result of one UU/XX line: not a data line, a bad one, or fine.
enum class LineResult { kNotData, kBad, kOk };

LineResult DecodeLine(const LineTable& t, std::string_view line, std::vector<std::uint8_t>& out) {
    if (line.empty()) return LineResult::kOk; // a blank zero-length line
    const int count = t.v[static_cast<unsigned char>(line[0])];
    if (count < 0) return LineResult::kNotData;
    const std::size_t need = GroupChars(count);
    const std::size_t start = out.size();
    out.resize(start + need / 4 * 3);
    std::uint8_t* w = out.data() + start;
    const auto* in = reinterpret_cast<const unsigned char*>(line.data()) + 1;
    const std::size_t have = line.size() - 1;
    for (std::size_t g = 0; g < need; g += 4, w += 3) {
        int v[4];
        if (g + 4 <= have) {
            v[0] = t.v[in[g]];
            v[1] = t.v[in[g + 1]];
            v[2] = t.v[in[g + 2]];
            v[3] = t.v[in[g + 3]];
        } else {
            // Trailing blanks may have been dropped by a mail system: missing characters are 0.
            for (std::size_t k = 0; k < 4; ++k)
                v[k] = g + k < have ? t.v[in[g + k]] : 0;
        }
        if ((v[0] | v[1] | v[2] | v[3]) < 0) {
            out.resize(start);
            return LineResult::kBad;
        }
        w[0] = static_cast<std::uint8_t>(v[0] << 2 | v[1] >> 4);
        w[1] = static_cast<std::uint8_t>(v[1] << 4 | v[2] >> 2);
        w[2] = static_cast<std::uint8_t>(v[2] << 6 | v[3]);
    }
    out.resize(start + static_cast<std::size_t>(count));
    return LineResult::kOk;
}

// Reads a text line by line; a line is returned without its LF, CR and trailing blanks.
class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {}
    bool Next(std::string_view& line) {
        if (pos_ >= text_.size()) return false;
        std::size_t lf = text_.find('\n', pos_);
        if (lf == std::string_view::npos) lf = text_.size();
        line = text_.substr(pos_, lf - pos_);
        pos_ = lf + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        return true;
    }
    // Looks at the next line without taking it.
    bool Peek(std::string_view& line) {
        const std::size_t save = pos_;
        const bool ok = Next(line);
        pos_ = save;
        return ok;
    }
    bool AtEnd() const { return pos_ >= text_.size(); }
    std::size_t Remaining() const { return pos_ < text_.size() ? text_.size() - pos_ : 0; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

char Lower(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

bool StartsNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (Lower(s[i]) != Lower(prefix[i])) return false;
    return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && StartsNoCase(a, b);
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// "begin 644 name" / "begin-base64 644 name": the name, or false when the line is not one.
bool ParseBeginLine(std::string_view line, std::string_view keyword, std::string& name) {
    if (!StartsNoCase(line, keyword)) return false;
    std::size_t p = keyword.size();
    const std::size_t digitsFrom = p;
    while (p < line.size() && line[p] >= '0' && line[p] <= '7')
        ++p;
    if (p == digitsFrom || p - digitsFrom > 4 || p >= line.size() || line[p] != ' ') return false;
    name = std::string(line.substr(p + 1));
    return !name.empty();
}

// A MIME header field line: a name of printable characters without ":" and blanks, then ":".
bool IsFieldLine(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && line[i] > 32 && line[i] < 127 && line[i] != ':')
        ++i;
    return i > 0 && i < line.size() && line[i] == ':';
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Bytes in charset as UTF-8: ISO-8859-1 (and US-ASCII) are converted, others kept as they are.
std::string ToUtf8(std::string_view charset, std::string_view bytes) {
    if (!StartsNoCase(charset, "iso-8859-1") && !EqualsNoCase(charset, "latin1"))
        return std::string(bytes);
    std::string out;
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string PercentDecode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string Base64ToString(std::string_view s) {
    Base64Decoder d;
    std::vector<std::uint8_t> bytes;
    d.Feed(s, bytes);
    d.Finish(bytes);
    return std::string(bytes.begin(), bytes.end());
}

// RFC 2047 encoded words ("=?charset?B?...?=", "=?charset?Q?...?=") in s decoded; blanks
// between two encoded words dropped.
std::string DecodeEncodedWords(std::string_view s) {
    std::string out;
    std::string pendingBlank;
    bool lastWasWord = false;
    std::size_t i = 0;
    while (i < s.size()) {
        if (s.compare(i, 2, "=?") == 0) {
            const std::size_t q1 = s.find('?', i + 2);
            const std::size_t q2 = q1 == std::string_view::npos ? q1 : s.find('?', q1 + 1);
            const std::size_t end = q2 == std::string_view::npos ? q2 : s.find("?=", q2 + 1);
            if (end != std::string_view::npos && q2 == q1 + 2) {
                const std::string_view charset = s.substr(i + 2, q1 - i - 2);
                const char kind = Lower(s[q1 + 1]);
                const std::string_view body = s.substr(q2 + 1, end - q2 - 1);
                std::string raw;
                if (kind == 'b') {
                    raw = Base64ToString(body);
                } else if (kind == 'q') {
                    for (std::size_t k = 0; k < body.size(); ++k) {
                        if (body[k] == '_') {
                            raw += ' ';
                        } else if (body[k] == '=' && k + 2 < body.size() &&
                                   HexValue(body[k + 1]) >= 0 && HexValue(body[k + 2]) >= 0) {
                            raw += static_cast<char>(HexValue(body[k + 1]) * 16 +
                                                     HexValue(body[k + 2]));
                            k += 2;
                        } else {
                            raw += body[k];
                        }
                    }
                } else {
                    raw = std::string(s.substr(i, end + 2 - i));
                }
                if (!lastWasWord) out += pendingBlank;
                pendingBlank.clear();
                out += ToUtf8(charset, raw);
                lastWasWord = true;
                i = end + 2;
                continue;
            }
        }
        if (s[i] == ' ' || s[i] == '\t') {
            pendingBlank += s[i];
        } else {
            out += pendingBlank;
            pendingBlank.clear();
            out += s[i];
            lastWasWord = false;
        }
        ++i;
    }
    if (!lastWasWord) out += pendingBlank;
    return out;
}

// The parameters of a header value ("type; a=b; c=\"d\""), names lower-cased.
std::vector<std::pair<std::string, std::string>> Params(std::string_view value) {
    std::vector<std::pair<std::string, std::string>> params;
    std::size_t i = value.find(';');
    while (i != std::string_view::npos && i < value.size()) {
        ++i;
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t'))
            ++i;
        std::size_t eq = i;
        while (eq < value.size() && value[eq] != '=' && value[eq] != ';')
            ++eq;
        if (eq >= value.size() || value[eq] == ';') {
            i = eq < value.size() ? eq : std::string_view::npos;
            continue;
        }
        std::string key(Trim(value.substr(i, eq - i)));
        for (char& c : key)
            c = Lower(c);
        std::size_t p = eq + 1;
        while (p < value.size() && (value[p] == ' ' || value[p] == '\t'))
            ++p;
        std::string val;
        if (p < value.size() && value[p] == '"') {
            ++p;
            while (p < value.size() && value[p] != '"') {
                if (value[p] == '\\' && p + 1 < value.size()) ++p;
                val += value[p++];
            }
            i = value.find(';', p);
        } else {
            const std::size_t semi = value.find(';', p);
            val = std::string(
                Trim(value.substr(p, semi == std::string_view::npos ? semi : semi - p)));
            i = semi;
        }
        params.emplace_back(std::move(key), std::move(val));
    }
    return params;
}

// A file-name parameter (filename, name) from the parameter list, with the RFC 2231 forms
// (name*, name*0, name*1*, ...) and RFC 2047 words; empty when there is none.
std::string NameParam(const std::vector<std::pair<std::string, std::string>>& params,
                      std::string_view base) {
    std::map<int, std::pair<bool, std::string>> pieces; // index -> (extended, value)
    std::string plain;
    bool havePlain = false;
    std::string extended;
    bool haveExtended = false;
    for (const auto& [key, val] : params) {
        if (key == base) {
            plain = val;
            havePlain = true;
        } else if (key.size() == base.size() + 1 && key.compare(0, base.size(), base) == 0 &&
                   key.back() == '*') {
            extended = val;
            haveExtended = true;
        } else if (key.size() > base.size() + 1 && key.compare(0, base.size(), base) == 0 &&
                   key[base.size()] == '*') {
            std::string_view rest = std::string_view(key).substr(base.size() + 1);
            const bool ext = !rest.empty() && rest.back() == '*';
            if (ext) rest.remove_suffix(1);
            if (rest.empty() || rest.size() > 3 ||
                !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
                continue;
            pieces[std::stoi(std::string(rest))] = {ext, val};
        }
    }
    auto decodeExtended = [](std::string_view v, bool first, std::string& charset) {
        if (first) {
            const std::size_t q1 = v.find('\'');
            const std::size_t q2 = q1 == std::string_view::npos ? q1 : v.find('\'', q1 + 1);
            if (q2 != std::string_view::npos) {
                charset = std::string(v.substr(0, q1));
                v = v.substr(q2 + 1);
            }
        }
        return PercentDecode(v);
    };
    std::string charset;
    if (haveExtended) {
        const std::string raw = decodeExtended(extended, true, charset);
        return ToUtf8(charset, raw);
    }
    if (!pieces.empty()) {
        std::string raw;
        int expect = 0;
        for (const auto& [index, piece] : pieces) {
            if (index != expect++) break;
            raw += piece.first ? decodeExtended(piece.second, index == 0, charset) : piece.second;
        }
        return ToUtf8(charset, raw);
    }
    if (havePlain) return DecodeEncodedWords(plain);
    return {};
}

// What a header block says about its part.
struct PartHeaders {
    bool base64 = false;
    std::string name;
};

// Reads the header block whose first line is first; stops after the blank line that ends it
// (returns true) or before a line that is no header line (returns false).
bool ReadHeaderBlock(Lines& lines, std::string_view first, PartHeaders& out) {
    std::vector<std::string> fields{std::string(first)};
    std::string_view line;
    bool ended = false;
    while (lines.Peek(line)) {
        if (line.empty()) {
            lines.Next(line);
            ended = true;
            break;
        }
        // A raw look at the next line's first character: folded lines start with a blank.
        std::string_view raw = line;
        if (!raw.empty() && (raw[0] == ' ' || raw[0] == '\t')) {
            lines.Next(line);
            fields.back() += ' ';
            fields.back() += Trim(line);
            continue;
        }
        if (!IsFieldLine(line)) break;
        lines.Next(line);
        fields.emplace_back(line);
    }
    std::string dispositionName;
    std::string typeName;
    for (const std::string& f : fields) {
        const std::size_t colon = f.find(':');
        const std::string_view key = std::string_view(f).substr(0, colon);
        const std::string_view value = Trim(std::string_view(f).substr(colon + 1));
        if (EqualsNoCase(key, "Content-Transfer-Encoding")) {
            out.base64 = EqualsNoCase(value, "base64");
        } else if (EqualsNoCase(key, "Content-Disposition")) {
            dispositionName = NameParam(Params(value), "filename");
        } else if (EqualsNoCase(key, "Content-Type")) {
            typeName = NameParam(Params(value), "name");
        }
    }
    out.name = !dispositionName.empty() ? dispositionName : typeName;
    return ended;
}

struct Walker {
    std::string_view text;
    bool keepData;
    std::vector<TextAttachment> found;

    // Room for what the rest of the text can decode to, so that a large file is not copied
    // as it grows; given back when much of it stayed unused.
    void Reserve(TextAttachment& a, const Lines& lines) const {
        if (keepData) a.data.reserve(lines.Remaining() / 4 * 3 + 3);
    }
    void Trim(TextAttachment& a) const {
        if (a.data.capacity() > 2 * a.data.size() + 65536) a.data.shrink_to_fit();
    }

    // Counts the bytes decoded so far and drops them when only the listing is wanted.
    void Keep(TextAttachment& a) {
        if (keepData) {
            a.size = a.data.size();
            return;
        }
        a.size += a.data.size();
        a.data.clear();
    }

    void Fail(TextAttachment& a, CodecStatus s, const char* message) {
        a.status = s;
        a.message = message;
        Keep(a);
    }

    // Base64 lines of a MIME part: up to a boundary line, an empty line after data, or the end.
    void MimeBody(Lines& lines, TextAttachment& a) {
        Base64Decoder dec;
        bool any = false;
        std::string_view line;
        while (lines.Peek(line)) {
            if (StartsNoCase(line, "--") || line == "====") break;
            if (line.empty()) {
                lines.Next(line);
                if (any) break;
                continue;
            }
            lines.Next(line);
            // An older form of our own writer put a begin-base64 line in front of the data.
            if (!any && StartsNoCase(line, "begin-base64 ")) continue;
            any = true;
            if (dec.Ended()) continue; // after the padding nothing more belongs to the data
            if (!dec.Feed(line, a.data)) {
                Fail(a, CodecStatus::kDataError, "a character outside the Base64 alphabet");
                SkipToBoundary(lines);
                return;
            }
            Keep(a);
        }
        Finish(dec, a);
    }

    void SkipToBoundary(Lines& lines) {
        std::string_view line;
        while (lines.Peek(line) && !StartsNoCase(line, "--"))
            lines.Next(line);
    }

    void Finish(Base64Decoder& dec, TextAttachment& a) {
        if (dec.Dangling() && a.status == CodecStatus::kOk)
            Fail(a, CodecStatus::kDataError, "the Base64 data ends inside a group");
        dec.Finish(a.data);
        Keep(a);
    }

    // "begin-base64" data up to "====".
    void Base64Section(Lines& lines, TextAttachment& a) {
        Base64Decoder dec;
        std::string_view line;
        while (lines.Next(line)) {
            if (line == "====") {
                Finish(dec, a);
                return;
            }
            if (dec.Ended()) continue;
            if (!dec.Feed(line, a.data)) {
                Fail(a, CodecStatus::kDataError, "a character outside the Base64 alphabet");
                return;
            }
            Keep(a);
        }
        Fail(a, CodecStatus::kUnexpectedEnd, "the text ends before its \"====\" line");
    }

    // Which of UU and XX the first data line is written in.
    // The length character alone does not tell: an XX line of 24 bytes starts with "M" like a
    // full UU line, so the line's length decides, and only a tie goes by "h".
    static const LineTable& ChooseTable(std::string_view first) {
        if (first.empty()) return UUTable();
        auto fit = [&](const LineTable& t) -> std::size_t {
            const int count = t.v[static_cast<unsigned char>(first[0])];
            if (count < 0) return SIZE_MAX;
            for (char c : first)
                if (t.v[static_cast<unsigned char>(c)] < 0) return SIZE_MAX;
            const std::size_t want = 1 + GroupChars(count);
            return want > first.size() ? want - first.size() : first.size() - want;
        };
        const std::size_t xx = fit(XXTable());
        const std::size_t uu = fit(UUTable());
        if (xx == uu) return first[0] == 'h' ? XXTable() : UUTable();
        return xx < uu ? XXTable() : UUTable();
    }

    void UUXXSection(Lines& lines, TextAttachment& a, const std::string& alphabet) {
        std::string_view first;
        lines.Peek(first);
        const LineTable custom(alphabet);
        const LineTable& t = !alphabet.empty() ? custom : ChooseTable(first);
        a.encoding = &t == &XXTable() ? TextEncoding::kXX : TextEncoding::kUU;
        std::string_view line;
        while (lines.Next(line)) {
            if (EqualsNoCase(line, "end")) return;
            if (line.size() > kMaxDataLine) {
                Fail(a, CodecStatus::kDataError, "a data line runs past 256 characters");
                return;
            }
            const LineResult r = DecodeLine(t, line, a.data);
            if (r == LineResult::kBad) {
                Fail(a, CodecStatus::kDataError, "a character outside the line's alphabet");
                return;
            }
            Keep(a);
        }
        Fail(a, CodecStatus::kUnexpectedEnd, "the text ends before its \"end\" line");
    }

    void Run() {
        Lines lines(text);
        std::string_view line;
        bool blockStart = true;
        std::string alphabet;
        std::string name;
        while (lines.Next(line)) {
            if (line.empty() || StartsNoCase(line, "--")) {
                blockStart = true;
                continue;
            }
            if (blockStart && IsFieldLine(line)) {
                PartHeaders h;
                const bool bodyFollows = ReadHeaderBlock(lines, line, h);
                blockStart = bodyFollows;
                if (bodyFollows && h.base64 && !h.name.empty()) {
                    TextAttachment a;
                    a.name = h.name;
                    a.encoding = TextEncoding::kBase64;
                    Reserve(a, lines);
                    MimeBody(lines, a);
                    Trim(a);
                    found.push_back(std::move(a));
                }
                continue;
            }
            blockStart = false;
            if (EqualsNoCase(line, "table")) {
                std::string_view l1;
                std::string_view l2;
                if (lines.Next(l1) && lines.Next(l2) && l1.size() >= 32 && l2.size() >= 32)
                    alphabet = std::string(l1.substr(0, 32)) + std::string(l2.substr(0, 32));
                continue;
            }
            if (StartsNoCase(line, "charmap ") && line.size() >= 8 + 64) {
                alphabet = std::string(line.substr(8, 64));
                continue;
            }
            if (ParseBeginLine(line, "begin-base64 ", name)) {
                TextAttachment a;
                a.name = name;
                a.encoding = TextEncoding::kBase64;
                Reserve(a, lines);
                Base64Section(lines, a);
                Trim(a);
                found.push_back(std::move(a));
                continue;
            }
            if (ParseBeginLine(line, "begin ", name)) {
                TextAttachment a;
                a.name = name;
                Reserve(a, lines);
                UUXXSection(lines, a, alphabet);
                Trim(a);
                alphabet.clear();
                found.push_back(std::move(a));
            }
        }
    }
};

} // namespace

std::string_view TextAlphabet(TextEncoding encoding) {
    switch (encoding) {
    case TextEncoding::kUU:
        return kUUAlphabet;
    case TextEncoding::kXX:
        return kXXAlphabet;
    case TextEncoding::kBase64:
        break;
    }
    return kB64Alphabet;
}

std::size_t TextLineBytes(TextEncoding encoding) {
    return encoding == TextEncoding::kBase64 ? 57 : 45;
}

void AppendEncodedLines(TextEncoding encoding, const std::uint8_t* data, std::size_t size,
                        std::string_view eol, std::string& out, bool close) {
    const char* t = TextAlphabet(encoding).data();
    const bool b64 = encoding == TextEncoding::kBase64;
    const std::size_t per = TextLineBytes(encoding);
    const std::size_t lines = (size + per - 1) / per;
    out.reserve(out.size() + lines * (1 + 76 + eol.size()) + 8);
    std::size_t at = out.size();
    out.resize(at + lines * ((b64 ? 0 : 1) + (b64 ? 76 : 60) + eol.size()));
    char* w = out.data() + at;
    for (std::size_t done = 0; done < size;) {
        const std::size_t n = std::min(per, size - done);
        const std::uint8_t* p = data + done;
        if (!b64) *w++ = t[n];
        std::size_t i = 0;
        for (; i + 3 <= n; i += 3) {
            const unsigned v = unsigned(p[i]) << 16 | unsigned(p[i + 1]) << 8 | p[i + 2];
            w[0] = t[v >> 18];
            w[1] = t[(v >> 12) & 63];
            w[2] = t[(v >> 6) & 63];
            w[3] = t[v & 63];
            w += 4;
        }
        if (i < n) {
            const unsigned b1 = i + 1 < n ? p[i + 1] : 0;
            const unsigned v = unsigned(p[i]) << 16 | b1 << 8;
            w[0] = t[v >> 18];
            w[1] = t[(v >> 12) & 63];
            w[2] = b64 && i + 1 >= n ? '=' : t[(v >> 6) & 63];
            w[3] = b64 ? '=' : t[0];
            w += 4;
        }
        std::copy(eol.begin(), eol.end(), w);
        w += eol.size();
        done += n;
    }
    out.resize(static_cast<std::size_t>(w - out.data()));
    if (!close) return;
    if (!b64) out += t[0];
    out += eol;
}

bool DecodeUUXXLine(std::string_view alphabet, std::string_view line,
                    std::vector<std::uint8_t>& out) {
    const LineTable t(alphabet);
    return DecodeLine(t, line, out) == LineResult::kOk;
}

bool Base64Decoder::Feed(std::string_view text, std::vector<std::uint8_t>& out) {
    const auto& t = B64Table();
    const std::size_t start = out.size();
    out.resize(start + text.size() / 4 * 3 + 3);
    std::uint8_t* w = out.data() + start;
    bool ok = true;
    for (std::size_t i = 0; i < text.size() && !ended_; ++i) {
        const int v = t[static_cast<unsigned char>(text[i])];
        if (v >= 0 && v < 64) {
            acc_ = acc_ << 6 | static_cast<std::uint32_t>(v);
            if (++have_ == 4) {
                w[0] = static_cast<std::uint8_t>(acc_ >> 16);
                w[1] = static_cast<std::uint8_t>(acc_ >> 8);
                w[2] = static_cast<std::uint8_t>(acc_);
                w += 3;
                have_ = 0;
                acc_ = 0;
            }
        } else if (v == kPad) {
            if (have_ == 2) {
                *w++ = static_cast<std::uint8_t>(acc_ >> 4);
            } else if (have_ == 3) {
                *w++ = static_cast<std::uint8_t>(acc_ >> 10);
                *w++ = static_cast<std::uint8_t>(acc_ >> 2);
            }
            have_ = 0;
            acc_ = 0;
            ended_ = true;
        } else if (v == kInvalid) {
            ok = false;
            break;
        }
    }
    out.resize(static_cast<std::size_t>(w - out.data()));
    return ok;
}

void Base64Decoder::Finish(std::vector<std::uint8_t>& out) {
    if (have_ == 2) {
        out.push_back(static_cast<std::uint8_t>(acc_ >> 4));
    } else if (have_ == 3) {
        out.push_back(static_cast<std::uint8_t>(acc_ >> 10));
        out.push_back(static_cast<std::uint8_t>(acc_ >> 2));
    }
    have_ = 0;
    acc_ = 0;
}

std::vector<TextAttachment> DecodeTextAttachments(std::string_view text) {
    Walker w{text, true, {}};
    w.Run();
    return std::move(w.found);
}

std::vector<TextAttachment> ListTextAttachments(std::string_view text) {
    Walker w{text, false, {}};
    w.Run();
    return std::move(w.found);
}

std::string CleanTextName(std::string_view name) {
    std::string out;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        out += (u < 0x20 || u == 0x7F || c == '"') ? '_' : c;
    }
    return out.empty() ? std::string("data") : out;
}

std::string EncodedTextHeader(TextEncoding encoding, std::string_view name, std::string_view eol) {
    const std::string clean = CleanTextName(name);
    const std::string e(eol);
    if (encoding == TextEncoding::kBase64) {
        return "MIME-Version: 1.0" + e + "Content-Type: application/octet-stream; name=\"" + clean +
               "\"" + e + "Content-Transfer-Encoding: base64" + e +
               "Content-Disposition: attachment; filename=\"" + clean + "\"" + e + e;
    }
    return "begin 644 " + clean + e;
}

std::string EncodedTextFooter(TextEncoding encoding, std::string_view eol) {
    return encoding == TextEncoding::kBase64 ? std::string() : "end" + std::string(eol);
}

std::string EncodeTextFile(TextEncoding encoding, std::string_view name, const std::uint8_t* data,
                           std::size_t size, std::string_view eol) {
    std::string out = EncodedTextHeader(encoding, name, eol);
    AppendEncodedLines(encoding, data, size, eol, out);
    out += EncodedTextFooter(encoding, eol);
    return out;
}

} // namespace orvex::codecs
