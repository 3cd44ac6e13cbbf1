// The directory reader's step for single-file archives: a gzip (or .Z) or bzip2 file is listed
// as one entry, or, when its data is a TAR, as the TAR's members (unless NestedTarMembers is
// off). Concatenated gzip members are one entry; the sizes and CRC shown are what the
// file's last eight bytes (the last member's trailer) say.
#include <algorithm>

#include "engine/formats/gzip/gzip_family.h"
#include "engine/formats/tar/tar_family.h"
#include "platform/datetime.h"

namespace orvex {

namespace {

constexpr Int64 kHeadWindow = 64 * 1024;

const char* MethodName(const TSingleFileHeader& h) {
    if (h.Compress) return "LzwMAGIC";
    if (h.Signature == 0x1E1F) return "PackMAGIC";
    if (h.Signature == 0xA01F) return "LzhMAGIC";
    if (h.Method == 0) return "Stored";
    if (h.Method == 8) return "Deflate";
    return "Unsupported";
}

std::uint32_t Le32(std::span<const std::uint8_t> b) {
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

void ResetEntry(TCurrentEntry& E) {
    E.CRC = 0;
    E.Encrypted = false;
    E.EncryptionMethod = emNone;
    E.ExternalAttr = 32;
    E.InternalAttr = 0;
    E.VersionMadeBy = E.MinVersion = 0;
    E.FileComment.clear();
}

// A TAR inside: its members are listed, walked from the decoding stream. False when the
// decoded data is no TAR (or members are not wanted): the file is then one entry.
bool ListNestedTar(TTessel& t, TTesselWalk& w, TArcType type) {
    if (!t.NestedTarMembers || w.Stream == nullptr) return false;
    std::unique_ptr<TDecompressingStream> decoder;
    const std::unique_ptr<TStream32> tar = OpenNestedTar(type, *w.Stream, t.CancelFlag(), decoder);
    if (!tar) return false;
    ListTarStream(t, *tar);
    return true;
}

class GzipStep final : public TTesselStep {
public:
    void Init(TTessel& t, TTesselWalk& w) override {
        w.RecordSize = 0;
        if (ListNestedTar(t, w, atGZip)) return;
        const auto head = w.Source->Bytes(0, std::min(kHeadWindow, w.FileLength));
        const std::optional<TSingleFileHeader> h = ReadSingleFileHeader(head);
        if (!h) return;
        TCurrentEntry& E = t.Entry;
        ResetEntry(E);
        std::optional<std::string> stored;
        if (h->StoredName) stored = t.DecodeUTF8Str(*h->StoredName);
        E.FileName = SingleFileEntryName(atGZip, w.ArchiveName, stored);
        t.ReadFile(E.FileName);
        E.PackedSize = E.UnpackedSize = std::max<Int64>(w.FileLength - 10, 0);
        E.Date = TZipCommon::DosDateTimeToDateTime(w.Detection.ArchiveDate);
        if (h->Gzip && h->MTime != 0) E.Date = platform::UnixToDateTime(h->MTime);
        if (h->Gzip && w.FileLength >= 18) {
            const auto tail = w.Source->Bytes(w.FileLength - 8, 8);
            if (tail.size() == 8) {
                E.CRC = Le32(tail);
                E.UnpackedSize = Le32(tail.subspan(4));
            }
            E.PackedSize = w.FileLength - 8;
            E.Encrypted = (h->Flags & 0x20) != 0;
        }
        if (E.PackedSize > E.UnpackedSize) E.UnpackedSize = E.PackedSize;
        E.wCompressionMethod = h->Compress ? h->Method : h->Gzip ? h->Method : 0;
        E.sCompressionMethod = MethodName(*h);
        E.Ratio = Ratio(E.PackedSize, E.UnpackedSize);
        t.Accept(0);
    }
    void Step(TTessel&, TTesselWalk& w) override { w.End(); }
};

class Bzip2Step final : public TTesselStep {
public:
    void Init(TTessel& t, TTesselWalk& w) override {
        w.RecordSize = 0;
        if (ListNestedTar(t, w, atBz2)) return;
        TCurrentEntry& E = t.Entry;
        ResetEntry(E);
        E.FileName = SingleFileEntryName(atBz2, w.ArchiveName, std::nullopt);
        E.PackedSize = E.UnpackedSize = std::max<Int64>(w.FileLength - 10, 0);
        E.Date = TZipCommon::DosDateTimeToDateTime(w.Detection.ArchiveDate);
        E.wCompressionMethod = 12;
        E.sCompressionMethod = "BZip2";
        E.Ratio = 0;
        t.Accept(11);
    }
    void Step(TTessel&, TTesselWalk& w) override { w.End(); }
};

} // namespace

std::unique_ptr<TTesselStep> MakeGzipTesselStep(TArcType type) {
    if (type == atBz2) return std::make_unique<Bzip2Step>();
    return std::make_unique<GzipStep>();
}

} // namespace orvex
