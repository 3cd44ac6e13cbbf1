// TSevenZip: the 7z writer on the compression framework (engine/core/compress.h).
//
// A run writes a whole new archive into the framework's temporary output: the start header,
// the packed streams, the header. The framework's per-entry hooks only note what goes in
// (PackFile checks that a file can be opened, CopyCompressedData that an old file stays); the
// packing happens at the end (doCleanUp), where the files are laid out in folders:
//
//   - an old folder all of whose files stay is copied as its packed bytes, not re-encoded
//     (renamed files only change the header);
//   - an old folder that loses a file (deleted, or replaced by a new file of its name) is
//     decoded and the files it keeps are packed again, with the new files, into the new folder;
//   - the new files go into one solid folder: LZMA2 (Copy when the method is store), the
//     level from CompressionLevel and the effort setting. With more than one thread the folder's
//     unpacked stream is cut into pieces that are compressed at the same time, each from a
//     fresh dictionary, and joined into one LZMA2 stream.
//
// With a password the folders are encrypted with AES-256 (a random salt and IV of our own per
// archive, the key stretched from the password); EncryptHeader (or the framework's
// EncryptHeaders) also encrypts the header, so that names are not listed without it. The
// header is LZMA-compressed (kEncodedHeader) unless CompressHeader is off.
//
// Names are stored by StoredDirNames, "/" between folders. Attributes: the Windows bits with
// the Unix type and permission bits in the high 16 bits (flag 0x8000). A file that reads as
// empty is stored as an empty file; folders as folders.
//
// Volumes: when a new archive is created, OnGetVolumeSize asks for the volume size (0: one
// file). A non-zero size writes NAME.001, NAME.002, ... of that size each (NAME with its
// extension, "backup.7z.001").
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/compress.h"
#include "engine/formats/sevenzip/sevenzip_records.h"

namespace orvex {

class TSevenZip : public TCompressClass {
public:
    explicit TSevenZip(std::shared_ptr<platform::DiskManager> disks = nullptr);
    ~TSevenZip() override;

    bool CanUpdate(TArcType t) const override { return t == at7Zip; }

    // ---- settings ----

    // The header is stored LZMA-compressed.
    bool CompressHeader = true;
    bool SaveLastWriteDateTime = true;
    // Access and creation times are stored when the file system reports them (Linux reports
    // neither here: only the modification time is kept).
    bool SaveLastAccessDateTime = true;
    bool SaveCreationDateTime = true;
    // Workers that compress at the same time; 0: the framework's Workers setting.
    int NumberOfThreads = 0;
    // With a password: the header is encrypted too (the names are not listed without it).
    bool EncryptHeader = false;
    // An old archive's leading program (a self-extractor) is dropped on rewrite.
    bool RemoveSfxBlock = false;
    // The LZMA2 dictionary in bytes; 0: the level's own.
    std::uint32_t DictionarySize = 0;
    // 1..9; the effort setting moves it: fastest 1, fast 3, maximum 9, normal leaves it.
    int CompressionLevel = 6;

    // The level a run compresses with (0 for Copy).
    int EffectiveLevel() const;

protected:
    void ArcToList(TStream32& arc) override;
    bool PackFile(TStream32& out, int Index) override;
    void CopyCompressedData(TStream32& arc, TStream32& out, int Index) override;
    void doCleanUp(TStream32& out) override;
    void FillReadEntry(int Index) override;
    void ResetFormatState() override;
    bool CheckSettings() override;
    bool PrepareArchiveName(std::string& name) override;

private:
    struct Run;
    std::unique_ptr<Run> run_;
};

} // namespace orvex
