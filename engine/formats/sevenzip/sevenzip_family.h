// The 7z family's entry points for the list of formats: its directory-reader step, its
// extractor and its writer.
#pragma once

#include <memory>

#include "engine/core/compress.h"
#include "engine/core/decompress.h"
#include "engine/reader/tessel.h"

namespace orvex {

// 7z archives (and numbered volumes "name.7z.001", ...): every entry of the header.
std::unique_ptr<TTesselStep> MakeSevenZipTesselStep(TArcType type);
// TUnSevenZip for at7Zip.
std::unique_ptr<TDecompressClass> MakeSevenZipExtractor(TArcType type);
// TSevenZip for at7Zip.
std::unique_ptr<TCompressClass> MakeSevenZipWriter(TArcType type);

} // namespace orvex
