// Builds small ZIP images byte by byte for tests, field by field from the record layouts
// (independently of the engine's own record code), with the variations the probe and the
// walk have to cope with: a prefix before the archive (with stored offsets that count it or
// not), an archive comment, Zip64 and the engine's 64-bit end record, disk numbers, a wrong
// directory size, and a toy header cipher standing in for the real one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/byte_cursor.h"
#include "engine/core/crc.h"

namespace orvex::test {

// A stand-in for the header cipher: every record's bytes after its signature are XORed with
// a key stream that restarts at each record.
inline void ToyHeaderCipher(std::uint8_t* data, std::size_t size, std::size_t& pos) {
    for (std::size_t i = 0; i < size; ++i, ++pos)
        data[i] ^= static_cast<std::uint8_t>(0x5A + 7 * pos);
}

struct ZipEntrySpec {
    std::string name;
    std::string data;
    std::vector<std::uint8_t> localExtra;
    std::vector<std::uint8_t> centralExtra;
    // Store 0xFFFFFFFF as the local-header offset with the real one in a Zip64 field.
    bool zip64Offset = false;
};

struct ZipLayout {
    std::vector<std::uint8_t> bytes;
    std::vector<std::int64_t> localPos; // actual positions in bytes
    std::int64_t centralPos = 0;
    std::int64_t zip64EndPos = -1;
    std::int64_t endPos = 0;
    std::int64_t centralSize = 0;
};

class ZipBuilder {
public:
    enum class EndForm { Standard, Zip64, Engine64 };

    ZipBuilder& Add(std::string name, std::string data) {
        entries_.push_back({std::move(name), std::move(data), {}, {}, false});
        return *this;
    }
    ZipBuilder& Add(ZipEntrySpec e) {
        entries_.push_back(std::move(e));
        return *this;
    }
    // Bytes before the archive. With storedOffsetsCountPrefix the offsets in the records are
    // positions in the file (as a self-extractor writer adjusts them); without, they count
    // from the archive's own start, as when junk was put in front of a finished archive.
    ZipBuilder& Prefix(std::string p, bool storedOffsetsCountPrefix = false) {
        prefix_ = std::move(p);
        countPrefix_ = storedOffsetsCountPrefix;
        return *this;
    }
    ZipBuilder& Comment(std::string c) {
        comment_ = std::move(c);
        return *this;
    }
    ZipBuilder& End(EndForm f) {
        end_ = f;
        return *this;
    }
    ZipBuilder& Disk(std::uint16_t thisDisk) {
        disk_ = thisDisk;
        return *this;
    }
    ZipBuilder& Zip64TotalDisks(std::uint32_t n) {
        totalDisks_ = n;
        return *this;
    }
    ZipBuilder& DirSizeDelta(std::int64_t d) {
        dirSizeDelta_ = d;
        return *this;
    }
    // "PL" local and central headers and a "PL" end record, enciphered with ToyHeaderCipher.
    ZipBuilder& Encipher(bool on = true) {
        encipher_ = on;
        return *this;
    }

    ZipLayout Build() const {
        ZipLayout L;
        std::vector<std::uint8_t>& b = L.bytes;
        ByteWriter w(b);
        w.Bytes(prefix_);
        const std::int64_t base = countPrefix_ ? 0 : static_cast<std::int64_t>(prefix_.size());
        const std::uint8_t variant = encipher_ ? 'L' : 'K';
        auto sig = [variant](std::uint8_t b2, std::uint8_t b3) {
            return std::uint32_t{'P'} | (std::uint32_t{variant} << 8) | (std::uint32_t{b2} << 16) |
                   (std::uint32_t{b3} << 24);
        };
        auto encipherFrom = [&](std::size_t start) {
            if (!encipher_) return;
            std::size_t pos = 0;
            ToyHeaderCipher(b.data() + start + 4, b.size() - start - 4, pos);
        };
        const std::uint32_t dosDate = 0x5A210000u; // 2025-01-01 00:00

        for (const ZipEntrySpec& e : entries_) {
            L.localPos.push_back(static_cast<std::int64_t>(b.size()));
            const std::size_t at = b.size();
            const auto crc = Crc32(e.data.data(), e.data.size());
            const auto n = static_cast<std::uint32_t>(e.data.size());
            w.U32(sig(3, 4)).U16(20).U16(0).U16(0).U32(dosDate).U32(crc).U32(n).U32(n);
            w.U16(static_cast<std::uint16_t>(e.name.size()));
            w.U16(static_cast<std::uint16_t>(e.localExtra.size()));
            encipherFrom(at);
            w.Bytes(e.name).Bytes(e.localExtra).Bytes(e.data);
        }
        L.centralPos = static_cast<std::int64_t>(b.size());
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            const ZipEntrySpec& e = entries_[i];
            std::vector<std::uint8_t> extra = e.centralExtra;
            const std::uint64_t offset = static_cast<std::uint64_t>(L.localPos[i] - base);
            if (e.zip64Offset) ByteWriter(extra).U16(0x0001).U16(8).U64(offset);
            const std::size_t at = b.size();
            const auto crc = Crc32(e.data.data(), e.data.size());
            const auto n = static_cast<std::uint32_t>(e.data.size());
            w.U32(sig(1, 2)).U16(0x031E).U16(20).U16(0).U16(0).U32(dosDate).U32(crc).U32(n);
            w.U32(n).U16(static_cast<std::uint16_t>(e.name.size()));
            w.U16(static_cast<std::uint16_t>(extra.size())).U16(0).U16(0).U16(0).U32(0);
            w.U32(e.zip64Offset ? 0xFFFFFFFFu : static_cast<std::uint32_t>(offset));
            encipherFrom(at);
            w.Bytes(e.name).Bytes(extra);
        }
        L.centralSize = static_cast<std::int64_t>(b.size()) - L.centralPos;
        const std::int64_t dirSize = L.centralSize + dirSizeDelta_;
        const std::uint64_t dirOffset = static_cast<std::uint64_t>(L.centralPos - base);
        const auto count = static_cast<std::uint64_t>(entries_.size());

        if (end_ == EndForm::Zip64) {
            L.zip64EndPos = static_cast<std::int64_t>(b.size());
            w.U32(0x06064B50).U64(44).U16(45).U16(45).U32(disk_).U32(disk_).U64(count).U64(count);
            w.U64(static_cast<std::uint64_t>(dirSize)).U64(dirOffset);
            w.U32(0x07064B50).U32(disk_).U64(static_cast<std::uint64_t>(L.zip64EndPos - base));
            w.U32(totalDisks_);
        }
        L.endPos = static_cast<std::int64_t>(b.size());
        const auto commentLen = static_cast<std::uint16_t>(comment_.size());
        if (end_ == EndForm::Engine64) {
            w.U32(encipher_ ? 0x06055C50 : 0x06055B50).U32(disk_).U32(disk_).U64(count).U64(count);
            w.U64(static_cast<std::uint64_t>(dirSize)).U64(dirOffset).U16(commentLen);
        } else if (end_ == EndForm::Zip64) {
            w.U32(0x06054B50).U16(disk_).U16(disk_).U16(0xFFFF).U16(0xFFFF);
            w.U32(0xFFFFFFFF).U32(0xFFFFFFFF).U16(commentLen);
        } else {
            w.U32(sig(5, 6)).U16(disk_).U16(disk_).U16(static_cast<std::uint16_t>(count));
            w.U16(static_cast<std::uint16_t>(count)).U32(static_cast<std::uint32_t>(dirSize));
            w.U32(static_cast<std::uint32_t>(dirOffset)).U16(commentLen);
        }
        const std::size_t endAt = static_cast<std::size_t>(L.endPos);
        encipherFrom(endAt);
        w.Bytes(comment_);
        return L;
    }

private:
    std::vector<ZipEntrySpec> entries_;
    std::string prefix_;
    bool countPrefix_ = false;
    std::string comment_;
    EndForm end_ = EndForm::Standard;
    std::uint16_t disk_ = 0;
    std::uint32_t totalDisks_ = 1;
    std::int64_t dirSizeDelta_ = 0;
    bool encipher_ = false;
};

inline std::vector<std::uint8_t> Bytes(const std::string& s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

} // namespace orvex::test
