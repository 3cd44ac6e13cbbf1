// PPMd variant H: the context model (orders 2..64, model memory up to 4 GiB - 36 bytes
// as the format allows, here bounded by the caller's limit) with the range coder of the 7z
// container. The model is kept apart from the range coder so that a container with a range
// coder of its own can drive the same model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "engine/codecs/codec.h"

namespace orvex::codecs {

// Properties as the 7z container stores them: 1 byte order, 4 bytes little-endian memory size.
struct Ppmd7Props {
    unsigned order = 6;
    std::uint32_t memorySize = 16u << 20;
};

class Ppmd7Decoder : public CodecReader {
public:
    Ppmd7Decoder();
    ~Ppmd7Decoder() override;
    Ppmd7Decoder(const Ppmd7Decoder&) = delete;
    Ppmd7Decoder& operator=(const Ppmd7Decoder&) = delete;

    // Fails (kUnsupported, "needs more memory than allowed") when the model memory exceeds
    // memoryLimit, and kDataError for an order outside 2..64 or a memory size too small.
    // outSize: the decoded size when known; decoding stops there.
    CodecStatus Start(Ppmd7Props props, CodecSource source, std::optional<std::uint64_t> outSize,
                      std::uint64_t memoryLimit, const bool* cancel = nullptr);
    std::size_t Read(std::uint8_t* buffer, std::size_t size) override;
    CodecResult Result() const override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

class Ppmd7Encoder {
public:
    Ppmd7Encoder();
    ~Ppmd7Encoder();
    Ppmd7Encoder(const Ppmd7Encoder&) = delete;
    Ppmd7Encoder& operator=(const Ppmd7Encoder&) = delete;

    CodecStatus Start(Ppmd7Props props, CodecSink sink, const bool* cancel = nullptr);
    bool Write(const std::uint8_t* data, std::size_t size);
    // Flushes the range coder; false when the sink refused output.
    bool Finish();
    // Codes the end mark first, for a stream whose decoded size is not stored elsewhere.
    bool FinishWithEndMark();
    CodecResult Result() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace orvex::codecs
