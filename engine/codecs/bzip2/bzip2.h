// Decoder for bzip2 streams, over libbz2.
//
// The decoder pulls compressed bytes from a source and pushes the output to a sink in pieces of
// up to 256 KiB, ending at the end of the first stream: bytes that follow it are not read as a
// second stream and are not counted as used. Bad input ends with a status, never an exception.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/codecs/codec.h"

namespace orvex::codecs {

class BZip2Decoder {
public:
    BZip2Decoder();
    ~BZip2Decoder();
    BZip2Decoder(const BZip2Decoder&) = delete;
    BZip2Decoder& operator=(const BZip2Decoder&) = delete;

    // Begins a new stream read from source. The buffers of an earlier stream are reused.
    // cancel, when given, is tested before each step of decoding (one read from the source
    // and the output of one call into libbz2).
    void Start(CodecSource source, const bool* cancel = nullptr);

    // Decodes the whole stream. Failures and their messages:
    //   kDataError      "bzip2 initialisation" (libbz2 could not set up its state),
    //                   "bzip2 data error" (the data is not valid bzip2)
    //   kUnexpectedEnd  "data cut short"
    //   kReadError      "read error"
    //   kWriteError     "the output was refused"
    //   kCancelled      "cancelled"
    CodecResult Run(const CodecSink& sink);

private:
    std::vector<std::uint8_t> in_;
    std::vector<std::uint8_t> out_;
    CodecSource source_;
    const bool* cancel_ = nullptr;
};

} // namespace orvex::codecs
