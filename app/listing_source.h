// What the main window needs from the directory reader: bind a file (which detects its
// type), walk its directory reporting one entry at a time, and be cancelled. The reader's
// prompts (password, volumes, disks, damaged headers) come back through the same events.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/tslConsts.h"

namespace orvex::app {

class ListingSource {
public:
    struct Events {
        // One entry with its header offset and the reader's running record number.
        // attrLetters is the engine's attribute text of the entry. Returning false ends the
        // walk; the entries reported so far stay listed.
        std::function<bool(const TCurrentEntry& entry, Int64 offset, int fileIndex,
                           std::string_view attrLetters)>
            read;
        // Prompts. The reference parameters carry the reader's defaults on entry.
        std::function<void(const std::string& fileName, ByteString& password)> getPassword;
        std::function<void(std::string& volumeName, int volumeId, bool exists, bool& cancel)>
            nextVolume;
        std::function<void(bool& cancel)> firstDisk;
        std::function<void(const std::string& volumeName, bool& cancel)> nextDisk;
        std::function<void(bool& cancel)> lastDisk;
        std::function<void(THeaderTypeState headFlag, bool& cancel)> corruptHeader;
    };

    virtual ~ListingSource() = default;

    virtual void SetEvents(Events events) = 0;
    // Names that declare no code page are read in this one (empty: the defaults). Taken at the
    // next SetArchiveFile.
    virtual void SetNameCodePage(const std::string&) {}
    // Whether a compressed TAR is walked as its members (the default) or listed as the one
    // compressed file. Taken at the next Activate.
    virtual void SetNestedTarMembers(bool) {}
    // Binds the reader to a file and detects its type; a missing or unreadable file leaves
    // ArcType atNA and clears ArchiveFile. An empty name unbinds.
    virtual void SetArchiveFile(const std::string& path) = 0;
    virtual const std::string& ArchiveFile() const = 0;
    virtual TArcType ArcType() const = 0;
    // Walks every entry of the bound archive (folders recursed). Returns when the walk ends,
    // was cancelled or failed; never throws.
    virtual void Activate() = 0;
    // Asks a running walk to stop after the current entry.
    virtual void RequestCancel() = 0;
    // The first error the reader reported since the file was bound or the last walk began
    // (empty: none). Shown to the user when a file cannot be listed.
    virtual std::string LastError() const { return {}; }
};

// The source the program uses: the engine's directory reader.
std::unique_ptr<ListingSource> MakeEngineListingSource();

} // namespace orvex::app
