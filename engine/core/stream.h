// The engine's streams: 64-bit positions and sizes, a progress hook and a cancel flag that
// copy loops honour.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/file.h"

namespace orvex {

class TStream32 {
public:
    virtual ~TStream32() = default;

    // Reads up to count bytes; returns how many were read (0 at the end, -1 on error).
    virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
    // Writes count bytes; returns how many were written (short on error).
    virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
    // origin: 0 from the beginning, 1 from the current position, 2 from the end.
    virtual std::int64_t Seek(std::int64_t offset, int origin) = 0;
    virtual std::int64_t Size() = 0;

    std::int64_t Position() { return Seek(0, 1); }
    void SetPosition(std::int64_t pos) { Seek(pos, 0); }

    // Reads exactly count bytes at pos; false on a short read. The position ends after them.
    bool ReadAt(std::int64_t pos, void* buffer, std::int64_t count);

    // Copies count bytes from source (count 0: the whole source from its start).
    // Returns the number copied; stops early on a short read or when *cancel becomes true.
    std::int64_t CopyFrom(TStream32& source, std::int64_t count);

    std::function<void(std::int64_t position)> OnProgress;
    const bool* CancelFlag = nullptr;
};

// A stream over an open platform file.
class TFileStream32 : public TStream32 {
public:
    // mode kCreate creates (or truncates) the file; otherwise opened read-only or read-write.
    enum OpenMode { kRead, kReadWrite, kCreate };
    TFileStream32(const std::string& name, OpenMode mode);

    bool IsOpen() const { return file_.IsOpen(); }
    int Handle() const { return file_.IsOpen() ? file_.Handle() : -1; }
    const std::string& FileName() const { return name_; }

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, int origin) override;
    std::int64_t Size() override;
    bool Truncate(std::int64_t size) { return file_.Truncate(size); }
    bool Flush() { return file_.Sync(); }

private:
    std::string name_;
    platform::File file_;
};

// A growable block of memory.
class TMemoryStream32 : public TStream32 {
public:
    TMemoryStream32() = default;
    explicit TMemoryStream32(std::vector<std::uint8_t> data) : data_(std::move(data)) {}

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, int origin) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(data_.size()); }

    void Clear() {
        data_.clear();
        pos_ = 0;
    }
    const std::vector<std::uint8_t>& Data() const { return data_; }
    std::vector<std::uint8_t>& Data() { return data_; }

private:
    std::vector<std::uint8_t> data_;
    std::int64_t pos_ = 0;
};

// A read-only view of caller-owned bytes (no copy).
class TSpanStream32 : public TStream32 {
public:
    TSpanStream32(const void* data, std::int64_t size)
        : data_(static_cast<const std::uint8_t*>(data)), size_(size) {}
    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    std::int64_t Seek(std::int64_t offset, int origin) override;
    std::int64_t Size() override { return size_; }

private:
    const std::uint8_t* data_;
    std::int64_t size_;
    std::int64_t pos_ = 0;
};

} // namespace orvex
