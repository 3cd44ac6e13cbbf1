#include "engine/formats/encoded/unencoded.h"

#include <memory>
#include <string_view>
#include <vector>

#include "engine/codecs/text/text_codec.h"
#include "engine/core/codec_errors.h"
#include "engine/formats/encoded/encoded_family.h"

namespace orvex {

void TUnEncoded::_Extract(TStream32& inStream) {
    if (RunArcType() != atUUE && RunArcType() != atB64) {
        RaiseErrorStr(ArchiveFile(), "", "", kErrBadType);
        return;
    }
    std::unique_ptr<char[]> text;
    std::size_t size = 0;
    if (!ReadWholeText(inStream, text, size)) {
        RaiseErrorStr(ArchiveFile(), "read", "", kErrReading);
        return;
    }
    std::vector<codecs::TextAttachment> found =
        codecs::DecodeTextAttachments(std::string_view(text.get(), size));
    text.reset();
    const std::vector<std::string> names = EncodedEntryNames(found);
    const DWord dosDate = RunDetection().ArchiveDate;
    Int64 total = 0;
    for (const auto& a : found)
        total += static_cast<Int64>(a.data.size());
    SetProgressTotal(total);
    for (std::size_t i = 0; i < found.size() && !Cancel; ++i) {
        codecs::TextAttachment& a = found[i];
        const std::string& name = names[i];
        if (!SelectEntry(name)) continue;
        Entry = TCurrentEntry{};
        Entry.FileName = name;
        Entry.Date = DosDateTimeToDateTime(dosDate);
        Entry.PackedSize = Entry.UnpackedSize = static_cast<Int64>(a.data.size());
        Entry.ExternalAttr = 32;
        BeginEntry(name);
        if (a.status != codecs::CodecStatus::kOk) {
            const int code = CodecErrorCode(a.status);
            FailEntry(code != 0 ? code : kErrDecompression, a.message);
            AdjustProgress(static_cast<Int64>(a.data.size()));
            continue;
        }
        if (!doOnBegin(false)) {
            AdjustProgress(static_cast<Int64>(a.data.size()));
            continue;
        }
        std::optional<bool> verdict;
        if (Open_OutFile()) {
            // The text codes carry no checksum: data that decoded completely passes.
            if (a.data.empty() || WriteOut(a.data.data(), a.data.size())) verdict = true;
        }
        doOnEnd(32, 0, verdict);
        CloseAndSetDate(dosDate, 32, 0);
        std::vector<std::uint8_t>().swap(a.data); // written: its memory goes back
    }
}

std::unique_ptr<TDecompressClass> MakeEncodedExtractor(TArcType) {
    return std::make_unique<TUnEncoded>();
}

} // namespace orvex
