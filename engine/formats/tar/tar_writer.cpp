/*
 * Writes TAR archives for the compress-class framework, plain or through a gzip or bzip2
 * compressor. ArcToList walks an existing archive once and keeps each parsed entry in old_ beside
 * the item it adds, so FillReadEntry and CopyCompressedData look an item up by its index. Kept
 * entries are copied byte for byte, renamed ones get new headers over their old data, PackFile
 * writes new entries, and doCleanUp ends the archive. Every byte goes through Sink; in
 * TTarCompressed that is one compressing stream bound to the output until doCleanUp finishes it.
 */
#include "engine/formats/tar/tar_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/core/compress_stream.h"
#include "engine/formats/tar/tar_names.h"
#include "platform/datetime.h"
#include "platform/file.h"
#include "platform/source_files.h"

namespace orvex {

namespace {

constexpr std::size_t kCopyBlock = 1 << 20;
constexpr Int64 kRecordSize = 10240; // the end padding: whole records of 20 blocks

} // namespace

TTar::TTar(std::shared_ptr<platform::DiskManager> disks) : TCompressClass(std::move(disks)) {
    DefaultExt = ".tar";
    CompressMethod = cmTar;
}

TTar::~TTar() = default;

void TTar::ResetFormatState() {
    old_.clear();
}

// Deleting and reading pass whatever the encryption setting; every other operation needs emNone.
bool TTar::CheckSettings() {
    if (Switch == swDelete || Switch == swRead || EncryptionMethod() == emNone) return true;
    RaiseErrorStr(ArchiveName(), "TAR archives are not encrypted", "", kErrUnsupportedEncryption);
    return false;
}

void TTar::ArcToList(TStream32& arc) {
    old_.clear();
    if (arc.Seek(0, 0) != 0) throw E_RAISE(kErrReading, "the archive cannot be read");
    // The reader is built after the seek to 0, so its offsets count from the archive's start and
    // serve directly as seek targets later.
    tar::TTarReader reader(arc, CancelFlag());
    Int64 first = -1;
    for (;;) {
        const tar::TTarReader::TStep s = reader.Next();
        if (s == tar::TTarReader::TStep::Error) throw E_RAISE(kErrBadHeader, reader.Error());
        if (s == tar::TTarReader::TStep::End) break;
        const tar::TTarEntry& e = reader.Current();
        if (first < 0) first = e.HeaderOffset;
        TCompressFileInfo it;
        it.FileName = tar::ArchiveFormName(*this, e);
        // The archive's own top folder ("./") is kept under its stored name.
        if (it.FileName.empty()) it.FileName = DecodeUTF8Str(e.Name);
        it.Status = hsCopy;
        it.Offset = e.HeaderOffset;
        it.OffsetToData = e.DataOffset;
        // TAR has no per-entry compression, so packed and unpacked size are both the data size.
        it.Info.uSize = it.Info.PSize = e.Size;
        it.Info.Date = tar::DosDateOf(e.MTime);
        it.Info.Attr = tar::AttributesOf(e);
        it.Directory = e.Kind == tar::TTarKind::Directory;
        HeadObj.AddItem(aOld, std::move(it));
        old_.push_back(e);
    }
    // Past a damaged header there may be entries this walk cannot see; a rewrite would drop
    // them.
    if (reader.EndedAtBadChecksum())
        throw E_RAISE(kErrBadHeader,
                      "damaged header at offset " + std::to_string(reader.EndOffset()));
    // The first entry's HeaderOffset lies past any records the reader passes over, such as a pax
    // global header or volume label. With no entries, the stub is everything before the block that
    // ended the walk.
    SetStubSize(first >= 0 ? first : reader.EndOffset());
}

void TTar::FillReadEntry(int Index) {
    const TCompressFileInfo& it = HeadObj.FileLocationData(Index);
    // Index must be valid for old_, or at() throws. CRC gets the header's sum, as in the listing
    // step, and 16 and 32 are the DOS directory and archive attribute bits.
    const tar::TTarEntry& e = old_.at(static_cast<std::size_t>(Index));
    Entry = TCurrentEntry{};
    Entry.FileName = it.FileName;
    Entry.Date = platform::UnixToDateTime(e.MTime);
    Entry.PackedSize = Entry.UnpackedSize = e.Size;
    Entry.CRC = tar::HeaderSum(e.Header);
    Entry.sCompressionMethod = GetCompressMethodStr(0, 0);
    Entry.ExternalAttr = it.Directory ? 16 : 32;
}

void TTar::CopyRange(TStream32& arc, TStream32& out, Int64 from, Int64 size,
                     const std::string& name) {
    if (arc.Seek(from, 0) != from) throw E_RAISE(kErrReading, name);
    // The buffer is at most 1 MiB and at least one byte, so a zero size still allocates and the
    // loop is skipped.
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(
        std::min<Int64>(std::max<Int64>(size, 1), static_cast<Int64>(kCopyBlock))));
    while (size > 0) {
        // On cancel it returns with the range only partly written and raises no error.
        if (Cancelled()) return;
        const Int64 want = std::min<Int64>(size, static_cast<Int64>(buf.size()));
        Int64 got = 0;
        // Short reads are repeated until the chunk is full. A read of zero or less means the
        // archive ended inside the range.
        while (got < want) {
            const std::int64_t n = arc.Read(buf.data() + got, want - got);
            if (n <= 0) throw E_RAISE(kErrReading, name + ": the archive ends inside the entry");
            got += n;
        }
        WriteOut(out, buf.data(), got);
        size -= got;
    }
}

void TTar::CopyCompressedData(TStream32& arc, TStream32& out, int Index) {
    const tar::TTarEntry& o = old_.at(static_cast<std::size_t>(Index));
    const TCompressFileInfo& it = HeadObj.FileLocationData(Index);
    TStream32& sink = Sink(out);
    if (it.Status != hsRename) {
        // Without a rename, everything from the entry's first record to its end is copied as
        // stored: long-name and pax records, header, data and padding.
        CopyRange(arc, sink, o.HeaderOffset, o.End() - o.HeaderOffset, it.FileName);
        return;
    }
    // The entry's records again with the new name, then its data as it was.
    std::string name = it.FileName;
    if (it.Directory && (name.empty() || name.back() != '\\')) name += '\\';
    const TEncodedName en = EncodeUTF8Str(name, '/');
    if (en.Bytes.empty() || en.Bytes.size() > static_cast<std::size_t>(tar::kMaxLongName))
        throw E_RAISE(kErrInvalidFileName, it.FileName);
    std::vector<std::uint8_t> records;
    bool paxLink = false;
    // The old "path" record is dropped because the new name goes into the "L" record and header;
    // other pax records keep their order. A kept "linkpath" takes the link's place, so no "K"
    // record is written.
    if (o.HasPax) {
        tar::TPaxRecords kept;
        for (const auto& r : o.Pax) {
            if (r.first == "path") continue;
            if (r.first == "linkpath") paxLink = true;
            kept.push_back(r);
        }
        if (!kept.empty()) {
            const auto x = tar::BuildDataRecord('x', tar::FormatPax(kept), UnixUName, UnixGName);
            records.insert(records.end(), x.begin(), x.end());
        }
    }
    const std::string nameBytes(en.Bytes.begin(), en.Bytes.end());
    if (nameBytes.size() > tar::kName.Width) {
        const auto l =
            tar::BuildDataRecord('L', nameBytes + std::string(1, '\0'), UnixUName, UnixGName);
        records.insert(records.end(), l.begin(), l.end());
    }
    if (!paxLink && o.LinkName.size() > tar::kLinkName.Width) {
        const auto k =
            tar::BuildDataRecord('K', o.LinkName + std::string(1, '\0'), UnixUName, UnixGName);
        records.insert(records.end(), k.begin(), k.end());
    }
    // Starting from the stored header keeps type, mode, ids, size and times; only the name field
    // is cleared and refilled. A POSIX prefix is cleared too, or the reader would join it to the
    // new name. A GNU header's prefix area holds times and is left alone.
    tar::TBlock h = o.Header;
    std::fill_n(h.begin() + static_cast<std::ptrdiff_t>(tar::kName.Offset), tar::kName.Width, 0);
    tar::PutText(std::span<std::uint8_t>(h).subspan(tar::kName.Offset, tar::kName.Width),
                 std::string_view(nameBytes).substr(0, tar::kName.Width));
    if (std::memcmp(h.data() + tar::kMagic.Offset, "ustar\0", 6) == 0)
        std::fill_n(h.begin() + static_cast<std::ptrdiff_t>(tar::kPrefix.Offset),
                    tar::kPrefix.Width, 0);
    // The header is resealed after the name change; the data and padding then follow from
    // DataOffset unchanged.
    tar::SealHeader(h);
    records.insert(records.end(), h.begin(), h.end());
    WriteOut(sink, records.data(), static_cast<Int64>(records.size()));
    CopyRange(arc, sink, o.DataOffset, o.End() - o.DataOffset, it.FileName);
}

// The name, the source file and the size limit are all checked before Sink is reached, so a
// refused file writes nothing.
bool TTar::PackFile(TStream32& out, int Index) {
    TCompressFileInfo& it = HeadObj.FileLocationData(Index);
    const bool dir = it.Directory;
    std::string name = it.FileName;
    // A folder's name gets a closing backslash before encoding, as in CopyCompressedData. An empty
    // encoded name, or one over 64 KiB, is refused.
    if (dir && (name.empty() || name.back() != '\\')) name += '\\';
    const TEncodedName en = EncodeUTF8Str(name, '/');
    if (en.Bytes.empty() || en.Bytes.size() > static_cast<std::size_t>(tar::kMaxLongName)) {
        RaiseErrorStr(it.SourcePath, "", "", kErrInvalidFileName);
        return false;
    }

    platform::File src;
    platform::FileInfo info = it.Source;
    if (!dir && !platform::OpenSourceFile(it.SourcePath, src, info)) {
        RaiseErrorStr(it.SourcePath, std::strerror(errno), "", kErrOpening);
        return false;
    }

    tar::TWrittenHeader hdr;
    hdr.Name.assign(en.Bytes.begin(), en.Bytes.end());
    hdr.TypeFlag = dir ? '5' : '0';
    hdr.Size = dir ? 0 : info.size;
    // With daFileDate the source file's modification seconds are used; otherwise the item's DOS
    // date is converted.
    hdr.MTime = DateAttribute == daFileDate
                    ? info.mtimeSeconds
                    : platform::DosDateTimeToUnix(GetDateTime(it.Info.Date));
    hdr.Mode = info.mode & 07777;
    hdr.Uid = UnixUID;
    hdr.Gid = UnixGID;
    // The names are cut to the 32-byte field, and one of exactly 32 bytes is stored without a NUL.
    hdr.UName = UnixUName.substr(0, tar::kUName.Width);
    hdr.GName = UnixGName.substr(0, tar::kGName.Width);
    if (hdr.Size > tar::kMaxEntrySize) {
        RaiseErrorStr(it.SourcePath, "", "", kErrMaxSize);
        return false;
    }

    TStream32& sink = Sink(out);
    const std::vector<std::uint8_t> headers = tar::BuildHeaders(hdr);
    WriteOut(sink, headers.data(), static_cast<Int64>(headers.size()));
    if (dir) return true;

    std::vector<std::uint8_t> buf(static_cast<std::size_t>(
        std::min<Int64>(std::max<Int64>(hdr.Size, 1), static_cast<Int64>(kCopyBlock))));
    Int64 done = 0;
    bool shrank = false;
    // The loop stops at hdr.Size, so a file that grew after it was opened is cut to the size in
    // the header.
    while (done < hdr.Size) {
        if (Cancelled()) return false;
        const Int64 want = std::min<Int64>(hdr.Size - done, static_cast<Int64>(buf.size()));
        const std::int64_t n = src.Read(buf.data(), want);
        if (n < 0) {
            RaiseErrorStr(it.SourcePath, std::strerror(errno), "", kErrReading);
            // With CanCutBack, the error is raised and this entry is dropped; otherwise the throw
            // aborts the whole write.
            if (CanCutBack()) return false;
            throw E_RAISE(kErrReading, it.SourcePath);
        }
        if (n == 0) {
            shrank = true;
            break;
        }
        WriteOut(sink, buf.data(), n);
        done += n;
        EntryProgress(done, hdr.Size);
    }
    if (shrank) {
        // The header promised more bytes than the file now holds.
        RaiseErrorStr(it.SourcePath, "the file shrank while it was read", "", kErrSizeDifferent);
        if (CanCutBack()) return false;
        throw E_RAISE(kErrSizeDifferent, it.SourcePath);
    }
    // Example: a 1000-byte file gets 24 zero bytes, ending at 1024.
    const Int64 pad = tar::PaddingAfter(hdr.Size);
    if (pad > 0) {
        const std::uint8_t zeros[tar::kBlock] = {};
        WriteOut(sink, zeros, pad);
    }
    return true;
}

void TTar::doCleanUp(TStream32& out) {
    TStream32& sink = Sink(out);
    const std::uint8_t zeros[tar::kBlock] = {};
    // Two zero blocks end the entries; zeros then fill the last 10240-byte record.
    WriteOut(sink, zeros, tar::kBlock);
    WriteOut(sink, zeros, tar::kBlock);
    // Example: at 3072 bytes after the two blocks, pad is 7168, written as 14 blocks.
    Int64 pad = (kRecordSize - ArchivePosition(out) % kRecordSize) % kRecordSize;
    while (pad > 0) {
        const Int64 n = std::min<Int64>(pad, static_cast<Int64>(tar::kBlock));
        WriteOut(sink, zeros, n);
        pad -= n;
    }
}

// ---- compressed TARs ----

TTarCompressed::TTarCompressed(TArcType type, std::shared_ptr<platform::DiskManager> disks)
    : TTar(std::move(disks)), codec_(type == atTarBz ? TStreamCodec::kBzip2 : TStreamCodec::kGzip) {
    // Any type other than atTarBz selects gzip.
    CompressMethod = type == atTarBz ? cmTarBz : cmTarGz;
    DefaultExt = type == atTarBz ? ".tar.bz2" : ".tar.gz";
}

TTarCompressed::~TTarCompressed() = default;

void TTarCompressed::BeginWrite() {
    // Drops any compressor left from an earlier write, so the first Sink call builds a fresh one.
    stream_.reset();
    boundTo_ = nullptr;
}

TStream32& TTarCompressed::Sink(TStream32& out) {
    // The stream is built on first use and again when Sink is called with another out. The gzip
    // level comes from DeflateType, the bzip2 level from Level.
    if (!stream_ || boundTo_ != &out) {
        const int level = codec_ == TStreamCodec::kGzip ? DeflateLevel(DeflateType) : Level;
        stream_ = TCompressingStream::Create(codec_, out, level);
        if (!stream_) throw E_RAISE(kErrOutOfMemory, "the compressor cannot be set up");
        boundTo_ = &out;
    }
    return *stream_;
}

Int64 TTarCompressed::ArchivePosition(TStream32& out) {
    // The position is asked of the compressing stream rather than of out.
    return Sink(out).Seek(0, 1);
}

void TTarCompressed::doCleanUp(TStream32& out) {
    // The end blocks go through the compressor before Finish flushes it. A failed Finish is
    // reported only after CheckOutput has looked at out.
    TTar::doCleanUp(out);
    const bool finished = static_cast<TCompressingStream&>(Sink(out)).Finish();
    CheckOutput(out);
    if (!finished) WriteFailed();
    // Resetting here makes a later write start a new compressor.
    stream_.reset();
    boundTo_ = nullptr;
}

TTarGZ::TTarGZ(std::shared_ptr<platform::DiskManager> disks)
    : TTarCompressed(atTarGz, std::move(disks)) {}

TTarBZ::TTarBZ(std::shared_ptr<platform::DiskManager> disks)
    : TTarCompressed(atTarBz, std::move(disks)) {}

} // namespace orvex
