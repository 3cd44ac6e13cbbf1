// Entry names from the input (one per line) go into the catalog; each must come back exactly,
// be found literally by its full name and lie below its own folder, whatever bytes it holds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "catalog/catalog.h"

using namespace orvex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> names;
    std::string current;
    for (std::size_t i = 0; i < size && names.size() < 16; ++i) {
        if (data[i] == '\n') {
            names.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (names.size() < 16) names.push_back(current);

    static Catalog catalog;
    catalog.Clear();
    catalog.BeginListing();
    int index = 0;
    for (const std::string& name : names) {
        const SplitName s = SplitEntryName(name);
        if (s.folder + s.filename != name || s.filename.find('\\') != std::string::npos)
            __builtin_trap();
        TCurrentEntry e;
        e.FileName = name;
        e.FileComment = name;
        catalog.AddEntry(e, index, index + 1, name);
        ++index;
    }
    catalog.EndListing();

    // Directory entries (no file name after the last separator) are shown as their folders
    // and are not counted among the files.
    const auto files = std::count_if(names.begin(), names.end(), [](const std::string& n) {
        return !SplitEntryName(n).filename.empty();
    });
    if (catalog.Totals().count != static_cast<Int64>(files)) __builtin_trap();
    for (const std::string& name : names) {
        const auto id = catalog.FindEntry(name);
        if (!id) __builtin_trap();
        const auto row = catalog.Row(*id);
        if (!row || row->FullPath() != name) __builtin_trap();
        const std::string folder = SplitEntryName(name).folder;
        const std::vector<std::string> below = catalog.EntriesUnder(folder);
        if (std::find(below.begin(), below.end(), name) == below.end()) __builtin_trap();
    }
    return 0;
}
