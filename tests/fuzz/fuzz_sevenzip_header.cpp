// The 7z header parser and the opening of an archive on arbitrary bytes.
//
// The bytes are parsed as a header and as the streams info of an encoded header, and then
// opened as a whole archive from a memory stream (with a password for an encrypted header),
// every folder of what opens decoded up to a bound. Everything must end with a status: no
// read outside the input, no allocation for what the header only claims (the limits are
// small here), no loop that does not end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "engine/core/stream.h"
#include "engine/formats/sevenzip/sevenzip_archive.h"
#include "engine/formats/sevenzip/sevenzip_header.h"

namespace {

void Require(bool ok) {
    if (!ok) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvex;
    using namespace orvex::sevenzip;
    TLimits limits;
    limits.MaxHeaderSize = 1 << 20;
    limits.MaxEntries = 100'000;
    limits.MaxCoderMemory = 32 << 20;
    const std::span<const std::uint8_t> bytes(data, size);

    {
        TDatabase db;
        std::string error;
        if (ParseHeader(bytes, db, limits, error)) {
            Require(db.Files.size() <= size);
            Require(db.FileFolder.size() == db.Files.size());
            for (const TFolder& f : db.Folders) {
                std::string graph;
                Require(CheckFolderGraph(f, graph));
                Require(!MethodText(f).empty());
            }
        } else {
            Require(!error.empty());
        }
        TDatabase streams;
        if (!ParseStreamsInfo(bytes, streams, limits, error)) Require(!error.empty());
    }

    {
        TSpanStream32 in(data, static_cast<std::int64_t>(size));
        TArchive archive;
        int asked = 0;
        const TOpenResult r = archive.Open(
            in, 0,
            [&](bool) -> std::optional<std::string> {
                if (++asked > 3) return std::nullopt;
                return std::string("pw");
            },
            limits);
        Require(asked <= 4);
        if (r.Status == TOpenStatus::kOk) {
            const TDatabase& db = archive.Db();
            std::vector<std::uint8_t> buf(4096);
            for (std::uint32_t f = 0; f < db.Folders.size() && f < 16; ++f) {
                auto reader = archive.OpenFolder(f, "pw");
                std::uint64_t total = 0;
                for (;;) {
                    const std::size_t n = reader->Read(buf.data(), buf.size());
                    total += n;
                    if (n < buf.size() || total > (1u << 20)) break;
                }
                Require(total <= db.Folders[f].UnpackSize());
            }
        }
    }
    return 0;
}
