// The single-stream compressed formats a file (often a TAR) is wrapped in: gzip, bzip2 and Unix
// "compress" (.Z), read and written as plain engine streams. A TAR inside one of them is walked
// and extracted straight from the decoding stream, in one pass and without a temporary copy.
//
// Reading: TDecompressingStream decodes as it is read. It only goes forward: a forward seek
// reads and discards, a backward seek fails (-1) and Size() is unknown (-1). Every member of a
// multi-member gzip file and every stream of a multi-stream bzip2 file is decoded in turn, and
// each gzip member is checked against its own trailer (CRC-32 and length). A read that returns
// less than asked ends the data: Status() then tells whether it was the proper end (kOk) or a
// failure, with Message() saying what was wrong.
//
// Writing: TCompressingStream compresses what is written to it into dest; Finish() writes the
// end of the stream (the gzip trailer, the last bzip2 block). Nothing written before Finish()
// is a complete file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/codecs/codec.h"
#include "engine/core/stream.h"

namespace orvex {

enum class TStreamCodec : std::uint8_t {
    kGzip,     // RFC 1952, also the old 0x1F 0x9E signature (read only)
    kBzip2,    // "BZh"
    kCompress, // Unix compress, LZW (read only)
};

// What the first gzip member's header says (RFC 1952); empty for the other codecs.
struct TGzipHeaderInfo {
    std::string Name;        // FNAME as stored (bytes, no path applied), empty when absent
    std::string Comment;     // FCOMMENT as stored
    std::uint32_t MTime = 0; // Unix seconds, 0 when not stored
    std::uint8_t Flags = 0;
    std::uint8_t Method = 8;
    std::uint8_t ExtraFlags = 0;
    std::uint8_t OS = 3;
};

// The codec whose signature starts the bytes, if any: 1F 8B / 1F 9E gzip, "BZh1".."BZh9" then
// the block or end magic bzip2, 1F 9D compress.
bool DetectStreamCodec(const std::uint8_t* data, std::size_t size, TStreamCodec& codec);

class TDecompressingStream : public TStream32 {
public:
    // Decodes source from its current position. cancel, when given, stops decoding (status
    // kCancelled). Never null; a header that cannot be read shows as a failed Status() at the
    // first Read.
    static std::unique_ptr<TDecompressingStream> Open(TStreamCodec codec, TStream32& source,
                                                      const bool* cancel = nullptr);

    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    std::int64_t Size() override { return -1; }

    virtual codecs::CodecStatus Status() const = 0;
    virtual const char* Message() const = 0;
    // The first gzip member's header, once the first Read has decoded it.
    virtual const TGzipHeaderInfo& GzipHeader() const = 0;
    // Compressed bytes taken from the source so far (for progress over the compressed file).
    virtual std::int64_t InputPosition() const = 0;
};

class TCompressingStream : public TStream32 {
public:
    // Compresses into dest from its current position. kGzip: level 0..9 (deflate), header as
    // given (Name, MTime; method 8); kBzip2: level 1..9 is the block size in 100 kB. Null for
    // kCompress or a level out of range.
    static std::unique_ptr<TCompressingStream>
    Create(TStreamCodec codec, TStream32& dest, int level, const TGzipHeaderInfo& header = {});

    std::int64_t Read(void*, std::int64_t) override { return -1; }
    std::int64_t Seek(std::int64_t offset, int origin) override; // position only (0, 1)
    std::int64_t Size() override { return -1; }

    // Ends the stream. False when dest refused a write (then the output is incomplete).
    virtual bool Finish() = 0;
    // Bytes written to dest so far.
    virtual std::int64_t OutputPosition() const = 0;

protected:
    std::int64_t taken_ = 0; // bytes written to this stream (the uncompressed position)
};

} // namespace orvex
