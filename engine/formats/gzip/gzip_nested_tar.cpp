// A TAR inside a gzip, bzip2 or compress file: found by its first header and walked straight
// from the decoding stream, in one pass and without a copy.
#include <algorithm>
#include <cstring>

#include "engine/core/stream_util.h"
#include "engine/formats/gzip/gzip_family.h"

namespace orvex {

// Bytes from head_ are served before rest_ is read, so one call can span both sources.
std::int64_t TReplayStream::Read(void* buffer, std::int64_t count) {
    if (count <= 0) return 0;
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::int64_t done = 0;
    if (headPos_ < head_.size()) {
        const auto n =
            std::min<std::size_t>(static_cast<std::size_t>(count), head_.size() - headPos_);
        std::memcpy(out, head_.data() + headPos_, n);
        headPos_ += n;
        done = static_cast<std::int64_t>(n);
    }
    if (done < count) {
        const std::int64_t got = rest_.Read(out + done, count - done);
        // -1 is returned only when no head bytes were served in this call; a later failure leaves
        // a short count.
        if (got < 0 && done == 0) return -1;
        if (got > 0) done += got;
    }
    // position_ counts every byte handed out and is the base that Seek moves forward from.
    position_ += done;
    return done;
}

std::int64_t TReplayStream::Seek(std::int64_t offset, int origin) {
    return SeekForwardByReading(*this, position_, offset, origin);
}

bool IsTarHeaderBlock(std::span<const std::uint8_t> block) {
    if (block.size() < 512) return false;
    std::uint64_t sum = 0;
    // The eight checksum bytes at 148..155 each count as a blank (32).
    for (std::size_t i = 0; i < 512; ++i)
        sum += (i >= 148 && i < 156) ? 32u : block[i];
    // The field's octal digits in order; anything else in it (blanks, NULs) is skipped.
    std::uint64_t stored = 0;
    bool digits = false;
    for (std::size_t i = 148; i < 156; ++i) {
        // For example, "0001234\0" parses as octal 1234, which is 668.
        if (block[i] >= '0' && block[i] <= '7') {
            stored = stored * 8 + (block[i] - '0');
            digits = true;
        }
    }
    // Requiring at least one digit rejects an all-zero end-of-archive block, whose sum is 256 but
    // whose field holds no digits.
    return digits && stored == sum;
}

std::unique_ptr<TStream32> OpenNestedTar(TArcType type, TStream32& in, const bool* cancel,
                                         std::unique_ptr<TDecompressingStream>& decoder) {
    // The data is rewound, sniffed for up to 16 bytes and rewound again, because the decoder reads
    // from position 0.
    if (in.Seek(0, 0) != 0) return nullptr;
    std::uint8_t sig[16] = {};
    const std::int64_t got = in.Read(sig, sizeof sig);
    if (got <= 0 || in.Seek(0, 0) != 0) return nullptr;
    TStreamCodec codec;
    if (!DetectStreamCodec(sig, static_cast<std::size_t>(got), codec)) return nullptr;
    // A bzip2 archive type needs the bzip2 codec, and a gzip type needs any other detected codec.
    if ((type == atBz2) != (codec == TStreamCodec::kBzip2)) return nullptr;
    // decoder is handed to the caller before the check so it can outlive the replay stream; it is
    // reset when no TAR header follows.
    decoder = TDecompressingStream::Open(codec, in, cancel);
    std::vector<std::uint8_t> head(512);
    if (decoder->Read(head.data(), 512) != 512 || !IsTarHeaderBlock(head)) {
        decoder.reset();
        return nullptr;
    }
    // The replay stream keeps a reference to *decoder, so the caller must keep decoder alive while
    // the returned stream is in use.
    return std::make_unique<TReplayStream>(std::move(head), *decoder);
}

} // namespace orvex
