// Encoder for deflate streams (RFC 1951), raw or in the two-byte-header, Adler-32-trailer
// wrapper of RFC 1950.
//
// A streaming encoder with an explicit state: the caller hands it input and an output span,
// calls Deflate() with no flush while input keeps coming and with kFinish once all of it has
// been given, and collects the output in pieces of whatever size its spans have. All memory is
// taken by Init(); Deflate() and Reset() never allocate.
//
// Matching uses hash chains over a 32 KiB sliding window, greedy at the fast levels (1..3) and
// with lazy evaluation from level 4 on. Each block is written in the cheapest of stored,
// fixed-code and dynamic-code form; dynamic codes are optimal length-limited codes (15 bits, 7
// for the code-length code).
//
// Results follow the usual small status set: progress, end of stream, bad state or
// parameters, no memory, no progress possible. Nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace orvex::codecs {

enum class DeflateStatus : std::int8_t {
    kOk = 0,           // input taken or output given
    kStreamEnd = 1,    // the whole stream has been handed out (after kFinish)
    kStreamError = -2, // bad parameters, no Init, or a call that does not fit the state
    kMemError = -4,    // Init could not allocate
    kBufError = -5,    // nothing could be done: no room for output, or no input and no finish
};

const char* DeflateStatusName(DeflateStatus status);

enum class DeflateFlush : std::uint8_t {
    kNone = 0,   // more input follows; output may lag behind the input
    kFinish = 4, // all input has been given: end the stream
};

enum class DeflateStrategy : std::uint8_t {
    kDefault = 0,
    kFiltered = 1,    // matches of five bytes or less are not used (data with small variations)
    kHuffmanOnly = 2, // literals only
};

inline constexpr int kDeflateDefaultLevel = 6;
inline constexpr int kDeflateMethod = 8;

// One row of the effort table: a match of goodLength or more shortens the search at the next
// position to a quarter of its chain; lazyLength (at the greedy levels: the longest match whose
// positions are all entered into the hash chains) ends lazy evaluation; a match of niceLength
// ends a search; chainLength caps the candidates tried per search.
struct DeflateTuning {
    std::uint16_t goodLength;
    std::uint16_t lazyLength;
    std::uint16_t niceLength;
    std::uint16_t chainLength;
    bool lazy; // lazy evaluation (levels 4..9); greedy matching otherwise
};

// Levels 0..9. Level 0 writes stored blocks only.
extern const DeflateTuning kDeflateTuning[10];

class DeflateState;

class Deflater {
public:
    Deflater();
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // level -1 (the default level 6) or 0..9; method 8; windowBits 8..15 for the RFC 1950
    // wrapper, -8..-15 for a raw stream (the window is 2^|windowBits| bytes); memLevel 1..9
    // (hash table of 2^(memLevel+7) entries, up to 2^(memLevel+6) symbols per block); strategy
    // 0..2 (DeflateStrategy). Anything else is kStreamError; a failed allocation kMemError.
    DeflateStatus Init(int level = -1, int method = kDeflateMethod, int windowBits = -15,
                       int memLevel = 8, int strategy = 0);
    // Starts a new stream with the same settings and memory. kStreamError without Init.
    DeflateStatus Reset();
    // Frees the state; Init may be called again.
    void End();
    bool Initialized() const { return state_ != nullptr; }

    void SetInput(const std::uint8_t* data, std::size_t size) {
        nextIn_ = data;
        availIn_ = size;
    }
    void SetOutput(std::uint8_t* data, std::size_t size) {
        nextOut_ = data;
        availOut_ = size;
    }
    const std::uint8_t* NextIn() const { return nextIn_; }
    std::size_t AvailIn() const { return availIn_; }
    std::uint8_t* NextOut() const { return nextOut_; }
    std::size_t AvailOut() const { return availOut_; }
    std::uint64_t TotalIn() const { return totalIn_; }
    std::uint64_t TotalOut() const { return totalOut_; }

    // Takes input and gives output until the input is used up (kNone) or the output span is
    // full. With kFinish it returns kStreamEnd once the last byte of the stream has been given;
    // until then kOk (call again with more room). After the first kFinish every call must
    // finish as well.
    DeflateStatus Deflate(DeflateFlush flush);

private:
    friend class DeflateState;
    std::unique_ptr<DeflateState> state_;
    const std::uint8_t* nextIn_ = nullptr;
    std::size_t availIn_ = 0;
    std::uint8_t* nextOut_ = nullptr;
    std::size_t availOut_ = 0;
    std::uint64_t totalIn_ = 0;
    std::uint64_t totalOut_ = 0;
};

// Compresses a whole buffer into out (replacing its content). Returns kStreamEnd on success.
DeflateStatus DeflateBuffer(const std::uint8_t* in, std::size_t size,
                            std::vector<std::uint8_t>& out, int level = -1, int windowBits = -15);

// Adler-32 (RFC 1950) of data, continuing from adler (start with 1).
std::uint32_t Adler32Update(std::uint32_t adler, const std::uint8_t* data, std::size_t size);

} // namespace orvex::codecs
