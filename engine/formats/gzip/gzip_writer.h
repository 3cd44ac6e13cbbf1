// TGZip and TBZip: the writers of single-file archives. A run writes the one file it is given
// into the archive named (a gzip member over our deflate encoder, or a bzip2 stream with
// CompressLevel x 100 kB blocks) through the compression framework, so the archive appears
// only once it is complete. A gzip or bzip2 file holds exactly one file: adding a file of the
// name it lists replaces it, while a second file or a folder is reported and left out; its one
// file cannot be deleted or renamed.
#pragma once

#include <string>

#include "engine/core/compressed_stream.h"
#include "engine/core/one_file_writer.h"

namespace orvex {

class TSingleFileWriter : public TOneFileWriter {
public:
    explicit TSingleFileWriter(TArcType type);
    bool CanUpdate(TArcType t) const override { return t == Type(); }

protected:
    void ArcToList(TStream32& arc) override;
    bool PackFile(TStream32& out, int Index) override;
    void CopyCompressedData(TStream32& arc, TStream32& out, int Index) override;

    virtual TStreamCodec Codec() const = 0;
    virtual int Level() const = 0;
};

class TGZip : public TSingleFileWriter {
public:
    TGZip() : TSingleFileWriter(atGZip) {}

protected:
    TStreamCodec Codec() const override { return TStreamCodec::kGzip; }
    // cmStore and dtDeflateS: 0 (stored blocks); dtDeflateF 1, dtDeflateN 6, dtDeflateX 9.
    int Level() const override;
};

class TBZip : public TSingleFileWriter {
public:
    TBZip() : TSingleFileWriter(atBz2) {}
    // The bzip2 block size in units of 100 kB, 1..9.
    int CompressLevel = 9;

protected:
    TStreamCodec Codec() const override { return TStreamCodec::kBzip2; }
    int Level() const override { return CompressLevel; }
};

} // namespace orvex
