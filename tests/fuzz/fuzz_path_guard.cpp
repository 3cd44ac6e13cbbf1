// Entry names and link targets from archives go through the path guard. Whatever the bytes,
// an accepted name must be a list of plain components (no separators, no NUL, no "." or
// ".."), and a link target must be judged without crashing.
//
// Input: the entry name, optionally followed by a 0x01 byte and a link target.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/path_guard.h"
#include "platform/tempdir.h"

using namespace orvex::platform;

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

Destination& Dest() {
    static Destination d;
    if (!d.IsOpen()) d.Open(ProcessTempDir().Path(), false);
    return d;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::size_t split = in.find('\x01');
    std::string_view name = in.substr(0, split);
    EntryPath p = ResolveEntryName(name);
    if (p.Ok()) {
        Check(p.directory || !p.components.empty());
        for (const std::string& c : p.components) {
            Check(!c.empty() && c != "." && c != "..");
            Check(c.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos);
        }
    } else {
        Check(p.components.empty());
    }
    if (split != std::string_view::npos) {
        GuardStatus s = Dest().CheckLinkTarget(p, in.substr(split + 1));
        if (s.Ok()) Check(p.Ok() && !p.components.empty());
    }
    return 0;
}
