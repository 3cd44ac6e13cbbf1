// TUnEncoded: the extractor of encoded texts (UUencoded, XXencoded, MIME Base64). Every file
// the text carries (each attachment of a mail, each "begin" section) is one entry, named by
// the base name of the name the text gives (EncodedEntryNames), decoded by our own text codecs
// and written through the extraction framework and its path guard. A section that is damaged
// or cut short is reported and its output discarded; the other entries are still written.
#pragma once

#include "engine/core/decompress.h"

namespace orvex {

class TUnEncoded : public TUnBase {
public:
    using TUnBase::TUnBase;
    bool CanExtract(TArcType t) const override { return t == atUUE || t == atB64; }

protected:
    void _Extract(TStream32& inStream) override;
};

} // namespace orvex
