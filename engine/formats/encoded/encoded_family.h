// The encoded-text family (UUencoded, XXencoded and MIME Base64 texts) for the list of formats.
// It is listed today; its decoder and encoder join as they land.
#pragma once

#include <memory>

#include "engine/reader/tessel.h"

namespace orvex {

// One entry named by the text's header line.
std::unique_ptr<TTesselStep> MakeEncodedTesselStep(TArcType type);

} // namespace orvex
