// The numbered volumes of a 7z archive ("name.7z.001", "name.7z.002", ...) read as one
// stream: the parts laid end to end, each opened when a read first reaches it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/core/stream.h"

namespace orvex::sevenzip {

// True when path names the first of numbered volumes (ends in ".001").
bool IsFirstVolumeName(const std::string& path);
// The name of volume number (1-based) of the set whose first volume is firstVolume.
std::string VolumeName(const std::string& firstVolume, int number);

class TVolumeStream : public TStream32 {
public:
    // Adds the next part; false when it cannot be opened.
    bool AddVolume(const std::string& path);
    int Volumes() const { return static_cast<int>(parts_.size()); }

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    std::int64_t Seek(std::int64_t offset, int origin) override;
    std::int64_t Size() override { return size_; }

private:
    struct Part {
        std::unique_ptr<TFileStream32> file;
        std::int64_t base = 0;
        std::int64_t size = 0;
    };
    std::vector<Part> parts_;
    std::int64_t size_ = 0;
    std::int64_t pos_ = 0;
};

} // namespace orvex::sevenzip
