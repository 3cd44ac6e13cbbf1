// Decoder for raw deflate streams (RFC 1951) and for Deflate64, deflate's variant with a
// 65536-byte window: length code 285 has base 3 and 16 extra bits (lengths 3..65538) and the
// distance codes 30 and 31 (bases 32769 and 49153, 14 extra bits each) are valid.
//
// Two ways in:
//  - Inflater: a streaming decoder that pulls compressed bytes from a source callback and
//    either pushes output to a sink (Run) or hands it out in pieces (Read). It keeps the
//    history window itself, so output size is unbounded.
//  - InflateBuffer: one call from a whole input buffer into a caller's output buffer, when the
//    output size is known (the fastest path: no window copies).
//
// Bad input never throws or reads outside the buffers: it ends with a status. Past the end of
// the source the decoder looks at zero bits, so that a code near the end can still be looked up,
// but as soon as a consumed bit lies past the end the stream is reported as cut short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "engine/codecs/codec.h"

namespace orvex::codecs {

// Inflate speaks the codec contract (codec.h); these names are its own spellings of it.
using InflateStatus = CodecStatus;
using InflateSource = CodecSource;
using InflateSink = CodecSink;
inline const char* InflateStatusName(InflateStatus status) {
    return CodecStatusName(status);
}

enum class DeflateVariant : std::uint8_t { kDeflate, kDeflate64 };

// kOk: the final block ended. kOutputFull comes only from InflateBuffer.
struct InflateResult : CodecResult {
    // The end of the final block was decoded. False when the stream stopped early; may be true
    // with a write error (the last output was refused).
    bool finalBlock = false;
};

class InflateCore;

class Inflater {
public:
    Inflater();
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Begins a new stream read from source. The buffers and tables of an earlier stream are
    // reused. cancel, when given, is tested before each block and each hand-over of output.
    void Start(DeflateVariant variant, CodecSource source, const bool* cancel = nullptr);

    // Decodes the whole stream, pushing the output to sink in pieces of up to 256 KiB.
    InflateResult Run(const CodecSink& sink);

    // Pull mode: decodes up to size bytes into buffer and returns how many were written. Returns
    // less than size only when the stream has ended or failed; Result() tells which.
    std::size_t Read(std::uint8_t* buffer, std::size_t size);

    InflateResult Result() const;

    // Input taken from the source that lies after the end of the stream (for a container that
    // continues there). Valid after a successful end, until the next Start.
    std::span<const std::uint8_t> UnusedInput() const;

private:
    void Slide();

    std::unique_ptr<InflateCore> core_;
    std::vector<std::uint8_t> window_;
    CodecSource source_;
    const bool* cancel_ = nullptr;
    std::uint8_t* pending_ = nullptr; // first byte of output not yet handed out
    std::uint64_t handedOut_ = 0;     // bytes handed to the sink or reader
    bool ended_ = false;              // the core reported the end or a failure
    CodecStatus status_ = CodecStatus::kOk;
    const char* message_ = "";
};

// Decodes the deflate (or Deflate64) stream at the start of in[0, inSize) into
// out[0, outCapacity). Bytes after the stream are left alone (see inputConsumed).
InflateResult InflateBuffer(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out,
                            std::size_t outCapacity,
                            DeflateVariant variant = DeflateVariant::kDeflate);

} // namespace orvex::codecs
