#include "engine/codecs/rar/rar_factories.h"

namespace orvex::codecs {
namespace {

class Rar50Decoder final : public RarDecoder {
public:
    CodecResult Decode(CodecSource, std::uint64_t, bool, const CodecSink&, const bool*) override {
        CodecResult r;
        r.status = CodecStatus::kUnsupported;
        r.message = "the RAR 50 decoder is not built yet";
        return r;
    }
};

} // namespace

std::unique_ptr<RarDecoder> MakeRar50Decoder(std::uint64_t) {
    return std::make_unique<Rar50Decoder>();
}

} // namespace orvex::codecs
