#include "engine/formats/encoded/encoded_writer.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "engine/formats/encoded/encoded_family.h"
#include "platform/file.h"
#include "platform/source_files.h"

namespace orvex {

namespace {

constexpr std::size_t kReadBlock = 256 * 1024;

std::string BaseName(const std::string& path) {
    const std::size_t cut = path.find_last_of('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

} // namespace

TUUEncode::TUUEncode(TArcType type) : type_(type) {
    SetArcType(type);
    CompressMethod = type == atB64 ? cmBase64 : cmUUEncode;
    DefaultExt = type == atB64 ? ".mim" : ".uue";
}

codecs::TextEncoding TUUEncode::Encoding() const {
    switch (CompressMethod) {
    case cmUUEncode:
        return codecs::TextEncoding::kUU;
    case cmXXEncode:
        return codecs::TextEncoding::kXX;
    case cmBase64:
        return codecs::TextEncoding::kBase64;
    default:
        return type_ == atB64 ? codecs::TextEncoding::kBase64 : codecs::TextEncoding::kUU;
    }
}

bool TUUEncode::CheckSettings() {
    if (Switch == swDelete) {
        RaiseErrorStr(ArchiveName(), "", "", kErrBadType);
        return false;
    }
    if (EncryptionMethod() == emNone) return true;
    // The text codes have no encryption: a password must not leave the data readable while
    // the user believes it protected.
    RaiseErrorStr(ArchiveName(), "", "", kErrUnsupportedEncryption);
    return false;
}

void TUUEncode::ArcToList(TStream32&) {
    // Existing texts are not changed (CanUpdate is false), so there is never an old one here.
    RaiseError(ArchiveName(), "an encoded text is written once", "", kErrBadType);
}

void TUUEncode::CopyCompressedData(TStream32&, TStream32&, int Index) {
    RaiseError(HeadObj.FileLocationData(Index).FileName, "", "", kErrBadType);
}

void TUUEncode::FillReadEntry(int Index) {
    const TCompressFileInfo& it = HeadObj.FileLocationData(Index);
    Entry = TCurrentEntry{};
    Entry.FileName = it.FileName;
    Entry.Date = DosDateTimeToDateTime(it.Info.Date);
    Entry.PackedSize = it.Info.PSize;
    Entry.UnpackedSize = it.Info.uSize;
    Entry.Ratio = Ratio(Entry.PackedSize, Entry.UnpackedSize);
}

bool TUUEncode::PackFile(TStream32& out, int Index) {
    TCompressFileInfo& it = HeadObj.FileLocationData(Index);
    if (it.Directory || packed_ > 0) {
        RaiseErrorStr(it.SourcePath, "an encoded text holds one file", "", kErrBadType);
        return false;
    }
    platform::File src;
    platform::FileInfo info = it.Source;
    if (!platform::OpenSourceFile(it.SourcePath, src, info)) {
        RaiseErrorStr(it.SourcePath, std::strerror(errno), "", kErrOpening);
        return false;
    }
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> buf(kReadBlock);
    for (;;) {
        if (Cancelled()) return false;
        const Int64 n = src.Read(buf.data(), static_cast<Int64>(buf.size()));
        if (n < 0) {
            RaiseErrorStr(it.SourcePath, std::strerror(errno), "", kErrReading);
            return false;
        }
        if (n == 0) break;
        data.insert(data.end(), buf.begin(), buf.begin() + n);
        EntryProgress(static_cast<Int64>(data.size()), info.size);
    }
    const codecs::TextEncoding e = Encoding();
    const std::string name = BaseName(it.SourcePath);
    std::string text;
    if (e != codecs::TextEncoding::kBase64) {
        text = (e == codecs::TextEncoding::kUU ? "UUEncode  " : "XXEncode  ");
        text += "(written by Orvex)\r\n\r\n";
    }
    text += codecs::EncodeTextFile(e, name, data.data(), data.size(), "\r\n");
    if (e != codecs::TextEncoding::kBase64) text += std::to_string(data.size()) + " bytes\r\n";
    const Int64 start = out.Position();
    WriteOut(out, text.data(), static_cast<Int64>(text.size()));
    it.Info.uSize = static_cast<Int64>(data.size());
    it.Info.PSize = out.Position() - start;
    ++packed_;
    return true;
}

std::unique_ptr<TCompressClass> MakeEncodedWriter(TArcType type) {
    return std::make_unique<TUUEncode>(type);
}

} // namespace orvex
