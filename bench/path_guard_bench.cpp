// What the safe extraction path costs per file: the guarded form (walk the folders by
// descriptor, write a temporary file beside the name, restore date and mode, rename) against
// the plain form it replaces (open the path with O_TRUNC, write, set the date). Both write the
// same small file under the same three-level name, over an existing file, in one folder.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fileinfo.h"
#include "platform/path_guard.h"
#include "platform/tempdir.h"

using namespace orvex::platform;

namespace {

const std::string kEntry = "top\\middle\\bottom\\file.txt";

std::string Content(benchmark::State& state) {
    return std::string(static_cast<std::size_t>(state.range(0)), 'x');
}

void BM_Guarded(benchmark::State& state) {
    PrivateTempDir dir;
    Destination dest;
    if (!dest.Open(dir.Path(), false)) state.SkipWithError("destination");
    const std::string data = Content(state);
    OutputFile::Finish fin;
    fin.setTime = true;
    fin.mtimeSeconds = 1234567890;
    fin.setMode = true;
    fin.mode = 0644;
    for (auto _ : state) {
        EntryPath e = ResolveEntryName(kEntry);
        OutputFile out;
        if (!dest.CreateOutput(e, true, out) ||
            !out.Stream().Write(data.data(), static_cast<std::int64_t>(data.size())) ||
            !out.Commit(fin)) {
            state.SkipWithError("guarded write failed");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Plain(benchmark::State& state) {
    PrivateTempDir dir;
    const std::string data = Content(state);
    const std::string folder = dir.Path() + "/top/middle/bottom";
    for (auto _ : state) {
        // what an unguarded extractor does: turn separators, make folders, open the path
        std::string rel = kEntry;
        for (char& c : rel)
            if (c == '\\') c = '/';
        std::string path = dir.Path() + "/" + rel;
        for (std::size_t i = dir.Path().size() + 1; i < path.size(); ++i)
            if (path[i] == '/') {
                path[i] = '\0';
                ::mkdir(path.c_str(), 0777);
                path[i] = '/';
            }
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
            state.SkipWithError("plain write failed");
            break;
        }
        SetFileTimeFd(fd, 1234567890);
        ::close(fd);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(BM_Guarded)->Arg(100)->Arg(64 * 1024);
BENCHMARK(BM_Plain)->Arg(100)->Arg(64 * 1024);
BENCHMARK_MAIN();
