#include "engine/formats/sevenzip/sevenzip_volumes.h"

#include <algorithm>
#include <cstdio>

namespace orvex::sevenzip {

bool IsFirstVolumeName(const std::string& path) {
    return path.size() > 4 && path.ends_with(".001");
}

std::string VolumeName(const std::string& firstVolume, int number) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%.3d", number);
    return firstVolume.substr(0, firstVolume.size() - 4) + suffix;
}

bool TVolumeStream::AddVolume(const std::string& path) {
    auto file = std::make_unique<TFileStream32>(path, TFileStream32::kRead);
    if (!file->IsOpen()) return false;
    const std::int64_t size = file->Size();
    if (size < 0) return false;
    parts_.push_back(Part{std::move(file), size_, size});
    size_ += size;
    return true;
}

std::int64_t TVolumeStream::Read(void* buffer, std::int64_t count) {
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::int64_t done = 0;
    while (done < count && pos_ < size_) {
        // The part holding pos_: the last one whose base is not past it.
        const auto it = std::upper_bound(parts_.begin(), parts_.end(), pos_,
                                         [](std::int64_t p, const Part& v) { return p < v.base; });
        Part& part = *(it - 1);
        const std::int64_t in = pos_ - part.base;
        const std::int64_t want = std::min(count - done, part.size - in);
        if (part.file->Seek(in, 0) != in) return done ? done : -1;
        const std::int64_t got = part.file->Read(out + done, want);
        if (got < 0) return done ? done : -1;
        if (got == 0) break;
        done += got;
        pos_ += got;
    }
    return done;
}

std::int64_t TVolumeStream::Seek(std::int64_t offset, int origin) {
    const std::int64_t base = origin == 0 ? 0 : origin == 1 ? pos_ : size_;
    const std::int64_t to = base + offset;
    if (to < 0) return -1;
    pos_ = to;
    return pos_;
}

} // namespace orvex::sevenzip
