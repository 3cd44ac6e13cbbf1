#include "engine/formats/sevenzip/sevenzip_listing.h"

#include "engine/formats/sevenzip/sevenzip_open.h"
#include "engine/reader/tessel.h"
#include "platform/datetime.h"

namespace orvex::sevenzip {

namespace {

constexpr std::uint32_t kUnixExtension = 0x8000;
constexpr std::uint32_t kTypeMask = 0170000;
constexpr std::uint32_t kTypeLink = 0120000;
constexpr Word kVersionMadeBy = 2560;

} // namespace

std::uint32_t UnixModeOf(const TFile& file) {
    if (!file.Attrib || (*file.Attrib & kUnixExtension) == 0) return 0;
    return *file.Attrib >> 16;
}

bool IsLink(const TFile& file) {
    return (UnixModeOf(file) & kTypeMask) == kTypeLink;
}

std::optional<std::uint64_t> ShownTime(const TFile& file) {
    if (file.CTime) return file.CTime;
    if (file.MTime) return file.MTime;
    return file.ATime;
}

void FillEntry(TZipCommon& c, const TDatabase& db, std::uint32_t index, const std::string& name) {
    const TFile& f = db.Files[index];
    TCurrentEntry& e = c.Entry;
    e = TCurrentEntry{};
    e.FileName = name;
    const std::optional<std::uint64_t> time = ShownTime(f);
    e.Date = time ? platform::UnixToDateTime(FileTimeToUnix(*time)) : TTessel::DefaultDate();
    e.UnpackedSize = static_cast<Int64>(f.Size);
    const std::optional<std::uint32_t> folder = db.FileFolder[index];
    if (folder && db.FolderFirstFile[*folder] == index) {
        const TFolder& fo = db.Folders[*folder];
        std::uint64_t packed = 0;
        for (std::size_t p = 0; p < fo.PackedStreams.size(); ++p)
            packed += db.PackSizes[db.FolderFirstPackStream[*folder] + p];
        e.PackedSize = static_cast<Int64>(packed);
    }
    e.Ratio = Ratio(e.PackedSize, e.UnpackedSize);
    e.CRC = f.Crc.value_or(0);
    e.Encrypted = folder && db.Folders[*folder].IsEncrypted();
    e.EncryptionMethod = emNone; // the method text names the cipher ("7zAES")
    e.wCompressionMethod = 0;
    e.sCompressionMethod = folder ? MethodText(db.Folders[*folder]) : std::string();
    const Word dosAttr = f.Attrib ? static_cast<Word>(*f.Attrib & 0xFFFF & ~kUnixExtension) : 0;
    e.ExternalAttr = f.Attrib ? dosAttr : static_cast<Word>(f.IsDir ? 16 : 32);
    if (f.IsDir) e.ExternalAttr |= 16;
    e.VersionMadeBy = kVersionMadeBy;
}

} // namespace orvex::sevenzip
