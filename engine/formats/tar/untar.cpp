/*
 * Extracts a TAR archive in one forward pass over a tar::TTarReader. _Extract names each entry
 * with ArchiveFormName, skips names that are empty or not selected, fills the current entry, then
 * sends files to ExtractFile, folders to ExtractFolder and every other kind to RefuseEntry.
 * ExtractFile copies the entry's data from the reader in blocks. A reader error reported after an
 * entry ends the walk.
 */
#include "engine/formats/tar/untar.h"

#include <vector>

#include "engine/formats/tar/tar_names.h"
#include "platform/datetime.h"
#include "platform/fileinfo.h"

namespace orvex {

namespace {

// Upper bound of the copy buffer: 65536 bytes.
constexpr std::size_t kCopyBlock = 1 << 16;

// Text for an entry that is not extracted; a NUL TypeFlag in the default case gives empty quotes.
std::string KindText(const tar::TTarEntry& e) {
    switch (e.Kind) {
    case tar::TTarKind::HardLink:
        return "hard link to \"" + e.LinkName + "\": hard links are not extracted";
    case tar::TTarKind::Symlink:
        return "symbolic link to \"" + e.LinkName + "\": symbolic links are not extracted";
    case tar::TTarKind::CharDevice:
    case tar::TTarKind::BlockDevice:
        return "device node: devices are not extracted";
    case tar::TTarKind::Fifo:
        return "FIFO: FIFOs are not extracted";
    default:
        return std::string("entry of kind \"") + (e.TypeFlag ? std::string(1, e.TypeFlag) : "") +
               "\" is not extracted";
    }
}

} // namespace

// Directories report size 0. The CRC slot holds the header's checksum, since TAR has no checksum
// of the data. ExternalAttr is 16 for a folder and 32 otherwise.
void TUnTar::FillEntry(const tar::TTarEntry& e, const std::string& name) {
    Entry = TCurrentEntry{};
    Entry.FileName = name;
    Entry.Date = platform::UnixToDateTime(e.MTime);
    const bool dir = e.Kind == tar::TTarKind::Directory;
    Entry.PackedSize = Entry.UnpackedSize = dir ? 0 : e.Size;
    Entry.CRC = tar::HeaderSum(e.Header);
    Entry.ExternalAttr = dir ? 16 : 32;
    Entry.sCompressionMethod = GetCompressMethodStr(0, 0);
}

void TUnTar::_Extract(TStream32& inStream) {
    if (!CanExtract(RunArcType())) {
        RaiseErrorStr(ArchiveFile(), std::string(ArcTypeId(RunArcType())), "0", kErrBadType);
        return;
    }
    // One pass: the selected sizes are not known ahead, the archive's length stands for them.
    if (!ArchiveFile().empty()) SetProgressTotal(LengthOfFile());
    tar::TTarReader reader(inStream, CancelFlag());
    while (!Cancel) {
        const tar::TTarReader::TStep step = reader.Next();
        if (step == tar::TTarReader::TStep::End) break;
        if (step == tar::TTarReader::TStep::Error) {
            if (!Cancel) RaiseErrorStr(ArchiveFile(), reader.Error(), "0", kErrBadHeader);
            break;
        }
        const tar::TTarEntry& e = reader.Current();
        const std::string name = tar::ArchiveFormName(*this, e);
        // A skipped entry is not counted in FilesToExtract.
        if (name.empty() || !SelectEntry(name)) continue;
        ++FilesToExtract;
        FillEntry(e, name);
        switch (e.Kind) {
        case tar::TTarKind::File:
            ExtractFile(reader, name);
            break;
        case tar::TTarKind::Directory:
            ExtractFolder(e, name);
            break;
        default:
            RefuseEntry(name, KindText(e));
            break;
        }
        if (reader.Error().empty()) continue;
        // The entry's data was cut short: its failure is reported, the walk ends here.
        break;
    }
}

void TUnTar::ExtractFile(tar::TTarReader& reader, const std::string& name) {
    const tar::TTarEntry& e = reader.Current();
    BeginEntry(name, TEntryKind::File);
    SetEntryUnixTime(e.MTime, e.MTimeNanoseconds);
    const DWord dos = tar::DosDateOf(e.MTime);
    // A file the caller declines still advances progress by its size.
    if (!doOnBegin(false)) {
        AdjustProgress(e.Size);
        return;
    }
    bool dataOk = false;
    if (Open_OutFile()) {
        // The buffer holds one block, capped at 64 KiB: a 100-byte file gets 100 bytes, an empty
        // file 1 byte, and a 1 MB file 65536 bytes. The max keeps the size above zero.
        std::vector<std::uint8_t> buf(
            static_cast<std::size_t>(std::min<Int64>(std::max<Int64>(e.Size, 1), kCopyBlock)));
        dataOk = true;
        while (reader.DataRemaining() > 0 && !Cancel) {
            const std::int64_t n =
                reader.ReadData(buf.data(), static_cast<std::int64_t>(buf.size()));
            // No bytes while data remains means the entry is truncated.
            if (n <= 0) {
                FailEntry(kErrBadHeader, reader.Error());
                dataOk = false;
                break;
            }
            if (!WriteOut(buf.data(), static_cast<std::size_t>(n))) {
                dataOk = false;
                break;
            }
        }
        // A run cancelled part way through leaves the file marked as failed.
        if (Cancel) dataOk = false;
    }
    // TAR stores no checksum of the data: the data read whole and written is the verdict.
    doOnEnd(32, 0, dataOk);
    // The low twelve mode bits, plus the regular-file type bit.
    CloseAndSetDate(dos, 0, (e.Mode & 07777) | 0100000);
}

void TUnTar::ExtractFolder(const tar::TTarEntry& e, const std::string& name) {
    BeginEntry(name, TEntryKind::Directory);
    SetEntryUnixTime(e.MTime, e.MTimeNanoseconds);
    const DWord dos = tar::DosDateOf(e.MTime);
    // The low twelve mode bits, plus the directory type bit.
    const std::uint32_t mode = (e.Mode & 07777) | 0040000;
    doOnBegin(true);
    MakeStoredDir(dos, platform::kAttrDirectory, mode);
    doOnEnd(32, 0, true);
    CloseAndSetDate(dos, platform::kAttrDirectory, mode);
}

void TUnTar::RefuseEntry(const std::string& name, const std::string& why) {
    // Only disk targets report a refused entry; for other targets it is passed over silently.
    if (!IsDiskTarget()) return;
    BeginEntry(name, TEntryKind::File);
    FailEntry(kErrInvalidAttribute, why);
    CloseAndSetDate(0, 0, 0);
}

} // namespace orvex
