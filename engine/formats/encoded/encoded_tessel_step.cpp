// The directory reader's step for encoded texts (UUencoded, XXencoded, MIME Base64): every file
// the text carries is one entry, under the name the extractor writes it as (EncodedEntryNames).
// A text that carries one file lists it with the text file's own length as both sizes, reported
// as number 1 but not counted; a text that carries several lists each with its decoded size.
#include <string_view>

#include "engine/codecs/text/text_codec.h"
#include "engine/formats/encoded/encoded_family.h"

namespace orvex {

namespace {

class EncodedStep final : public TTesselStep {
public:
    void Init(TTessel& t, TTesselWalk& w) override {
        w.RecordSize = 0;
        const auto bytes = w.Source->Bytes(0, w.FileLength);
        const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        const std::vector<codecs::TextAttachment> found = codecs::ListTextAttachments(text);
        const std::vector<std::string> names = EncodedEntryNames(found);
        if (found.size() == 1) {
            Report(t, w, names[0], w.FileLength, 1, false);
            return;
        }
        for (std::size_t i = 0; i < found.size(); ++i)
            Report(t, w, names[i], static_cast<Int64>(found[i].size), static_cast<int>(i + 1),
                   true);
    }
    void Step(TTessel&, TTesselWalk& w) override { w.End(); }

private:
    static void Report(TTessel& t, TTesselWalk& w, const std::string& raw, Int64 size, int number,
                       bool counted) {
        TCurrentEntry& E = t.Entry;
        E.FileName = t.DecodeUTF8Str(raw);
        // A text of one file is listed whole, as it always was; the files of a text that
        // carries several go through the selection like the entries of any archive.
        if (counted && !t.Select(E.FileName)) return;
        t.ReadFile(E.FileName);
        E.Date = TZipCommon::DosDateTimeToDateTime(w.Detection.ArchiveDate);
        E.PackedSize = E.UnpackedSize = size;
        E.CRC = 0;
        E.Encrypted = false;
        E.EncryptionMethod = emNone;
        E.sCompressionMethod.clear();
        E.wCompressionMethod = 0;
        E.ExternalAttr = E.InternalAttr = 32;
        E.Ratio = 0;
        E.VersionMadeBy = E.MinVersion = 0;
        E.FileComment.clear();
        if (counted) {
            t.Accept(0);
            return;
        }
        t.TotalPackedSize = t.TotalUnpackedSize = size;
        t.DoRead(0, number);
    }
};

} // namespace

std::unique_ptr<TTesselStep> MakeEncodedTesselStep(TArcType) {
    return std::make_unique<EncodedStep>();
}

} // namespace orvex
