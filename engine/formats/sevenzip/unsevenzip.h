// TUnSevenZip: the 7z extractor on the extraction framework (engine/core/decompress.h).
//
// The archive is opened once (volumes joined, the header decoded; an encrypted header asks
// OnGetPassword). The selected entries are then taken in archive order, and each folder
// (a solid block) is decoded once, from its start up to its last selected file: the files
// of a folder that are not selected are decoded and passed over, never decoded again for a
// later one. Every file's CRC is checked. A folder encrypted with AES uses the password that
// opened the header, else the component's Password, else asks OnGetPassword; a folder that
// does not decode or check with it fails its files with kErrInvalidPassword and keeps nothing.
// Symbolic links (Unix type bits in the attributes) and anti-items are never created: for
// disk targets each is reported through OnError (kErrInvalidAttribute) and counted as failed.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/codecs/codec.h"
#include "engine/core/decompress.h"
#include "engine/formats/sevenzip/sevenzip_open.h"

namespace orvex {

class TUnSevenZip : public TUnBase {
public:
    using TUnBase::TUnBase;

    bool CanExtract(TArcType t) const override { return t == at7Zip; }

protected:
    void _Extract(TStream32& inStream) override;

private:
    // The folder being decoded and how far.
    struct TFolderRun {
        std::optional<std::uint32_t> Folder;
        std::unique_ptr<codecs::CodecReader> Reader;
        std::uint64_t Position = 0;
        bool Encrypted = false;
        // Why the folder cannot be read further (0: it can): an engine error code.
        int Error = 0;
        std::string Message;
    };

    void ExtractFile(std::uint32_t index, const std::string& name);
    void ExtractFolder(std::uint32_t index, const std::string& name);
    void RefuseEntry(const std::string& name, const std::string& why);
    // Brings the folder of file index to the file's first byte. False when the folder cannot
    // be read (run_.Error says why).
    bool Reach(std::uint32_t index);
    bool StartFolder(std::uint32_t folder);
    // Reads and drops n bytes of the folder.
    bool Pass(std::uint64_t n);
    // The folder failed while decoding; records why.
    void FolderFailed();
    std::optional<std::string> FolderPassword();

    sevenzip::TOpenedArchive* open_ = nullptr;
    TFolderRun run_;
    std::optional<std::string> password_; // the password for encrypted folders
    bool passwordWrong_ = false;
    int passwordAsks_ = 0;
};

} // namespace orvex
