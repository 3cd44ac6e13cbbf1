// The RAR header walks over arbitrary bytes: the input as it is, and after a RAR 3 marker and a
// RAR 5 signature so that both walks see it, then the directory reader's listing over the
// input. No password is given (key derivations are slow by design), so enciphered headers end
// the walk. The work per input is bounded: no more entries than the input has bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/stream.h"
#include "engine/formats/rar/rar_archive.h"
#include "engine/formats/rar/rar_names.h"
#include "engine/reader/tessel.h"
#include "platform/disk_manager.h"

namespace {

std::size_t Walk(const std::string& bytes) {
    using namespace orvex;
    TSpanStream32 s(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                    static_cast<std::int64_t>(bytes.size()));
    rar::TRarArchive a(s, 0);
    rar::TRarWalkHooks hooks; // no further volume, no password
    a.Walk(hooks);
    std::size_t sink = a.Error().Message.size();
    if (a.Items().size() > bytes.size()) __builtin_trap();
    std::uint8_t buf[61];
    for (const rar::TRarItem& it : a.Items()) {
        sink += it.Name.size() + it.LinkTarget.size() + rar::ListedAttributes(it);
        rar::TRarArchive::TDataReader r(a, it);
        std::int64_t total = 0, n;
        while ((n = r.Read(buf, sizeof buf)) > 0)
            total += n;
        if (total > static_cast<std::int64_t>(bytes.size())) __builtin_trap();
    }
    return sink;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orvex;
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t sink = Walk(input);
    sink += Walk(std::string("Rar!\x1A\x07\x00", 7) + input);
    sink += Walk(std::string("Rar!\x1A\x07\x01\x00", 8) + input);
    {
        TTessel t(std::make_shared<platform::StaticDiskManager>());
        t.ShowEmptyDirs = true;
        t.FileSpec = {"*"};
        std::size_t reads = 0;
        t.OnRead = [&](Sender s, Int64, int) {
            sink += s.Entry.FileName.size();
            if (++reads > size) __builtin_trap();
        };
        TSpanStream32 s(data, static_cast<std::int64_t>(size));
        t.Activate(s);
    }
    volatile std::size_t keep = sink;
    (void)keep;
    return 0;
}
