// Decoder and encoder for bzip2 streams, over libbz2.
//
// BZip2Decoder pulls compressed bytes from a source and pushes the output to a sink in pieces of
// up to 256 KiB, ending at the end of the first stream: bytes that follow it are not read as a
// second stream and are not counted as used. Bad input ends with a status, never an exception.
//
// BZip2Reader is the pull-mode decoder of a bzip2 file: it hands out decoded bytes in pieces of
// any size and decodes every stream of a file made of several (parallel compressors, files
// joined with cat) to the end of the input. After the last stream only zero bytes may follow
// (padding); anything else is a data error.
//
// BZip2Encoder writes one bzip2 stream with a block size of 1..9 (x 100 kB).
#pragma once

#include <cstdint>
#include <memory>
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

class BZip2Reader {
public:
    BZip2Reader();
    ~BZip2Reader();
    BZip2Reader(const BZip2Reader&) = delete;
    BZip2Reader& operator=(const BZip2Reader&) = delete;

    // Begins a new file read from source. cancel, when given, is tested before each step.
    void Start(CodecSource source, const bool* cancel = nullptr);

    // Decodes up to size bytes into buffer and returns how many were written. Returns less
    // than size only when the file has ended or failed; Result() tells which. The failures
    // and messages are BZip2Decoder's, and "data after the end of the bzip2 data" for bytes
    // other than zeros after the last stream.
    std::size_t Read(std::uint8_t* buffer, std::size_t size);

    CodecResult Result() const;

private:
    struct State;
    bool Fail(CodecStatus status, const char* message);
    bool Refill();
    // After a stream's end: starts the next stream, or ends the file. False when done.
    bool NextStream();

    std::unique_ptr<State> state_;
    std::vector<std::uint8_t> in_;
    CodecSource source_;
    const bool* cancel_ = nullptr;
    bool inputEnded_ = false;
    bool ended_ = false;
    std::uint64_t taken_ = 0;
    std::uint64_t produced_ = 0;
    CodecStatus status_ = CodecStatus::kOk;
    const char* message_ = "";
};

class BZip2Encoder {
public:
    BZip2Encoder();
    ~BZip2Encoder();
    BZip2Encoder(const BZip2Encoder&) = delete;
    BZip2Encoder& operator=(const BZip2Encoder&) = delete;

    // Begins a stream with blocks of blockSize x 100 kB (1..9) whose output goes to sink.
    // False for a block size out of range or when libbz2 cannot set up its state.
    bool Start(int blockSize, CodecSink sink);
    // Compresses size bytes. False when the sink refused output or libbz2 failed.
    bool Write(const std::uint8_t* data, std::size_t size);
    // Ends the stream (the last block and the end marker). False as for Write.
    bool Finish();

private:
    struct State;
    bool Step(int action);

    std::unique_ptr<State> state_;
    std::vector<std::uint8_t> out_;
    CodecSink sink_;
    bool failed_ = false;
};

} // namespace orvex::codecs
