// The header cipher stand-in the ZIP fuzz targets share: a key stream that restarts with every
// record, so enciphered directories take the same paths as real ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/zip/zip_records.h"

namespace fuzz {

inline orvex::TZipHeaderCipherRun ToyRun() {
    auto pos = std::make_shared<std::size_t>(0);
    return [pos](std::uint8_t* data, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i, ++*pos)
            data[i] ^= static_cast<std::uint8_t>(0x5A + 7 * *pos);
    };
}

} // namespace fuzz
