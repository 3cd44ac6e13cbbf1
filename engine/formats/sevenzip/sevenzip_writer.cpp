#include "engine/formats/sevenzip/sevenzip_writer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <future>
#include <optional>
#include <thread>

#include "engine/codecs/aes/sevenzip_aes.h"
#include "engine/codecs/lzma/lzma.h"
#include "engine/core/crc.h"
#include "engine/core/temp_stream.h"
#include "engine/formats/sevenzip/sevenzip_archive.h"
#include "engine/formats/sevenzip/sevenzip_family.h"
#include "engine/formats/sevenzip/sevenzip_header_writer.h"
#include "platform/datetime.h"
#include "platform/file.h"
#include "platform/random.h"
#include "platform/source_files.h"

namespace orvex {

using namespace sevenzip;

namespace {

constexpr std::size_t kReadBlock = 1 << 20;
// 100 ns steps from 1601-01-01 to 1970-01-01.
constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ull;
// Windows attribute bits: folder, archive; 0x8000 says the high 16 bits hold a Unix mode.
constexpr std::uint32_t kAttrDirectory = 0x10;
constexpr std::uint32_t kAttrUnixExtension = 0x8000;
// The key stretching of new archives: 2^19 rounds, as the common tools write.
constexpr unsigned kAesCycles = 19;

std::uint64_t FileTimeOf(std::int64_t unixSeconds, std::uint32_t nanoseconds) {
    if (unixSeconds < -11644473600LL) return 0;
    return static_cast<std::uint64_t>(unixSeconds) * 10000000ull + kUnixEpochAsFileTime +
           nanoseconds / 100;
}

std::int64_t UnixOfFileTime(std::uint64_t ft) {
    return static_cast<std::int64_t>(ft / 10000000ull) - 11644473600LL;
}

// The name as 7z stores it: "/" between folders, no trailing separator.
std::string StoredForm(std::string name) {
    std::replace(name.begin(), name.end(), '\\', '/');
    while (!name.empty() && name.back() == '/')
        name.pop_back();
    return name;
}

// The archive form of a stored name: "\" between folders, folders ending in "\".
std::string ArchiveForm(std::string name, bool dir) {
    std::replace(name.begin(), name.end(), '/', '\\');
    if (dir && (name.empty() || name.back() != '\\')) name += '\\';
    return name;
}

// The dictionary of a level when none is set: 7z's usual sizes.
std::uint32_t LevelDictionary(int level) {
    if (level <= 1) return 1u << 20;
    if (level <= 3) return 4u << 20;
    if (level <= 6) return 16u << 20;
    if (level <= 8) return 32u << 20;
    return 64u << 20;
}

// ---- the packing of one folder ----

// Takes packed bytes; false when they could not be written (the caller rethrows).
using TPackedSink = std::function<bool(const std::uint8_t*, std::size_t)>;

struct TPackOptions {
    // The coder: Copy, LZMA2 (data) or LZMA (the header).
    std::uint64_t Method = kLzma2;
    int Level = 6;
    std::uint32_t Dictionary = 0;
    int Threads = 1;
    // The unpacked bytes per piece when the stream is compressed in pieces at once.
    std::size_t PieceSize = 64u << 20;
    // AES: the key and the properties (salt, cycles) of the archive; the IV is made per folder.
    const std::array<std::uint8_t, 32>* Key = nullptr;
    codecs::SevenZipAesProps Aes;
    const bool* Cancel = nullptr;
};

struct TPiece {
    std::vector<std::uint8_t> Data;
    std::vector<std::uint8_t> Props;
    std::string Error;
};

// Compresses one piece of an LZMA2 stream on its own (it starts with a dictionary reset),
// without the end byte, so that pieces join into one stream.
TPiece CompressPiece(std::vector<std::uint8_t> input, int level, std::uint32_t dict,
                     const bool* cancel) {
    TPiece p;
    codecs::LzmaRawEncoder enc;
    auto sink = [&p](const std::uint8_t* d, std::size_t n) {
        p.Data.insert(p.Data.end(), d, d + n);
        return true;
    };
    if (enc.Start(codecs::LzmaFilter::kLzma2, level, dict, sink, cancel) !=
            codecs::CodecStatus::kOk ||
        !enc.Write(input.data(), input.size()) || !enc.Finish(false)) {
        p.Error = enc.Result().message;
        if (p.Error.empty()) p.Error = codecs::CodecStatusName(enc.Result().status);
        return p;
    }
    p.Props = enc.Props();
    return p;
}

// Packs one folder: its unpacked bytes are fed in, the packed bytes go to the sink as they are
// made. Nothing is written before the first byte is fed.
class TFolderPacker {
public:
    TFolderPacker(TPackOptions o, TPackedSink sink) : o_(std::move(o)), sink_(std::move(sink)) {}

    // False when the coder or the sink failed (Error() says why, or the sink's own failure).
    bool Feed(const std::uint8_t* data, std::size_t size) {
        if (size == 0) return true;
        if (!started_ && !Start()) return false;
        unpacked_ += size;
        if (o_.Method == kCopy) return Emit(data, size);
        if (!pieces_) {
            if (!enc_.Write(data, size)) return Fail(enc_);
            return !failed_;
        }
        while (size > 0) {
            const std::size_t n = std::min(size, o_.PieceSize - buffer_.size());
            buffer_.insert(buffer_.end(), data, data + n);
            data += n;
            size -= n;
            if (buffer_.size() == o_.PieceSize && !Submit()) return false;
        }
        return true;
    }

    // Ends the folder. nullopt when nothing was fed (no folder is made) or on a failure
    // (Failed()).
    std::optional<TFolder> Finish() {
        if (!started_) return std::nullopt;
        if (o_.Method != kCopy) {
            if (pieces_) {
                if (!buffer_.empty() && !Submit()) return std::nullopt;
                while (!queue_.empty())
                    if (!Drain()) return std::nullopt;
                const std::uint8_t end = 0;
                if (!Emit(&end, 1)) return std::nullopt;
            } else if (!enc_.Finish()) {
                Fail(enc_);
                return std::nullopt;
            } else {
                props_ = enc_.Props();
            }
        }
        if (failed_) return std::nullopt;
        if (o_.Key && !aes_.Finish()) {
            failed_ = true;
            return std::nullopt;
        }
        if (failed_) return std::nullopt;
        TFolder f;
        TCoder main;
        main.MethodId = o_.Method;
        main.Props = props_;
        f.Coders.push_back(main);
        f.UnpackSizes.push_back(unpacked_);
        if (o_.Key) {
            TCoder aes;
            aes.MethodId = kAes;
            aes.Props = codecs::SerializeSevenZipAesProps(aesProps_);
            f.Coders.push_back(aes);
            // The main coder's input is the AES coder's output; the packed stream feeds AES.
            f.BindPairs.push_back(TBindPair{0, 1});
            f.PackedStreams.push_back(1);
            f.UnpackSizes.push_back(coded_);
        } else {
            f.PackedStreams.push_back(0);
        }
        return f;
    }

    bool Failed() const { return failed_; }
    const std::string& Error() const { return error_; }
    std::uint64_t PackedSize() const { return packed_; }
    std::uint64_t UnpackedSize() const { return unpacked_; }

private:
    bool Start() {
        started_ = true;
        if (o_.Key) {
            aesProps_ = o_.Aes;
            if (!platform::RandomBytes(aesProps_.iv.data(), aesProps_.iv.size())) {
                error_ = "no random bytes for the IV";
                failed_ = true;
                return false;
            }
            aes_.Start(*o_.Key, aesProps_.iv,
                       [this](const std::uint8_t* d, std::size_t n) { return Out(d, n); });
        }
        if (o_.Method == kCopy) return true;
        pieces_ = o_.Method == kLzma2 && o_.Threads > 1;
        if (pieces_) return true;
        const auto filter =
            o_.Method == kLzma ? codecs::LzmaFilter::kLzma : codecs::LzmaFilter::kLzma2;
        if (enc_.Start(
                filter, o_.Level, o_.Dictionary,
                [this](const std::uint8_t* d, std::size_t n) { return Emit(d, n); },
                o_.Cancel) != codecs::CodecStatus::kOk)
            return Fail(enc_);
        return true;
    }

    bool Fail(const codecs::LzmaRawEncoder& e) {
        failed_ = true;
        if (error_.empty()) {
            error_ = e.Result().message;
            if (error_.empty()) error_ = codecs::CodecStatusName(e.Result().status);
        }
        return false;
    }

    bool Submit() {
        std::vector<std::uint8_t> input;
        input.swap(buffer_);
        queue_.push_back(std::async(std::launch::async, CompressPiece, std::move(input), o_.Level,
                                    o_.Dictionary, o_.Cancel));
        while (queue_.size() >= static_cast<std::size_t>(o_.Threads))
            if (!Drain()) return false;
        return true;
    }

    bool Drain() {
        TPiece p = queue_.front().get();
        queue_.pop_front();
        if (!p.Error.empty()) {
            failed_ = true;
            error_ = p.Error;
            return false;
        }
        // Pieces may have been given smaller dictionaries (a short last piece): the stream
        // needs the largest.
        if (props_.empty() || p.Props > props_) props_ = p.Props;
        return Emit(p.Data.data(), p.Data.size());
    }

    // Coder output: through AES when encrypting.
    bool Emit(const std::uint8_t* d, std::size_t n) {
        if (failed_) return false;
        coded_ += n;
        if (o_.Key) {
            if (!aes_.Write(d, n)) failed_ = true;
            return !failed_;
        }
        return Out(d, n);
    }

    bool Out(const std::uint8_t* d, std::size_t n) {
        if (failed_) return false;
        packed_ += n;
        if (!sink_(d, n)) failed_ = true;
        return !failed_;
    }

    TPackOptions o_;
    TPackedSink sink_;
    bool started_ = false;
    bool pieces_ = false;
    bool failed_ = false;
    std::string error_;
    codecs::LzmaRawEncoder enc_;
    codecs::SevenZipAesEncoder aes_;
    codecs::SevenZipAesProps aesProps_;
    std::vector<std::uint8_t> props_;
    std::vector<std::uint8_t> buffer_;
    std::deque<std::future<TPiece>> queue_;
    std::uint64_t unpacked_ = 0;
    std::uint64_t coded_ = 0;
    std::uint64_t packed_ = 0;
};

// The archive's bytes cut into volumes: the first is the run's output, the others are files
// NAME.002, NAME.003 ... beside it (NAME being the first volume's name without ".001"). Only
// the first volume is written at a position other than the end (the start header).
class TVolumeWriter : public TStream32 {
public:
    TVolumeWriter(TStream32& first, std::string baseName, Int64 volumeSize, TTempOwner owner)
        : first_(first), base_(std::move(baseName)), size_(volumeSize), owner_(owner) {
        pos_ = end_ = first_.Position();
    }

    std::int64_t Read(void*, std::int64_t) override { return -1; }
    std::int64_t Write(const void* buffer, std::int64_t count) override {
        const auto* p = static_cast<const std::uint8_t*>(buffer);
        std::int64_t done = 0;
        while (done < count) {
            const Int64 vol = pos_ / size_;
            const Int64 room = size_ - pos_ % size_;
            const Int64 n = std::min<Int64>(room, count - done);
            if (vol == 0) {
                if (first_.Write(p + done, n) != n) return done;
            } else {
                if (pos_ != end_) return done; // later volumes are written in order only
                if (static_cast<std::size_t>(vol) > parts_.size()) {
                    char ext[16];
                    std::snprintf(ext, sizeof ext, ".%03d", static_cast<int>(vol + 1));
                    parts_.push_back(
                        std::make_unique<TTempFileStream>(base_ + ext, TTempMode::Create, owner_));
                    if (!parts_.back()->IsOpen()) return done;
                }
                if (parts_.back()->Write(p + done, n) != n) return done;
            }
            done += n;
            pos_ += n;
            end_ = std::max(end_, pos_);
        }
        return done;
    }
    std::int64_t Seek(std::int64_t offset, int origin) override {
        Int64 to = origin == 0 ? offset : origin == 1 ? pos_ + offset : end_ + offset;
        if (to < 0 || to > end_) return -1;
        if (to < size_ && first_.Seek(to, 0) != to) return -1;
        if (to >= size_ && to != end_) return -1;
        if (to >= size_ && first_.Seek(0, 2) < 0) return -1;
        pos_ = to;
        return pos_;
    }
    std::int64_t Size() override { return end_; }

    // Puts every later volume in place; false when one could not be.
    bool Release() {
        for (auto& p : parts_)
            if (!p->Release()) return false;
        return true;
    }

private:
    TStream32& first_;
    std::string base_;
    Int64 size_;
    TTempOwner owner_;
    Int64 pos_ = 0;
    Int64 end_ = 0;
    std::vector<std::unique_ptr<TTempFileStream>> parts_;
};

// The password of an archive being rewritten, from OnGetPassword; nullopt when none is given.
std::optional<std::string> AskPassword(TSevenZip& w) {
    if (!w.OnGetPassword) return std::nullopt;
    ByteString pw;
    TSeedKeyRecord h = w.SeedHeaderKeys, d = w.SeedDataKeys;
    bool again = false;
    {
        SuspendClock pause(w.Timer);
        w.OnGetPassword(w, w.ArchiveName(), pw, h, d, again);
    }
    if (pw.empty()) return std::nullopt;
    return std::string(pw);
}

} // namespace

// ---- per-run state ----

struct TSevenZip::Run {
    std::unique_ptr<TArchive> archive;
    TStream32* arc = nullptr;
    std::string oldPassword;
    // Per item of the old archive (HeadObj index): its file in the old database.
    std::vector<std::uint32_t> itemFile;
    // Per file of the old database: it stays, and under which archive-form name.
    std::vector<char> keep;
    std::vector<std::string> keepName;
    // New items (HeadObj indices) in the order PackFile saw them.
    std::vector<int> added;
    Int64 volumeSize = 0;
};

TSevenZip::TSevenZip(std::shared_ptr<platform::DiskManager> disks)
    : TCompressClass(std::move(disks)), run_(std::make_unique<Run>()) {
    DefaultExt = ".7z";
}

TSevenZip::~TSevenZip() = default;

void TSevenZip::ResetFormatState() {
    const Int64 volume = run_->volumeSize;
    run_ = std::make_unique<Run>();
    run_->volumeSize = volume;
}

int TSevenZip::EffectiveLevel() const {
    if (CompressMethod == cmStore) return 0;
    int level = std::clamp(CompressionLevel, 1, 9);
    switch (DeflateType) {
    case dtDeflateS:
        level = 1;
        break;
    case dtDeflateF:
        level = 3;
        break;
    case dtDeflateX:
        level = 9;
        break;
    default:
        break;
    }
    return level;
}

bool TSevenZip::CheckSettings() {
    if (Switch == swDelete || Switch == swRead) return true;
    if ((EncryptHeader || EncryptHeaders) && Password().empty()) {
        RaiseErrorStr(ArchiveName(), "the names are encrypted with the password", "",
                      kErrPasswordNotAssigned);
        return false;
    }
    return true;
}

bool TSevenZip::PrepareArchiveName(std::string& name) {
    run_->volumeSize = 0;
    if (!OnGetVolumeSize || Switch == swDelete) return true;
    platform::FileInfo info;
    if (platform::GetFileInfo(name, info, true) && info.Exists()) return true;
    Int64 size = 0;
    bool cancel = false;
    {
        SuspendClock pause(Timer);
        OnGetVolumeSize(*this, size, cancel);
    }
    if (cancel) {
        Cancel = true;
        return false;
    }
    if (size < 0) size = 0;
    if (size > 0) {
        if (size < static_cast<Int64>(2 * kStartHeaderSize)) {
            RaiseErrorStr(name, "the volume size is too small", "", kErrWriting);
            return false;
        }
        name += ".001";
        run_->volumeSize = size;
    }
    return true;
}

void TSevenZip::ArcToList(TStream32& arc) {
    auto& r = *run_;
    r.archive = std::make_unique<TArchive>();
    bool asked = false;
    const TPasswordQuery query = [this, &asked](bool retry) -> std::optional<std::string> {
        if (!retry && !Password().empty()) return std::string(Password());
        if (asked) return std::nullopt;
        asked = true;
        return AskPassword(*this);
    };
    const TOpenResult res = r.archive->Open(arc, StartOffset(), query, {}, CancelFlag());
    switch (res.Status) {
    case TOpenStatus::kOk:
        break;
    case TOpenStatus::kNeedPassword:
        throw E_RAISE(kErrPasswordNotAssigned, res.Message);
    case TOpenStatus::kWrongPassword:
        throw E_RAISE(kErrInvalidPassword, res.Message);
    case TOpenStatus::kCancelled:
        Cancel = true;
        throw E_RAISE(kErrReading, "cancelled");
    default:
        throw E_RAISE(kErrBadHeader, res.Message);
    }
    r.oldPassword = r.archive->Password().empty() ? std::string(Password()) : r.archive->Password();
    const TDatabase& db = r.archive->Db();
    r.keep.assign(db.Files.size(), 0);
    r.keepName.assign(db.Files.size(), {});
    for (std::uint32_t i = 0; i < db.Files.size(); ++i) {
        const TFile& f = db.Files[i];
        if (f.IsAnti) continue; // a deletion marker of an update: nothing to keep
        TCompressFileInfo it;
        it.FileName = ArchiveForm(f.Name, f.IsDir);
        it.Status = hsCopy;
        it.Offset = i;
        it.Directory = f.IsDir;
        it.Info.uSize = static_cast<Int64>(f.Size);
        it.Info.PSize = 0;
        if (f.MTime) it.Info.Date = platform::UnixToDosDateTime(UnixOfFileTime(*f.MTime));
        if (f.Attrib)
            it.Info.Attr =
                (*f.Attrib & kAttrUnixExtension) ? (*f.Attrib & ~kAttrUnixExtension) : *f.Attrib;
        HeadObj.AddItem(aOld, std::move(it));
        r.itemFile.push_back(i);
    }
    SetStubSize(RemoveSfxBlock ? 0 : StartOffset());
}

void TSevenZip::FillReadEntry(int Index) {
    const TCompressFileInfo& it = HeadObj.FileLocationData(Index);
    const TFile& f = run_->archive->Db().Files.at(run_->itemFile.at(Index));
    Entry = TCurrentEntry{};
    Entry.FileName = it.FileName;
    if (f.MTime) Entry.Date = platform::UnixToDateTime(UnixOfFileTime(*f.MTime));
    Entry.UnpackedSize = static_cast<Int64>(f.Size);
    Entry.PackedSize = 0;
    Entry.CRC = f.Crc.value_or(0);
    Entry.ExternalAttr = it.Directory ? 16 : 32;
}

void TSevenZip::CopyCompressedData(TStream32& arc, TStream32&, int Index) {
    auto& r = *run_;
    r.arc = &arc;
    const std::uint32_t file = r.itemFile.at(static_cast<std::size_t>(Index));
    r.keep[file] = 1;
    r.keepName[file] = HeadObj.FileLocationData(Index).FileName;
}

bool TSevenZip::PackFile(TStream32&, int Index) {
    TCompressFileInfo& it = HeadObj.FileLocationData(Index);
    if (StoredForm(it.FileName).empty()) {
        RaiseErrorStr(it.SourcePath, "", "", kErrInvalidFileName);
        return false;
    }
    if (!it.Directory) {
        // The file is read when the folder is packed; it must be readable now.
        platform::File src;
        platform::FileInfo info;
        if (!platform::OpenSourceFile(it.SourcePath, src, info)) {
            RaiseErrorStr(it.SourcePath, std::strerror(errno), "", kErrOpening);
            return false;
        }
    }
    run_->added.push_back(Index);
    return true;
}

void TSevenZip::doCleanUp(TStream32& out) {
    auto& r = *run_;
    std::unique_ptr<TVolumeWriter> volumes;
    if (r.volumeSize > 0)
        volumes = std::make_unique<TVolumeWriter>(
            out, WrittenArchive().substr(0, WrittenArchive().size() - 4), r.volumeSize,
            TempOwnerOf(*this));
    TStream32& dest = volumes ? static_cast<TStream32&>(*volumes) : out;

    const Int64 start = dest.Position();
    const std::array<std::uint8_t, kStartHeaderSize> blank{};
    WriteOut(dest, blank.data(), blank.size());
    const Int64 base = start + static_cast<Int64>(kStartHeaderSize);

    std::exception_ptr sinkError;
    const TPackedSink sink = [&](const std::uint8_t* d, std::size_t n) {
        try {
            WriteOut(dest, d, static_cast<Int64>(n));
            return true;
        } catch (...) {
            sinkError = std::current_exception();
            return false;
        }
    };

    TDatabase db;
    std::vector<TFile> streamFiles; // files with a stream, in folder order
    std::vector<TFile> emptyFiles;  // folders and empty files
    std::vector<std::uint32_t> reencode;

    // ---- the old folders: copied whole, packed again, or dropped ----
    if (r.archive) {
        const TDatabase& old = r.archive->Db();
        std::vector<std::vector<std::uint32_t>> folderFiles(old.Folders.size());
        for (std::uint32_t i = 0; i < old.Files.size(); ++i) {
            const auto folder = i < old.FileFolder.size() ? old.FileFolder[i] : std::nullopt;
            if (folder) {
                folderFiles.at(*folder).push_back(i);
            } else if (r.keep[i]) {
                TFile f = old.Files[i];
                f.Name = StoredForm(r.keepName[i]);
                emptyFiles.push_back(std::move(f));
            }
        }
        std::vector<std::uint8_t> buf(kReadBlock);
        for (std::uint32_t fi = 0; fi < old.Folders.size(); ++fi) {
            const auto& files = folderFiles[fi];
            const auto kept = static_cast<std::size_t>(std::count_if(
                files.begin(), files.end(), [&](std::uint32_t i) { return r.keep[i] != 0; }));
            if (kept == 0) continue;
            if (kept < files.size() || files.size() != old.Folders[fi].NumUnpackStreams) {
                reencode.push_back(fi);
                continue;
            }
            // Every file stays: the packed streams are copied as they are.
            const TFolder& folder = old.Folders[fi];
            const std::uint32_t first = old.FolderFirstPackStream.at(fi);
            for (std::uint32_t k = 0; k < folder.PackedStreams.size(); ++k) {
                const std::uint32_t ps = first + k;
                Int64 left = static_cast<Int64>(old.PackSizes.at(ps));
                const Int64 from = r.archive->PackStreamPosition(ps);
                if (!r.arc || r.arc->Seek(from, 0) != from)
                    throw E_RAISE(kErrReading, "the archive cannot be read");
                while (left > 0) {
                    if (Cancelled()) return;
                    const Int64 want = std::min<Int64>(left, static_cast<Int64>(buf.size()));
                    const std::int64_t n = r.arc->Read(buf.data(), want);
                    if (n <= 0) throw E_RAISE(kErrReading, "the archive ends inside a folder");
                    WriteOut(dest, buf.data(), n);
                    left -= n;
                }
                db.PackSizes.push_back(old.PackSizes[ps]);
                db.PackCrcs.push_back(ps < old.PackCrcs.size() ? old.PackCrcs[ps] : std::nullopt);
            }
            db.Folders.push_back(folder);
            for (std::uint32_t i : files) {
                TFile f = old.Files[i];
                f.Name = StoredForm(r.keepName[i]);
                streamFiles.push_back(std::move(f));
            }
        }
    }

    // ---- the new folder: the kept files of changed folders, then the new files ----
    const int level = EffectiveLevel();
    std::optional<std::array<std::uint8_t, 32>> key;
    codecs::SevenZipAesProps aesProps;
    // What was encrypted stays encrypted: files of an encrypted folder that is packed again, and
    // the names when the old header was encrypted, with the run's password or else the old one.
    bool oldDataEncrypted = false;
    for (std::uint32_t fi : reencode)
        oldDataEncrypted = oldDataEncrypted || r.archive->Db().Folders[fi].IsEncrypted();
    if (oldDataEncrypted && r.oldPassword.empty()) {
        if (std::optional<std::string> pw = AskPassword(*this)) r.oldPassword = *pw;
        if (r.oldPassword.empty()) throw E_RAISE(kErrPasswordNotAssigned, ArchiveName());
    }
    const std::string runPassword = !Password().empty() ? std::string(Password()) : r.oldPassword;
    const bool encrypt = !Password().empty() || oldDataEncrypted;
    const bool encryptHeader = ((EncryptHeader || EncryptHeaders) && !Password().empty()) ||
                               (r.archive && r.archive->Db().HeaderEncrypted);
    if (encrypt || encryptHeader) {
        if (runPassword.empty()) throw E_RAISE(kErrPasswordNotAssigned, ArchiveName());
        aesProps.cyclesPower = kAesCycles;
        aesProps.salt.resize(16);
        if (!platform::RandomBytes(aesProps.salt.data(), aesProps.salt.size()))
            throw E_RAISE(kErrWriting, "no random bytes for the salt");
        key = codecs::DeriveSevenZipKey(aesProps, runPassword, CancelFlag());
        if (!key) {
            if (Cancelled()) return;
            throw E_RAISE(kErrWriting, "the key cannot be derived from the password");
        }
    }
    TPackOptions po;
    po.Method = level == 0 ? kCopy : kLzma2;
    // The default level matches with 32 bytes as 7z's normal level does (the next preset down;
    // the dictionary is set apart below).
    po.Level = level == 6 ? 5 : level;
    po.Dictionary = DictionarySize != 0 ? DictionarySize : LevelDictionary(level);
    po.Threads = NumberOfThreads > 0 ? NumberOfThreads
                 : Workers > 0
                     ? Workers
                     : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    // Pieces small enough that every thread gets one (a folder of 50 MB and two threads: two
    // pieces), but no smaller than the dictionary, each piece starting with an empty dictionary.
    std::uint64_t expected = 0;
    for (std::uint32_t fi : reencode) {
        const TDatabase& old = r.archive->Db();
        for (std::uint32_t i = old.FolderFirstFile.at(fi); i < old.Files.size(); ++i)
            if (old.FileFolder[i] == fi && r.keep[i] != 0) expected += old.Files[i].Size;
    }
    for (int index : r.added) {
        const TCompressFileInfo& it = HeadObj.FileLocationData(index);
        if (it.Packed && !it.Directory)
            expected += static_cast<std::uint64_t>(std::max<std::int64_t>(it.Source.size, 0));
    }
    const std::uint64_t dict4 = std::uint64_t{po.Dictionary} * 4;
    const std::uint64_t share =
        (expected + po.Threads - 1) / static_cast<std::uint64_t>(po.Threads);
    po.PieceSize = static_cast<std::size_t>(std::clamp<std::uint64_t>(
        std::min(dict4, std::max<std::uint64_t>(po.Dictionary, share)), 1u << 20, 256u << 20));
    po.Key = encrypt ? &*key : nullptr;
    po.Aes = aesProps;
    po.Cancel = CancelFlag();
    TFolderPacker packer(po, sink);
    std::vector<TFile> packedFiles;
    auto packFailed = [&]() {
        if (sinkError) std::rethrow_exception(sinkError);
        if (Cancelled()) throw E_RAISE(kErrWriting, "cancelled");
        throw E_RAISE(kErrWriting, packer.Error());
    };

    std::vector<std::uint8_t> buf(kReadBlock);
    for (std::uint32_t fi : reencode) {
        const TDatabase& old = r.archive->Db();
        auto reader = r.archive->OpenFolder(fi, r.oldPassword, CancelFlag());
        if (!reader) throw E_RAISE(kErrReading, "a folder of the archive cannot be decoded");
        const bool encrypted = old.Folders[fi].IsEncrypted();
        const std::uint32_t firstFile = old.FolderFirstFile.at(fi);
        for (std::uint32_t i = firstFile; i < old.Files.size(); ++i) {
            if (old.FileFolder[i] != fi) {
                if (old.FileFolder[i]) break;
                continue;
            }
            const TFile& of = old.Files[i];
            const bool keep = r.keep[i] != 0;
            TCrc32 crc;
            std::uint64_t left = of.Size;
            while (left > 0) {
                if (Cancelled()) return;
                const std::size_t want =
                    static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
                const std::size_t n = reader->Read(buf.data(), want);
                if (n == 0) {
                    const codecs::CodecResult res = reader->Result();
                    throw E_RAISE(encrypted ? kErrInvalidPassword : kErrReading,
                                  of.Name + ": " + res.message);
                }
                crc.Update(buf.data(), n);
                if (keep && !packer.Feed(buf.data(), n)) packFailed();
                left -= n;
            }
            if (of.Crc && crc.Value() != *of.Crc)
                throw E_RAISE(encrypted ? kErrInvalidPassword : kErrReading,
                              of.Name + ": CRC error");
            if (!keep) continue;
            TFile f = of;
            f.Name = StoredForm(r.keepName[i]);
            f.Crc = crc.Value();
            packedFiles.push_back(std::move(f));
        }
    }

    for (int index : r.added) {
        TCompressFileInfo& it = HeadObj.FileLocationData(index);
        if (!it.Packed) continue;
        TFile f;
        f.Name = StoredForm(it.FileName);
        platform::FileInfo info = it.Source;
        platform::File src;
        if (!it.Directory && !platform::OpenSourceFile(it.SourcePath, src, info)) {
            // Gone since it was found: left out, as a file that cannot be opened is.
            RaiseErrorStr(it.SourcePath, std::strerror(errno), "", kErrOpening);
            if (it.Fallback >= 0) throw E_RAISE(kErrOpening, it.SourcePath);
            it.Packed = false;
            --FilesCompressed;
            ++FailedCount;
            continue;
        }
        const std::int64_t mtime = DateAttribute == daFileDate
                                       ? info.mtimeSeconds
                                       : platform::DosDateTimeToUnix(GetDateTime(it.Info.Date));
        if (SaveLastWriteDateTime)
            f.MTime = FileTimeOf(mtime, DateAttribute == daFileDate ? info.mtimeNanoseconds : 0);
        f.Attrib = ExternalAttributes(info, it.Directory) | kAttrUnixExtension;
        if (it.Directory) {
            f.HasStream = false;
            f.IsDir = true;
            *f.Attrib |= kAttrDirectory;
            emptyFiles.push_back(std::move(f));
            continue;
        }
        TCrc32 crc;
        std::uint64_t size = 0;
        for (;;) {
            if (Cancelled()) return;
            const std::int64_t n = src.Read(buf.data(), static_cast<Int64>(buf.size()));
            if (n < 0) throw E_RAISE(kErrReading, it.SourcePath + ": " + std::strerror(errno));
            if (n == 0) break;
            crc.Update(buf.data(), static_cast<std::size_t>(n));
            if (!packer.Feed(buf.data(), static_cast<std::size_t>(n))) packFailed();
            size += static_cast<std::uint64_t>(n);
            EntryProgress(static_cast<Int64>(size), std::max<Int64>(info.size, 1));
        }
        f.Size = size;
        if (size == 0) {
            f.HasStream = false;
            emptyFiles.push_back(std::move(f));
            continue;
        }
        f.Crc = crc.Value();
        packedFiles.push_back(std::move(f));
    }

    if (std::optional<TFolder> folder = packer.Finish()) {
        folder->NumUnpackStreams = static_cast<std::uint32_t>(packedFiles.size());
        db.Folders.push_back(std::move(*folder));
        db.PackSizes.push_back(packer.PackedSize());
        db.PackCrcs.push_back(std::nullopt);
        for (TFile& f : packedFiles)
            streamFiles.push_back(std::move(f));
    } else if (packer.Failed()) {
        packFailed();
    }
    if (Cancelled()) return;

    for (TFile& f : streamFiles) {
        db.UnpackStreamSizes.push_back(f.Size);
        db.UnpackStreamCrcs.push_back(f.Crc);
    }
    db.Files = std::move(streamFiles);
    for (TFile& f : emptyFiles)
        db.Files.push_back(std::move(f));
    for (TFile& f : db.Files)
        f.StartPos.reset();

    // ---- the header ----
    TStartHeader sh;
    if (!db.Files.empty()) {
        const std::vector<std::uint8_t> header = SerializeHeader(db);
        std::vector<std::uint8_t> next = header;
        if (CompressHeader || encryptHeader) {
            const Int64 headerPos = dest.Position();
            TPackOptions ho;
            ho.Method = kLzma;
            ho.Level = 9;
            ho.Dictionary = static_cast<std::uint32_t>(
                std::clamp<std::size_t>(header.size(), std::size_t{1} << 16, std::size_t{1} << 26));
            ho.Threads = 1;
            ho.Key = encryptHeader ? &*key : nullptr;
            ho.Aes = aesProps;
            ho.Cancel = CancelFlag();
            TFolderPacker hp(ho, sink);
            if (!hp.Feed(header.data(), header.size())) packFailed();
            std::optional<TFolder> hf = hp.Finish();
            if (!hf) {
                if (sinkError) std::rethrow_exception(sinkError);
                throw E_RAISE(kErrWriting, hp.Error());
            }
            hf->UnpackCrc = Crc32(header.data(), header.size());
            TDatabase hdb;
            hdb.PackPos = static_cast<std::uint64_t>(headerPos - base);
            hdb.PackSizes.push_back(hp.PackedSize());
            hdb.PackCrcs.push_back(std::nullopt);
            hdb.Folders.push_back(std::move(*hf));
            next = SerializeEncodedHeader(hdb);
        }
        const Int64 nextPos = dest.Position();
        WriteOut(dest, next.data(), static_cast<Int64>(next.size()));
        sh.NextHeaderOffset = static_cast<std::uint64_t>(nextPos - base);
        sh.NextHeaderSize = next.size();
        sh.NextHeaderCrc = Crc32(next.data(), next.size());
    }
    CheckOutput(out);
    const auto bytes = SerializeStartHeader(sh);
    if (dest.Seek(start, 0) != start) throw E_RAISE(kErrWriting, "the start header");
    WriteOut(dest, bytes.data(), bytes.size());
    if (dest.Seek(0, 2) < 0) throw E_RAISE(kErrWriting, "the start header");
    CheckOutput(out);
    if (volumes && !volumes->Release())
        throw E_RAISE(kErrWriting, "a volume cannot be put in place");
}

std::unique_ptr<TCompressClass> MakeSevenZipWriter(TArcType) {
    return std::make_unique<TSevenZip>();
}

} // namespace orvex
