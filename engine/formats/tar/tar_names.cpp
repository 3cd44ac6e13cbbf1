#include "engine/formats/tar/tar_names.h"

#include "platform/datetime.h"
#include "platform/fileinfo.h"

namespace orvex::tar {

std::string StoredPath(const TTarEntry& e) {
    std::string n = e.Name;
    // "./a", ".//a" and "././a" all name "a"; "." and "./" name the top folder.
    while (n.starts_with("./")) {
        n.erase(0, 2);
        while (n.starts_with("/"))
            n.erase(0, 1);
    }
    if (n == ".") n.clear();
    if (n.empty()) return n;
    if (e.Kind == TTarKind::Directory && n.back() != '/') n += '/';
    return n;
}

std::string ArchiveFormName(TZipCommon& c, const TTarEntry& e) {
    const std::string stored = StoredPath(e);
    if (stored.empty()) return stored;
    return c.DecodeUTF8Str(stored);
}

DWord DosDateOf(Int64 unixSeconds) {
    return platform::UnixToDosDateTime(unixSeconds);
}

DWord AttributesOf(const TTarEntry& e) {
    const bool dir = e.Kind == TTarKind::Directory;
    const DWord type = dir ? 0040000 : 0100000;
    DWord dos = dir ? platform::kAttrDirectory : platform::kAttrArchive;
    if ((e.Mode & 0200) == 0) dos |= platform::kAttrReadOnly;
    std::string base = StoredPath(e);
    if (!base.empty() && base.back() == '/') base.pop_back();
    const std::size_t slash = base.rfind('/');
    if (slash != std::string::npos) base.erase(0, slash + 1);
    if (base.starts_with(".")) dos |= platform::kAttrHidden;
    return ((type | (e.Mode & 07777)) << 16) | dos;
}

} // namespace orvex::tar
