// Arbitrary bytes extracted as a ZIP archive: decoded to nowhere, then into a memory
// collector. Both runs must agree on which entries passed and failed, and the collector's
// index must describe its bytes. Output is capped (the run is cancelled past the cap), so a
// small input that declares a huge entry cannot make a run slow.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/zip/unzip.h"
#include "platform/file.h"
#include "platform/tempdir.h"

namespace {

// Output pieces are at most 256 KiB; this many of them is the cap (8 MiB).
constexpr int kMaxPieces = 32;

void Require(bool ok) {
    if (!ok) std::abort();
}

const std::string& ArchivePath() {
    static const std::string path = orvex::platform::ProcessTempDir().Path() + "/fuzz.zip";
    return path;
}

struct Result {
    int count, failed, extracted;
    bool capped;
};

Result Extract(orvex::TDecompMemoryStream* mem) {
    orvex::TUnZip u;
    u.SetArchiveFile(ArchivePath());
    u.FileSpec = {"*"};
    u.SetPassword("password");
    u.OnNextVolume = [](orvex::Sender, std::string&, int, bool, bool& cancel) { cancel = true; };
    u.OnCorruptZipHeader = [](orvex::Sender, orvex::THeaderTypeState, bool& cancel) {
        cancel = false;
    };
    int pieces = 0;
    bool capped = false;
    u.OnProgress = [&](orvex::Sender s, orvex::Byte, orvex::Byte) {
        if (++pieces > kMaxPieces) {
            capped = true;
            s.Cancel = true;
        }
    };
    const int count = mem != nullptr ? u.ExtractToMemoryStream(mem) : u.ExtractToNul();
    return {count, u.FailedCount, u.ExtractedCount, capped};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        orvex::platform::File f;
        Require(f.Open(ArchivePath(), orvex::platform::File::Mode::Create));
        Require(f.Write(data, static_cast<std::int64_t>(size)));
    }
    const Result nul = Extract(nullptr);
    orvex::TDecompMemoryStream mem;
    const Result inMemory = Extract(&mem);

    Require(nul.extracted <= nul.count || nul.capped);
    if (!nul.capped && !inMemory.capped) {
        Require(nul.count == inMemory.count);
        Require(nul.failed == inMemory.failed);
        Require(nul.extracted == inMemory.extracted);
    }
    std::int64_t end = 0;
    for (const orvex::TStreamHeader& h : mem.List) {
        Require(h.Offset == end);
        Require(h.Size >= 0);
        end = h.Offset + h.Size;
    }
    Require(end == mem.Size());
    return 0;
}
