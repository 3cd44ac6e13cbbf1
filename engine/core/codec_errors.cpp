#include "engine/core/codec_errors.h"

namespace orvex {

namespace {
constexpr int kErrFailsCrc = 25151;
constexpr int kErrDecompression = 25153;
constexpr int kErrUnsupportedMethod = 25326;
} // namespace

int CodecErrorCode(codecs::CodecStatus status, bool altered) {
    using codecs::CodecStatus;
    switch (status) {
    case CodecStatus::kOk:
    case CodecStatus::kWriteError:
    case CodecStatus::kCancelled:
        return 0;
    case CodecStatus::kUnsupported:
        return altered ? kErrFailsCrc : kErrUnsupportedMethod;
    case CodecStatus::kDataError:
    case CodecStatus::kUnexpectedEnd:
    case CodecStatus::kReadError:
    case CodecStatus::kOutputFull:
        break;
    }
    return altered ? kErrFailsCrc : kErrDecompression;
}

} // namespace orvex
