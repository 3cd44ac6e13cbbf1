#include "engine/core/one_file_writer.h"

#include <cerrno>
#include <cstring>

#include "platform/source_files.h"

namespace orvex {

TOneFileWriter::TOneFileWriter(TArcType type) : type_(type) {
    SetArcType(type);
}

bool TOneFileWriter::CheckSettings() {
    if (Switch == swDelete) {
        // Deleting the one file would leave no archive at all.
        RaiseErrorStr(ArchiveName(), "", "", kErrBadType);
        return false;
    }
    if (EncryptionMethod() == emNone) return true;
    // These formats have no encryption: a password must not leave the data readable while the
    // user believes it protected.
    RaiseErrorStr(ArchiveName(), "", "", kErrUnsupportedEncryption);
    return false;
}

void TOneFileWriter::FillReadEntry(int Index) {
    const TCompressFileInfo& it = HeadObj.FileLocationData(Index);
    Entry = TCurrentEntry{};
    Entry.FileName = it.FileName;
    Entry.Date = DosDateTimeToDateTime(it.Info.Date);
    Entry.PackedSize = it.Info.PSize;
    Entry.UnpackedSize = it.Info.uSize;
    Entry.Ratio = Ratio(Entry.PackedSize, Entry.UnpackedSize);
}

bool TOneFileWriter::OpenTheFile(const TCompressFileInfo& it, const char* holdsOne,
                                 platform::File& src, platform::FileInfo& info) {
    if (it.Directory || packed_ > 0) {
        RaiseErrorStr(it.SourcePath, holdsOne, "", kErrBadType);
        return false;
    }
    info = it.Source;
    if (!platform::OpenSourceFile(it.SourcePath, src, info)) {
        RaiseErrorStr(it.SourcePath, std::strerror(errno), "", kErrOpening);
        return false;
    }
    return true;
}

std::string TOneFileWriter::BaseName(const std::string& path) {
    const std::size_t cut = path.find_last_of('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

} // namespace orvex
