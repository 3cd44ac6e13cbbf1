#include "engine/codecs/rar/rar_decoder.h"

#include "engine/codecs/rar/rar_factories.h"

namespace orvex::codecs {

std::unique_ptr<RarDecoder> MakeRarDecoder(unsigned unpackVersion, std::uint64_t dictionarySize,
                                           std::uint64_t memoryLimit) {
    if (dictionarySize > memoryLimit) return nullptr;
    switch (unpackVersion) {
    case 15:
        return MakeRar15Decoder(dictionarySize);
    case 20:
    case 26:
        return MakeRar20Decoder(dictionarySize);
    case 29:
    case 36:
        return MakeRar29Decoder(dictionarySize);
    case 50:
        return MakeRar50Decoder(dictionarySize);
    case 70:
        return MakeRar70Decoder(dictionarySize);
    default:
        return nullptr;
    }
}

} // namespace orvex::codecs
