// The directory reader's step for encoded texts (UUencoded, XXencoded, MIME Base64): such a
// file is listed as one entry, named by the first header line that carries a name, with the
// text file's own length as both sizes.
#include <algorithm>
#include <string_view>

#include "engine/core/ascii.h"
#include "engine/formats/encoded/encoded_family.h"

namespace orvex {

namespace {

constexpr Int64 kScanWindow = 32768;
constexpr std::size_t kMaxName = 255;
constexpr std::string_view kTransferEncoding = "Content-Transfer-Encoding: Base64";
constexpr std::string_view kDisposition = "Content-Disposition: attachment; filename=\"";

// text holds prefix at `at`, apart from ASCII case.
bool StartsWithNoCaseAt(std::string_view text, std::size_t at, std::string_view prefix) {
    return at <= text.size() && StartsWithNoCase(text.substr(at), prefix);
}

// A name runs to CR, LF, NUL or a double quote, at most 255 characters.
std::string_view NameAt(std::string_view text, std::size_t at) {
    std::size_t end = at;
    while (end < text.size() && end - at < kMaxName) {
        const char c = text[end];
        if (c == '\r' || c == '\n' || c == '\0' || c == '"') break;
        ++end;
    }
    return text.substr(at, end - at);
}

// The name a header line at `at` gives, empty when it gives none.
std::string_view NameFromLine(std::string_view text, std::size_t at) {
    const std::size_t len = text.size();
    if (len - at >= kTransferEncoding.size() + 2 &&
        StartsWithNoCaseAt(text, at, kTransferEncoding)) {
        // The part's name sits on the line right after the encoding line.
        const std::size_t lf = text.find('\n', at);
        if (lf == std::string_view::npos) return {};
        const std::size_t next = lf + 1;
        if (next < len && len - next >= kDisposition.size() + 2 &&
            StartsWithNoCaseAt(text, next, kDisposition))
            return NameAt(text, next + kDisposition.size());
        return {};
    }
    if (StartsWithNoCaseAt(text, at, "begin 6") || StartsWithNoCaseAt(text, at, "begin 7")) {
        // "begin 644 name": the name follows the first blank after the mode digits.
        std::size_t p = at + 6;
        while (p < len && text[p] != ' ' && text[p] != '\n' && text[p] != '\r')
            ++p;
        if (p >= len || text[p] != ' ') return {};
        return NameAt(text, p + 1);
    }
    return {};
}

class EncodedStep final : public TTesselStep {
public:
    void Init(TTessel& t, TTesselWalk& w) override {
        w.RecordSize = 0;
        const auto bytes = w.Source->Bytes(0, std::min(kScanWindow, w.FileLength));
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        const std::size_t len = text.size();
        // Lines start at 0 and after every LF; only lines starting more than 2 bytes before
        // the end of what was read are looked at.
        for (std::size_t at = 0; at + 2 < len;) {
            const std::string_view raw = NameFromLine(text, at);
            if (!raw.empty()) {
                Report(t, w, raw);
                return;
            }
            const std::size_t lf = text.find('\n', at);
            if (lf == std::string_view::npos) break;
            at = lf + 1;
        }
    }
    void Step(TTessel&, TTesselWalk& w) override { w.End(); }

private:
    static void Report(TTessel& t, TTesselWalk& w, std::string_view raw) {
        TCurrentEntry& E = t.Entry;
        E.FileName = t.DecodeUTF8Str(raw);
        t.ReadFile(E.FileName);
        E.Date = TZipCommon::DosDateTimeToDateTime(w.Detection.ArchiveDate);
        E.PackedSize = E.UnpackedSize = w.FileLength;
        t.TotalPackedSize = t.TotalUnpackedSize = w.FileLength;
        E.CRC = 0;
        E.Encrypted = false;
        E.EncryptionMethod = emNone;
        E.sCompressionMethod.clear();
        E.wCompressionMethod = 0;
        E.ExternalAttr = E.InternalAttr = 32;
        E.Ratio = 0;
        E.VersionMadeBy = E.MinVersion = 0;
        E.FileComment.clear();
        // The one entry is reported as number 1 but not counted.
        t.DoRead(0, 1);
    }
};

} // namespace

std::unique_ptr<TTesselStep> MakeEncodedTesselStep(TArcType) {
    return std::make_unique<EncodedStep>();
}

} // namespace orvex
