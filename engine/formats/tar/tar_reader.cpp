#include "engine/formats/tar/tar_reader.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace orvex::tar {

std::int64_t TTarReader::ReadFull(void* buffer, std::int64_t count) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    std::int64_t got = 0;
    while (got < count) {
        const std::int64_t n = in_.Read(p + got, count - got);
        if (n < 0) return got > 0 ? got : -1;
        if (n == 0) break;
        got += n;
    }
    pos_ += got;
    return got;
}

bool TTarReader::Skip(Int64 count) {
    if (count <= 0) return true;
    // A forward seek to the last byte, then that byte read: a seek past the end of a plain
    // file succeeds, the read proves the bytes are there.
    const Int64 before = in_.Seek(0, 1);
    if (before >= 0 && in_.Seek(count - 1, 1) == before + count - 1) {
        pos_ += count - 1;
        std::uint8_t last;
        return ReadFull(&last, 1) == 1;
    }
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min<Int64>(count, 1 << 16)));
    while (count > 0) {
        if (cancel_ && *cancel_) return false;
        const Int64 n = std::min<Int64>(count, static_cast<Int64>(buf.size()));
        if (ReadFull(buf.data(), n) != n) return false;
        count -= n;
    }
    return true;
}

TTarReader::TStep TTarReader::Fail(std::string message) {
    error_ = std::move(message);
    done_ = true;
    remaining_ = 0;
    return TStep::Error;
}

bool TTarReader::ReadRecordData(Int64 size, Int64 limit, const char* what, std::string& data) {
    if (size > limit) {
        Fail(std::string(what) + " of " + std::to_string(size) + " bytes is beyond the limit of " +
             std::to_string(limit));
        return false;
    }
    data.resize(static_cast<std::size_t>(size));
    if (ReadFull(data.data(), size) != size || !Skip(PaddingAfter(size))) {
        Fail(std::string("the archive ends inside a ") + what);
        return false;
    }
    return true;
}

std::int64_t TTarReader::ReadData(void* buffer, std::int64_t count) {
    if (remaining_ <= 0 || count <= 0) return 0;
    const std::int64_t want = std::min<std::int64_t>(count, remaining_);
    const std::int64_t n = ReadFull(buffer, want);
    if (n <= 0) {
        Fail(n < 0 ? "read error in the data of " + entry_.Name
                   : "the archive ends inside the data of " + entry_.Name);
        return -1;
    }
    remaining_ -= n;
    return n;
}

TTarReader::TStep TTarReader::Next() {
    if (done_) return error_.empty() ? TStep::End : TStep::Error;
    // What is left of the current entry.
    if (remaining_ + padding_ > 0) {
        const std::string name = entry_.Name;
        if (!Skip(remaining_ + padding_))
            return Fail("the archive ends inside the data of " + name);
        remaining_ = padding_ = 0;
    }

    std::optional<std::string> longName, longLink;
    std::optional<TPaxRecords> pax;
    Int64 first = -1;
    TBlock block;
    for (;;) {
        if (cancel_ && *cancel_) return Fail("cancelled");
        const Int64 at = pos_;
        const std::int64_t n = ReadFull(block.data(), kBlock);
        const bool pending = longName || longLink || pax;
        if (n < 0) return Fail("read error at offset " + std::to_string(at));
        if (n == 0 && !pending) {
            // Some writers leave out the end blocks: the end of the stream on a block
            // boundary is the end of the archive.
            endOffset_ = at;
            done_ = true;
            return TStep::End;
        }
        if (n < static_cast<std::int64_t>(kBlock))
            return Fail("the archive ends inside a header at offset " + std::to_string(at));
        if (IsZeroBlock(block) || !ChecksumMatches(block)) {
            if (pending) return Fail("an extension record is not followed by its header");
            badChecksum_ = !IsZeroBlock(block);
            endOffset_ = at;
            done_ = true;
            return TStep::End;
        }
        if (first < 0) first = at;
        const THeaderFields h = ParseHeader(block);
        if (!h.Size)
            return Fail("the size field of the header at offset " + std::to_string(at) +
                        " is not a number");
        Int64 size = *h.Size;
        if (size < 0 || size > kMaxEntrySize)
            return Fail("the header at offset " + std::to_string(at) + " claims a size of " +
                        std::to_string(size) + " bytes");

        switch (h.TypeFlag) {
        case 'L':
        case 'K': {
            std::string data;
            if (!ReadRecordData(size, kMaxLongName, "long name record", data)) return TStep::Error;
            data.resize(std::min(data.size(), data.find('\0')));
            (h.TypeFlag == 'L' ? longName : longLink) = std::move(data);
            continue;
        }
        case 'x':
        case 'X': {
            std::string data;
            if (!ReadRecordData(size, kMaxPaxHeader, "pax extended header", data))
                return TStep::Error;
            std::optional<TPaxRecords> records = ParsePax(data);
            if (!records)
                return Fail("the pax extended header at offset " + std::to_string(at) +
                            " is malformed");
            if (!pax) pax.emplace();
            pax->insert(pax->end(), records->begin(), records->end());
            continue;
        }
        case 'g':
        case 'V':
            // A pax global header or a volume label: nothing to list.
            if (!Skip(size + PaddingAfter(size)))
                return Fail("the archive ends inside the record at offset " + std::to_string(at));
            if (!pending) first = -1;
            continue;
        default:
            break;
        }

        TTarEntry e;
        e.TypeFlag = h.TypeFlag;
        e.Name = h.Name;
        e.LinkName = h.LinkName;
        e.MTime = h.MTime.value_or(0);
        e.Mode = h.Mode;
        e.Uid = h.Uid;
        e.Gid = h.Gid;
        e.UName = h.UName;
        e.GName = h.GName;
        if (longName) e.Name = *longName;
        if (longLink) e.LinkName = *longLink;
        if (pax) {
            e.HasPax = true;
            for (const auto& [key, value] : *pax) {
                if (key == "path") {
                    e.Name = value;
                    e.Utf8Name = true;
                } else if (key == "linkpath") {
                    e.LinkName = value;
                } else if (key == "size") {
                    const std::optional<Int64> s = ParsePaxSize(value);
                    if (!s || *s > kMaxEntrySize)
                        return Fail("the pax size of the entry at offset " + std::to_string(at) +
                                    " is out of range");
                    size = *s;
                } else if (key == "mtime") {
                    Int64 sec = 0;
                    std::uint32_t ns = 0;
                    if (ParsePaxTime(value, sec, ns)) {
                        e.MTime = sec;
                        e.MTimeNanoseconds = ns;
                    }
                }
            }
            e.Pax = std::move(*pax);
        }
        // A header with neither a name nor data ends the archive.
        if (e.Name.empty() && size == 0) {
            endOffset_ = at;
            done_ = true;
            return TStep::End;
        }
        e.Size = size;
        e.Kind = KindOf(h.TypeFlag);
        if (e.Kind == TTarKind::File && !e.Name.empty() && e.Name.back() == '/')
            e.Kind = TTarKind::Directory;
        e.HeaderOffset = first;
        e.OwnHeaderOffset = at;
        e.DataOffset = pos_;
        e.Header = block;
        entry_ = std::move(e);
        remaining_ = size;
        padding_ = PaddingAfter(size);
        return TStep::Entry;
    }
}

} // namespace orvex::tar
