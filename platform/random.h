// Random bytes from the operating system, for values an attacker must not predict: the random
// part of a traditional ZIP encryption header and the salts of AES-encrypted entries.
#pragma once

#include <cstddef>

namespace orvex::platform {

// Fills size bytes at buffer from the kernel's random source (getrandom(2), blocking only until
// the source is seeded at boot). False when the source fails; the buffer is then not to be
// used.
bool RandomBytes(void* buffer, std::size_t size);

} // namespace orvex::platform
