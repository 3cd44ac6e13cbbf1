// The single-file family: gzip (also old gzip and Unix "compress" .Z files, which share its
// archive type) and bzip2, for the list of formats. Each file holds one compressed file and is
// listed as one entry; the streams themselves are engine/core/compressed_stream.h.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/compress.h"
#include "engine/core/compressed_stream.h"
#include "engine/core/decompress.h"
#include "engine/reader/tessel.h"

namespace orvex {

std::unique_ptr<TTesselStep> MakeGzipTesselStep(TArcType type);
std::unique_ptr<TDecompressClass> MakeGzipExtractor(TArcType type);
std::unique_ptr<TCompressClass> MakeGzipWriter(TArcType type);

// What the first bytes of a single-file archive say.
struct TSingleFileHeader {
    std::uint16_t Signature = 0; // the first two bytes, little-endian (0x8B1F gzip, ...)
    bool Gzip = false;           // a gzip member (0x8B1F or 0x9E1F) whose header was read
    bool Compress = false;       // Unix compress (0x9D1F)
    bool Unsupported = false;    // pack (0x1E1F) or LZH-packed (0xA01F)
    std::uint8_t Method = 0;     // gzip: the method byte; compress: its flag byte
    std::uint8_t Flags = 0;      // gzip FLG
    std::uint32_t MTime = 0;     // gzip MTIME
    std::uint8_t ExtraFlags = 0;
    std::optional<std::string> StoredName; // gzip FNAME, raw bytes
};

// Reads the header of a gzip-type file from its first bytes; nullopt when the signature is
// none of the five this family takes.
std::optional<TSingleFileHeader> ReadSingleFileHeader(std::span<const std::uint8_t> head);

// The name the one entry of a single-file archive is listed and extracted under, a bare name
// (never a folder part). storedName: the gzip FNAME (decoded), when there is one; only its
// last path component is used, and only when that is a usable name. Otherwise the archive's
// own file name. Then: ".gz", ".gzip" and ".z" are removed and ".tgz" becomes ".tar" (gzip
// type); ".bz", ".bz2", ".bzip" and ".bzip2" are removed and ".tbz", ".tbz2" become ".tar"
// (bzip2); a gzip name without "." that ends in "_tar" becomes "name.tar". An archive name
// none of that applies to loses its last extension.
std::string SingleFileEntryName(TArcType type, std::string_view archivePath,
                                const std::optional<std::string>& storedName);

// A stream that gives back bytes already read from a forward-only stream, then goes on with
// that stream: a TAR walk starts at the first byte after its header has been looked at.
class TReplayStream : public TStream32 {
public:
    TReplayStream(std::vector<std::uint8_t> head, TStream32& rest)
        : head_(std::move(head)), rest_(rest) {}
    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    // Forward only: a forward seek reads and discards, a backward one fails (-1).
    std::int64_t Seek(std::int64_t offset, int origin) override;
    std::int64_t Size() override { return -1; }

private:
    std::vector<std::uint8_t> head_;
    std::size_t headPos_ = 0;
    TStream32& rest_;
    std::int64_t position_ = 0;
};

// Whether block (512 bytes) is a TAR header: its checksum (the sum of its bytes with the
// checksum field counted as blanks) equals the octal number in that field.
bool IsTarHeaderBlock(std::span<const std::uint8_t> block);

// The decoded data of a TAR inside the single-file archive read from in (from position 0),
// ready to be walked; null when the decoded data does not begin with a TAR header. decoder
// receives the decoding stream, to be read to its end afterwards (its trailer checks).
std::unique_ptr<TStream32> OpenNestedTar(TArcType type, TStream32& in, const bool* cancel,
                                         std::unique_ptr<TDecompressingStream>& decoder);

} // namespace orvex
