// TCompressStream: the filter stream that deflates whatever is written to it into a destination
// stream. Writers of ZIP entries, gzip members and BH entries push an entry's bytes through it.
//
// Output goes to the destination in pieces of kBufferSize (131070) bytes, the last one shorter,
// which keeps enciphering and disk writes in large blocks. An entry that is encrypted sets
// Encipher, which sees each piece just before it is written and may change it in place.
//
// The stream keeps the CRC-32 of the input and counts what it wrote (the entry's packed size).
// It honours the cancel flag of TStream32 before each step of the encoder and reports the input
// taken so far through OnProgress after each step. A cancelled or failed stream stops taking
// input; what it wrote by then is not a complete deflate stream and is for the caller to cut
// off.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "engine/codecs/deflate/deflate.h"
#include "engine/core/crc.h"
#include "engine/core/stream.h"
#include "engine/core/tslConsts.h"

namespace orvex {

// The deflate level behind each effort setting: stored blocks, fastest, default, thorough.
constexpr int DeflateLevel(TDeflateType t) {
    switch (t) {
    case dtDeflateS:
        return 0;
    case dtDeflateF:
        return 1;
    case dtDeflateN:
        return codecs::kDeflateDefaultLevel;
    case dtDeflateX:
        return 9;
    }
    return codecs::kDeflateDefaultLevel;
}

// Bits 1 and 2 of a ZIP entry's general-purpose flag, which tell readers the effort used:
// neither for normal, bit 1 for maximum, bit 2 for fast, both for super fast.
constexpr Word DeflateFlagBits(TDeflateType t) {
    switch (t) {
    case dtDeflateS:
        return 6;
    case dtDeflateF:
        return 4;
    case dtDeflateN:
        return 0;
    case dtDeflateX:
        return 2;
    }
    return 0;
}

class TCompressStream : public TStream32 {
public:
    static constexpr std::size_t kBufferSize = 131070;
    // The most input handed to the encoder in one step, so that very compressible data still
    // gets progress reports and cancel checks.
    static constexpr std::size_t kStepInput = 1u << 20;

    enum class TStatus : std::uint8_t {
        kOk,
        kCancelled,  // the cancel flag was set
        kWriteError, // the destination took fewer bytes than it was given
        kCodecError, // the encoder could not start (no memory) or failed
        kFinished,   // doCompEnd has run; nothing more may be written
    };

    // windowBits as for the encoder: -15 for raw deflate with a 32 KiB window (what ZIP, gzip
    // and BH store), positive for the RFC 1950 wrapper.
    TCompressStream(TStream32& destination, TDeflateType type, int windowBits = -15);
    ~TCompressStream() override;

    TStatus Status() const { return status_; }

    // Deflates count bytes. Returns the number taken: all of them, or fewer when the stream was
    // cancelled or failed (Status says which).
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    // The stream cannot be read.
    std::int64_t Read(void* buffer, std::int64_t count) override;
    // Only the position can be asked for (Seek(0, 1)): the input taken so far. Everything else
    // returns -1.
    std::int64_t Seek(std::int64_t offset, int origin) override;
    // The input taken so far.
    std::int64_t Size() override { return UncompressedSize(); }

    // Ends the deflate stream and writes its last piece; releases the encoder. True when the
    // whole stream reached the destination; false after a cancel or a failure.
    bool doCompEnd();

    // The stored CRC-32 of the input taken so far.
    std::uint32_t CRC() const { return crc_.Value(); }
    std::int64_t UncompressedSize() const { return static_cast<std::int64_t>(taken_); }
    // Bytes written to the destination.
    std::int64_t CompressedSize() const { return written_; }

    // Sees each output piece before it goes to the destination (in place). Empty: written as is.
    std::function<void(std::uint8_t* data, std::size_t size)> Encipher;

private:
    bool Cancelled() const { return CancelFlag != nullptr && *CancelFlag; }
    // Hands the filled part of the buffer to the destination and starts the buffer again.
    bool WriteBuffer();
    // Runs one encoder step; writes the buffer when full. False on failure.
    bool Step(codecs::DeflateFlush flush, codecs::DeflateStatus& result);

    TStream32& dest_;
    std::unique_ptr<codecs::Deflater> encoder_;
    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t filled_ = 0;
    TCrc32 crc_;
    std::uint64_t taken_ = 0;
    std::int64_t written_ = 0;
    TStatus status_ = TStatus::kOk;
};

} // namespace orvex
