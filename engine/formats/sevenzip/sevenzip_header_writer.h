// Writing the 7z header: the database of a new archive (packed streams, folders with their
// coders, substreams, files with names, times and attributes) as the bytes of a plain header
// (kHeader) or of the short header that points at an encoded one (kEncodedHeader), and the
// 32-byte start header that points at either.
//
// The writer lists every file with a stream before the files without one (folders and empty
// files), in the order of the folders that hold them; the serializer takes the files as given
// and expects that order only where the format needs it: the n-th file with a stream is the
// n-th substream.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "engine/formats/sevenzip/sevenzip_records.h"

namespace orvex::sevenzip {

// Appends a number in the 7z variable-length form.
void PutNumber(std::vector<std::uint8_t>& out, std::uint64_t value);

// The plain header (kHeader ... kEnd) of db. PackPos is where the packed streams start, from
// the end of the start header. UnpackStreamSizes / UnpackStreamCrcs hold one entry per file
// with a stream, in folder order.
std::vector<std::uint8_t> SerializeHeader(const TDatabase& db);

// The header that says the real header is stored encoded in the folder db.Folders[0] over the
// packed streams of db (kEncodedHeader followed by the streams info).
std::vector<std::uint8_t> SerializeEncodedHeader(const TDatabase& db);

// The 32 bytes at the start of the archive, with both CRCs.
std::array<std::uint8_t, kStartHeaderSize> SerializeStartHeader(const TStartHeader& h);

} // namespace orvex::sevenzip
