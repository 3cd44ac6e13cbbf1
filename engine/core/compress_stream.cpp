#include "engine/core/compress_stream.h"

#include <algorithm>
#include <new>

namespace orvex {

using codecs::DeflateFlush;
using codecs::DeflateStatus;

TCompressStream::TCompressStream(TStream32& destination, TDeflateType type, int windowBits)
    : dest_(destination) {
    encoder_.reset(new (std::nothrow) codecs::Deflater);
    buffer_.reset(new (std::nothrow) std::uint8_t[kBufferSize]);
    if (!encoder_ || !buffer_ ||
        encoder_->Init(DeflateLevel(type), codecs::kDeflateMethod, windowBits) !=
            DeflateStatus::kOk) {
        status_ = TStatus::kCodecError;
        encoder_.reset();
        return;
    }
    encoder_->SetOutput(buffer_.get(), kBufferSize);
}

TCompressStream::~TCompressStream() = default;

bool TCompressStream::WriteBuffer() {
    if (filled_ == 0) return true;
    if (Encipher) Encipher(buffer_.get(), filled_);
    const std::int64_t n = dest_.Write(buffer_.get(), static_cast<std::int64_t>(filled_));
    if (n > 0) written_ += n;
    if (n != static_cast<std::int64_t>(filled_)) {
        status_ = TStatus::kWriteError;
        return false;
    }
    filled_ = 0;
    encoder_->SetOutput(buffer_.get(), kBufferSize);
    return true;
}

bool TCompressStream::Step(DeflateFlush flush, DeflateStatus& result) {
    const std::uint64_t before = encoder_->TotalIn();
    const std::uint8_t* next = encoder_->NextIn();
    result = encoder_->Deflate(flush);
    // kBufError only says that this call found nothing to do.
    if (result != DeflateStatus::kOk && result != DeflateStatus::kStreamEnd &&
        result != DeflateStatus::kBufError) {
        status_ = TStatus::kCodecError;
        return false;
    }
    const std::uint64_t used = encoder_->TotalIn() - before;
    if (used != 0) crc_.Update(next, static_cast<std::size_t>(used));
    taken_ += used;
    filled_ = kBufferSize - encoder_->AvailOut();
    if (filled_ == kBufferSize && !WriteBuffer()) return false;
    if (OnProgress) OnProgress(static_cast<std::int64_t>(taken_));
    return true;
}

std::int64_t TCompressStream::Write(const void* buffer, std::int64_t count) {
    if (count <= 0 || status_ != TStatus::kOk) return 0;
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    std::uint64_t left = static_cast<std::uint64_t>(count);
    const std::uint64_t start = taken_;
    while (left != 0) {
        if (Cancelled()) {
            status_ = TStatus::kCancelled;
            break;
        }
        const std::size_t piece =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, kStepInput));
        encoder_->SetInput(p, piece);
        // The encoder takes the whole piece unless the output buffer fills first.
        while (encoder_->AvailIn() != 0) {
            if (Cancelled()) {
                status_ = TStatus::kCancelled;
                break;
            }
            DeflateStatus result;
            if (!Step(DeflateFlush::kNone, result)) break;
            if (result == DeflateStatus::kBufError) {
                // With input and room for output the encoder always moves.
                status_ = TStatus::kCodecError;
                break;
            }
        }
        const std::size_t used = piece - encoder_->AvailIn();
        encoder_->SetInput(nullptr, 0);
        p += used;
        left -= used;
        if (status_ != TStatus::kOk) break;
    }
    return static_cast<std::int64_t>(taken_ - start);
}

bool TCompressStream::doCompEnd() {
    if (status_ != TStatus::kOk) {
        encoder_.reset();
        return false;
    }
    DeflateStatus result = DeflateStatus::kOk;
    while (result != DeflateStatus::kStreamEnd) {
        if (Cancelled()) {
            status_ = TStatus::kCancelled;
            break;
        }
        if (!Step(DeflateFlush::kFinish, result)) break;
        if (result == DeflateStatus::kBufError) {
            // Finishing always has something to do while the end is not out.
            status_ = TStatus::kCodecError;
            break;
        }
    }
    const bool ok = status_ == TStatus::kOk && WriteBuffer();
    encoder_.reset();
    if (ok) status_ = TStatus::kFinished;
    return ok;
}

std::int64_t TCompressStream::Read(void*, std::int64_t) {
    return -1;
}

std::int64_t TCompressStream::Seek(std::int64_t offset, int origin) {
    if (offset == 0 && origin == 1) return UncompressedSize();
    return -1;
}

} // namespace orvex
