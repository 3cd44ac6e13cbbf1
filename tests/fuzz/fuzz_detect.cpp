// Type detection and the ZIP directory probe over arbitrary bytes: the signature table, the
// executable path with its string-table reader, the byte search, the TAR and text tests, and
// the probe's end-record, Zip64 and local-header paths, with and without a header cipher.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/core/arc_type.h"
#include "engine/core/pe_resources.h"
#include "engine/core/stream.h"
#include "engine/zip/zip_probe.h"
#include "engine/zip/zip_records.h"
#include "platform/disk_manager.h"
#include "tests/fuzz/toy_header_cipher.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvex;
    // The last byte chooses the drive the ZIP set rule sees, the name and the cipher.
    const std::uint8_t sel = size ? data[size - 1] : 0;
    platform::DriveInfo info;
    info.Kind = (sel & 1) ? platform::DriveKind::Removable : platform::DriveKind::Fixed;
    info.Removable = (sel & 1) != 0;
    info.Label = (sel & 2) ? "PKBACK# 001" : "DATA";
    platform::StaticDiskManager disks(info, (sel & 4) == 0);
    const TZipHeaderDecipher decipher = (sel & 8) ? TZipHeaderDecipher(fuzz::ToyRun) : nullptr;

    TSpanStream32 s(data, static_cast<std::int64_t>(size));
    GetArcType(s, (sel & 16) ? "fuzz.jar" : "fuzz.zip", disks, decipher);

    TZipProbe probe;
    probe.DecipherHeader = decipher;
    TZipCommentStore store;
    probe.CommentStore = &store;
    probe.GetCentralDirOffset(s, static_cast<std::int64_t>(size), sel);

    PeStringResources pe;
    if (pe.Load(s))
        for (std::uint32_t id = 0; id < 40; ++id)
            pe.String(id, 64);

    for (const TExtraMode mode : {TExtraMode::Local, TExtraMode::Central}) {
        TZip32Values v;
        v.UnpackedSize = v.PackedSize = v.OffsetToLocal = (sel & 32) ? 0xFFFFFFFFu : 1;
        v.DiskNumberStart = (sel & 64) ? 0xFFFF : 0;
        const std::span<const std::uint8_t> all(data, size);
        const auto x = ParseZipExtraFields(all, mode, v, all.first(size / 2));
        ResolveEntrySizes(v, x);
    }
    return 0;
}
