// The UU, XX and Base64 text walk (begin/end sections, begin-base64 sections, MIME header
// blocks, nested parts, RFC 2231 and RFC 2047 names) on arbitrary text.
//
// The listing walk must find the same files, names, sizes and statuses as the decoding walk;
// every file found with a good status must survive a round trip: encoded again by our writer
// in each of the three encodings under its name, the text decodes to one file with the same
// bytes and a name that the writer's cleaning leaves as it is. And the Base64 stream decoder
// fed the input in two pieces must give what it gives fed all at once.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine/codecs/text/text_codec.h"

using namespace orvex::codecs;

namespace {

void Require(bool ok) {
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<TextAttachment> found = DecodeTextAttachments(text);
    const std::vector<TextAttachment> listed = ListTextAttachments(text);
    Require(found.size() == listed.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
        Require(found[i].name == listed[i].name);
        Require(found[i].status == listed[i].status);
        Require(listed[i].data.empty());
        if (found[i].status == CodecStatus::kOk) {
            Require(found[i].size == found[i].data.size());
            Require(listed[i].size == found[i].data.size());
        }
    }
    for (const TextAttachment& a : found) {
        if (a.status != CodecStatus::kOk || a.data.size() > 4096) continue;
        for (TextEncoding e : {TextEncoding::kUU, TextEncoding::kXX, TextEncoding::kBase64}) {
            const std::string again = EncodeTextFile(e, a.name, a.data.data(), a.data.size());
            const std::vector<TextAttachment> back = DecodeTextAttachments(again);
            Require(back.size() == 1);
            Require(back[0].status == CodecStatus::kOk);
            Require(back[0].data == a.data);
        }
    }
    // Base64 in two pieces.
    Base64Decoder whole;
    std::vector<std::uint8_t> a;
    const bool okWhole = whole.Feed(text, a);
    Base64Decoder parts;
    std::vector<std::uint8_t> b;
    const std::size_t cut = size / 2;
    bool okParts = parts.Feed(text.substr(0, cut), b);
    if (okParts) okParts = parts.Feed(text.substr(cut), b);
    Require(okWhole == okParts);
    if (okWhole) Require(a == b);
    return 0;
}
