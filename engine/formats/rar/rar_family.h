// The RAR family's entry points for the list of formats: its directory-reader step and its
// extractor (RAR archives are only read).
#pragma once

#include <memory>

#include "engine/core/decompress.h"
#include "engine/reader/tessel.h"

namespace orvex {

// RAR 1.5 to 4.x and RAR 5 archives, plain and self-extracting, volume sets from their first
// volume: every header walked, each file listed once with its packed size over all volumes.
std::unique_ptr<TTesselStep> MakeRarTesselStep(TArcType type);
// TUnRar for atRar and atRarExe.
std::unique_ptr<TDecompressClass> MakeRarExtractor(TArcType type);

} // namespace orvex
