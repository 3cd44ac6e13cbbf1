// TTarReader: one forward walk over a TAR archive. It only reads and skips forward (it never
// seeks back and never asks for the stream's size), so it runs unchanged over a plain file and
// over a decompressing stream.
//
// Next() moves to the next entry, leaving out whatever is left of the current entry's data;
// the caller may read the current entry's data with ReadData() before that. Records that only
// describe the next header (GNU long names and long link names, pax extended headers) are
// folded into the entry they describe; pax global headers and volume labels are passed over.
//
// The walk ends at a block of zeros, at the end of the stream on a block boundary, at a header
// whose checksum does not match, or at a header with neither name nor size. A header cut
// short, data that ends before its size, an unreadable number, a size beyond any real entry
// or an extension record beyond its limit is an error with a message saying which.
#pragma once

#include <cstdint>
#include <string>

#include "engine/core/stream.h"
#include "engine/formats/tar/tar_records.h"

namespace orvex::tar {

struct TTarEntry {
    std::string Name;     // bytes as stored, "/" separators, after long names, pax and prefix
    std::string LinkName; // likewise
    char TypeFlag = '0';
    TTarKind Kind = TTarKind::File;
    Int64 Size = 0;
    Int64 MTime = 0; // Unix seconds
    std::uint32_t MTimeNanoseconds = 0;
    std::uint32_t Mode = 0; // permission bits (07777)
    std::uint32_t Uid = 0;
    std::uint32_t Gid = 0;
    std::string UName;
    std::string GName;
    bool Utf8Name = false;  // the name came from a pax record (UTF-8 by definition)
    Int64 HeaderOffset = 0; // the entry's first record (a long-name or pax record, or the header)
    Int64 OwnHeaderOffset = 0; // the entry's own header block
    Int64 DataOffset = 0;
    TBlock Header{}; // the entry's own header block as stored
    TPaxRecords Pax; // the pax extended header that describes it, if any
    bool HasPax = false;
    // Where the entry ends (after its data and padding), counted from the start of the walk.
    Int64 End() const { return DataOffset + Size + PaddingAfter(Size); }
};

class TTarReader {
public:
    enum class TStep { Entry, End, Error };

    // Walks in from the stream's current position; offsets count from there.
    explicit TTarReader(TStream32& in, const bool* cancel = nullptr) : in_(in), cancel_(cancel) {}

    TStep Next();
    const TTarEntry& Current() const { return entry_; }
    // Reads up to count bytes of the current entry's data: 0 when it is all read, -1 when the
    // stream ends before it or fails (Error() says which).
    std::int64_t ReadData(void* buffer, std::int64_t count);
    Int64 DataRemaining() const { return remaining_; }
    // Why the last step failed.
    const std::string& Error() const { return error_; }
    // Where the walk ended: the block that ended it (the end of the entries).
    Int64 EndOffset() const { return endOffset_; }
    // The walk ended at a header whose checksum did not match (rather than at zeros or the
    // end of the stream).
    bool EndedAtBadChecksum() const { return badChecksum_; }

private:
    std::int64_t ReadFull(void* buffer, std::int64_t count);
    bool Skip(Int64 count);
    bool ReadRecordData(Int64 size, Int64 limit, const char* what, std::string& data);
    TStep Fail(std::string message);

    TStream32& in_;
    const bool* cancel_;
    Int64 pos_ = 0;
    Int64 remaining_ = 0; // data of the current entry not yet read
    Int64 padding_ = 0;   // padding after it
    TTarEntry entry_;
    std::string error_;
    Int64 endOffset_ = 0;
    bool badChecksum_ = false;
    bool done_ = false;
};

} // namespace orvex::tar
