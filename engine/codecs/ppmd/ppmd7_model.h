// The PPMd variant H context model: contexts of orders up to 64 with their symbol statistics,
// binary contexts with adaptive probabilities, secondary escape estimation (SEE), rescaling and
// a restart of the model when its memory runs out, all inside one block of memory managed by
// the model's own sub-allocator (12-byte units in free lists of 38 sizes).
//
// The model codes one symbol at a time through a range coder it is handed. It only asks the
// coder for frequency intervals, so any coder with these members can drive it:
//   decoder: std::uint32_t Threshold(std::uint32_t total)   the count the code falls on
//            void Decode(std::uint32_t start, std::uint32_t size)
//            unsigned DecodeBit(std::uint32_t size0)          size0 out of kBinTotal
//   encoder: void Encode(std::uint32_t start, std::uint32_t size, std::uint32_t total)
//            void EncodeBit0(std::uint32_t size0), void EncodeBit1(std::uint32_t size0)
//
// The model's evolution depends only on the symbols coded, so a decoder fed any bytes keeps a
// consistent model: bad input shows as a count outside the total, reported as an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace orvex::codecs::ppmd {

inline constexpr unsigned kMinOrder = 2;
inline constexpr unsigned kMaxOrder = 64;
inline constexpr std::uint32_t kMinMemory = 1u << 11;
inline constexpr std::uint32_t kMaxMemory = 0xFFFFFFFFu - 12 * 3;
// The total a binary context's probability is given out of.
inline constexpr unsigned kBinTotalBits = 14;
inline constexpr std::uint32_t kBinTotal = 1u << kBinTotalBits;

// DecodeSymbol's results besides a byte value.
inline constexpr int kEndMark = -1;
inline constexpr int kBadData = -2;

// The records the model keeps in its memory. Offsets into the memory stand for pointers. A
// context with one symbol keeps that symbol's State in place of its summFreq and stats fields.
struct __attribute__((__may_alias__)) State {
    std::uint8_t symbol;
    std::uint8_t freq;
    std::uint16_t successorLow;
    std::uint16_t successorHigh;
};

struct __attribute__((__may_alias__)) Context {
    std::uint16_t numStats;
    std::uint16_t summFreq;
    std::uint32_t stats;
    std::uint32_t suffix;
};

struct See {
    std::uint16_t summ;
    std::uint8_t shift;
    std::uint8_t count;
};

class Model {
public:
    Model();
    ~Model();
    Model(const Model&) = delete;
    Model& operator=(const Model&) = delete;

    // Makes the model's memory size bytes (kMinMemory..kMaxMemory); false when it cannot be
    // had. Keeps the memory it has when the size is the same.
    bool Allocate(std::uint32_t size);
    // Starts an empty model of maxOrder (kMinOrder..kMaxOrder).
    void Init(unsigned maxOrder);

    // A byte value, kEndMark, or kBadData when the coder's count lies outside the total.
    template <class Decoder> int DecodeSymbol(Decoder& rc);
    // symbol -1 codes the end mark.
    template <class Encoder> void EncodeSymbol(Encoder& rc, int symbol);

private:
    static constexpr unsigned kUnitSize = 12;
    static constexpr unsigned kNumIndexes = 38;
    static constexpr unsigned kMaxFreq = 124;
    static constexpr unsigned kPeriodBits = 7;
    static constexpr unsigned kIntBits = 7;

    std::uint8_t* Ptr(std::uint32_t ref) const { return base_ + ref; }
    std::uint32_t Ref(const void* p) const {
        return static_cast<std::uint32_t>(static_cast<const std::uint8_t*>(p) - base_);
    }
    Context* Ctx(std::uint32_t ref) const { return reinterpret_cast<Context*>(base_ + ref); }
    State* Stats(const Context* c) const { return reinterpret_cast<State*>(base_ + c->stats); }
    static State* OneState(Context* c) { return reinterpret_cast<State*>(&c->summFreq); }
    static std::uint32_t Successor(const State* s) {
        return s->successorLow | (static_cast<std::uint32_t>(s->successorHigh) << 16);
    }
    static void SetSuccessor(State* s, std::uint32_t v) {
        s->successorLow = static_cast<std::uint16_t>(v);
        s->successorHigh = static_cast<std::uint16_t>(v >> 16);
    }
    unsigned U2I(unsigned nu) const { return units2Indx_[nu - 1]; }
    unsigned I2U(unsigned i) const { return indx2Units_[i]; }
    static std::uint32_t U2B(unsigned nu) { return nu * kUnitSize; }

    // Sub-allocator.
    void InsertNode(void* node, unsigned indx);
    void* RemoveNode(unsigned indx);
    void SplitBlock(void* ptr, unsigned oldIndx, unsigned newIndx);
    void GlueFreeBlocks();
    void* AllocUnitsRare(unsigned indx);
    void* AllocUnits(unsigned indx);
    void* ShrinkUnits(void* oldPtr, unsigned oldNU, unsigned newNU);

    void RestartModel();
    Context* CreateSuccessors(bool skip);
    void UpdateModel();
    void Rescale();
    void NextContext();
    void Update1();
    void Update1_0();
    void Update2();
    void UpdateBin();
    std::uint16_t* BinSumm();
    See* MakeEscFreq(unsigned numMasked, std::uint32_t* escFreq);
    static void SeeUpdate(See* see) {
        if (see->shift < kPeriodBits && --see->count == 0) {
            see->summ = static_cast<std::uint16_t>(see->summ << 1);
            see->count = static_cast<std::uint8_t>(3 << see->shift++);
        }
    }

    Context* minContext_ = nullptr;
    Context* maxContext_ = nullptr;
    State* foundState_ = nullptr;
    unsigned orderFall_ = 0;
    unsigned initEsc_ = 0;
    unsigned prevSuccess_ = 0;
    unsigned maxOrder_ = 0;
    unsigned hiBitsFlag_ = 0;
    // Signed in meaning (its sign bit is read), kept unsigned so that it wraps.
    std::uint32_t runLength_ = 0;
    std::uint32_t initRL_ = 0;

    std::uint32_t size_ = 0;
    std::uint32_t alignOffset_ = 0;
    std::uint32_t glueCount_ = 0;
    std::unique_ptr<std::uint8_t[]> memory_;
    std::uint8_t* base_ = nullptr;
    std::uint8_t* loUnit_ = nullptr;
    std::uint8_t* hiUnit_ = nullptr;
    std::uint8_t* text_ = nullptr;
    std::uint8_t* unitsStart_ = nullptr;
    std::uint32_t freeList_[kNumIndexes] = {};

    std::uint8_t indx2Units_[kNumIndexes];
    std::uint8_t units2Indx_[128];
    std::uint8_t ns2Indx_[256];
    std::uint8_t ns2BSIndx_[256];
    std::uint8_t hb2Flag_[256];
    See dummySee_{};
    See see_[25][16];
    std::uint16_t binSumm_[128][64];
};

// ---------------------------------------------------------------------------------------------

inline void Model::NextContext() {
    Context* c = Ctx(Successor(foundState_));
    if (orderFall_ == 0 && reinterpret_cast<std::uint8_t*>(c) > text_)
        minContext_ = maxContext_ = c;
    else
        UpdateModel();
}

inline void Model::Update1() {
    State* s = foundState_;
    s->freq = static_cast<std::uint8_t>(s->freq + 4);
    minContext_->summFreq = static_cast<std::uint16_t>(minContext_->summFreq + 4);
    if (s[0].freq > s[-1].freq) {
        const State tmp = s[0];
        s[0] = s[-1];
        s[-1] = tmp;
        foundState_ = --s;
        if (s->freq > kMaxFreq) Rescale();
    }
    NextContext();
}

inline void Model::Update1_0() {
    prevSuccess_ = (2u * foundState_->freq > minContext_->summFreq) ? 1 : 0;
    runLength_ += prevSuccess_;
    minContext_->summFreq = static_cast<std::uint16_t>(minContext_->summFreq + 4);
    foundState_->freq = static_cast<std::uint8_t>(foundState_->freq + 4);
    if (foundState_->freq > kMaxFreq) Rescale();
    NextContext();
}

inline void Model::Update2() {
    State* s = foundState_;
    s->freq = static_cast<std::uint8_t>(s->freq + 4);
    minContext_->summFreq = static_cast<std::uint16_t>(minContext_->summFreq + 4);
    if (s->freq > kMaxFreq) Rescale();
    runLength_ = initRL_;
    UpdateModel();
}

inline void Model::UpdateBin() {
    foundState_->freq = static_cast<std::uint8_t>(foundState_->freq + (foundState_->freq < 128));
    prevSuccess_ = 1;
    runLength_++;
    NextContext();
}

inline std::uint16_t* Model::BinSumm() {
    State* one = OneState(minContext_);
    hiBitsFlag_ = hb2Flag_[foundState_->symbol];
    const unsigned col = prevSuccess_ + ns2BSIndx_[Ctx(minContext_->suffix)->numStats - 1] +
                         hiBitsFlag_ + 2u * hb2Flag_[one->symbol] + ((runLength_ >> 26) & 0x20);
    return &binSumm_[one->freq - 1][col];
}

inline See* Model::MakeEscFreq(unsigned numMasked, std::uint32_t* escFreq) {
    const unsigned numStats = minContext_->numStats;
    if (numStats == 256) {
        *escFreq = 1;
        return &dummySee_;
    }
    const unsigned nonMasked = numStats - numMasked;
    See* see = see_[ns2Indx_[nonMasked - 1]] +
               (nonMasked < static_cast<unsigned>(Ctx(minContext_->suffix)->numStats) - numStats) +
               2u * (minContext_->summFreq < 11 * numStats) + 4u * (numMasked > nonMasked) +
               hiBitsFlag_;
    const unsigned r = see->summ >> see->shift;
    see->summ = static_cast<std::uint16_t>(see->summ - r);
    *escFreq = r + (r == 0);
    return see;
}

namespace detail {
inline constexpr std::uint8_t kExpEscape[16] = {25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2};

inline std::uint16_t ProbAfter0(std::uint16_t p) {
    return static_cast<std::uint16_t>(p + (1u << 7) - ((p + (1u << 5)) >> 7));
}
inline std::uint16_t ProbAfter1(std::uint16_t p) {
    return static_cast<std::uint16_t>(p - ((p + (1u << 5)) >> 7));
}
} // namespace detail

template <class Decoder> int Model::DecodeSymbol(Decoder& rc) {
    // 0xFF for a symbol still possible after an escape, 0 for one already excluded.
    std::uint8_t charMask[256];
    if (minContext_->numStats != 1) {
        State* s = Stats(minContext_);
        const std::uint32_t count = rc.Threshold(minContext_->summFreq);
        std::uint32_t hiCnt = s->freq;
        if (count < hiCnt) {
            rc.Decode(0, s->freq);
            foundState_ = s;
            const int symbol = s->symbol;
            Update1_0();
            return symbol;
        }
        prevSuccess_ = 0;
        unsigned i = minContext_->numStats - 1u;
        do {
            if ((hiCnt += (++s)->freq) > count) {
                rc.Decode(hiCnt - s->freq, s->freq);
                foundState_ = s;
                const int symbol = s->symbol;
                Update1();
                return symbol;
            }
        } while (--i);
        if (count >= minContext_->summFreq) return kBadData;
        hiBitsFlag_ = hb2Flag_[foundState_->symbol];
        rc.Decode(hiCnt, minContext_->summFreq - hiCnt);
        std::memset(charMask, 0xFF, sizeof charMask);
        charMask[s->symbol] = 0;
        i = minContext_->numStats - 1u;
        do {
            charMask[(--s)->symbol] = 0;
        } while (--i);
    } else {
        std::uint16_t* prob = BinSumm();
        if (rc.DecodeBit(*prob) == 0) {
            *prob = detail::ProbAfter0(*prob);
            foundState_ = OneState(minContext_);
            const int symbol = foundState_->symbol;
            UpdateBin();
            return symbol;
        }
        *prob = detail::ProbAfter1(*prob);
        initEsc_ = detail::kExpEscape[*prob >> 10];
        std::memset(charMask, 0xFF, sizeof charMask);
        charMask[OneState(minContext_)->symbol] = 0;
        prevSuccess_ = 0;
    }
    for (;;) {
        State* ps[256];
        const unsigned numMasked = minContext_->numStats;
        do {
            orderFall_++;
            if (minContext_->suffix == 0) return kEndMark;
            minContext_ = Ctx(minContext_->suffix);
        } while (minContext_->numStats == numMasked);
        const unsigned numStats = minContext_->numStats;
        const unsigned num = numStats - numMasked;
        State* s = Stats(minContext_);
        State* const end = s + numStats;
        std::uint32_t hiCnt = 0;
        unsigned n = 0;
        do {
            const std::uint32_t k = charMask[s->symbol] ? 0xFFFFFFFFu : 0u;
            hiCnt += s->freq & k;
            ps[n] = s++;
            n += k & 1;
        } while (n != num && s != end);

        std::uint32_t freqSum;
        See* see = MakeEscFreq(numMasked, &freqSum);
        freqSum += hiCnt;
        const std::uint32_t count = rc.Threshold(freqSum);
        if (count < hiCnt) {
            State** pps = ps;
            for (hiCnt = 0; (hiCnt += (*pps)->freq) <= count; pps++) {
            }
            s = *pps;
            rc.Decode(hiCnt - s->freq, s->freq);
            SeeUpdate(see);
            foundState_ = s;
            const int symbol = s->symbol;
            Update2();
            return symbol;
        }
        if (count >= freqSum) return kBadData;
        rc.Decode(hiCnt, freqSum - hiCnt);
        see->summ = static_cast<std::uint16_t>(see->summ + freqSum);
        while (n != 0)
            charMask[ps[--n]->symbol] = 0;
    }
}

template <class Encoder> void Model::EncodeSymbol(Encoder& rc, int symbol) {
    std::uint8_t charMask[256];
    if (minContext_->numStats != 1) {
        State* s = Stats(minContext_);
        if (s->symbol == symbol) {
            rc.Encode(0, s->freq, minContext_->summFreq);
            foundState_ = s;
            Update1_0();
            return;
        }
        prevSuccess_ = 0;
        std::uint32_t sum = s->freq;
        unsigned i = minContext_->numStats - 1u;
        do {
            if ((++s)->symbol == symbol) {
                rc.Encode(sum, s->freq, minContext_->summFreq);
                foundState_ = s;
                Update1();
                return;
            }
            sum += s->freq;
        } while (--i);
        hiBitsFlag_ = hb2Flag_[foundState_->symbol];
        std::memset(charMask, 0xFF, sizeof charMask);
        charMask[s->symbol] = 0;
        i = minContext_->numStats - 1u;
        do {
            charMask[(--s)->symbol] = 0;
        } while (--i);
        rc.Encode(sum, minContext_->summFreq - sum, minContext_->summFreq);
    } else {
        std::uint16_t* prob = BinSumm();
        State* s = OneState(minContext_);
        if (s->symbol == symbol) {
            rc.EncodeBit0(*prob);
            *prob = detail::ProbAfter0(*prob);
            foundState_ = s;
            UpdateBin();
            return;
        }
        rc.EncodeBit1(*prob);
        *prob = detail::ProbAfter1(*prob);
        initEsc_ = detail::kExpEscape[*prob >> 10];
        std::memset(charMask, 0xFF, sizeof charMask);
        charMask[s->symbol] = 0;
        prevSuccess_ = 0;
    }
    for (;;) {
        const unsigned numMasked = minContext_->numStats;
        do {
            orderFall_++;
            if (minContext_->suffix == 0) return; // the end mark has been coded
            minContext_ = Ctx(minContext_->suffix);
        } while (minContext_->numStats == numMasked);

        std::uint32_t escFreq;
        See* see = MakeEscFreq(numMasked, &escFreq);
        State* s = Stats(minContext_);
        std::uint32_t sum = 0;
        unsigned i = minContext_->numStats;
        do {
            const int cur = s->symbol;
            if (cur == symbol) {
                const std::uint32_t low = sum;
                State* s1 = s;
                do {
                    sum += s->freq & (charMask[s->symbol] ? 0xFFu : 0u);
                    s++;
                } while (--i);
                rc.Encode(low, s1->freq, sum + escFreq);
                SeeUpdate(see);
                foundState_ = s1;
                Update2();
                return;
            }
            sum += s->freq & (charMask[cur] ? 0xFFu : 0u);
            charMask[cur] = 0;
            s++;
        } while (--i);
        rc.Encode(sum, escFreq, sum + escFreq);
        see->summ = static_cast<std::uint16_t>(see->summ + sum + escFreq);
    }
}

} // namespace orvex::codecs::ppmd
