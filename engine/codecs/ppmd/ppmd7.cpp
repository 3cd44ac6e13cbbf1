#include "engine/codecs/ppmd/ppmd7.h"

#include <algorithm>
#include <vector>

#include "engine/codecs/ppmd/ppmd7_model.h"
#include "engine/codecs/ppmd/range_coder_7z.h"

namespace orvex::codecs {

namespace {

constexpr std::size_t kInputBufferSize = 64 * 1024;
constexpr std::size_t kOutputBufferSize = 64 * 1024;

// The decoder's input: bytes pulled from the source a buffer at a time. Past the end it gives
// zeros and remembers that it did.
struct ByteIn {
    const std::uint8_t* next = nullptr;
    const std::uint8_t* end = nullptr;
    CodecSource* source = nullptr;
    std::vector<std::uint8_t> buf;
    std::uint64_t taken = 0; // bytes the source has handed over
    bool ended = false;
    bool readError = false;
    bool pastEnd = false; // a byte past the end was asked for

    std::uint8_t ReadByte() {
        if (next != end) return *next++;
        return Refill();
    }

    std::uint8_t Refill() {
        if (!ended) {
            const std::int64_t n = (*source)(buf.data(), buf.size());
            if (n > 0 && static_cast<std::uint64_t>(n) <= buf.size()) {
                taken += static_cast<std::uint64_t>(n);
                next = buf.data();
                end = next + n;
                return *next++;
            }
            ended = true;
            readError = n != 0;
        }
        pastEnd = true;
        return 0;
    }

    std::uint64_t Consumed() const { return taken - static_cast<std::uint64_t>(end - next); }
};

// The encoder's output: a buffer handed to the sink when full. After the sink refuses, the
// output is dropped.
struct ByteOut {
    CodecSink* sink = nullptr;
    std::vector<std::uint8_t> buf;
    std::size_t used = 0;
    std::uint64_t written = 0;
    bool failed = false;

    void WriteByte(std::uint8_t b) {
        buf[used++] = b;
        if (used == buf.size()) Drain();
    }

    void Drain() {
        if (used != 0 && !failed) {
            if ((*sink)(buf.data(), used))
                written += used;
            else
                failed = true;
        }
        used = 0;
    }
};

bool PropsValid(const Ppmd7Props& props) {
    return props.order >= ppmd::kMinOrder && props.order <= ppmd::kMaxOrder &&
           props.memorySize >= ppmd::kMinMemory && props.memorySize <= ppmd::kMaxMemory;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Decoder

struct Ppmd7Decoder::State {
    ppmd::Model model;
    ByteIn in;
    ppmd::RangeDecoder7z<ByteIn> rc{in};
    CodecSource source;
    const bool* cancel = nullptr;
    std::optional<std::uint64_t> outSize;
    bool started = false; // the range coder has read its first bytes
    bool done = true;
    CodecResult result;

    bool Fail(CodecStatus status, const char* message) {
        result.status = status;
        result.message = message;
        done = true;
        return false;
    }

    // The input's state after a symbol: false (with the status set) when the symbol needed
    // bytes the input does not have.
    bool InputOk() {
        if (!in.pastEnd) return true;
        if (in.readError) return Fail(CodecStatus::kReadError, "reading the input failed");
        return Fail(CodecStatus::kUnexpectedEnd, "the input ends before the PPMd data does");
    }
};

Ppmd7Decoder::Ppmd7Decoder() : state_(std::make_unique<State>()) {}
Ppmd7Decoder::~Ppmd7Decoder() = default;

CodecStatus Ppmd7Decoder::Start(Ppmd7Props props, CodecSource source,
                                std::optional<std::uint64_t> outSize, std::uint64_t memoryLimit,
                                const bool* cancel) {
    State& st = *state_;
    st.result = CodecResult{};
    st.done = true;
    st.started = false;
    if (!PropsValid(props)) {
        st.Fail(CodecStatus::kDataError, "the PPMd order or memory size is out of range");
        return st.result.status;
    }
    if (props.memorySize > memoryLimit) {
        st.Fail(CodecStatus::kUnsupported, "needs more memory than allowed");
        return st.result.status;
    }
    if (!st.model.Allocate(props.memorySize)) {
        st.Fail(CodecStatus::kUnsupported, "not enough memory for the PPMd model");
        return st.result.status;
    }
    st.model.Init(props.order);
    st.source = std::move(source);
    st.cancel = cancel;
    st.outSize = outSize;
    st.in.source = &st.source;
    if (st.in.buf.empty()) st.in.buf.resize(kInputBufferSize);
    st.in.next = st.in.end = st.in.buf.data();
    st.in.taken = 0;
    st.in.ended = st.in.readError = st.in.pastEnd = false;
    st.done = false;
    return CodecStatus::kOk;
}

std::size_t Ppmd7Decoder::Read(std::uint8_t* buffer, std::size_t size) {
    State& st = *state_;
    if (st.done) return 0;
    if (st.cancel && *st.cancel) {
        st.Fail(CodecStatus::kCancelled, "cancelled");
        return 0;
    }
    if (!st.started) {
        st.started = true;
        const bool ok = st.rc.Init();
        st.result.inputConsumed = st.in.Consumed();
        if (!st.InputOk()) return 0;
        if (!ok) {
            st.Fail(CodecStatus::kDataError, "the PPMd data does not start as a range code");
            return 0;
        }
    }
    std::size_t want = size;
    if (st.outSize) {
        const std::uint64_t left = *st.outSize - st.result.outputProduced;
        want = static_cast<std::size_t>(std::min<std::uint64_t>(want, left));
    }
    std::size_t n = 0;
    int symbol = 0;
    while (n < want) {
        symbol = st.model.DecodeSymbol(st.rc);
        if (symbol < 0 || st.in.pastEnd) break;
        buffer[n++] = static_cast<std::uint8_t>(symbol);
    }
    st.result.outputProduced += n;
    st.result.inputConsumed = st.in.Consumed();
    if (n < want) {
        if (!st.InputOk()) return n;
        if (symbol == ppmd::kBadData) {
            st.Fail(CodecStatus::kDataError, "invalid PPMd data");
        } else if (st.outSize) {
            st.Fail(CodecStatus::kDataError, "the PPMd data ends before its stated size");
        } else {
            st.done = true; // the end mark
        }
    } else if (st.outSize && st.result.outputProduced == *st.outSize) {
        st.done = true;
    }
    return n;
}

CodecResult Ppmd7Decoder::Result() const {
    return state_->result;
}

// ---------------------------------------------------------------------------------------------
// Encoder

struct Ppmd7Encoder::State {
    ppmd::Model model;
    ByteOut out;
    ppmd::RangeEncoder7z<ByteOut> rc{out};
    CodecSink sink;
    const bool* cancel = nullptr;
    bool active = false;
    CodecResult result;

    bool Fail(CodecStatus status, const char* message) {
        result.status = status;
        result.message = message;
        active = false;
        return false;
    }
};

Ppmd7Encoder::Ppmd7Encoder() : state_(std::make_unique<State>()) {}
Ppmd7Encoder::~Ppmd7Encoder() = default;

CodecStatus Ppmd7Encoder::Start(Ppmd7Props props, CodecSink sink, const bool* cancel) {
    State& st = *state_;
    st.result = CodecResult{};
    st.active = false;
    if (!PropsValid(props)) {
        st.Fail(CodecStatus::kDataError, "the PPMd order or memory size is out of range");
        return st.result.status;
    }
    if (!st.model.Allocate(props.memorySize)) {
        st.Fail(CodecStatus::kUnsupported, "not enough memory for the PPMd model");
        return st.result.status;
    }
    st.model.Init(props.order);
    st.sink = std::move(sink);
    st.cancel = cancel;
    st.out.sink = &st.sink;
    if (st.out.buf.empty()) st.out.buf.resize(kOutputBufferSize);
    st.out.used = 0;
    st.out.written = 0;
    st.out.failed = false;
    st.rc.Reset();
    st.active = true;
    return CodecStatus::kOk;
}

bool Ppmd7Encoder::Write(const std::uint8_t* data, std::size_t size) {
    State& st = *state_;
    if (!st.active) return false;
    if (st.cancel && *st.cancel) return st.Fail(CodecStatus::kCancelled, "cancelled");
    for (std::size_t i = 0; i < size; i++)
        st.model.EncodeSymbol(st.rc, data[i]);
    st.result.inputConsumed += size;
    st.result.outputProduced = st.out.written;
    if (st.out.failed) return st.Fail(CodecStatus::kWriteError, "the output was refused");
    return true;
}

bool Ppmd7Encoder::Finish() {
    State& st = *state_;
    if (!st.active) return false;
    st.rc.Flush();
    st.out.Drain();
    st.result.outputProduced = st.out.written;
    if (st.out.failed) return st.Fail(CodecStatus::kWriteError, "the output was refused");
    st.active = false;
    return true;
}

bool Ppmd7Encoder::FinishWithEndMark() {
    State& st = *state_;
    if (!st.active) return false;
    st.model.EncodeSymbol(st.rc, -1);
    return Finish();
}

CodecResult Ppmd7Encoder::Result() const {
    return state_->result;
}

} // namespace orvex::codecs
