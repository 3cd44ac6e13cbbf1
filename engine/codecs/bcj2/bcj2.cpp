#include "engine/codecs/bcj2/bcj2.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace orvex::codecs {
namespace {

constexpr std::size_t kMainBufferSize = 64 * 1024;
constexpr std::size_t kSideBufferSize = 16 * 1024;

// The flags' range coder: 11-bit probabilities moved by 1/32 of the distance, a range
// renormalised a byte at a time below 2^24.
constexpr unsigned kProbBits = 11;
constexpr std::uint16_t kProbInit = 1u << (kProbBits - 1);
constexpr unsigned kMoveBits = 5;
constexpr std::uint32_t kTop = 1u << 24;
// Probabilities: one per byte before an E8, one for E9, one for the 0F 8x jumps.
constexpr std::size_t kProbE9 = 256;
constexpr std::size_t kProbJcc = 257;

// A buffered reader of one input stream.
struct Input {
    CodecSource source;
    std::vector<std::uint8_t> buf;
    std::size_t pos = 0;
    std::size_t len = 0;
    bool ended = false;
    bool failed = false;
    std::uint64_t taken = 0;

    // Makes at least one byte available; false at the end of the stream or on a read error.
    bool Fill() {
        if (pos < len) return true;
        if (ended || failed) return false;
        const std::int64_t got = source(buf.data(), buf.size());
        if (got < 0 || static_cast<std::uint64_t>(got) > buf.size()) {
            failed = true;
            return false;
        }
        pos = 0;
        len = static_cast<std::size_t>(got);
        taken += len;
        if (len == 0) ended = true;
        return len > 0;
    }
    bool Byte(std::uint8_t& b) {
        if (!Fill()) return false;
        b = buf[pos++];
        return true;
    }
    std::uint64_t Used() const { return taken - (len - pos); }
};

bool IsJump(std::uint8_t prev, std::uint8_t b) {
    return (b & 0xFE) == 0xE8 || (prev == 0x0F && (b & 0xF0) == 0x80);
}

} // namespace

struct Bcj2Decoder::State {
    Input main, call, jump, rc;
    std::optional<std::uint64_t> outSize;
    const bool* cancel = nullptr;

    std::array<std::uint16_t, 2 + 256> probs{};
    std::uint32_t range = 0xFFFFFFFFu;
    std::uint32_t code = 0;
    bool rcStarted = false;

    std::uint8_t prev = 0;    // the byte before the next one of the main stream
    bool flagPending = false; // an E8/E9/0F 8x was output and its flag is not yet decoded
    std::size_t flagProb = 0; // which probability that flag uses
    std::uint8_t opcode = 0;
    std::array<std::uint8_t, 4> pending{}; // a restored address not yet handed out
    std::size_t pendingPos = 4;

    std::uint64_t produced = 0;
    bool ended = false;
    CodecStatus status = CodecStatus::kOk;
    const char* message = "";

    void Fail(CodecStatus s, const char* m) {
        ended = true;
        status = s;
        message = m;
    }
    // Fails for an input that could not give a byte it had to.
    void Missing(const Input& in) {
        if (in.failed)
            Fail(CodecStatus::kReadError, "read error");
        else
            Fail(CodecStatus::kUnexpectedEnd, "data cut short");
    }
    bool StartRangeCoder();
    // Decodes one flag into bit; false when the flags ran out.
    bool DecodeFlag(std::size_t index, bool& bit);
};

bool Bcj2Decoder::State::StartRangeCoder() {
    for (int i = 0; i < 5; ++i) {
        std::uint8_t b = 0;
        if (!rc.Byte(b)) {
            Missing(rc);
            return false;
        }
        code = (code << 8) | b;
    }
    rcStarted = true;
    return true;
}

bool Bcj2Decoder::State::DecodeFlag(std::size_t index, bool& bit) {
    if (range < kTop) {
        std::uint8_t b = 0;
        if (!rc.Byte(b)) {
            Missing(rc);
            return false;
        }
        range <<= 8;
        code = (code << 8) | b;
    }
    std::uint16_t& p = probs[index];
    const std::uint32_t bound = (range >> kProbBits) * p;
    if (code < bound) {
        range = bound;
        p = static_cast<std::uint16_t>(p + (((1u << kProbBits) - p) >> kMoveBits));
        bit = false;
    } else {
        range -= bound;
        code -= bound;
        p = static_cast<std::uint16_t>(p - (p >> kMoveBits));
        bit = true;
    }
    return true;
}

Bcj2Decoder::Bcj2Decoder() = default;
Bcj2Decoder::~Bcj2Decoder() = default;

void Bcj2Decoder::Start(CodecSource main, CodecSource call, CodecSource jump,
                        CodecSource rangeCoder, std::optional<std::uint64_t> outSize,
                        const bool* cancel) {
    state_ = std::make_unique<State>();
    State& s = *state_;
    s.main.source = std::move(main);
    s.call.source = std::move(call);
    s.jump.source = std::move(jump);
    s.rc.source = std::move(rangeCoder);
    s.main.buf.resize(kMainBufferSize);
    s.call.buf.resize(kSideBufferSize);
    s.jump.buf.resize(kSideBufferSize);
    s.rc.buf.resize(kSideBufferSize);
    s.outSize = outSize;
    s.cancel = cancel;
    s.probs.fill(kProbInit);
}

std::size_t Bcj2Decoder::Read(std::uint8_t* buffer, std::size_t size) {
    if (!state_) return 0;
    State& s = *state_;
    std::size_t done = 0;
    while (done < size) {
        // A restored address goes out first, as far as the size allows.
        if (s.pendingPos < 4) {
            if (s.outSize && s.produced == *s.outSize) {
                s.pendingPos = 4;
                continue;
            }
            buffer[done++] = s.pending[s.pendingPos++];
            ++s.produced;
            continue;
        }
        if (s.ended) break;
        if (s.outSize && s.produced == *s.outSize) {
            s.ended = true;
            break;
        }
        if (s.cancel && *s.cancel) {
            s.Fail(CodecStatus::kCancelled, "cancelled");
            break;
        }
        if (!s.rcStarted && !s.StartRangeCoder()) break;

        if (s.flagPending) {
            bool converted = false;
            if (!s.DecodeFlag(s.flagProb, converted)) break;
            s.flagPending = false;
            if (!converted) {
                s.prev = s.opcode;
                continue;
            }
            Input& side = s.opcode == 0xE8 ? s.call : s.jump;
            std::uint32_t target = 0;
            for (int i = 0; i < 4; ++i) {
                std::uint8_t b = 0;
                if (!side.Byte(b)) {
                    s.Missing(side);
                    return done;
                }
                target = (target << 8) | b;
            }
            // Stored absolute; the code holds it relative to the end of the instruction.
            const std::uint32_t relative = target - static_cast<std::uint32_t>(s.produced + 4);
            for (int i = 0; i < 4; ++i)
                s.pending[static_cast<std::size_t>(i)] =
                    static_cast<std::uint8_t>(relative >> (8 * i));
            s.pendingPos = 0;
            s.prev = static_cast<std::uint8_t>(relative >> 24);
            continue;
        }

        // Plain bytes of the main stream up to and including the next jump opcode.
        if (!s.main.Fill()) {
            if (s.main.failed) {
                s.Fail(CodecStatus::kReadError, "read error");
            } else if (s.outSize) {
                s.Fail(CodecStatus::kUnexpectedEnd, "data cut short");
            } else {
                s.ended = true;
            }
            break;
        }
        std::size_t room = size - done;
        if (s.outSize)
            room = static_cast<std::size_t>(std::min<std::uint64_t>(room, *s.outSize - s.produced));
        std::size_t avail = s.main.len - s.main.pos;
        if (avail > room) avail = room;
        const std::uint8_t* in = s.main.buf.data() + s.main.pos;
        std::uint8_t prev = s.prev;
        std::size_t i = 0;
        bool found = false;
        while (i < avail) {
            const std::uint8_t b = in[i++];
            buffer[done++] = b;
            if (IsJump(prev, b)) {
                found = true;
                s.flagProb = b == 0xE8 ? prev : b == 0xE9 ? kProbE9 : kProbJcc;
                s.opcode = b;
                prev = b;
                break;
            }
            prev = b;
        }
        s.prev = prev;
        s.main.pos += i;
        s.produced += i;
        s.flagPending = found;
    }
    return done;
}

CodecResult Bcj2Decoder::Result() const {
    CodecResult r;
    if (!state_) return r;
    const State& s = *state_;
    r.status = s.status;
    r.message = s.message;
    r.inputConsumed = s.main.Used() + s.call.Used() + s.jump.Used() + s.rc.Used();
    r.outputProduced = s.produced;
    return r;
}

} // namespace orvex::codecs
