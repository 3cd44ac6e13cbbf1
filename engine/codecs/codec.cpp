#include "engine/codecs/codec.h"

namespace orvex::codecs {

const char* CodecStatusName(CodecStatus status) {
    switch (status) {
    case CodecStatus::kOk:
        return "ok";
    case CodecStatus::kDataError:
        return "data error";
    case CodecStatus::kUnexpectedEnd:
        return "unexpected end of input";
    case CodecStatus::kReadError:
        return "read error";
    case CodecStatus::kWriteError:
        return "write error";
    case CodecStatus::kCancelled:
        return "cancelled";
    case CodecStatus::kOutputFull:
        return "output buffer too small";
    case CodecStatus::kUnsupported:
        return "unsupported";
    }
    return "?";
}

} // namespace orvex::codecs
