#include "engine/core/stream.h"

#include <algorithm>
#include <cstring>

namespace orvex {

bool TStream32::ReadAt(std::int64_t pos, void* buffer, std::int64_t count) {
    if (pos < 0 || count < 0) return false;
    if (Seek(pos, 0) != pos) return false;
    return Read(buffer, count) == count;
}

std::int64_t TStream32::CopyFrom(TStream32& source, std::int64_t count) {
    if (count == 0) {
        source.Seek(0, 0);
        count = source.Size();
    }
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min<std::int64_t>(count, 131070)));
    std::int64_t done = 0;
    while (done < count) {
        if (CancelFlag && *CancelFlag) break;
        std::int64_t want =
            std::min<std::int64_t>(count - done, static_cast<std::int64_t>(buf.size()));
        std::int64_t got = source.Read(buf.data(), want);
        if (got <= 0) break;
        if (Write(buf.data(), got) != got) break;
        done += got;
        if (OnProgress) OnProgress(done);
    }
    return done;
}

namespace {
platform::File::Mode ToMode(TFileStream32::OpenMode m) {
    switch (m) {
    case TFileStream32::kRead:
        return platform::File::Mode::Read;
    case TFileStream32::kReadWrite:
        return platform::File::Mode::ReadWrite;
    case TFileStream32::kCreate:
        return platform::File::Mode::Create;
    }
    return platform::File::Mode::Read;
}
} // namespace

TFileStream32::TFileStream32(const std::string& name, OpenMode mode) : name_(name) {
    file_.Open(name, ToMode(mode));
}

std::int64_t TFileStream32::Read(void* buffer, std::int64_t count) {
    return file_.Read(buffer, count);
}

std::int64_t TFileStream32::Write(const void* buffer, std::int64_t count) {
    return file_.Write(buffer, count) ? count : 0;
}

std::int64_t TFileStream32::Seek(std::int64_t offset, int origin) {
    return file_.Seek(offset, origin);
}

std::int64_t TFileStream32::Size() {
    return file_.Size();
}

std::int64_t TMemoryStream32::Read(void* buffer, std::int64_t count) {
    const std::int64_t size = Size();
    if (count <= 0 || pos_ >= size) return 0;
    const std::int64_t n = std::min(count, size - pos_);
    std::memcpy(buffer, data_.data() + pos_, static_cast<std::size_t>(n));
    pos_ += n;
    return n;
}

std::int64_t TMemoryStream32::Write(const void* buffer, std::int64_t count) {
    if (count <= 0) return 0;
    const std::int64_t end = pos_ + count;
    if (end > Size()) data_.resize(static_cast<std::size_t>(end));
    std::memcpy(data_.data() + pos_, buffer, static_cast<std::size_t>(count));
    pos_ = end;
    return count;
}

std::int64_t TMemoryStream32::Seek(std::int64_t offset, int origin) {
    std::int64_t base = origin == 0 ? 0 : origin == 1 ? pos_ : Size();
    std::int64_t p;
    if (__builtin_add_overflow(base, offset, &p) || p < 0) return -1;
    pos_ = p;
    return pos_;
}

std::int64_t TSpanStream32::Read(void* buffer, std::int64_t count) {
    if (count <= 0 || pos_ >= size_) return 0;
    const std::int64_t n = std::min(count, size_ - pos_);
    std::memcpy(buffer, data_ + pos_, static_cast<std::size_t>(n));
    pos_ += n;
    return n;
}

std::int64_t TSpanStream32::Seek(std::int64_t offset, int origin) {
    std::int64_t base = origin == 0 ? 0 : origin == 1 ? pos_ : size_;
    std::int64_t p;
    if (__builtin_add_overflow(base, offset, &p) || p < 0) return -1;
    pos_ = p;
    return pos_;
}

} // namespace orvex
