// The TAR walk over arbitrary bytes: the forward reader with every entry's data read in small
// pieces, the directory reader's listing over the same bytes, and the pax record parser on its
// own. The work per input is bounded: no entry count beyond what the input's blocks can hold.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/stream.h"
#include "engine/formats/tar/tar_family.h"
#include "engine/formats/tar/tar_reader.h"
#include "engine/formats/tar/tar_records.h"
#include "engine/reader/tessel.h"
#include "platform/disk_manager.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvex;
    std::size_t sink = 0;
    const std::size_t blocks = size / 512 + 1;

    {
        TSpanStream32 s(data, static_cast<std::int64_t>(size));
        tar::TTarReader r(s);
        std::size_t entries = 0;
        std::uint8_t buf[97];
        while (r.Next() == tar::TTarReader::TStep::Entry) {
            const tar::TTarEntry& e = r.Current();
            sink += e.Name.size() + e.LinkName.size() + static_cast<std::size_t>(e.Kind);
            if (++entries > blocks) __builtin_trap();
            // Data is read only while the input has it: a huge size ends in an error.
            std::int64_t n;
            while ((n = r.ReadData(buf, sizeof buf)) > 0)
                sink += buf[0];
            if (e.DataOffset > static_cast<Int64>(size)) __builtin_trap();
        }
        sink += r.Error().size();
    }

    {
        TTessel t(std::make_shared<platform::StaticDiskManager>());
        t.ShowEmptyDirs = size > 0 && (data[0] & 1) != 0;
        t.FileSpec = {"*"};
        std::size_t reads = 0;
        t.OnRead = [&](Sender s, Int64 offset, int) {
            sink += s.Entry.FileName.size() + static_cast<std::size_t>(offset);
            if (++reads > blocks) __builtin_trap();
        };
        TSpanStream32 s(data, static_cast<std::int64_t>(size));
        ListTarStream(t, s);
    }

    if (auto records = tar::ParsePax(std::string_view(reinterpret_cast<const char*>(data), size)))
        sink += records->size();

    volatile std::size_t keep = sink;
    (void)keep;
    return 0;
}
