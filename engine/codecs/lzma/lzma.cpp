#include "engine/codecs/lzma/lzma.h"

#include <lzma.h>

#include <algorithm>
#include <array>
#include <utility>

namespace orvex::codecs {
namespace {

constexpr std::size_t kInputSize = 64 * 1024;
constexpr std::size_t kOutputSize = 64 * 1024;
// The largest chunk an uncompressed LZMA2 chunk holds.
constexpr std::size_t kChunkSize = 64 * 1024;
// The smallest dictionary the LZMA coders work with.
constexpr std::uint32_t kMinDictionary = 4096;

std::uint32_t ReadLe32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// The dictionary size an LZMA2 property byte stands for.
std::uint32_t Lzma2Dictionary(std::uint8_t code) {
    if (code >= 40) return 0xFFFFFFFFu;
    return (std::uint32_t{2} | (code & 1u)) << (code / 2 + 11);
}

// A dictionary no larger than the data it serves.
std::uint32_t CapDictionary(std::uint32_t dict, std::optional<std::uint64_t> outSize) {
    if (outSize) {
        const std::uint64_t cap = std::max<std::uint64_t>(kMinDictionary, *outSize);
        if (dict > cap) dict = static_cast<std::uint32_t>(cap);
    }
    return std::max(dict, kMinDictionary);
}

lzma_vli BranchFilterId(LzmaFilter filter) {
    switch (filter) {
    case LzmaFilter::kBcjX86:
        return LZMA_FILTER_X86;
    case LzmaFilter::kBcjPowerPc:
        return LZMA_FILTER_POWERPC;
    case LzmaFilter::kBcjIa64:
        return LZMA_FILTER_IA64;
    case LzmaFilter::kBcjArm:
        return LZMA_FILTER_ARM;
    case LzmaFilter::kBcjArmThumb:
        return LZMA_FILTER_ARMTHUMB;
    case LzmaFilter::kBcjSparc:
        return LZMA_FILTER_SPARC;
    case LzmaFilter::kBcjArm64:
        return LZMA_FILTER_ARM64;
    case LzmaFilter::kDelta:
        return LZMA_FILTER_DELTA;
    case LzmaFilter::kLzma:
    case LzmaFilter::kLzma2:
        break;
    }
    return LZMA_VLI_UNKNOWN;
}

} // namespace

// A branch converter or Delta filter cannot end a liblzma chain, so it runs in front of an
// LZMA2 decoder fed with the source's bytes framed as uncompressed LZMA2 chunks: a control
// byte (1: dictionary reset, 2: none), the chunk size - 1 in two big-endian bytes, the bytes,
// and after the last chunk the end byte 0.
struct LzmaRawDecoder::State {
    lzma_stream strm = LZMA_STREAM_INIT;
    bool live = false;
    bool framed = false;       // the source's bytes are framed as LZMA2 chunks
    bool firstChunk = true;    // the next chunk resets the dictionary
    std::size_t chunkData = 0; // bytes of source data in the buffered chunk
    std::vector<std::uint8_t> in;
    CodecSource source;
    const bool* cancel = nullptr;
    std::optional<std::uint64_t> outSize;
    bool inputEnded = false;
    bool ended = false;
    std::uint64_t taken = 0;
    std::uint64_t produced = 0;
    CodecStatus status = CodecStatus::kOk;
    const char* message = "";

    ~State() {
        if (live) lzma_end(&strm);
    }
    void Fail(CodecStatus s, const char* m) {
        ended = true;
        status = s;
        message = m;
    }
    bool Refill();
};

bool LzmaRawDecoder::State::Refill() {
    if (strm.avail_in > 0 || inputEnded) return true;
    if (!framed) {
        const std::int64_t got = source(in.data(), in.size());
        if (got < 0 || static_cast<std::uint64_t>(got) > in.size()) {
            Fail(CodecStatus::kReadError, "read error");
            return false;
        }
        inputEnded = got == 0;
        taken += static_cast<std::uint64_t>(got);
        strm.next_in = in.data();
        strm.avail_in = static_cast<std::size_t>(got);
        return true;
    }
    const std::int64_t got = source(in.data() + 3, kChunkSize);
    if (got < 0 || static_cast<std::uint64_t>(got) > kChunkSize) {
        Fail(CodecStatus::kReadError, "read error");
        return false;
    }
    taken += static_cast<std::uint64_t>(got);
    strm.next_in = in.data();
    if (got == 0) {
        // The end byte; liblzma is told the input is complete from here on.
        in[0] = 0;
        strm.avail_in = 1;
        chunkData = 0;
        inputEnded = true;
        return true;
    }
    const std::size_t n = static_cast<std::size_t>(got);
    in[0] = firstChunk ? 1 : 2;
    in[1] = static_cast<std::uint8_t>((n - 1) >> 8);
    in[2] = static_cast<std::uint8_t>(n - 1);
    firstChunk = false;
    strm.avail_in = n + 3;
    chunkData = n;
    return true;
}

LzmaRawDecoder::LzmaRawDecoder() = default;
LzmaRawDecoder::~LzmaRawDecoder() = default;

CodecStatus LzmaRawDecoder::Start(LzmaFilter filter, std::span<const std::uint8_t> props,
                                  CodecSource source, std::optional<std::uint64_t> outSize,
                                  std::uint64_t memoryLimit, const bool* cancel) {
    state_ = std::make_unique<State>();
    State& s = *state_;
    s.source = std::move(source);
    s.cancel = cancel;
    s.outSize = outSize;

    lzma_options_lzma lz{};
    lzma_options_bcj bcj{};
    lzma_options_delta delta{};
    std::array<lzma_filter, 3> chain{};
    chain[1].id = LZMA_VLI_UNKNOWN;
    chain[2].id = LZMA_VLI_UNKNOWN;

    auto bad = [&](const char* message) {
        s.Fail(CodecStatus::kDataError, message);
        return s.status;
    };

    if (filter == LzmaFilter::kLzma) {
        if (props.size() < 5) return bad("bad LZMA properties");
        unsigned d = props[0];
        if (d >= 9 * 5 * 5) return bad("bad LZMA properties");
        lz.lc = d % 9;
        d /= 9;
        lz.lp = d % 5;
        lz.pb = d / 5;
        if (lz.lc + lz.lp > LZMA_LCLP_MAX) {
            s.Fail(CodecStatus::kUnsupported, "LZMA with lc + lp above 4");
            return s.status;
        }
        lz.dict_size = CapDictionary(ReadLe32(props.data() + 1), outSize);
        if (outSize) {
            // The size is known: an end marker after the data is accepted, none needed.
            chain[0].id = LZMA_FILTER_LZMA1EXT;
            lz.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
            lz.ext_size_low = static_cast<std::uint32_t>(*outSize);
            lz.ext_size_high = static_cast<std::uint32_t>(*outSize >> 32);
        } else {
            chain[0].id = LZMA_FILTER_LZMA1;
        }
        chain[0].options = &lz;
    } else if (filter == LzmaFilter::kLzma2) {
        if (props.size() < 1 || props[0] > 40) return bad("bad LZMA2 properties");
        lz.dict_size = CapDictionary(Lzma2Dictionary(props[0]), outSize);
        chain[0].id = LZMA_FILTER_LZMA2;
        chain[0].options = &lz;
    } else {
        chain[0].id = BranchFilterId(filter);
        if (filter == LzmaFilter::kDelta) {
            if (props.size() < 1) return bad("bad Delta properties");
            delta.type = LZMA_DELTA_TYPE_BYTE;
            delta.dist = std::uint32_t{props[0]} + 1;
            chain[0].options = &delta;
        } else if (!props.empty()) {
            if (props.size() != 4) return bad("bad branch converter properties");
            bcj.start_offset = ReadLe32(props.data());
            chain[0].options = &bcj;
        }
        lz.dict_size = kMinDictionary;
        chain[1].id = LZMA_FILTER_LZMA2;
        chain[1].options = &lz;
        s.framed = true;
    }

    const std::uint64_t need = lzma_raw_decoder_memusage(chain.data());
    if (need == UINT64_MAX) {
        s.Fail(CodecStatus::kUnsupported, "unsupported coder properties");
        return s.status;
    }
    if (need > memoryLimit) {
        s.Fail(CodecStatus::kUnsupported, "needs more memory than allowed");
        return s.status;
    }
    const lzma_ret ret = lzma_raw_decoder(&s.strm, chain.data());
    if (ret != LZMA_OK) {
        if (ret == LZMA_MEM_ERROR)
            s.Fail(CodecStatus::kUnsupported, "needs more memory than allowed");
        else
            s.Fail(CodecStatus::kUnsupported, "unsupported coder properties");
        return s.status;
    }
    s.live = true;
    s.in.resize(s.framed ? kChunkSize + 3 : kInputSize);
    if (outSize && *outSize == 0) s.ended = true;
    return CodecStatus::kOk;
}

std::size_t LzmaRawDecoder::Read(std::uint8_t* buffer, std::size_t size) {
    if (!state_) return 0;
    State& s = *state_;
    std::size_t done = 0;
    while (done < size && !s.ended) {
        if (s.cancel && *s.cancel) {
            s.Fail(CodecStatus::kCancelled, "cancelled");
            break;
        }
        if (s.outSize && s.produced == *s.outSize) {
            s.ended = true; // bytes after the data (an end marker, padding) are not needed
            break;
        }
        if (!s.Refill()) break;
        std::size_t room = size - done;
        if (s.outSize)
            room = static_cast<std::size_t>(std::min<std::uint64_t>(room, *s.outSize - s.produced));
        const std::size_t availBefore = s.strm.avail_in;
        s.strm.next_out = buffer + done;
        s.strm.avail_out = room;
        const lzma_ret ret = lzma_code(&s.strm, s.inputEnded ? LZMA_FINISH : LZMA_RUN);
        const std::size_t n = room - s.strm.avail_out;
        done += n;
        s.produced += n;
        if (ret == LZMA_STREAM_END) {
            if (s.outSize && s.produced < *s.outSize)
                s.Fail(CodecStatus::kDataError, "the stream ended before its size");
            else
                s.ended = true;
            break;
        }
        if (ret == LZMA_OK) {
            if (s.inputEnded && n == 0 && availBefore == s.strm.avail_in) {
                s.Fail(CodecStatus::kUnexpectedEnd, "data cut short");
                break;
            }
            continue;
        }
        if (ret == LZMA_BUF_ERROR) {
            s.Fail(CodecStatus::kUnexpectedEnd, "data cut short");
        } else if (ret == LZMA_MEM_ERROR || ret == LZMA_MEMLIMIT_ERROR) {
            s.Fail(CodecStatus::kUnsupported, "needs more memory than allowed");
        } else if (ret == LZMA_OPTIONS_ERROR) {
            s.Fail(CodecStatus::kUnsupported, "unsupported coder properties");
        } else {
            s.Fail(CodecStatus::kDataError, "LZMA data error");
        }
        break;
    }
    return done;
}

CodecResult LzmaRawDecoder::Result() const {
    CodecResult r;
    if (!state_) return r;
    const State& s = *state_;
    r.status = s.status;
    r.message = s.message;
    std::uint64_t unread = s.strm.avail_in;
    if (s.framed) unread = std::min<std::uint64_t>(unread, s.chunkData);
    r.inputConsumed = s.taken - unread;
    r.outputProduced = s.produced;
    return r;
}

struct LzmaRawEncoder::State {
    lzma_stream strm = LZMA_STREAM_INIT;
    bool live = false;
    LzmaFilter filter = LzmaFilter::kLzma2;
    lzma_options_lzma options{};
    CodecSink sink;
    const bool* cancel = nullptr;
    std::vector<std::uint8_t> out;
    // The last byte of output is held back until more follows, so that Finish(false) can
    // leave out an LZMA2 stream's end byte.
    bool holding = false;
    std::uint8_t held = 0;
    bool failed = false;
    bool finished = false;
    std::uint64_t taken = 0;
    std::uint64_t produced = 0;
    CodecStatus status = CodecStatus::kOk;
    const char* message = "";

    ~State() {
        if (live) lzma_end(&strm);
    }
    bool Fail(CodecStatus st, const char* m) {
        failed = true;
        status = st;
        message = m;
        return false;
    }
    bool Emit(std::size_t n);
    bool Step(lzma_action action);
};

bool LzmaRawEncoder::State::Emit(std::size_t n) {
    if (n == 0) return true;
    if (holding) {
        if (!sink(&held, 1)) return Fail(CodecStatus::kWriteError, "the output was refused");
        ++produced;
    }
    if (n > 1) {
        if (!sink(out.data(), n - 1))
            return Fail(CodecStatus::kWriteError, "the output was refused");
        produced += n - 1;
    }
    held = out[n - 1];
    holding = true;
    return true;
}

bool LzmaRawEncoder::State::Step(lzma_action action) {
    for (;;) {
        if (cancel && *cancel) return Fail(CodecStatus::kCancelled, "cancelled");
        strm.next_out = out.data();
        strm.avail_out = out.size();
        const lzma_ret ret = lzma_code(&strm, action);
        if (!Emit(out.size() - strm.avail_out)) return false;
        if (ret == LZMA_STREAM_END) return true;
        if (ret != LZMA_OK) {
            if (ret == LZMA_MEM_ERROR) return Fail(CodecStatus::kUnsupported, "out of memory");
            return Fail(CodecStatus::kDataError, "LZMA encoder error");
        }
        if (action == LZMA_RUN && strm.avail_in == 0) return true;
    }
}

LzmaRawEncoder::LzmaRawEncoder() = default;
LzmaRawEncoder::~LzmaRawEncoder() = default;

CodecStatus LzmaRawEncoder::Start(LzmaFilter filter, int level, std::uint32_t dictionarySize,
                                  CodecSink sink, const bool* cancel) {
    state_ = std::make_unique<State>();
    State& s = *state_;
    s.filter = filter;
    s.sink = std::move(sink);
    s.cancel = cancel;
    if (filter != LzmaFilter::kLzma && filter != LzmaFilter::kLzma2) {
        s.Fail(CodecStatus::kUnsupported, "only LZMA and LZMA2 are written");
        return s.status;
    }
    if (level < 0 || level > 9 || lzma_lzma_preset(&s.options, static_cast<std::uint32_t>(level))) {
        s.Fail(CodecStatus::kUnsupported, "bad compression level");
        return s.status;
    }
    if (dictionarySize != 0) s.options.dict_size = std::max(dictionarySize, kMinDictionary);
    std::array<lzma_filter, 2> chain{};
    chain[0].id = filter == LzmaFilter::kLzma ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA2;
    chain[0].options = &s.options;
    chain[1].id = LZMA_VLI_UNKNOWN;
    const lzma_ret ret = lzma_raw_encoder(&s.strm, chain.data());
    if (ret != LZMA_OK) {
        s.Fail(CodecStatus::kUnsupported,
               ret == LZMA_MEM_ERROR ? "out of memory" : "unsupported coder properties");
        return s.status;
    }
    s.live = true;
    s.out.resize(kOutputSize);
    return CodecStatus::kOk;
}

bool LzmaRawEncoder::Write(const std::uint8_t* data, std::size_t size) {
    if (!state_ || state_->failed || state_->finished) return false;
    if (size == 0) return true; // liblzma takes a call that makes no progress as an error
    State& s = *state_;
    s.strm.next_in = data;
    s.strm.avail_in = size;
    const bool ok = s.Step(LZMA_RUN);
    if (ok) s.taken += size;
    return ok;
}

bool LzmaRawEncoder::Finish(bool withEndMarker) {
    if (!state_ || state_->failed || state_->finished) return false;
    State& s = *state_;
    if (!withEndMarker && s.filter != LzmaFilter::kLzma2)
        return s.Fail(CodecStatus::kUnsupported, "only an LZMA2 stream can be joined");
    s.strm.next_in = nullptr;
    s.strm.avail_in = 0;
    if (!s.Step(LZMA_FINISH)) return false;
    s.finished = true;
    if (s.holding && withEndMarker) {
        if (!s.sink(&s.held, 1)) return s.Fail(CodecStatus::kWriteError, "the output was refused");
        ++s.produced;
    } else if (s.holding && s.held != 0) {
        return s.Fail(CodecStatus::kDataError, "LZMA encoder error");
    }
    s.holding = false;
    lzma_end(&s.strm);
    s.live = false;
    return true;
}

std::vector<std::uint8_t> LzmaRawEncoder::Props() const {
    if (!state_) return {};
    const State& s = *state_;
    if (s.filter == LzmaFilter::kLzma) {
        std::vector<std::uint8_t> p(5);
        p[0] = static_cast<std::uint8_t>((s.options.pb * 5 + s.options.lp) * 9 + s.options.lc);
        for (int i = 0; i < 4; ++i)
            p[1 + i] = static_cast<std::uint8_t>(s.options.dict_size >> (8 * i));
        return p;
    }
    // The smallest code whose dictionary holds the one used.
    std::uint8_t code = 0;
    while (code < 40 && Lzma2Dictionary(code) < s.options.dict_size)
        ++code;
    return {code};
}

CodecResult LzmaRawEncoder::Result() const {
    CodecResult r;
    if (!state_) return r;
    r.status = state_->status;
    r.message = state_->message;
    r.inputConsumed = state_->taken;
    r.outputProduced = state_->produced;
    return r;
}

} // namespace orvex::codecs
