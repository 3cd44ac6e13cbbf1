// The decoders behind MakeRarDecoder, one factory per generation of the format.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/codecs/rar/rar_decoder.h"

namespace orvex::codecs {

std::unique_ptr<RarDecoder> MakeRar15Decoder(std::uint64_t dictionarySize);
// Unpack versions 20 and 26.
std::unique_ptr<RarDecoder> MakeRar20Decoder(std::uint64_t dictionarySize);
// Unpack versions 29 and 36.
std::unique_ptr<RarDecoder> MakeRar29Decoder(std::uint64_t dictionarySize);
// Unpack versions 50 and 70.
std::unique_ptr<RarDecoder> MakeRar50Decoder(std::uint64_t dictionarySize);
// Unpack version 70 itself: version 50's coding with the longer distance code (80 slots).
std::unique_ptr<RarDecoder> MakeRar70Decoder(std::uint64_t dictionarySize);

} // namespace orvex::codecs
