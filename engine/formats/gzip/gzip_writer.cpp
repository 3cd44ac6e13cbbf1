/*
 * Writes gzip or bzip2 single-file archives on the one-file writer framework. ArcToList lists an
 * existing archive's one file under the name SingleFileEntryName gives it. CopyCompressedData
 * copies that whole archive unchanged when its file stays, and PackFile compresses a new source
 * file through a TCompressingStream built from the subclass's Codec() and Level(). MakeGzipWriter
 * picks TBZip for atBz2 and TGZip for every other type.
 */
#include "engine/formats/gzip/gzip_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "engine/core/compress_stream.h"
#include "engine/formats/gzip/gzip_family.h"
#include "platform/file.h"

namespace orvex {

namespace {

constexpr std::size_t kReadBlock = 256 * 1024;

} // namespace

TSingleFileWriter::TSingleFileWriter(TArcType type) : TOneFileWriter(type) {
    DefaultExt = type == atBz2 ? ".bz2" : ".gz";
}

void TSingleFileWriter::ArcToList(TStream32& arc) {
    // The one file the archive holds, under the name it is listed by; copied whole when it
    // stays, replaced when a file of the same name is added.
    SetStubSize(0);
    const Int64 length = arc.Size();
    // An empty archive, or one whose size is unknown, lists no entry.
    if (length <= 0) return;
    // At most the first 64 KiB are read to find the gzip header and stored name.
    std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<Int64>(length, 65536)));
    if (!arc.ReadAt(0, head.data(), static_cast<std::int64_t>(head.size())))
        RaiseError(ArchiveName(), "", "", kErrReading);
    std::optional<std::string> stored;
    // Only gzip archives are parsed; a bzip2 entry is named from the archive path alone.
    if (Type() == atGZip) {
        const std::optional<TSingleFileHeader> h = ReadSingleFileHeader(head);
        if (!h) RaiseError(ArchiveName(), "", "", kErrBadHeader);
        if (h->StoredName) stored = DecodeUTF8Str(*h->StoredName);
    }
    TCompressFileInfo item;
    item.FileName = SingleFileEntryName(Type(), ArchiveName(), stored);
    item.Offset = 0;
    item.OffsetToData = 0;
    // Both sizes are the whole archive's length, because the data is not decoded here.
    item.Info.PSize = length;
    item.Info.uSize = length;
    item.Info.Date = ArchiveDate();
    HeadObj.AddItem(aOld, std::move(item));
}

void TSingleFileWriter::CopyCompressedData(TStream32& arc, TStream32& out, int Index) {
    const TCompressFileInfo& it = HeadObj.FileLocationData(Index);
    if (it.Status == hsRename) {
        // The name comes from the file's own header (or the archive's name): not renamed here.
        RaiseError(it.FileName, "", "", kErrBadType);
    }
    const Int64 length = arc.Size();
    if (arc.Seek(0, 0) != 0) RaiseError(ArchiveName(), "", "", kErrReading);
    std::vector<std::uint8_t> buf(kReadBlock);
    // The whole archive is copied in 256 KiB blocks, so 600 KiB goes as 256, 256 and 88 KiB; a
    // short read raises a reading error.
    for (Int64 done = 0; done < length;) {
        const Int64 want = std::min<Int64>(length - done, static_cast<Int64>(buf.size()));
        if (arc.Read(buf.data(), want) != want) RaiseError(ArchiveName(), "", "", kErrReading);
        WriteOut(out, buf.data(), want);
        done += want;
    }
    ++packed_;
}

bool TSingleFileWriter::PackFile(TStream32& out, int Index) {
    TCompressFileInfo& it = HeadObj.FileLocationData(Index);
    platform::File src;
    platform::FileInfo info;
    if (!OpenTheFile(it, "a single-file archive holds one file", src, info)) return false;
    TGzipHeaderInfo header;
    header.Name = BaseName(it.SourcePath);
    // gzip's MTIME is 32 bits, and 0 means no time, so times outside 1..0xFFFFFFFF are written as
    // 0.
    header.MTime = info.mtimeSeconds > 0 && info.mtimeSeconds <= 0xFFFFFFFF
                       ? static_cast<std::uint32_t>(info.mtimeSeconds)
                       : 0;
    // PSize becomes only the bytes this member added to out.
    const Int64 start = out.Position();
    const std::unique_ptr<TCompressingStream> z =
        TCompressingStream::Create(Codec(), out, Level(), header);
    if (!z) {
        RaiseErrorStr(it.SourcePath, "compression level", "", kErrBadType);
        return false;
    }
    std::vector<std::uint8_t> buf(kReadBlock);
    Int64 done = 0;
    for (;;) {
        if (Cancelled()) return false;
        const Int64 n = src.Read(buf.data(), static_cast<Int64>(buf.size()));
        if (n < 0) {
            RaiseErrorStr(it.SourcePath, std::strerror(errno), "", kErrReading);
            return false;
        }
        if (n == 0) break;
        if (z->Write(buf.data(), n) != n) {
            CheckOutput(out);
            WriteFailed();
        }
        done += n;
        EntryProgress(done, info.size);
    }
    if (!z->Finish()) {
        CheckOutput(out);
        WriteFailed();
    }
    it.Info.uSize = done;
    // After Finish, out.Position() includes the stream's trailer, so PSize counts the whole
    // member.
    it.Info.PSize = out.Position() - start;
    ++packed_;
    return true;
}

int TGZip::Level() const {
    // cmStore gives level 0; every other method maps DeflateType through DeflateLevel.
    return CompressMethod == cmStore ? 0 : DeflateLevel(DeflateType);
}

std::unique_ptr<TCompressClass> MakeGzipWriter(TArcType type) {
    if (type == atBz2) return std::make_unique<TBZip>();
    return std::make_unique<TGZip>();
}

} // namespace orvex
