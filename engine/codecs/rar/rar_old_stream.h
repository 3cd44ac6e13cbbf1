// What the RAR 1.5 and 2.0 decoders share: the bit input (codes start at the most significant
// bit of each byte), the canonical Huffman decoder of RAR 2.0's tables, and the window that
// matches copy from and that hands one file's bytes to the sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/codecs/codec.h"

namespace orvex::codecs::rar_old {

// Pulls the packed bytes of one file from its source. Past the end of the input it feeds zero
// bits and counts them, so that a decoder may look ahead freely and check PastEnd() afterwards.
class BitInput {
public:
    void Start(const CodecSource* source);

    // The next n bits (n <= 16), the first one most significant.
    std::uint32_t Peek(unsigned n) {
        if (count_ < n) Fill();
        return static_cast<std::uint32_t>(bits_ >> (64 - n));
    }
    // The next 16 bits.
    std::uint32_t Peek16() { return Peek(16); }
    void Skip(unsigned n) {
        if (count_ < n) Fill();
        bits_ <<= n;
        count_ -= n;
    }
    std::uint32_t Take(unsigned n) {
        const std::uint32_t v = n ? Peek(n) : 0;
        Skip(n);
        return v;
    }

    // Bits consumed include fed zeros: the input ended inside the data.
    bool PastEnd() const { return std::uint64_t{zeroBytes_} * 8 > count_; }
    bool ReadFailed() const { return readError_; }
    // Whether at least n bytes of real input remain unread.
    bool HasBytes(std::size_t n);
    // Bytes of the input used so far (a partly used byte counts).
    std::uint64_t Consumed() const;

private:
    void Fill();
    bool Load();

    const CodecSource* source_ = nullptr;
    std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(1 << 16);
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    std::uint64_t fetched_ = 0;
    bool ended_ = false;
    bool readError_ = false;
    std::uint64_t bits_ = 0;
    unsigned count_ = 0;
    std::uint32_t zeroBytes_ = 0;
};

// A canonical Huffman code given by its codeword lengths (0 = unused, at most 15), codewords
// assigned in order of length, then of symbol. A code may leave part of the code space unused;
// reaching that part is a data error (Decode returns -1).
class Huffman {
public:
    static constexpr unsigned kMaxLength = 15;

    // False when the lengths claim more codewords than there is room for.
    bool Build(const std::uint8_t* lengths, unsigned symbols);
    int Decode(BitInput& in) const;

private:
    static constexpr unsigned kQuickBits = 10;

    // quick_[prefix]: symbol << 4 | length, or 0 when the code is longer than kQuickBits (or
    // the prefix unused).
    std::vector<std::uint32_t> quick_ = std::vector<std::uint32_t>(1u << kQuickBits);
    // Per length: the first codeword (left-aligned to 16 bits), their count and the index of
    // their first symbol in sorted_.
    std::uint32_t first_[kMaxLength + 2] = {};
    std::uint32_t count_[kMaxLength + 1] = {};
    std::uint32_t offset_[kMaxLength + 1] = {};
    std::vector<std::uint16_t> sorted_;
};

// The sliding window: the bytes decoded so far (all files of a solid run), of which the current
// file's are passed on to the sink in pieces.
class Window {
public:
    explicit Window(std::uint64_t dictionarySize);

    void Reset();
    // Starts a file of outSize bytes.
    void BeginFile(std::uint64_t outSize, const CodecSink* sink, const bool* cancel);

    std::uint64_t Remaining() const { return remaining_; }
    std::uint64_t Produced() const { return produced_; }

    void Put(std::uint8_t b) {
        data_[pos_] = b;
        pos_ = (pos_ + 1) & mask_;
        ++total_;
        --remaining_;
        ++pending_;
    }
    // Copies length bytes from distance back, clipped at the end of the file. False when the
    // distance reaches before the first byte decoded or beyond the window.
    bool Copy(std::uint64_t distance, std::uint32_t length);

    // Hands the pending bytes to the sink when enough have gathered (or always, when force).
    // kOk, kWriteError or kCancelled.
    CodecStatus Flush(bool force);

private:
    std::vector<std::uint8_t> data_;
    std::size_t mask_ = 0;
    std::size_t pos_ = 0;
    std::uint64_t total_ = 0;
    std::uint64_t remaining_ = 0;
    std::uint64_t produced_ = 0;
    std::size_t pending_ = 0;
    const CodecSink* sink_ = nullptr;
    const bool* cancel_ = nullptr;
};

} // namespace orvex::codecs::rar_old
