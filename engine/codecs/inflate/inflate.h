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

namespace orvex::codecs {

enum class InflateStatus : std::uint8_t {
    kOk,            // the final block ended
    kDataError,     // the stream is not valid deflate (message() says why)
    kUnexpectedEnd, // the input ended before the final block did
    kReadError,     // the source reported an error before the stream ended
    kWriteError,    // the sink refused output
    kCancelled,     // the cancel flag was set
    kOutputFull,    // InflateBuffer: the output needs more room than the buffer has
};

const char* InflateStatusName(InflateStatus status);

enum class DeflateVariant : std::uint8_t { kDeflate, kDeflate64 };

struct InflateResult {
    InflateStatus status = InflateStatus::kOk;
    // The end of the final block was decoded. False when the stream stopped early; may be true
    // with a write error (the last output was refused).
    bool finalBlock = false;
    // Bytes of input the stream used, its last partly used byte included. Bytes that follow
    // the stream are not counted. After a failure: how far decoding got.
    std::uint64_t inputConsumed = 0;
    // Bytes of output handed out (to the sink, or to the callers of Read).
    std::uint64_t outputProduced = 0;
    // What was wrong, in words ("" when nothing was).
    const char* message = "";
};

// Fills buffer with up to capacity bytes; returns the count, 0 at the end of the input, or a
// negative value for a read error.
using InflateSource = std::function<std::int64_t(std::uint8_t* buffer, std::size_t capacity)>;
// Takes size bytes of output; returns false to stop decoding (a write error).
using InflateSink = std::function<bool(const std::uint8_t* data, std::size_t size)>;

class InflateCore;

class Inflater {
public:
    Inflater();
    ~Inflater();
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    // Begins a new stream read from source. The buffers and tables of an earlier stream are
    // reused. cancel, when given, is tested before each block and each hand-over of output.
    void Start(DeflateVariant variant, InflateSource source, const bool* cancel = nullptr);

    // Decodes the whole stream, pushing the output to sink in pieces of up to 256 KiB.
    InflateResult Run(const InflateSink& sink);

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
    InflateSource source_;
    const bool* cancel_ = nullptr;
    std::uint8_t* pending_ = nullptr; // first byte of output not yet handed out
    std::uint64_t handedOut_ = 0;     // bytes handed to the sink or reader
    bool ended_ = false;              // the core reported the end or a failure
    InflateStatus status_ = InflateStatus::kOk;
    const char* message_ = "";
};

// Decodes the deflate (or Deflate64) stream at the start of in[0, inSize) into
// out[0, outCapacity). Bytes after the stream are left alone (see inputConsumed).
InflateResult InflateBuffer(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out,
                            std::size_t outCapacity,
                            DeflateVariant variant = DeflateVariant::kDeflate);

} // namespace orvex::codecs
