// TZip and TJar: the ZIP and JAR writers on the compression framework (engine/core/compress.h).
//
// A new entry is a local header, the traditional 12-byte encryption header or the AES salt
// and password verifier when it is encrypted, the data (stored or deflated), and for AES the
// 10-byte authentication code. The local header is written first with provisional values and
// rewritten in place once the sizes and the CRC are known, so no data descriptor is needed.
// Old entries are copied byte for byte (local header, data and any data descriptor); only
// their central records are written anew, with the new local-header position.
//
// What other tools read: names with "/" separators, UTF-8 names flagged with bit 11, host Unix
// (3) with the file's mode in the high 16 bits of the external attributes (host 0 and OEM
// names only when OEM names are asked for), AES entries in the AE-2 form (method 99, CRC 0,
// the real method in the 0x9901 field), and the standard Zip64 forms (the 0x0001 field, the
// Zip64 end record and its locator) whenever a size, an offset or the number of entries does
// not fit the 32-bit or 16-bit fields.
//
// Comments. Entry comments change through a complete rewrite into a temporary file that
// replaces the archive; a change of the archive comment alone copies the archive up to its end
// record into the temporary file and writes the end record with the new comment after it, so
// the entries and the central directory keep every byte. Either way the archive is replaced by
// one rename, under the archive's lock, and only where a run may write it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/core/compress.h"
#include "engine/zip/zip_probe.h"
#include "engine/zip/zip_records.h"

namespace orvex {

class TZip : public TCompressClass {
public:
    explicit TZip(std::shared_ptr<platform::DiskManager> disks = nullptr);
    ~TZip() override;

    // Single-file ZIP and JAR archives, also after an executable stub. Split and spanned sets
    // are read, not rewritten.
    bool CanUpdate(TArcType t) const override;

    // ---- settings ----

    // Zip64 forms for every entry and for the end of the directory, whatever the sizes.
    bool ForceZip64 = false;

    // ---- state ----

    int FilesSkipped = 0;
    // The last archive written ended with the Zip64 end record and locator.
    bool Is64BitArchive = false;

    // ---- comments ----

    bool HasComments() const override { return true; }
    // Reads the bound archive's entries and comments; answers the number of entries, -1 when
    // the archive cannot be read (kErrOpening reported).
    int CommentObjInit() override;
    bool GetFileComment(int Index, std::string& FileName, ByteString& Comment) const override;
    // Replaces entry Index's comment; a change marks the list changed. False for a bad index
    // or a comment longer than 65535 bytes.
    bool SetFileComment(int Index, const ByteString& Comment) override;
    const ByteString& ReadComment() const override { return comment_; }
    // Sets the archive comment (for CommentObjDone, or for the next archive written). False for
    // a comment longer than 65535 bytes or one that holds an end-of-directory signature (a
    // reader searching backwards would take it for the end record).
    bool WriteComment(const ByteString& Comment) override;
    bool CanStoreComment(const ByteString& Comment) const override {
        return CommentAllowed(Comment);
    }
    bool CommentsChanged() const override { return commentChanged_ || HeadObj.FileCommentChanged; }
    // Saves the changes when Save is true: entry comments through a complete rewrite, the
    // archive comment alone after a copy of the rest. True when nothing needed saving or
    // everything was saved; on false the archive is as it was.
    bool CommentObjDone(bool Save) override;

    // Whether a comment can be stored: at most 65535 bytes and no end-of-directory signature.
    static bool CommentAllowed(const ByteString& comment);

protected:
    void ArcToList(TStream32& arc) override;
    bool PackFile(TStream32& out, int Index) override;
    void CopyCompressedData(TStream32& arc, TStream32& out, int Index) override;
    void doCleanUp(TStream32& out) override;
    void FillReadEntry(int Index) override;
    void ResetFormatState() override;
    void BeginWrite() override;
    bool CheckSettings() override;

    // The method new entries are written with (JAR narrows the choice).
    virtual TCompressMethod EffectiveMethod() const;

private:
    struct OldEntry;
    struct Written;

    // Saves a changed archive comment alone: the archive up to its end record is copied into
    // the replacement, followed by the end record with the new comment.
    bool WriteArchiveComment();
    void CopyRange(TStream32& arc, TStream32& out, Int64 from, Int64 size, const std::string& name);
    Int64 DescriptorSize(TStream32& arc, Int64 dataEnd, const OldEntry& o, bool zip64Local);

    std::vector<OldEntry> old_;
    std::vector<Written> written_;
    ByteString comment_;
    ByteString storedComment_;
    bool commentChanged_ = false;
    TZipCommentStore store_;
    TZipProbeRecords endRecords_;
};

// The JAR writer: the ZIP writer with the JAR default extension and methods (store and
// deflate; any other method writes deflate).
class TJar : public TZip {
public:
    explicit TJar(std::shared_ptr<platform::DiskManager> disks = nullptr);

protected:
    TCompressMethod EffectiveMethod() const override;
};

} // namespace orvex
