// Fuzz the ZIP writer's reading of an existing archive: any bytes taken as an archive and
// rewritten with every other entry deleted must either be refused with an error or give an
// archive whose directory reads back with exactly the entries that were kept, and the entry
// data that passed its checks before must come out of the rewritten archive the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "engine/core/arc_vocabulary.h"
#include "engine/core/decompress.h"
#include "engine/zip/unzip.h"
#include "engine/zip/zip_writer.h"
#include "platform/tempdir.h"

namespace {

std::string Folder() {
    static const std::string dir =
        orvex::platform::MakeTempSubdir(orvex::platform::ProcessTempDir().Path(), "fuzz");
    return dir;
}

// What our extractor gets out of an archive, by name: the entries that pass their checks.
std::map<std::string, std::string> Contents(const std::string& path) {
    orvex::TUnZip u;
    u.SetArchiveFile(path);
    u.EntryFilter = [](const std::string&) { return true; };
    std::map<std::string, bool> passed;
    u.OnEnd = [&](orvex::Sender, const std::string& name, bool pass) { passed[name] = pass; };
    orvex::TDecompMemoryStream mem;
    u.ExtractToMemoryStream(&mem);
    std::map<std::string, std::string> out;
    for (const orvex::TStreamHeader& h : mem.List)
        if (passed[h.FileName])
            out[h.FileName] =
                std::string(reinterpret_cast<const char*>(mem.Data().data()) + h.Offset,
                            static_cast<std::size_t>(h.Size));
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = Folder() + "/a.zip";
    {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const auto before = Contents(path);

    orvex::TZip zip;
    zip.SetArchiveFile(path);
    if (!orvex::IsZipped(zip.ArcType())) return 0;
    zip.Switch = orvex::swDelete;
    int n = 0;
    std::map<std::string, int> kept; // name -> how many entries of that name stay
    std::map<std::string, int> seen; // name -> how many entries of that name there were
    zip.EntryFilter = [&](const std::string& name) {
        const bool drop = n++ % 2 == 0;
        ++seen[name];
        if (!drop) ++kept[name];
        return drop;
    };
    zip.Compress();
    if (!zip.CopySuccess) return 0;

    orvex::TZip reread;
    reread.SetArchiveFile(path);
    const int count = reread.CommentObjInit();
    int expected = 0;
    for (const auto& [name, k] : kept)
        expected += k;
    if (count != expected) std::abort();
    std::map<std::string, int> left = kept;
    for (int i = 0; i < count; ++i) {
        std::string name;
        orvex::ByteString comment;
        reread.GetFileComment(i, name, comment);
        if (left[name]-- <= 0) std::abort();
    }
    // An entry of a unique name that came out whole before and was kept comes out the same.
    const auto after = Contents(path);
    for (const auto& [name, bytes] : before) {
        if (seen[name] != 1 || kept[name] != 1) continue;
        const auto it = after.find(name);
        if (it == after.end() || it->second != bytes) {
            std::fprintf(stderr, "%s: %zu bytes before, %s after\n", name.c_str(), bytes.size(),
                         it == after.end() ? "failed" : std::to_string(it->second.size()).c_str());
            std::abort();
        }
    }
    return 0;
}
