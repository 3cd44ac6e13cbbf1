// The parser of the 7z start header and header: bytes in, a TDatabase out. Every count is
// checked against the bytes left (and the limits) before anything is allocated for it, so a
// small file cannot make the reader reserve memory its header only claims.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "engine/formats/sevenzip/sevenzip_archive.h"
#include "engine/formats/sevenzip/sevenzip_records.h"

namespace orvex::sevenzip {

// The 32 bytes at the start of an archive: the signature, the version and the CRC of the
// next-header fields. False with error set when any of them is wrong.
bool ParseStartHeader(std::span<const std::uint8_t> bytes, TStartHeader& start, std::string& error);

// The header (starting with kHeader): packed streams, folders, substreams and files; Index()
// is run on the result. False with error set for any damage.
bool ParseHeader(std::span<const std::uint8_t> bytes, TDatabase& db, const TLimits& limits,
                 std::string& error);

// The streams info after kEncodedHeader (the folders that hold the real header). The result
// has packed streams and folders only.
bool ParseStreamsInfo(std::span<const std::uint8_t> bytes, TDatabase& db, const TLimits& limits,
                      std::string& error);

// Checks a folder's coder graph: coder and stream counts within bounds, every bind pair and
// packed stream naming an existing input and output, every input fed once, exactly one
// output left unbound and no coder feeding itself through a loop.
bool CheckFolderGraph(const TFolder& folder, std::string& error);

} // namespace orvex::sevenzip
