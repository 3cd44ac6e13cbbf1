// Raw LZMA, LZMA2, branch-converter (BCJ) and Delta coders over liblzma, as a container holds
// them: no .xz or .lzma framing, the coder's properties kept apart by the container.
//
// Properties, as stored beside the coder: LZMA 5 bytes (lc/lp/pb byte, 32-bit little-endian
// dictionary size); LZMA2 1 byte (dictionary size code 0..40); Delta 1 byte (distance - 1);
// a branch converter none, or 4 bytes (little-endian start offset).
//
// A decoder is given the decoded size when the container knows it and stops there; the
// dictionary it allocates is never larger than that size, and a coder needing more memory than
// memoryLimit fails with kUnsupported ("needs more memory than allowed") before allocating it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/codecs/codec.h"

namespace orvex::codecs {

enum class LzmaFilter : std::uint8_t {
    kLzma,
    kLzma2,
    kBcjX86,
    kBcjPowerPc,
    kBcjIa64,
    kBcjArm,
    kBcjArmThumb,
    kBcjSparc,
    kBcjArm64,
    kDelta,
};

// The default limit of a decoder's memory: enough for every dictionary the common tools write.
inline constexpr std::uint64_t kLzmaDefaultMemoryLimit = std::uint64_t{2} << 30;

class LzmaRawDecoder : public CodecReader {
public:
    LzmaRawDecoder();
    ~LzmaRawDecoder() override;
    LzmaRawDecoder(const LzmaRawDecoder&) = delete;
    LzmaRawDecoder& operator=(const LzmaRawDecoder&) = delete;

    // Begins decoding the raw stream of one coder read from source. outSize: the decoded size
    // when known (decoding stops there; bytes the source has after the stream are not an error).
    // A bad property set or a limit exceeded fails here (and Result() tells why).
    CodecStatus Start(LzmaFilter filter, std::span<const std::uint8_t> props, CodecSource source,
                      std::optional<std::uint64_t> outSize,
                      std::uint64_t memoryLimit = kLzmaDefaultMemoryLimit,
                      const bool* cancel = nullptr);
    std::size_t Read(std::uint8_t* buffer, std::size_t size) override;
    CodecResult Result() const override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Writes one raw LZMA2 (or LZMA) stream: level 0..9 as the usual presets, dictionarySize 0
// for the level's own. Props() is what the container stores beside the coder.
class LzmaRawEncoder {
public:
    LzmaRawEncoder();
    ~LzmaRawEncoder();
    LzmaRawEncoder(const LzmaRawEncoder&) = delete;
    LzmaRawEncoder& operator=(const LzmaRawEncoder&) = delete;

    CodecStatus Start(LzmaFilter filter, int level, std::uint32_t dictionarySize, CodecSink sink,
                      const bool* cancel = nullptr);
    // Compresses size bytes; false when the sink refused output or the coder failed.
    bool Write(const std::uint8_t* data, std::size_t size);
    // Ends the stream; false on failure. An LZMA2 stream begins with a dictionary reset, so
    // streams written apart (by parallel workers) join into one when all but the last are
    // ended with withEndMarker false, which leaves out the end byte (0x00). The joined stream's
    // property byte is the largest of the parts' Props(). LZMA streams end with an end marker
    // and cannot be joined (false).
    bool Finish(bool withEndMarker = true);
    std::vector<std::uint8_t> Props() const;
    CodecResult Result() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace orvex::codecs
