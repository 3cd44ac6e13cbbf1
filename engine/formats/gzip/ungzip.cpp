#include "engine/formats/gzip/ungzip.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "engine/core/codec_errors.h"
#include "engine/formats/gzip/gzip_family.h"
#include "engine/formats/tar/tar_family.h"
#include "platform/datetime.h"

namespace orvex {

namespace {

constexpr std::size_t kHeadWindow = 64 * 1024;
constexpr std::size_t kBlock = 64 * 1024;

// Codes whose fixed texts name what the single-file decoders find.
constexpr int kErrIncompleteCodeSet = 25144; // "Incomplete code set"
constexpr int kErrCorruptInput = 25146;      // "Corrupt input"
constexpr int kErrPasswordProtected = 25290; // "Password protected"

// The code for a decoder's failure, by the message the stream gives.
int FailureCode(codecs::CodecStatus status, const char* message) {
    if (std::strcmp(message, "Incomplete code set") == 0) return kErrIncompleteCodeSet;
    if (std::strcmp(message, "Corrupt input") == 0) return kErrCorruptInput;
    if (std::strcmp(message, "Password protected") == 0) return kErrPasswordProtected;
    return CodecErrorCode(status);
}

// Whether the output would land on the archive itself.
bool SameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    return !a.empty() && !b.empty() && std::filesystem::equivalent(a, b, ec);
}

} // namespace

void TUnSingleFile::_Extract(TStream32& inStream) {
    const TArcType type = FamilyType();
    if (RunArcType() != type) {
        RaiseErrorStr(ArchiveFile(), "", "", kErrBadType);
        return;
    }
    std::vector<std::uint8_t> head(kHeadWindow);
    if (inStream.Seek(0, 0) != 0) {
        RaiseErrorStr(ArchiveFile(), "seek", "", kErrReading);
        return;
    }
    const std::int64_t got = inStream.Read(head.data(), static_cast<std::int64_t>(head.size()));
    head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);

    std::optional<TSingleFileHeader> h;
    TStreamCodec codec = TStreamCodec::kBzip2;
    if (type == atGZip) {
        h = ReadSingleFileHeader(head);
        if (!h) {
            RaiseErrorStr(ArchiveFile(), "", "", kErrBadType);
            return;
        }
        codec = h->Compress ? TStreamCodec::kCompress : TStreamCodec::kGzip;
    }
    if (NestedTarMembers && !(h && h->Unsupported) && ExtractNestedTar(inStream)) return;

    std::optional<std::string> stored;
    if (h && h->StoredName) stored = DecodeUTF8Str(*h->StoredName);
    const std::string name = SingleFileEntryName(type, ArchiveFile(), stored);
    if (!SelectEntry(name)) return;

    const Int64 length = inStream.Size();
    DWord dosDate = RunDetection().ArchiveDate;
    if (h && h->Gzip && h->MTime != 0) dosDate = platform::UnixToDosDateTime(h->MTime);
    Entry = TCurrentEntry{};
    Entry.FileName = name;
    Entry.Date = DosDateTimeToDateTime(dosDate);
    Entry.PackedSize = length;
    Entry.UnpackedSize = length; // not known before decoding
    Entry.ExternalAttr = 32;
    SetProgressTotal(length);

    if (!NestedTarMembers && !(h && h->Unsupported)) {
        const int asked = AskNestedTar(inStream, name);
        if (asked != 0) return; // answered: the members were extracted, or the entry failed
    }

    BeginEntry(name);
    if (h && h->Unsupported) {
        FailEntry(kErrUnsupportedMethod);
        AdjustProgress(length);
        return;
    }
    if (IsDiskTarget() &&
        SameFile(std::filesystem::path(ExtractDir.empty() ? "." : ExtractDir) / name,
                 ArchiveFile())) {
        FailEntry(kErrSameFile);
        AdjustProgress(length);
        return;
    }
    if (!doOnBegin(false)) {
        AdjustProgress(length);
        return;
    }
    std::optional<bool> verdict;
    if (Open_OutFile()) {
        inStream.Seek(0, 0);
        const std::unique_ptr<TDecompressingStream> in =
            TDecompressingStream::Open(codec, inStream, CancelFlag());
        std::vector<std::uint8_t> buf(kBlock);
        bool written = true;
        for (;;) {
            const std::int64_t n = in->Read(buf.data(), static_cast<std::int64_t>(buf.size()));
            if (n > 0 && !WriteOut(buf.data(), static_cast<std::size_t>(n))) {
                written = false;
                break;
            }
            if (n < static_cast<std::int64_t>(buf.size())) break;
        }
        if (written && !Cancel) {
            const codecs::CodecStatus st = in->Status();
            if (st == codecs::CodecStatus::kOk) {
                // Each gzip member was checked against its own trailer as it ended.
                verdict = true;
            } else if (std::strcmp(in->Message(), "CRC error in the gzip data") == 0) {
                verdict = false; // reported by the end step as a CRC failure
            } else if (const int code = FailureCode(st, in->Message()); code != 0) {
                FailEntry(code, in->Message());
            }
        }
    }
    doOnEnd(32, 0, verdict);
    CloseAndSetDate(dosDate, 32, 0);
}

bool TUnSingleFile::ExtractNestedTar(TStream32& inStream) {
    // The TAR walk writes disk files or only decodes; other targets take the TAR whole.
    const TFileAccessMethod target = WriteMethod;
    if (target != faFile && target != faRun && target != faVerify && target != faNul) return false;
    std::unique_ptr<TDecompressingStream> decoder;
    const std::unique_ptr<TStream32> tar =
        OpenNestedTar(FamilyType(), inStream, CancelFlag(), decoder);
    if (!tar) return false;
    ExtractTarStream(*this, *tar, target);
    if (Cancel) return true;
    // The rest of the compressed data (the TAR's padding, later gzip members) is decoded too,
    // so that every member's trailer is checked: members were written before the check could
    // be made, and a failure here says the file is damaged.
    std::vector<std::uint8_t> rest(kBlock);
    while (decoder->Read(rest.data(), static_cast<std::int64_t>(rest.size())) ==
           static_cast<std::int64_t>(rest.size())) {
    }
    const codecs::CodecStatus st = decoder->Status();
    if (st != codecs::CodecStatus::kOk && st != codecs::CodecStatus::kCancelled) {
        const bool crc = std::strcmp(decoder->Message(), "CRC error in the gzip data") == 0;
        const int code = crc ? kErrCrc : FailureCode(st, decoder->Message());
        RaiseErrorStr(ArchiveFile(), decoder->Message(), "", code != 0 ? code : kErrDecompression);
        ++FailedCount;
    }
    return true;
}

int TUnSingleFile::AskNestedTar(TStream32& inStream, const std::string& name) {
    const TFileAccessMethod target = WriteMethod;
    if (target != faFile && target != faVerify && target != faNul) return 0;
    std::unique_ptr<TDecompressingStream> decoder;
    const std::unique_ptr<TStream32> tar =
        OpenNestedTar(FamilyType(), inStream, CancelFlag(), decoder);
    if (!tar) return 0;
    if (!OnNestedTarFile) {
        BeginEntry(name);
        FailEntry(kErrEventMissing, "OnNestedTarFile");
        return -1;
    }
    bool doUnTar = false;
    OnNestedTarFile(*this, name, doUnTar);
    if (!doUnTar) return 0;

    // The TAR goes to a file of its own in the private temporary folder (never the user's
    // TempDir or a name beside the output), removed when this ends.
    TDecompTempStream copy;
    if (!copy.IsOpen()) {
        BeginEntry(name);
        FailEntry(kErrCreating, "temporary file");
        return -1;
    }
    std::vector<std::uint8_t> buf(kBlock);
    for (;;) {
        const std::int64_t n = tar->Read(buf.data(), static_cast<std::int64_t>(buf.size()));
        if (n > 0 && copy.Write(buf.data(), n) != n) {
            BeginEntry(name);
            FailEntry(kErrWriting, "temporary file");
            return -1;
        }
        if (n < static_cast<std::int64_t>(buf.size())) break;
    }
    const codecs::CodecStatus st = decoder->Status();
    if (st != codecs::CodecStatus::kOk) {
        if (Cancel) return -1;
        BeginEntry(name);
        const bool crc = std::strcmp(decoder->Message(), "CRC error in the gzip data") == 0;
        const int code = crc ? kErrCrc : FailureCode(st, decoder->Message());
        FailEntry(code != 0 ? code : kErrDecompression, decoder->Message());
        return -1;
    }
    copy.Seek(0, 0);
    // The selection named the TAR; every member of it is wanted.
    const std::vector<std::string> fileSpec = FileSpec;
    const bool literal = LiteralFileSpec;
    TEntryFilter filter = EntryFilter;
    FileSpec = {"*"};
    LiteralFileSpec = false;
    EntryFilter = nullptr;
    ExtractTarStream(*this, copy, target);
    FileSpec = fileSpec;
    LiteralFileSpec = literal;
    EntryFilter = std::move(filter);
    return 1;
}

std::unique_ptr<TDecompressClass> MakeGzipExtractor(TArcType type) {
    if (type == atBz2) return std::make_unique<TUnBZip>();
    return std::make_unique<TUnGZip>();
}

} // namespace orvex
