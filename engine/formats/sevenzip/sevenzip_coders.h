// The decoding of one folder: its coder graph turned into a chain of pull readers, each packed
// stream read from its own position in the input. Used by the archive for the encoded header
// and for the folders of files.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "engine/codecs/codec.h"
#include "engine/core/stream.h"
#include "engine/formats/sevenzip/sevenzip_records.h"

namespace orvex::sevenzip {

// Where a folder's packed streams are: the input, where the archive starts in it, the database
// (already indexed) and the folder's number.
struct TFolderSource {
    TStream32* In = nullptr;
    std::int64_t Start = 0;
    const TDatabase* Db = nullptr;
    std::uint32_t Folder = 0;
};

// AES keys already derived, per (password, salt, cycle count): stretching the password takes
// 2^19 hashes by default, so a folder after the first one must not pay it again.
class TKeyCache {
public:
    const std::array<std::uint8_t, 32>*
    Find(const std::string& password, const std::vector<std::uint8_t>& salt, unsigned cycles) const;
    void Add(const std::string& password, const std::vector<std::uint8_t>& salt, unsigned cycles,
             const std::array<std::uint8_t, 32>& key);

private:
    using Key = std::tuple<std::string, std::vector<std::uint8_t>, unsigned>;
    std::map<Key, std::array<std::uint8_t, 32>> keys_;
};

// The folder's unpacked stream (exactly UnpackSize() bytes when it decodes). Never null: a
// graph this build cannot decode gives a reader that fails at once, kUnsupported for a coder
// it does not have, kDataError for a broken graph or a packed stream outside the input.
std::unique_ptr<codecs::CodecReader> BuildFolderReader(const TFolderSource& source,
                                                       const std::string& password, TKeyCache& keys,
                                                       std::uint64_t memoryLimit,
                                                       const bool* cancel);

} // namespace orvex::sevenzip
