// TUUEncode: the writer of encoded texts. A run turns the one file it is given into a text in
// UUencode, XXencode (both archive type atUUE, told apart by CompressMethod cmUUEncode or
// cmXXEncode) or Base64 (atB64: a MIME message with one attachment), lines ended by CR LF. Any
// other CompressMethod writes the type's own encoding (UU for atUUE, Base64 for atB64). The
// name in the text is the file's base name with CR, LF and double quotes replaced, so it cannot
// add header lines. An existing text is not changed (CanUpdate is false): a second file, a
// folder or a deletion has no place in it.
#pragma once

#include "engine/codecs/text/text_codec.h"
#include "engine/core/one_file_writer.h"

namespace orvex {

class TUUEncode : public TOneFileWriter {
public:
    explicit TUUEncode(TArcType type);
    bool CanUpdate(TArcType) const override { return false; }
    // The encoding a run writes, by CompressMethod and type.
    codecs::TextEncoding Encoding() const;

protected:
    void ArcToList(TStream32& arc) override;
    bool PackFile(TStream32& out, int Index) override;
    void CopyCompressedData(TStream32& arc, TStream32& out, int Index) override;
};

} // namespace orvex
