// Decoder of the four-stream x86 branch converter (BCJ2): the main stream with the converted
// CALL and JMP targets taken out, the CALL targets, the JMP targets (both big-endian 32-bit
// absolute addresses) and the range-coded flags that say which E8/E9/0F8x opcodes were
// converted. The output is the restored code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "engine/codecs/codec.h"

namespace orvex::codecs {

class Bcj2Decoder : public CodecReader {
public:
    Bcj2Decoder();
    ~Bcj2Decoder() override;
    Bcj2Decoder(const Bcj2Decoder&) = delete;
    Bcj2Decoder& operator=(const Bcj2Decoder&) = delete;

    // outSize: the decoded size when known; decoding stops there.
    void Start(CodecSource main, CodecSource call, CodecSource jump, CodecSource rangeCoder,
               std::optional<std::uint64_t> outSize, const bool* cancel = nullptr);
    std::size_t Read(std::uint8_t* buffer, std::size_t size) override;
    // inputConsumed counts the bytes used of the four streams together.
    CodecResult Result() const override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace orvex::codecs
