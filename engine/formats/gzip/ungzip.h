// TUnGZip and TUnBZip: the extractors of single-file archives. The one entry is named as the
// directory reader lists it (SingleFileEntryName: a bare name, never a folder part, so the
// stored gzip name can only name a file directly under the destination) and written through
// the extraction framework. The data is decoded in one pass from the compressed stream: every
// gzip member is checked against its own CRC-32 and length, every bzip2 stream decoded, and
// .Z files decoded by the LZW decoder (which has no check value of its own). When the decoded
// data is a TAR and NestedTarMembers is on, the TAR's members are extracted instead, walked
// straight from the decoding stream (disk, verify and decode-only runs).
#pragma once

#include <memory>
#include <string>

#include "engine/core/compressed_stream.h"
#include "engine/core/decompress.h"

namespace orvex {

// What both extractors share: one entry decoded from one compressed stream.
class TUnSingleFile : public TUnBase {
public:
    using TUnBase::TUnBase;

protected:
    void _Extract(TStream32& inStream) override;
    virtual TArcType FamilyType() const = 0;

private:
    // With NestedTarMembers: when the decoded data is a TAR, extracts its members (straight
    // from the decoding stream) and answers true; false leaves the file to be one entry.
    bool ExtractNestedTar(TStream32& inStream);
    // Without NestedTarMembers, for an entry whose data is a TAR: asks OnNestedTarFile. 1: the
    // members were extracted (from a temporary copy); -1: the entry failed; 0: extract the
    // entry whole.
    int AskNestedTar(TStream32& inStream, const std::string& name);
};

class TUnGZip : public TUnSingleFile {
public:
    using TUnSingleFile::TUnSingleFile;
    // gzip, old gzip and .Z files (atGZip); pack and LZH-packed files are reported as
    // "Unsupported compression method".
    bool CanExtract(TArcType t) const override { return t == atGZip; }

protected:
    TArcType FamilyType() const override { return atGZip; }
};

class TUnBZip : public TUnSingleFile {
public:
    using TUnSingleFile::TUnSingleFile;
    bool CanExtract(TArcType t) const override { return t == atBz2; }

protected:
    TArcType FamilyType() const override { return atBz2; }
};

} // namespace orvex
