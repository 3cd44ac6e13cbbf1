// The directory reader's ZIP walk over arbitrary bytes: detection, the central walk (first
// record errors, silent ends, names, extra fields, comments), the local-header walk after a
// damaged directory, encoded-text listings, and the record readers on their own with a tiny
// read-ahead window and a chain of two volumes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/stream.h"
#include "engine/reader/tessel.h"
#include "engine/zip/zip_central.h"
#include "platform/disk_manager.h"
#include "tests/fuzz/toy_header_cipher.h"

namespace {

void Use(const orvex::TCurrentEntry& e, std::size_t& sink) {
    sink += e.FileName.size() + e.FileComment.size() + e.sCompressionMethod.size() +
            static_cast<std::size_t>(e.PackedSize) + static_cast<std::size_t>(e.UnpackedSize) +
            e.CRC + e.Ratio;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvex;
    const std::uint8_t sel = size ? data[size - 1] : 0;
    const TZipHeaderDecipher decipher = (sel & 1) ? TZipHeaderDecipher(fuzz::ToyRun) : nullptr;
    std::size_t sink = 0;

    // The whole reader over the bytes as an archive.
    {
        TTessel t(std::make_shared<platform::StaticDiskManager>());
        t.DecipherHeader = decipher;
        t.FileSpec = {(sel & 2) ? "*" : "*.*"};
        t.ShowEmptyDirs = (sel & 4) != 0;
        int reads = 0;
        t.OnTotals = [&](Sender, Int64 u, Int64 p, int r, int n) {
            sink += static_cast<std::size_t>(u) + static_cast<std::size_t>(p) +
                    static_cast<std::size_t>(r + n);
        };
        t.OnRead = [&](Sender s, Int64 offset, int filenum) {
            Use(s.Entry, sink);
            sink += static_cast<std::size_t>(offset) + static_cast<std::size_t>(filenum);
            // A bound on the work per input: a listing never reports more entries than
            // records fit into the input.
            if (++reads > static_cast<int>(size / 30) + 2) __builtin_trap();
        };
        t.OnCorruptZipHeader = [sel](Sender, THeaderTypeState, bool& cancel) {
            cancel = (sel & 8) != 0;
        };
        TSpanStream32 s(data, static_cast<std::int64_t>(size));
        t.Activate(s);
    }

    // The record readers at the start of the input, through a small window and as a chain
    // whose second volume is the same bytes again.
    {
        TSpanStream32 first(data, static_cast<std::int64_t>(size));
        TSpanStream32 second(data, static_cast<std::int64_t>(size));
        TRecordSource src(first, 64);
        bool chained = false;
        src.NextVolume = [&]() -> TStream32* {
            if (chained) return nullptr;
            chained = true;
            return &second;
        };
        TZipCentralRecord c;
        Int64 pos = 0;
        for (int i = 0; i < 64; ++i) {
            if (ReadZipCentralRecord(src, pos, decipher, c) != TZipRecordStatus::Ok) break;
            if (c.NextPosition <= pos) __builtin_trap();
            sink += c.RawName.size() + c.Comment.size();
            pos = c.NextPosition;
        }
        TZipLocalRecord l;
        TSpanStream32 again(data, static_cast<std::int64_t>(size));
        if (ReadZipLocalRecord(again, 0, decipher, l) == TZipRecordStatus::Ok) {
            if (l.DataPosition < 30) __builtin_trap();
            sink += l.RawName.size();
        }
    }
    return sink == 0x7fffffff ? 1 : 0;
}
