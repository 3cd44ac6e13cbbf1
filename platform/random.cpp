#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

namespace orvex::platform {

bool RandomBytes(void* buffer, std::size_t size) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    // getrandom answers at most 32 MiB - 1 per call and may be interrupted by a signal for
    // requests above 256 bytes: loop until everything is there.
    while (size > 0) {
        const ssize_t got = ::getrandom(p, size, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace orvex::platform
