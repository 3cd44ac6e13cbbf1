// The encoded-text family (UUencoded, XXencoded and MIME Base64 texts) for the list of formats.
// A text lists and extracts every file it carries; the codecs are engine/codecs/text.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/codecs/text/text_codec.h"
#include "engine/core/compress.h"
#include "engine/core/decompress.h"
#include "engine/core/stream.h"
#include "engine/reader/tessel.h"

namespace orvex {

// One entry per file the text carries.
std::unique_ptr<TTesselStep> MakeEncodedTesselStep(TArcType type);
std::unique_ptr<TDecompressClass> MakeEncodedExtractor(TArcType type);
std::unique_ptr<TCompressClass> MakeEncodedWriter(TArcType type);

// The names the files of a text are listed and extracted under: the base name of the name the
// text gives (never a folder part: "../../x" is "x", "/etc/passwd" is "passwd"), or
// "attachment-N" (N counting from 1) when that leaves nothing usable.
std::vector<std::string> EncodedEntryNames(const std::vector<codecs::TextAttachment>& found);

// The whole of in (at most 2 GB) into text (left uninitialised before it is read, since the
// file may be large); false when it cannot be read.
bool ReadWholeText(TStream32& in, std::unique_ptr<char[]>& text, std::size_t& size);

} // namespace orvex
