// What every decoder in engine/codecs shares: the statuses a run ends with, the result it
// reports, and the two callbacks it is driven by.
//
// A decoder pulls its compressed bytes from a CodecSource and pushes what it decodes to a
// CodecSink. It never reads past what the source gives, never throws for bad input and ends
// with one CodecStatus; the message says in words what was wrong. A decoder knows nothing of
// archives: what a status means for an entry is decided by the engine (engine/core/
// codec_errors.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace orvex::codecs {

enum class CodecStatus : std::uint8_t {
    kOk,            // the stream ended where its format says it ends
    kDataError,     // the stream is not valid for its format (the message says why)
    kUnexpectedEnd, // the input ended before the stream did
    kReadError,     // the source reported an error before the stream ended
    kWriteError,    // the sink refused output
    kCancelled,     // the cancel flag was set
    kOutputFull,    // a whole-buffer decode: the output needs more room than the buffer has
    kUnsupported,   // the stream is valid but uses something this decoder does not do
};

// A short English name of status ("data error", "unexpected end of input", ...).
const char* CodecStatusName(CodecStatus status);

struct CodecResult {
    CodecStatus status = CodecStatus::kOk;
    // Bytes of input the stream used, its last partly used byte included. Bytes that follow
    // the stream are not counted. After a failure: how far decoding got.
    std::uint64_t inputConsumed = 0;
    // Bytes of output handed to the sink (or to a pull-mode reader).
    std::uint64_t outputProduced = 0;
    // What was wrong, in words ("" when nothing was). Points to static text.
    const char* message = "";
};

// Fills buffer with up to capacity bytes; returns the count, 0 at the end of the input, or a
// negative value for a read error.
using CodecSource = std::function<std::int64_t(std::uint8_t* buffer, std::size_t capacity)>;
// Takes size bytes of output; returns false to stop decoding (a write error).
using CodecSink = std::function<bool(const std::uint8_t* data, std::size_t size)>;

// A decoder in pull mode: hands out decoded bytes in pieces of any size. Decoders that feed
// one another (a container's chain of coders) are joined through this interface.
class CodecReader {
public:
    virtual ~CodecReader() = default;
    // Decodes up to size bytes into buffer and returns how many were written. Returns less than
    // size only when the stream has ended or failed; Result() tells which.
    virtual std::size_t Read(std::uint8_t* buffer, std::size_t size) = 0;
    virtual CodecResult Result() const = 0;
};

} // namespace orvex::codecs
