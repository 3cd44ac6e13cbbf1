// TTar: the TAR writer on the compression framework (engine/core/compress.h).
//
// A new entry is its header block (GNU form: magic "ustar  ", octal numbers, base-256 for a
// size or date the digits cannot hold) preceded by a "././@LongLink" record when its name is
// longer than 100 bytes, then the file's bytes and NUL padding to the next 512-byte boundary.
// The header carries the source's permission bits (the file's own, not a fixed 0444), its
// modification time, and UnixUID / UnixGID / UnixUName / UnixGName.
//
// Old entries are copied byte for byte: every record that belongs to an entry (long names,
// pax headers, the header, data and padding). A renamed entry gets its header again with the
// new name (a long-name record when it needs one; a pax "path" record is dropped, the other
// pax records stay) and its data as it was. Anything before the first entry (a volume label,
// a pax global header) stays in front. The archive ends with two zero blocks, padded with
// zeros to a multiple of 10240 bytes.
//
// An archive whose walk ends at a damaged header or a truncated entry is not rewritten: the
// rewrite would lose what follows the damage.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/core/compress.h"
#include "engine/core/compressed_stream.h"
#include "engine/formats/tar/tar_reader.h"

namespace orvex {

class TTar : public TCompressClass {
public:
    explicit TTar(std::shared_ptr<platform::DiskManager> disks = nullptr);
    ~TTar() override;

    bool CanUpdate(TArcType t) const override { return t == atTar; }

    // ---- settings ----

    std::uint32_t UnixUID = 2;
    std::uint32_t UnixGID = 2;
    std::string UnixUName = "root"; // at most 32 bytes are stored
    std::string UnixGName = "root";

protected:
    void ArcToList(TStream32& arc) override;
    bool PackFile(TStream32& out, int Index) override;
    void CopyCompressedData(TStream32& arc, TStream32& out, int Index) override;
    void doCleanUp(TStream32& out) override;
    void FillReadEntry(int Index) override;
    void ResetFormatState() override;
    // TAR keeps no cipher: a run asked to encrypt stops (kErrUnsupportedEncryption) rather
    // than write the files in the clear.
    bool CheckSettings() override;

    // Where the archive's bytes go: out itself, or a compressing stream over it.
    virtual TStream32& Sink(TStream32& out) { return out; }
    // Bytes of the archive written so far (for the end padding).
    virtual Int64 ArchivePosition(TStream32& out) { return out.Position(); }
    // Whether a file that changed size while it was read may be cut out of the output again;
    // when not, the run stops.
    virtual bool CanCutBack() const { return true; }

private:
    void CopyRange(TStream32& arc, TStream32& out, Int64 from, Int64 size, const std::string& name);

    std::vector<tar::TTarEntry> old_;
};

// TTarGZ and TTarBZ: a new TAR written straight into a gzip or bzip2 stream, into the archive
// name asked for ("backup.tar.gz" stays "backup.tar.gz"); no temporary TAR. They create
// archives only: an existing compressed TAR is not changed (CanUpdate is false). Since
// compressed bytes cannot be taken back, a file that cannot be read whole once its header is
// written stops the run, and the archive is not written.
class TTarCompressed : public TTar {
public:
    TTarCompressed(TArcType type, std::shared_ptr<platform::DiskManager> disks = nullptr);
    ~TTarCompressed() override;

    bool CanUpdate(TArcType) const override { return false; }

    // bzip2: 1..9, the block size in 100 kB. gzip takes its level from DeflateType.
    int Level = 9;

protected:
    void BeginWrite() override;
    void doCleanUp(TStream32& out) override;
    TStream32& Sink(TStream32& out) override;
    Int64 ArchivePosition(TStream32& out) override;
    bool CanCutBack() const override { return false; }

private:
    TStreamCodec codec_;
    std::unique_ptr<TCompressingStream> stream_;
    TStream32* boundTo_ = nullptr;
};

class TTarGZ : public TTarCompressed {
public:
    explicit TTarGZ(std::shared_ptr<platform::DiskManager> disks = nullptr);
};

class TTarBZ : public TTarCompressed {
public:
    explicit TTarBZ(std::shared_ptr<platform::DiskManager> disks = nullptr);
};

} // namespace orvex
