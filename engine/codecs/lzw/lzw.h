// Decoder for Unix "compress" (.Z) files: the three-byte header (1F 9D, then a flag byte) and
// the LZW codes after it.
//
// The flag byte holds the largest code width (9..16) in its low five bits and block mode in bit
// 7 (code 256 then clears the table); bits 5 and 6 are reserved. Codes are packed LSB first and
// start 9 bits wide. The writer emits them in groups of eight codes of one width, so whenever
// the width grows or the table is cleared the reader skips to the end of the current group
// (a multiple of width x 8 bits from where that width began).
//
// Pull mode: the decoder pulls compressed bytes from a source and hands out decoded bytes in
// pieces of any size. Every code is checked against the table before it is used; bad input
// ends with a status, never with a read outside the tables. The format has no end marker and
// no check value: the data ends where the input ends (a partial last code is ignored).
//
// Failures and their messages:
//   kDataError      "Incomplete code set" (reserved flag bits set), "Corrupt input" (a first
//                   code above 255, or a code beyond the next table entry), "not a compress
//                   file" (no 1F 9D signature)
//   kUnsupported    "unsupported code width" (a largest width outside 9..16)
//   kUnexpectedEnd  "data cut short" (the input ends inside the header)
//   kReadError      "read error"
//   kCancelled      "cancelled"
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/codecs/codec.h"

namespace orvex::codecs {

class LzwDecoder {
public:
    LzwDecoder();
    ~LzwDecoder();
    LzwDecoder(const LzwDecoder&) = delete;
    LzwDecoder& operator=(const LzwDecoder&) = delete;

    // Begins a new file read from source (its first byte is the 1F of the signature). cancel,
    // when given, is tested before each refill of the input.
    void Start(CodecSource source, const bool* cancel = nullptr);

    // Decodes up to size bytes into buffer and returns how many were written. Returns less
    // than size only when the data has ended or failed; Result() tells which.
    std::size_t Read(std::uint8_t* buffer, std::size_t size);

    // The status so far (kOk while decoding goes on and at the proper end).
    CodecResult Result() const;

    // Decodes the whole file, pushing output to sink in pieces of up to 64 KiB.
    CodecResult Run(const CodecSink& sink);

private:
    bool Fail(CodecStatus status, const char* message);
    bool ReadHeader();
    // Makes at least count bits available; false at the end of the input (or a failure).
    bool NeedBits(unsigned count);
    void DropBits(unsigned count);
    // Skips to the end of the current code group (width x 8 bits from where it began).
    bool Realign();
    // Decodes the next code into the pending output; false when the data has ended.
    bool DecodeCode();

    CodecSource source_;
    const bool* cancel_ = nullptr;
    std::vector<std::uint8_t> in_;
    std::size_t inPos_ = 0;
    std::size_t inEnd_ = 0;
    bool inputEnded_ = false;
    std::uint64_t taken_ = 0; // bytes read from the source

    std::uint64_t bitBuf_ = 0;
    unsigned bitCount_ = 0;
    std::uint64_t groupBits_ = 0; // bits used since the current code width began

    std::vector<std::uint16_t> prefix_;
    std::vector<std::uint8_t> suffix_;
    std::vector<std::uint8_t> stack_; // a string is built backwards from its end
    std::size_t pendingPos_ = 0;      // pending output is stack_[pendingPos_, stack_.size())

    bool started_ = false;
    bool ended_ = false;
    bool blockMode_ = false;
    unsigned maxBits_ = 16;
    unsigned nBits_ = 9;
    std::uint32_t maxCode_ = 0;
    std::uint32_t maxMaxCode_ = 0;
    std::uint32_t freeEnt_ = 0;
    std::int32_t oldCode_ = -1;
    std::uint8_t finChar_ = 0;

    std::uint64_t produced_ = 0;
    CodecStatus status_ = CodecStatus::kOk;
    const char* message_ = "";
};

} // namespace orvex::codecs
