#include "engine/codecs/ppmd/ppmd7_model.h"

#include <new>

namespace orvex::codecs::ppmd {

namespace {

constexpr std::uint16_t kInitBinEsc[8] = {0x3CDD, 0x1F3F, 0x59BF, 0x48F3,
                                          0x64A1, 0x5ABC, 0x6632, 0x6051};

// A free block while the free blocks are glued together: stamp 0 marks it free.
struct __attribute__((__may_alias__)) Node {
    std::uint16_t stamp;
    std::uint16_t nu;
    std::uint32_t next;
    std::uint32_t prev;
};

inline void CopyUnits(void* dest, const void* src, unsigned nu) {
    std::memcpy(dest, src, nu * 12u);
}

} // namespace

Model::Model() {
    unsigned k = 0;
    for (unsigned i = 0; i < kNumIndexes; i++) {
        unsigned step = i >= 12 ? 4 : (i >> 2) + 1;
        do {
            units2Indx_[k++] = static_cast<std::uint8_t>(i);
        } while (--step);
        indx2Units_[i] = static_cast<std::uint8_t>(k);
    }
    ns2BSIndx_[0] = 0 << 1;
    ns2BSIndx_[1] = 1 << 1;
    std::memset(ns2BSIndx_ + 2, 2 << 1, 9);
    std::memset(ns2BSIndx_ + 11, 3 << 1, 256 - 11);
    unsigned i = 0;
    for (; i < 3; i++)
        ns2Indx_[i] = static_cast<std::uint8_t>(i);
    for (unsigned m = i, step = 1; i < 256; i++) {
        ns2Indx_[i] = static_cast<std::uint8_t>(m);
        if (--step == 0) step = (++m) - 2;
    }
    std::memset(hb2Flag_, 0, 0x40);
    std::memset(hb2Flag_ + 0x40, 8, 0x100 - 0x40);
}

Model::~Model() = default;

bool Model::Allocate(std::uint32_t size) {
    if (memory_ && size_ == size) return true;
    memory_.reset();
    base_ = nullptr;
    // The text starts past offset 0 (offset 0 is "no successor") and the units end on a
    // 4-byte boundary; one unit past the end holds the head of the list GlueFreeBlocks makes.
    const std::uint32_t align = 4 - (size & 3);
    const std::size_t total = static_cast<std::size_t>(align) + size + kUnitSize;
    memory_.reset(new (std::nothrow) std::uint8_t[total]);
    if (!memory_) return false;
    base_ = memory_.get();
    alignOffset_ = align;
    size_ = size;
    return true;
}

void Model::Init(unsigned maxOrder) {
    maxOrder_ = maxOrder;
    RestartModel();
    dummySee_.shift = kPeriodBits;
    dummySee_.summ = 0;
    dummySee_.count = 64;
}

// ---------------------------------------------------------------------------------------------
// Sub-allocator

void Model::InsertNode(void* node, unsigned indx) {
    *static_cast<std::uint32_t*>(node) = freeList_[indx];
    freeList_[indx] = Ref(node);
}

void* Model::RemoveNode(unsigned indx) {
    auto* node = reinterpret_cast<std::uint32_t*>(Ptr(freeList_[indx]));
    freeList_[indx] = *node;
    return node;
}

void Model::SplitBlock(void* ptr, unsigned oldIndx, unsigned newIndx) {
    const unsigned nu = I2U(oldIndx) - I2U(newIndx);
    auto* p = static_cast<std::uint8_t*>(ptr) + U2B(I2U(newIndx));
    unsigned i = U2I(nu);
    if (I2U(i) != nu) {
        const unsigned k = I2U(--i);
        InsertNode(p + U2B(k), nu - k - 1);
    }
    InsertNode(p, i);
}

void Model::GlueFreeBlocks() {
    auto node = [this](std::uint32_t ref) { return reinterpret_cast<Node*>(base_ + ref); };
    const std::uint32_t head = alignOffset_ + size_;
    std::uint32_t n = head;

    glueCount_ = 255;

    // One doubly linked list of every free block, the lists' last blocks first.
    for (unsigned i = 0; i < kNumIndexes; i++) {
        const auto nu = static_cast<std::uint16_t>(I2U(i));
        std::uint32_t next = freeList_[i];
        freeList_[i] = 0;
        while (next != 0) {
            Node* nd = node(next);
            nd->next = n;
            node(n)->prev = next;
            n = next;
            next = *reinterpret_cast<const std::uint32_t*>(nd);
            nd->stamp = 0;
            nd->nu = nu;
        }
    }
    node(head)->stamp = 1;
    node(head)->next = n;
    node(n)->prev = head;
    if (loUnit_ != hiUnit_) reinterpret_cast<Node*>(loUnit_)->stamp = 1;

    // Joins each free block with the free blocks that follow it in memory.
    while (n != head) {
        Node* nd = node(n);
        std::uint32_t nu = nd->nu;
        for (;;) {
            Node* nd2 = nd + nu;
            nu += nd2->nu;
            if (nd2->stamp != 0 || nu >= 0x10000) break;
            node(nd2->prev)->next = nd2->next;
            node(nd2->next)->prev = nd2->prev;
            nd->nu = static_cast<std::uint16_t>(nu);
        }
        n = nd->next;
    }

    // Back into the free lists.
    for (n = node(head)->next; n != head;) {
        Node* nd = node(n);
        const std::uint32_t next = nd->next;
        unsigned nu = nd->nu;
        for (; nu > 128; nu -= 128, nd += 128)
            InsertNode(nd, kNumIndexes - 1);
        unsigned i = U2I(nu);
        if (I2U(i) != nu) {
            const unsigned k = I2U(--i);
            InsertNode(nd + k, nu - k - 1);
        }
        InsertNode(nd, i);
        n = next;
    }
}

void* Model::AllocUnitsRare(unsigned indx) {
    if (glueCount_ == 0) {
        GlueFreeBlocks();
        if (freeList_[indx] != 0) return RemoveNode(indx);
    }
    unsigned i = indx;
    do {
        if (++i == kNumIndexes) {
            const std::uint32_t numBytes = U2B(I2U(indx));
            glueCount_--;
            if (static_cast<std::uint32_t>(unitsStart_ - text_) > numBytes) {
                unitsStart_ -= numBytes;
                return unitsStart_;
            }
            return nullptr;
        }
    } while (freeList_[i] == 0);
    void* block = RemoveNode(i);
    SplitBlock(block, i, indx);
    return block;
}

void* Model::AllocUnits(unsigned indx) {
    if (freeList_[indx] != 0) return RemoveNode(indx);
    const std::uint32_t numBytes = U2B(I2U(indx));
    if (numBytes <= static_cast<std::uint32_t>(hiUnit_ - loUnit_)) {
        void* block = loUnit_;
        loUnit_ += numBytes;
        return block;
    }
    return AllocUnitsRare(indx);
}

void* Model::ShrinkUnits(void* oldPtr, unsigned oldNU, unsigned newNU) {
    const unsigned i0 = U2I(oldNU);
    const unsigned i1 = U2I(newNU);
    if (i0 == i1) return oldPtr;
    if (freeList_[i1] != 0) {
        void* ptr = RemoveNode(i1);
        CopyUnits(ptr, oldPtr, newNU);
        InsertNode(oldPtr, i0);
        return ptr;
    }
    SplitBlock(oldPtr, i0, i1);
    return oldPtr;
}

// ---------------------------------------------------------------------------------------------
// The model

void Model::RestartModel() {
    std::memset(freeList_, 0, sizeof freeList_);
    text_ = base_ + alignOffset_;
    hiUnit_ = text_ + size_;
    loUnit_ = unitsStart_ = hiUnit_ - size_ / 8 / kUnitSize * 7 * kUnitSize;
    glueCount_ = 0;

    orderFall_ = maxOrder_;
    runLength_ = initRL_ = 0u - (maxOrder_ < 12 ? maxOrder_ : 12) - 1;
    prevSuccess_ = 0;

    hiUnit_ -= kUnitSize;
    minContext_ = maxContext_ = reinterpret_cast<Context*>(hiUnit_);
    minContext_->suffix = 0;
    minContext_->numStats = 256;
    minContext_->summFreq = 256 + 1;
    foundState_ = reinterpret_cast<State*>(loUnit_);
    loUnit_ += U2B(256 / 2);
    minContext_->stats = Ref(foundState_);
    for (unsigned i = 0; i < 256; i++) {
        State* s = &foundState_[i];
        s->symbol = static_cast<std::uint8_t>(i);
        s->freq = 1;
        SetSuccessor(s, 0);
    }

    for (unsigned i = 0; i < 128; i++)
        for (unsigned k = 0; k < 8; k++) {
            const auto val = static_cast<std::uint16_t>(kBinTotal - kInitBinEsc[k] / (i + 2));
            for (unsigned m = 0; m < 64; m += 8)
                binSumm_[i][k + m] = val;
        }

    for (unsigned i = 0; i < 25; i++)
        for (unsigned k = 0; k < 16; k++) {
            See* s = &see_[i][k];
            s->shift = kPeriodBits - 4;
            s->summ = static_cast<std::uint16_t>((5 * i + 10) << s->shift);
            s->count = 4;
        }
}

Context* Model::CreateSuccessors(bool skip) {
    Context* c = minContext_;
    const std::uint32_t upBranch = Successor(foundState_);
    State* ps[kMaxOrder];
    unsigned numPs = 0;
    if (!skip) ps[numPs++] = foundState_;

    while (c->suffix) {
        c = Ctx(c->suffix);
        State* s;
        if (c->numStats != 1) {
            s = Stats(c);
            State* const end = s + c->numStats - 1;
            while (s->symbol != foundState_->symbol && s != end)
                s++;
        } else {
            s = OneState(c);
        }
        const std::uint32_t successor = Successor(s);
        if (successor != upBranch) {
            c = Ctx(successor);
            if (numPs == 0) return c;
            break;
        }
        if (numPs == kMaxOrder) return nullptr; // deeper than any order: not a sound model
        ps[numPs++] = s;
    }

    State upState;
    upState.symbol = *Ptr(upBranch);
    SetSuccessor(&upState, upBranch + 1);
    if (c->numStats == 1) {
        upState.freq = OneState(c)->freq;
    } else {
        State* s = Stats(c);
        State* const end = s + c->numStats - 1;
        while (s->symbol != upState.symbol && s != end)
            s++;
        const std::uint32_t cf = s->freq - 1u;
        const std::uint32_t s0 = c->summFreq - c->numStats - cf;
        upState.freq = static_cast<std::uint8_t>(
            1 + ((2 * cf <= s0) ? (5 * cf > s0) : ((2 * cf + 3 * s0 - 1) / (2 * s0))));
    }

    do {
        Context* c1;
        if (hiUnit_ != loUnit_) {
            hiUnit_ -= kUnitSize;
            c1 = reinterpret_cast<Context*>(hiUnit_);
        } else if (freeList_[0] != 0) {
            c1 = static_cast<Context*>(RemoveNode(0));
        } else {
            c1 = static_cast<Context*>(AllocUnitsRare(0));
            if (!c1) return nullptr;
        }
        c1->numStats = 1;
        *OneState(c1) = upState;
        c1->suffix = Ref(c);
        SetSuccessor(ps[--numPs], Ref(c1));
        c = c1;
    } while (numPs != 0);
    return c;
}

void Model::UpdateModel() {
    std::uint32_t fSuccessor = Successor(foundState_);
    const unsigned fSymbol = foundState_->symbol;
    const unsigned fFreq = foundState_->freq;

    if (fFreq < kMaxFreq / 4 && minContext_->suffix != 0) {
        Context* c = Ctx(minContext_->suffix);
        if (c->numStats == 1) {
            State* s = OneState(c);
            if (s->freq < 32) s->freq++;
        } else {
            State* s = Stats(c);
            if (s->symbol != fSymbol) {
                State* const end = s + c->numStats - 1;
                do {
                    s++;
                } while (s->symbol != fSymbol && s != end);
                if (s[0].freq >= s[-1].freq) {
                    const State tmp = s[0];
                    s[0] = s[-1];
                    s[-1] = tmp;
                    s--;
                }
            }
            if (s->freq < kMaxFreq - 9) {
                s->freq = static_cast<std::uint8_t>(s->freq + 2);
                c->summFreq = static_cast<std::uint16_t>(c->summFreq + 2);
            }
        }
    }

    if (orderFall_ == 0) {
        minContext_ = maxContext_ = CreateSuccessors(true);
        if (!minContext_) {
            RestartModel();
            return;
        }
        SetSuccessor(foundState_, Ref(minContext_));
        return;
    }

    *text_++ = static_cast<std::uint8_t>(fSymbol);
    std::uint32_t successor = Ref(text_);
    if (text_ >= unitsStart_) {
        RestartModel();
        return;
    }

    if (fSuccessor) {
        if (fSuccessor <= successor) {
            // The successor still points into the text: make its contexts now.
            Context* cs = CreateSuccessors(false);
            if (!cs) {
                RestartModel();
                return;
            }
            fSuccessor = Ref(cs);
        }
        if (--orderFall_ == 0) {
            successor = fSuccessor;
            text_ -= (maxContext_ != minContext_);
        }
    } else {
        SetSuccessor(foundState_, successor);
        fSuccessor = Ref(minContext_);
    }

    const unsigned ns = minContext_->numStats;
    const std::uint32_t s0 = minContext_->summFreq - ns - (fFreq - 1);

    for (Context* c = maxContext_; c != minContext_; c = Ctx(c->suffix)) {
        const unsigned ns1 = c->numStats;
        if (ns1 != 1) {
            if ((ns1 & 1) == 0) {
                // The stats grow by one unit every second symbol.
                const unsigned oldNU = ns1 >> 1;
                const unsigned i = U2I(oldNU);
                if (i != U2I(oldNU + 1)) {
                    void* ptr = AllocUnits(i + 1);
                    if (!ptr) {
                        RestartModel();
                        return;
                    }
                    void* oldPtr = Stats(c);
                    CopyUnits(ptr, oldPtr, oldNU);
                    InsertNode(oldPtr, i);
                    c->stats = Ref(ptr);
                }
            }
            c->summFreq = static_cast<std::uint16_t>(
                c->summFreq + (2 * ns1 < ns) + 2 * ((4 * ns1 <= ns) & (c->summFreq <= 8 * ns1)));
        } else {
            auto* s = static_cast<State*>(AllocUnits(0));
            if (!s) {
                RestartModel();
                return;
            }
            *s = *OneState(c);
            c->stats = Ref(s);
            if (s->freq < kMaxFreq / 4 - 1)
                s->freq = static_cast<std::uint8_t>(s->freq << 1);
            else
                s->freq = kMaxFreq - 4;
            c->summFreq = static_cast<std::uint16_t>(s->freq + initEsc_ + (ns > 3));
        }
        std::uint32_t cf = 2 * fFreq * (c->summFreq + 6u);
        const std::uint32_t sf = s0 + c->summFreq;
        if (cf < 6 * sf) {
            cf = 1 + (cf > sf) + (cf >= 4 * sf);
            c->summFreq = static_cast<std::uint16_t>(c->summFreq + 3);
        } else {
            cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
            c->summFreq = static_cast<std::uint16_t>(c->summFreq + cf);
        }
        State* s = Stats(c) + ns1;
        SetSuccessor(s, successor);
        s->symbol = static_cast<std::uint8_t>(fSymbol);
        s->freq = static_cast<std::uint8_t>(cf);
        c->numStats = static_cast<std::uint16_t>(ns1 + 1);
    }
    maxContext_ = minContext_ = Ctx(fSuccessor);
}

void Model::Rescale() {
    State* stats = Stats(minContext_);
    State* s = foundState_;
    // The found symbol moves to the front.
    {
        const State tmp = *s;
        for (; s != stats; s--)
            s[0] = s[-1];
        *s = tmp;
    }
    unsigned escFreq = minContext_->summFreq - s->freq;
    s->freq = static_cast<std::uint8_t>(s->freq + 4);
    const unsigned adder = orderFall_ != 0;
    s->freq = static_cast<std::uint8_t>((s->freq + adder) >> 1);
    unsigned sumFreq = s->freq;

    unsigned i = minContext_->numStats - 1u;
    do {
        escFreq -= (++s)->freq;
        s->freq = static_cast<std::uint8_t>((s->freq + adder) >> 1);
        sumFreq += s->freq;
        if (s[0].freq > s[-1].freq) {
            State* s1 = s;
            const State tmp = *s1;
            do {
                s1[0] = s1[-1];
            } while (--s1 != stats && tmp.freq > s1[-1].freq);
            *s1 = tmp;
        }
    } while (--i);

    if (s->freq == 0) {
        const unsigned numStats = minContext_->numStats;
        do {
            i++;
        } while ((--s)->freq == 0);
        escFreq += i;
        minContext_->numStats = static_cast<std::uint16_t>(minContext_->numStats - i);
        if (minContext_->numStats == 1) {
            State tmp = *stats;
            do {
                tmp.freq = static_cast<std::uint8_t>(tmp.freq - (tmp.freq >> 1));
                escFreq >>= 1;
            } while (escFreq > 1);
            InsertNode(stats, U2I((numStats + 1) >> 1));
            *(foundState_ = OneState(minContext_)) = tmp;
            return;
        }
        const unsigned n0 = (numStats + 1) >> 1;
        const unsigned n1 = (minContext_->numStats + 1u) >> 1;
        if (n0 != n1) minContext_->stats = Ref(ShrinkUnits(stats, n0, n1));
    }
    minContext_->summFreq = static_cast<std::uint16_t>(sumFreq + escFreq - (escFreq >> 1));
    foundState_ = Stats(minContext_);
}

} // namespace orvex::codecs::ppmd
