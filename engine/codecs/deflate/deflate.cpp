#include "engine/codecs/deflate/deflate.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>

#include "engine/codecs/common/lsb_bit_writer.h"
#include "engine/codecs/deflate/code_lengths.h"

namespace orvex::codecs {

const DeflateTuning kDeflateTuning[10] = {
    {0, 0, 0, 0, false},        // 0: stored blocks only
    {4, 4, 8, 4, false},        // 1: greedy, the fastest
    {4, 5, 16, 8, false},       // 2
    {4, 6, 32, 32, false},      // 3
    {4, 4, 16, 16, true},       // 4: lazy evaluation from here on
    {8, 16, 32, 32, true},      // 5
    {8, 16, 128, 128, true},    // 6: the default
    {8, 32, 128, 256, true},    // 7
    {32, 128, 258, 1024, true}, // 8
    {32, 258, 258, 4096, true}, // 9: the most thorough
};

const char* DeflateStatusName(DeflateStatus status) {
    switch (status) {
    case DeflateStatus::kOk:
        return "ok";
    case DeflateStatus::kStreamEnd:
        return "stream end";
    case DeflateStatus::kStreamError:
        return "stream error";
    case DeflateStatus::kMemError:
        return "out of memory";
    case DeflateStatus::kBufError:
        return "no progress possible";
    }
    return "unknown";
}

std::uint32_t Adler32Update(std::uint32_t adler, const std::uint8_t* data, std::size_t size) {
    // 5552 is the most bytes after which the sums, started below the modulus, still fit in 32
    // bits before the next reduction.
    constexpr std::uint32_t kMod = 65521;
    std::uint32_t a = adler & 0xFFFF, b = adler >> 16;
    while (size != 0) {
        const std::size_t n = std::min<std::size_t>(size, 5552);
        size -= n;
        for (std::size_t i = 0; i < n; ++i) {
            a += data[i];
            b += a;
        }
        data += n;
        a %= kMod;
        b %= kMod;
    }
    return (b << 16) | a;
}

namespace {

// ---------------------------------------------------------------------------------------------
// The format's fixed tables.

constexpr unsigned kMinMatch = 3;
constexpr unsigned kMaxMatch = 258;
constexpr unsigned kLitLenCodes = 286; // 0..255 literals, 256 end of block, 257..285 lengths
constexpr unsigned kDistCodes = 30;
constexpr unsigned kCodeLengthCodes = 19;
constexpr unsigned kEndOfBlock = 256;
constexpr unsigned kMaxBits = 15;
constexpr unsigned kMaxCodeLengthBits = 7;
constexpr unsigned kMaxStored = 65535;

// The order in which the code-length code's lengths are sent.
constexpr std::uint8_t kCodeLengthOrder[kCodeLengthCodes] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                             11, 4,  12, 3, 13, 2, 14, 1, 15};

struct LengthTables {
    std::uint8_t code[256]; // match length - 3 -> length code - 257
    std::uint16_t base[29]; // first length of each code
    std::uint8_t extra[29]; // extra bits of each code
};

constexpr LengthTables MakeLengthTables() {
    LengthTables t{};
    unsigned length = 3;
    for (unsigned c = 0; c < 28; ++c) {
        t.extra[c] = static_cast<std::uint8_t>(c < 8 ? 0 : c / 4 - 1);
        t.base[c] = static_cast<std::uint16_t>(length);
        for (unsigned i = 0; i < (1u << t.extra[c]) && length < 258; ++i)
            t.code[length++ - 3] = static_cast<std::uint8_t>(c);
    }
    // 258 has a code of its own, although code 284 with all extra bits set would reach it.
    t.base[28] = 258;
    t.extra[28] = 0;
    t.code[255] = 28;
    return t;
}
constexpr LengthTables kLength = MakeLengthTables();

struct DistanceTables {
    // Distance - 1 -> distance code: distances 1..256 directly, larger ones by (d - 1) >> 7 at
    // 256 + that (codes from 16 on cover whole multiples of 128).
    std::uint8_t code[512];
    std::uint16_t base[kDistCodes];
    std::uint8_t extra[kDistCodes];
};

constexpr DistanceTables MakeDistanceTables() {
    DistanceTables t{};
    unsigned dist = 1;
    for (unsigned c = 0; c < kDistCodes; ++c) {
        t.extra[c] = static_cast<std::uint8_t>(c < 4 ? 0 : c / 2 - 1);
        t.base[c] = static_cast<std::uint16_t>(dist);
        for (unsigned i = 0; i < (1u << t.extra[c]); ++i, ++dist) {
            if (dist <= 256)
                t.code[dist - 1] = static_cast<std::uint8_t>(c);
            else if (((dist - 1) & 127) == 0)
                t.code[256 + ((dist - 1) >> 7)] = static_cast<std::uint8_t>(c);
        }
    }
    return t;
}
constexpr DistanceTables kDist = MakeDistanceTables();

inline unsigned DistCode(unsigned dist) {
    return dist <= 256 ? kDist.code[dist - 1] : kDist.code[256 + ((dist - 1) >> 7)];
}

inline int DistanceExtraBits(unsigned dist) {
    return kDist.extra[DistCode(dist)];
}

// The fixed code's lengths: literals 0..143 8 bits, 144..255 9, 256..279 7, 280..287 8;
// every distance 5 bits.
struct FixedCodes {
    std::uint8_t litLens[288];
    std::uint16_t litCodes[288];
    std::uint8_t distLens[kDistCodes];
    std::uint16_t distCodes[kDistCodes];
};

const FixedCodes& Fixed() {
    static const FixedCodes codes = [] {
        FixedCodes f{};
        for (unsigned s = 0; s < 288; ++s)
            f.litLens[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        std::fill(f.distLens, f.distLens + kDistCodes, 5);
        AssignCanonicalCodes(f.litLens, 288, f.litCodes);
        AssignCanonicalCodes(f.distLens, kDistCodes, f.distCodes);
        return f;
    }();
    return codes;
}

inline std::uint16_t Load16(const std::uint8_t* p) {
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline std::uint32_t Load32(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}
inline std::uint64_t Load64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

// How many bytes from the start agree, up to limit. Reads up to seven bytes past limit.
inline unsigned MatchLength(const std::uint8_t* a, const std::uint8_t* b, unsigned limit) {
    unsigned len = 0;
    while (len < limit) {
        const std::uint64_t x = Load64(a + len) ^ Load64(b + len);
        if (x != 0) {
            len += static_cast<unsigned>(std::countr_zero(x)) >> 3;
            return std::min(len, limit);
        }
        len += 8;
    }
    return limit;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The encoder state.
//
// The window holds 64 KiB of input: matches are sought for the position strstart_ among the
// bytes before it, and lookahead_ bytes from strstart_ on have been read but not yet encoded.
// When strstart_ gets close to the end, the upper half slides down (by kSlide bytes) and every
// hash-chain entry is lowered by the same amount. Chain entries are 16-bit window positions;
// position 0 doubles as the end of a chain, so the very first byte of a window is never a
// match candidate.
//
// Chains go by a hash of the first four bytes of a position: candidates that share four bytes
// are far fewer than those sharing three, which makes the search much cheaper for the same
// result. Three-byte matches, worth taking only when close, come from a small second table
// that keeps the latest position of each three-byte hash.
//
// A parse step at strstart_ may look one position ahead, take a whole match from there and
// enter all of its positions (four hash bytes each) into the chains, so it needs kMinLookahead
// bytes ahead of it; without them the encoder waits for more input, unless the stream is being
// finished. Matches reach back at most kSlide - kMinLookahead bytes, which keeps every
// candidate inside the window after a slide.

class DeflateState {
public:
    static constexpr unsigned kSlide = 32768;
    static constexpr unsigned kWindowSize = 2 * kSlide;
    static constexpr unsigned kMinLookahead = kMaxMatch + 1 + 4;
    // Room behind the window for the eight-byte reads of match comparison.
    static constexpr unsigned kWindowPad = kMaxMatch + 16;
    // A match of three bytes further back than this costs more than its three literals.
    static constexpr unsigned kTooFar = 4096;
    static constexpr unsigned kNearBits = 14;
    static constexpr std::size_t kNearSize = std::size_t{1} << kNearBits;

    explicit DeflateState(Deflater& owner) : z_(owner) {}

    DeflateStatus Allocate(int level, int windowBits, int memLevel, int strategy);
    void Reset();
    DeflateStatus Deflate(DeflateFlush flush);

private:
    enum class Step { kBlock, kNeedInput, kInputDone };

    struct Match {
        unsigned len = 0;
        unsigned dist = 0;
    };

    // ---- input ----
    void Fill();
    void Slide();
    static void SlideTable(std::uint16_t* table, std::size_t size);

    // ---- matching ----
    // Multiplicative hashing: the top bits of the product depend on all four bytes.
    static constexpr unsigned kHashBytes = 4;
    std::uint32_t Hash(const std::uint8_t* p) const {
        return (Load32(p) * 0x9E3779B1u) >> hashShift_;
    }
    static std::uint32_t NearHash(const std::uint8_t* p) {
        return ((Load32(p) << 8) * 0x9E3779B1u) >> (32 - kNearBits);
    }
    // kNear: the chains go by four bytes, and a second table keeps the latest position of each
    // three-byte hash.
    template <bool kNear> void Insert(unsigned pos) {
        const std::uint8_t* p = window_ + pos;
        const std::uint32_t h = Hash(p);
        prev_[pos & (kSlide - 1)] = head_[h];
        head_[h] = static_cast<std::uint16_t>(pos);
        if constexpr (kNear) near_[NearHash(p)] = static_cast<std::uint16_t>(pos);
    }
    template <bool kNear> void InsertRange(unsigned from, unsigned to);
    template <bool kNear> Match FindAt(unsigned pos, unsigned bestLen, unsigned chain);

    // ---- parsing ----
    Step RunStored(DeflateFlush flush);
    Step RunLiterals(DeflateFlush flush);
    Step RunGreedy(DeflateFlush flush);
    Step RunLazy(DeflateFlush flush);
    bool FillForStep(DeflateFlush flush, Step& result);

    void TallyLiteral(std::uint8_t c) {
        syms_[symCount_++] = c;
        ++litFreq_[c];
        ++newObs_[c >> 5];
    }
    void TallyMatch(unsigned dist, unsigned len) {
        syms_[symCount_++] = (dist << 16) | (len - kMinMatch);
        ++litFreq_[257 + kLength.code[len - kMinMatch]];
        ++distFreq_[DistCode(dist)];
        ++newObs_[8 + (len >= 9 ? 1 : 0) + (dist > 1024 ? 2 : 0)];
    }
    // Takes a symbol back out of the block's frequencies.
    void Untally(std::uint32_t sym) {
        const unsigned dist = sym >> 16;
        if (dist == 0) {
            --litFreq_[sym];
        } else {
            --litFreq_[257 + kLength.code[sym & 0xFF]];
            --distFreq_[DistCode(dist)];
        }
    }

    // ---- blocks ----
    // At a step boundary: ends the block when its symbol buffer is full, or before the latest
    // chunk of symbols when their statistics differ from the block's. Returns whether a block
    // went out.
    bool EndBlockHere() {
        if (symCount_ - chunkStart_ < kObsChunk && symCount_ + 2 <= symCapacity_) return false;
        return EndBlockSlow();
    }
    bool EndBlockSlow();
    bool ChunkDiffers() const;
    void StartBlock(std::int64_t pos);
    // Writes syms_[0, count) as one block ending at window position end.
    void FlushBlock(bool last, std::uint32_t count, std::int64_t end);
    void WriteStored(const std::uint8_t* data, std::size_t size, bool last);
    void WriteSymbols(const std::uint16_t* litCodes, const std::uint8_t* litLens,
                      const std::uint16_t* distCodes, const std::uint8_t* distLens,
                      std::uint32_t count);
    // The code-length sequence of the dynamic header as run-length symbols; returns the count.
    unsigned RunLengthEncode(unsigned hlit, unsigned hdist);
    void FinishStream();

    // ---- output ----
    std::size_t PendingBytes() const {
        return static_cast<std::size_t>(writer_.Out() - pendingOut_);
    }
    void Drain();

    Deflater& z_;

    // settings
    int level_ = kDeflateDefaultLevel;
    DeflateStrategy strategy_ = DeflateStrategy::kDefault;
    DeflateTuning tuning_{};
    bool wrapper_ = false;
    int windowBits_ = 15;
    unsigned maxDist_ = 0;
    unsigned hashShift_ = 0;
    std::size_t hashSize_ = 0;
    std::size_t symCapacity_ = 0;
    std::size_t pendingCapacity_ = 0;

    // memory, taken by Allocate
    std::unique_ptr<std::uint8_t[]> windowMem_;
    std::unique_ptr<std::uint16_t[]> prevMem_, headMem_;
    std::unique_ptr<std::uint32_t[]> symsMem_;
    std::unique_ptr<std::uint8_t[]> pendingMem_;
    std::uint8_t* window_ = nullptr;
    std::uint16_t* prev_ = nullptr;
    std::uint16_t* head_ = nullptr;
    std::uint16_t* near_ = nullptr; // latest position by three-byte hash (see Insert)
    // A symbol: a literal byte (distance 0), or distance << 16 | (length - 3).
    std::uint32_t* syms_ = nullptr;
    std::uint8_t* pending_ = nullptr;

    // parse state
    unsigned strstart_ = 0;
    unsigned lookahead_ = 0;
    unsigned nextInsert_ = 0;     // positions below it are in the hash chains
    std::int64_t blockStart_ = 0; // window position of the block's first byte (< 0: slid out)
    Match cached_;                // the match found for strstart_ by a look ahead, when len != 0
    unsigned storedFill_ = 0;     // level 0: bytes of the coming stored block held in the window

    // block state
    std::uint32_t symCount_ = 0;
    // Block splitting. Symbols are observed by rough kind (eight classes of literal byte, four of
    // match); the counts of the block so far and of the newest chunk are compared when the chunk
    // is complete.
    static constexpr unsigned kObsKinds = 12;
    static constexpr unsigned kObsChunk = 512;
    static constexpr unsigned kMinSplitBlock = 1024;
    static constexpr unsigned kSplitNum = 50, kSplitDen = 100;
    std::uint32_t blockObs_[kObsKinds] = {};
    std::uint32_t newObs_[kObsKinds] = {};
    std::uint32_t chunkStart_ = 0; // index of the newest chunk's first symbol
    std::int64_t chunkPos_ = 0;    // window position of its first byte
    std::uint32_t litFreq_[kLitLenCodes] = {};
    std::uint32_t distFreq_[kDistCodes] = {};

    // output state
    LsbBitWriter writer_;
    std::uint8_t* pendingOut_ = nullptr; // first pending byte not yet handed out
    bool finishing_ = false;
    bool streamDone_ = false;
    std::uint32_t adler_ = 1;

    // per-block code construction
    CodeLengthBuilder lengths_;
    std::uint8_t litLens_[kLitLenCodes] = {};
    std::uint16_t litCodes_[kLitLenCodes] = {};
    std::uint8_t distLens_[kDistCodes] = {};
    std::uint16_t distCodes_[kDistCodes] = {};
    std::uint32_t clFreq_[kCodeLengthCodes] = {};
    std::uint8_t clLens_[kCodeLengthCodes] = {};
    std::uint16_t clCodes_[kCodeLengthCodes] = {};
    // run-length symbols of the code lengths: symbol | extra value << 8
    std::uint16_t rle_[kLitLenCodes + kDistCodes] = {};
    // per block: the code and extra bits of every match length, and their bit count
    std::uint32_t lengthBits_[256] = {};
    std::uint8_t lengthBitCount_[256] = {};
};

DeflateStatus DeflateState::Allocate(int level, int windowBits, int memLevel, int strategy) {
    level_ = level;
    strategy_ = static_cast<DeflateStrategy>(strategy);
    tuning_ = kDeflateTuning[level];
    wrapper_ = windowBits > 0;
    windowBits_ = windowBits < 0 ? -windowBits : windowBits;
    maxDist_ = std::min(1u << windowBits_, kSlide - kMinLookahead);
    const unsigned hashBits = static_cast<unsigned>(memLevel) + 7;
    hashSize_ = std::size_t{1} << hashBits;
    hashShift_ = 32 - hashBits;
    symCapacity_ = std::size_t{1} << (memLevel + 6);
    // One block never takes more than its fixed-code size (at most 31 bits a symbol) or, at
    // level 0, one stored block; the wrapper's trailer may join it.
    pendingCapacity_ = std::max<std::size_t>(4 * symCapacity_, kMaxStored + 5) + 64;

    windowMem_.reset(new (std::nothrow) std::uint8_t[kWindowSize + kWindowPad]);
    prevMem_.reset(new (std::nothrow) std::uint16_t[kSlide]);
    headMem_.reset(new (std::nothrow) std::uint16_t[hashSize_ + kNearSize]);
    symsMem_.reset(new (std::nothrow) std::uint32_t[symCapacity_]);
    pendingMem_.reset(new (std::nothrow) std::uint8_t[pendingCapacity_ + LsbBitWriter::kSlack]);
    if (!windowMem_ || !prevMem_ || !headMem_ || !symsMem_ || !pendingMem_)
        return DeflateStatus::kMemError;
    window_ = windowMem_.get();
    prev_ = prevMem_.get();
    head_ = headMem_.get();
    near_ = head_ + hashSize_;
    syms_ = symsMem_.get();
    pending_ = pendingMem_.get();
    // Match comparison reads past the valid bytes (and cuts the result back); keep those reads
    // on initialised memory.
    std::memset(window_, 0, kWindowSize + kWindowPad);
    std::memset(prev_, 0, kSlide * sizeof(std::uint16_t));
    Reset();
    return DeflateStatus::kOk;
}

void DeflateState::Reset() {
    std::memset(head_, 0, (hashSize_ + kNearSize) * sizeof(std::uint16_t));
    strstart_ = 0;
    lookahead_ = 0;
    nextInsert_ = 0;
    cached_ = {};
    storedFill_ = 0;
    StartBlock(0);
    writer_.Reset(pending_);
    pendingOut_ = pending_;
    finishing_ = false;
    streamDone_ = false;
    adler_ = 1;
    if (wrapper_) {
        // CMF: method 8 and the window size; FLG: the level class, and a check value that
        // makes CMF * 256 + FLG a multiple of 31.
        const unsigned cmf = 8 | static_cast<unsigned>(windowBits_ - 8) << 4;
        const unsigned levelClass = level_ < 2 ? 0 : level_ < 6 ? 1 : level_ == 6 ? 2 : 3;
        unsigned flg = levelClass << 6;
        flg += 31 - (cmf * 256 + flg) % 31;
        const std::uint8_t header[2] = {static_cast<std::uint8_t>(cmf),
                                        static_cast<std::uint8_t>(flg)};
        writer_.PutBytes(header, 2);
    }
}

// ---------------------------------------------------------------------------------------------
// Input.

// Lowers every entry by kSlide; entries that fall below the window become the chain end.
// The tables' sizes are powers of two of at least 256 entries; the inner loop of a fixed count
// on plain arguments is one the compiler turns into vector code.
void DeflateState::SlideTable(std::uint16_t* table, std::size_t size) {
    constexpr unsigned kStep = 64;
    for (std::size_t base = 0; base < size; base += kStep) {
        std::uint16_t* t = table + base;
        for (unsigned i = 0; i < kStep; ++i) {
            const std::uint16_t v = t[i];
            t[i] = static_cast<std::uint16_t>(v >= kSlide ? v - kSlide : 0);
        }
    }
}

void DeflateState::Slide() {
    const unsigned keep = strstart_ + lookahead_ - kSlide;
    std::memcpy(window_, window_ + kSlide, keep);
    strstart_ -= kSlide;
    nextInsert_ = nextInsert_ > kSlide ? nextInsert_ - kSlide : 0;
    blockStart_ -= kSlide;
    chunkPos_ -= kSlide;
    SlideTable(head_, hashSize_ + kNearSize);
    SlideTable(prev_, kSlide);
}

void DeflateState::Fill() {
    do {
        if (strstart_ >= kWindowSize - kMinLookahead) Slide();
        const std::size_t room = kWindowSize - strstart_ - lookahead_;
        const std::size_t n = std::min(room, z_.availIn_);
        if (n == 0) return;
        std::uint8_t* dst = window_ + strstart_ + lookahead_;
        std::memcpy(dst, z_.nextIn_, n);
        if (wrapper_) adler_ = Adler32Update(adler_, dst, n);
        z_.nextIn_ += n;
        z_.availIn_ -= n;
        z_.totalIn_ += n;
        lookahead_ += static_cast<unsigned>(n);
    } while (lookahead_ < kMinLookahead && z_.availIn_ != 0);
}

// True when the step may run; otherwise result says why not.
bool DeflateState::FillForStep(DeflateFlush flush, Step& result) {
    if (lookahead_ < kMinLookahead) {
        Fill();
        if (lookahead_ < kMinLookahead && flush == DeflateFlush::kNone) {
            result = Step::kNeedInput;
            return false;
        }
        if (lookahead_ == 0) {
            result = Step::kInputDone;
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Matching.

template <bool kNear> void DeflateState::InsertRange(unsigned from, unsigned to) {
    // Positions whose hash bytes are not all there yet (only at the end of the stream) stay out.
    const unsigned end = strstart_ + lookahead_;
    to = std::min(to, end >= kHashBytes ? end - kHashBytes + 1 : 0);
    for (unsigned pos = std::max(from, nextInsert_); pos < to; ++pos)
        Insert<kNear>(pos);
    nextInsert_ = std::max(nextInsert_, to);
}

// Enters pos into its hash chain and follows the chain for the longest match longer than
// bestLen. Returns len 0 when there is none.
template <bool kNear>
DeflateState::Match DeflateState::FindAt(unsigned pos, unsigned bestLen, unsigned chain) {
    const unsigned end = strstart_ + lookahead_;
    if (pos + kHashBytes > end) return {};
    const std::uint8_t* scan = window_ + pos;
    const std::uint32_t h = Hash(scan);
    unsigned cur = head_[h];
    prev_[pos & (kSlide - 1)] = head_[h];
    head_[h] = static_cast<std::uint16_t>(pos);
    unsigned near = 0;
    if constexpr (kNear) {
        const std::uint32_t nh = NearHash(scan);
        near = near_[nh];
        near_[nh] = static_cast<std::uint16_t>(pos);
    }
    nextInsert_ = pos + 1;

    const unsigned maxLen = std::min(kMaxMatch, end - pos);
    if (maxLen <= bestLen) return {};
    unsigned best = bestLen, bestPos = 0;
    if (cur != 0 && pos - cur <= maxDist_) {
        const unsigned nice = std::min<unsigned>(tuning_.niceLength, maxLen);
        const unsigned limit = pos > maxDist_ ? pos - maxDist_ : 0;
        const std::uint16_t scanStart = Load16(scan);
        std::uint16_t scanEnd = Load16(scan + best - 1);
        do {
            const std::uint8_t* match = window_ + cur;
            // A longer match must agree at the current best length and at the start; most
            // candidates fail one of these two reads.
            if (Load16(match + best - 1) != scanEnd || Load16(match) != scanStart) continue;
            const unsigned len = MatchLength(scan, match, maxLen);
            if (len > best) {
                best = len;
                bestPos = cur;
                if (len >= nice) break;
                scanEnd = Load16(scan + best - 1);
            }
        } while ((cur = prev_[cur & (kSlide - 1)]) > limit && --chain != 0);
    }
    if constexpr (kNear) {
        // Chains by four bytes never offer a match of three. One of those pays only when it is
        // close, and the latest position with the same three bytes is the closest there is.
        if (bestPos == 0 && bestLen < kMinMatch && near != 0 &&
            pos - near <= std::min(kTooFar, maxDist_) &&
            ((Load32(window_ + near) ^ Load32(scan)) & 0xFFFFFF) == 0) {
            best = MatchLength(scan, window_ + near, maxLen);
            bestPos = near;
        }
    }

    if (bestPos == 0) return {};
    Match m{best, pos - bestPos};
    if (m.len <= 5 &&
        (strategy_ == DeflateStrategy::kFiltered || (m.len == kMinMatch && m.dist > kTooFar)))
        return {};
    return m;
}

// ---------------------------------------------------------------------------------------------
// Parsing. Each Run* loop ends when a block has gone to the pending output (kBlock), when it
// needs more input (kNeedInput), or when the input is exhausted under kFinish (kInputDone).

DeflateState::Step DeflateState::RunStored(DeflateFlush flush) {
    // The window serves as a plain buffer for the bytes of one stored block. A full block goes
    // out only once more input is there, so that a stream that ends on a full block ends with
    // it rather than with an empty one.
    constexpr unsigned kBlockMax = std::min(kMaxStored, kWindowSize);
    const std::size_t n = std::min<std::size_t>(kBlockMax - storedFill_, z_.availIn_);
    if (n != 0) {
        std::memcpy(window_ + storedFill_, z_.nextIn_, n);
        if (wrapper_) adler_ = Adler32Update(adler_, window_ + storedFill_, n);
        z_.nextIn_ += n;
        z_.availIn_ -= n;
        z_.totalIn_ += n;
        storedFill_ += static_cast<unsigned>(n);
    }
    if (z_.availIn_ == 0)
        return flush == DeflateFlush::kFinish ? Step::kInputDone : Step::kNeedInput;
    WriteStored(window_, storedFill_, false);
    storedFill_ = 0;
    return Step::kBlock;
}

DeflateState::Step DeflateState::RunLiterals(DeflateFlush flush) {
    for (;;) {
        Step result;
        if (!FillForStep(flush, result)) return result;
        if (EndBlockHere()) return Step::kBlock;
        // Up to the end of the current chunk, so that the block decisions see every chunk.
        const unsigned n = std::min({lookahead_, static_cast<unsigned>(symCapacity_ - symCount_),
                                     kObsChunk - (symCount_ - chunkStart_)});
        for (unsigned i = 0; i < n; ++i)
            TallyLiteral(window_[strstart_ + i]);
        strstart_ += n;
        lookahead_ -= n;
    }
}

DeflateState::Step DeflateState::RunGreedy(DeflateFlush flush) {
    for (;;) {
        Step result;
        if (!FillForStep(flush, result)) return result;
        if (EndBlockHere()) return Step::kBlock;
        const unsigned pos = strstart_;
        const Match m = FindAt<false>(pos, kMinMatch - 1, tuning_.chainLength);
        if (m.len >= kMinMatch) {
            TallyMatch(m.dist, m.len);
            // Entering every position of a long match costs more than the matches it would
            // find later; skipping them only loses candidates.
            if (m.len <= tuning_.lazyLength)
                InsertRange<false>(pos + 1, pos + m.len);
            else
                nextInsert_ = pos + m.len;
            strstart_ += m.len;
            lookahead_ -= m.len;
        } else {
            TallyLiteral(window_[pos]);
            ++strstart_;
            --lookahead_;
        }
    }
}

// Lazy evaluation: a match found at pos is taken only when the next position has no longer one
// that is worth its distance; otherwise pos goes out as a literal and the match found for
// pos + 1 is weighed in turn.
DeflateState::Step DeflateState::RunLazy(DeflateFlush flush) {
    for (;;) {
        Step result;
        if (!FillForStep(flush, result)) return result;
        if (EndBlockHere()) return Step::kBlock;
        const unsigned pos = strstart_;
        Match m = cached_;
        cached_ = {};
        if (m.len == 0) m = FindAt<true>(pos, kMinMatch - 1, tuning_.chainLength);
        if (m.len < kMinMatch) {
            TallyLiteral(window_[pos]);
            ++strstart_;
            --lookahead_;
            continue;
        }
        if (m.len < tuning_.lazyLength) {
            const unsigned chain =
                m.len >= tuning_.goodLength ? tuning_.chainLength >> 2 : tuning_.chainLength;
            const Match next = FindAt<true>(pos + 1, m.len, chain);
            // Moving on costs a literal and gains the extra length; a match that reaches much
            // further back pays for it in extra distance bits. Roughly three bits a byte of
            // extra length is what that trade is worth.
            if (next.len > m.len && 3 * static_cast<int>(next.len - m.len) >
                                        DistanceExtraBits(next.dist) - DistanceExtraBits(m.dist)) {
                TallyLiteral(window_[pos]);
                ++strstart_;
                --lookahead_;
                cached_ = next;
                continue;
            }
        }
        TallyMatch(m.dist, m.len);
        InsertRange<true>(pos + 1, pos + m.len);
        strstart_ += m.len;
        lookahead_ -= m.len;
    }
}

// ---------------------------------------------------------------------------------------------
// Blocks.

unsigned DeflateState::RunLengthEncode(unsigned hlit, unsigned hdist) {
    // The literal/length and distance lengths form one sequence; repeat codes may cross from
    // one to the other.
    auto lengthAt = [&](unsigned i) -> unsigned {
        return i < hlit ? litLens_[i] : distLens_[i - hlit];
    };
    const unsigned total = hlit + hdist;
    unsigned count = 0;
    auto emit = [&](unsigned sym, unsigned extra) {
        rle_[count++] = static_cast<std::uint16_t>(sym | extra << 8);
        ++clFreq_[sym];
    };
    std::fill(std::begin(clFreq_), std::end(clFreq_), 0);
    for (unsigned i = 0; i < total;) {
        const unsigned len = lengthAt(i);
        unsigned run = 1;
        while (i + run < total && lengthAt(i + run) == len)
            ++run;
        i += run;
        if (len == 0) {
            while (run >= 11) {
                const unsigned n = std::min(run, 138u);
                emit(18, n - 11);
                run -= n;
            }
            if (run >= 3) {
                emit(17, run - 3);
                run = 0;
            }
        } else {
            emit(len, 0);
            --run;
            while (run >= 3) {
                const unsigned n = std::min(run, 6u);
                emit(16, n - 3);
                run -= n;
            }
        }
        while (run-- > 0)
            emit(len, 0);
    }
    return count;
}

void DeflateState::StartBlock(std::int64_t pos) {
    symCount_ = 0;
    std::fill(std::begin(litFreq_), std::end(litFreq_), 0);
    std::fill(std::begin(distFreq_), std::end(distFreq_), 0);
    std::fill(std::begin(blockObs_), std::end(blockObs_), 0);
    std::fill(std::begin(newObs_), std::end(newObs_), 0);
    blockStart_ = pos;
    chunkStart_ = 0;
    chunkPos_ = pos;
}

bool DeflateState::ChunkDiffers() const {
    const std::uint64_t before = chunkStart_, added = symCount_ - chunkStart_;
    if (before < kMinSplitBlock) return false;
    // Sum of |new share - block share| over the kinds, scaled by both counts; it runs from 0
    // (the same mix) to 2 (nothing in common).
    std::uint64_t diff = 0;
    for (unsigned k = 0; k < kObsKinds; ++k) {
        const std::uint64_t a = newObs_[k] * before, b = blockObs_[k] * added;
        diff += a > b ? a - b : b - a;
    }
    return diff * kSplitDen > kSplitNum * before * added;
}

bool DeflateState::EndBlockSlow() {
    if (symCount_ - chunkStart_ >= kObsChunk) {
        if (ChunkDiffers()) {
            // End the block before the chunk; the chunk starts the next one.
            const std::uint32_t chunk = chunkStart_, count = symCount_;
            const std::int64_t pos = chunkPos_;
            for (std::uint32_t i = chunk; i < count; ++i)
                Untally(syms_[i]);
            FlushBlock(false, chunk, pos);
            std::uint32_t obs[kObsKinds];
            std::copy(std::begin(newObs_), std::end(newObs_), obs);
            StartBlock(pos);
            for (std::uint32_t i = chunk; i < count; ++i) {
                const std::uint32_t sym = syms_[i];
                syms_[symCount_++] = sym;
                if ((sym >> 16) == 0) {
                    ++litFreq_[sym];
                } else {
                    ++litFreq_[257 + kLength.code[sym & 0xFF]];
                    ++distFreq_[DistCode(sym >> 16)];
                }
            }
            std::copy(std::begin(obs), std::end(obs), blockObs_);
            chunkStart_ = symCount_;
            chunkPos_ = strstart_;
            return true;
        }
        for (unsigned k = 0; k < kObsKinds; ++k) {
            blockObs_[k] += newObs_[k];
            newObs_[k] = 0;
        }
        chunkStart_ = symCount_;
        chunkPos_ = strstart_;
    }
    if (symCount_ + 2 > symCapacity_) {
        FlushBlock(false, symCount_, strstart_);
        StartBlock(strstart_);
        return true;
    }
    return false;
}

void DeflateState::FlushBlock(bool last, std::uint32_t count, std::int64_t end) {
    litFreq_[kEndOfBlock] = 1;
    lengths_.Build(litFreq_, kLitLenCodes, kMaxBits, litLens_);
    lengths_.Build(distFreq_, kDistCodes, kMaxBits, distLens_);

    unsigned hlit = kLitLenCodes;
    while (hlit > 257 && litLens_[hlit - 1] == 0)
        --hlit;
    unsigned hdist = kDistCodes;
    while (hdist > 1 && distLens_[hdist - 1] == 0)
        --hdist;
    const unsigned rleCount = RunLengthEncode(hlit, hdist);
    lengths_.Build(clFreq_, kCodeLengthCodes, kMaxCodeLengthBits, clLens_);
    unsigned hclen = kCodeLengthCodes;
    while (hclen > 4 && clLens_[kCodeLengthOrder[hclen - 1]] == 0)
        --hclen;

    const FixedCodes& fixed = Fixed();
    // Sizes in bits of the three forms. The extra bits of lengths and distances are the same
    // for both coded forms.
    std::uint64_t extraBits = 0, dynamicBits = 3 + 5 + 5 + 4 + 3 * hclen, fixedBits = 3;
    for (unsigned c = 0; c < 29; ++c)
        extraBits += std::uint64_t{litFreq_[257 + c]} * kLength.extra[c];
    for (unsigned c = 0; c < kDistCodes; ++c) {
        extraBits += std::uint64_t{distFreq_[c]} * kDist.extra[c];
        dynamicBits += std::uint64_t{distFreq_[c]} * distLens_[c];
        fixedBits += std::uint64_t{distFreq_[c]} * fixed.distLens[c];
    }
    for (unsigned s = 0; s < kLitLenCodes; ++s) {
        dynamicBits += std::uint64_t{litFreq_[s]} * litLens_[s];
        fixedBits += std::uint64_t{litFreq_[s]} * fixed.litLens[s];
    }
    static constexpr std::uint8_t kRepeatExtra[3] = {2, 3, 7};
    for (unsigned i = 0; i < rleCount; ++i) {
        const unsigned sym = rle_[i] & 0xFF;
        dynamicBits += clLens_[sym] + (sym >= 16 ? kRepeatExtra[sym - 16] : 0);
    }
    dynamicBits += extraBits;
    fixedBits += extraBits;

    // Stored needs the block's bytes, which are gone once the window slid past them.
    const std::int64_t blockBytes = end - blockStart_;
    bool stored = false;
    if (blockStart_ >= 0) {
        const std::uint64_t size = static_cast<std::uint64_t>(blockBytes);
        const std::uint64_t pieces = size == 0 ? 1 : (size + kMaxStored - 1) / kMaxStored;
        // The first header pads the current byte; each piece has LEN and NLEN.
        const unsigned pad = (8 - (writer_.BitCount() + 3) % 8) % 8;
        const std::uint64_t storedBits = pieces * (3 + 32) + pad + (pieces - 1) * 5 + 8 * size;
        stored = storedBits <= std::min(fixedBits, dynamicBits);
    }

    if (stored) {
        WriteStored(window_ + blockStart_, static_cast<std::size_t>(blockBytes), last);
    } else if (fixedBits <= dynamicBits) {
        writer_.Put(last ? 1 : 0, 1);
        writer_.Put(1, 2);
        WriteSymbols(fixed.litCodes, fixed.litLens, fixed.distCodes, fixed.distLens, count);
    } else {
        AssignCanonicalCodes(litLens_, kLitLenCodes, litCodes_);
        AssignCanonicalCodes(distLens_, kDistCodes, distCodes_);
        AssignCanonicalCodes(clLens_, kCodeLengthCodes, clCodes_);
        writer_.Put(last ? 1 : 0, 1);
        writer_.Put(2, 2);
        writer_.Put(hlit - 257, 5);
        writer_.Put(hdist - 1, 5);
        writer_.Put(hclen - 4, 4);
        writer_.Flush();
        for (unsigned i = 0; i < hclen; ++i) {
            writer_.Put(clLens_[kCodeLengthOrder[i]], 3);
            if ((i & 7) == 7) writer_.Flush();
        }
        writer_.Flush();
        for (unsigned i = 0; i < rleCount; ++i) {
            const unsigned sym = rle_[i] & 0xFF, extra = rle_[i] >> 8;
            writer_.Put(clCodes_[sym], clLens_[sym]);
            if (sym >= 16) writer_.Put(extra, kRepeatExtra[sym - 16]);
            writer_.Flush();
        }
        WriteSymbols(litCodes_, litLens_, distCodes_, distLens_, count);
    }
}

void DeflateState::WriteStored(const std::uint8_t* data, std::size_t size, bool last) {
    do {
        const std::size_t n = std::min<std::size_t>(size, kMaxStored);
        size -= n;
        writer_.Put(last && size == 0 ? 1 : 0, 1);
        writer_.Put(0, 2);
        writer_.AlignToByte();
        const std::uint8_t lengths[4] = {
            static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
            static_cast<std::uint8_t>(~n), static_cast<std::uint8_t>(~n >> 8)};
        writer_.PutBytes(lengths, 4);
        writer_.PutBytes(data, n);
        data += n;
    } while (size != 0);
}

void DeflateState::WriteSymbols(const std::uint16_t* litCodes, const std::uint8_t* litLens,
                                const std::uint16_t* distCodes, const std::uint8_t* distLens,
                                std::uint32_t count) {
    // Every length's code with its extra bits above it, ready to send in one piece.
    for (unsigned l = 0; l < 256; ++l) {
        const unsigned c = kLength.code[l], sym = 257 + c;
        lengthBits_[l] = litCodes[sym] | (l + kMinMatch - kLength.base[c]) << litLens[sym];
        lengthBitCount_[l] = static_cast<std::uint8_t>(litLens[sym] + kLength.extra[c]);
    }
    // At most 15 + 5 + 15 + 13 bits a symbol on top of fewer than 8 held: one flush each.
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t s = syms_[i];
        const unsigned dist = s >> 16;
        if (dist == 0) {
            writer_.Put(litCodes[s], litLens[s]);
        } else {
            const unsigned l = s & 0xFF;
            writer_.Put(lengthBits_[l], lengthBitCount_[l]);
            const unsigned dc = DistCode(dist);
            writer_.Put(distCodes[dc] | std::uint32_t{dist - kDist.base[dc]} << distLens[dc],
                        distLens[dc] + kDist.extra[dc]);
        }
        writer_.Flush();
    }
    writer_.Put(litCodes[kEndOfBlock], litLens[kEndOfBlock]);
    writer_.Flush();
}

void DeflateState::FinishStream() {
    if (level_ == 0)
        WriteStored(window_, storedFill_, true);
    else
        FlushBlock(true, symCount_, strstart_);
    writer_.AlignToByte();
    if (wrapper_) {
        const std::uint8_t trailer[4] = {
            static_cast<std::uint8_t>(adler_ >> 24), static_cast<std::uint8_t>(adler_ >> 16),
            static_cast<std::uint8_t>(adler_ >> 8), static_cast<std::uint8_t>(adler_)};
        writer_.PutBytes(trailer, 4);
    }
    streamDone_ = true;
}

// ---------------------------------------------------------------------------------------------
// The driver.

void DeflateState::Drain() {
    const std::size_t n = std::min(PendingBytes(), z_.availOut_);
    if (n != 0) {
        std::memcpy(z_.nextOut_, pendingOut_, n);
        z_.nextOut_ += n;
        z_.availOut_ -= n;
        z_.totalOut_ += n;
        pendingOut_ += n;
    }
    if (PendingBytes() == 0) {
        // Everything handed out: the next block starts at the front again, carrying the bits
        // of a partly filled byte along in the writer.
        pendingOut_ = pending_;
        writer_.SetOutput(pending_);
    }
}

DeflateStatus DeflateState::Deflate(DeflateFlush flush) {
    if (flush != DeflateFlush::kNone && flush != DeflateFlush::kFinish)
        return DeflateStatus::kStreamError;
    if (finishing_ && flush != DeflateFlush::kFinish) return DeflateStatus::kStreamError;
    if (streamDone_ && PendingBytes() == 0) return DeflateStatus::kStreamEnd;
    if (z_.availOut_ == 0 || z_.nextOut_ == nullptr) return DeflateStatus::kBufError;
    if (z_.availIn_ != 0 && z_.nextIn_ == nullptr) return DeflateStatus::kStreamError;
    if (flush == DeflateFlush::kFinish) finishing_ = true;

    const std::uint64_t in0 = z_.totalIn_, out0 = z_.totalOut_;
    for (;;) {
        Drain();
        if (PendingBytes() != 0) break;
        if (streamDone_) return DeflateStatus::kStreamEnd;
        Step step;
        if (level_ == 0)
            step = RunStored(flush);
        else if (strategy_ == DeflateStrategy::kHuffmanOnly)
            step = RunLiterals(flush);
        else if (!tuning_.lazy)
            step = RunGreedy(flush);
        else
            step = RunLazy(flush);
        if (step == Step::kNeedInput) {
            Drain();
            break;
        }
        if (step == Step::kInputDone) FinishStream();
    }
    return z_.totalIn_ != in0 || z_.totalOut_ != out0 ? DeflateStatus::kOk
                                                      : DeflateStatus::kBufError;
}

// ---------------------------------------------------------------------------------------------

Deflater::Deflater() = default;
Deflater::~Deflater() = default;

DeflateStatus Deflater::Init(int level, int method, int windowBits, int memLevel, int strategy) {
    End();
    if (level == -1) level = kDeflateDefaultLevel;
    const int bits = windowBits < 0 ? -windowBits : windowBits;
    if (level < 0 || level > 9 || method != kDeflateMethod || memLevel < 1 || memLevel > 9 ||
        bits < 8 || bits > 15 || strategy < 0 || strategy > 2)
        return DeflateStatus::kStreamError;
    std::unique_ptr<DeflateState> state(new (std::nothrow) DeflateState(*this));
    if (!state) return DeflateStatus::kMemError;
    const DeflateStatus st = state->Allocate(level, windowBits, memLevel, strategy);
    if (st != DeflateStatus::kOk) return st;
    state_ = std::move(state);
    totalIn_ = totalOut_ = 0;
    return DeflateStatus::kOk;
}

DeflateStatus Deflater::Reset() {
    if (!state_) return DeflateStatus::kStreamError;
    state_->Reset();
    totalIn_ = totalOut_ = 0;
    return DeflateStatus::kOk;
}

void Deflater::End() {
    state_.reset();
}

DeflateStatus Deflater::Deflate(DeflateFlush flush) {
    if (!state_) return DeflateStatus::kStreamError;
    return state_->Deflate(flush);
}

DeflateStatus DeflateBuffer(const std::uint8_t* in, std::size_t size,
                            std::vector<std::uint8_t>& out, int level, int windowBits) {
    out.clear();
    Deflater d;
    DeflateStatus st = d.Init(level, kDeflateMethod, windowBits);
    if (st != DeflateStatus::kOk) return st;
    d.SetInput(in, size);
    out.resize(size / 2 + 1024);
    for (;;) {
        const std::size_t done = static_cast<std::size_t>(d.TotalOut());
        d.SetOutput(out.data() + done, out.size() - done);
        st = d.Deflate(DeflateFlush::kFinish);
        if (st == DeflateStatus::kStreamEnd) break;
        if (st != DeflateStatus::kOk) return st;
        out.resize(out.size() * 2);
    }
    out.resize(static_cast<std::size_t>(d.TotalOut()));
    return st;
}

} // namespace orvex::codecs
