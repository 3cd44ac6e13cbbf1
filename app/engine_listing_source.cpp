#include <exception>
#include <memory>

#include "app/listing_source.h"
#include "engine/reader/tessel.h"
#include "platform/disk_manager.h"

namespace orvex::app {

namespace {

// The window's binding to the engine's directory reader. Binding a file detects its type;
// a walk lists every entry (all masks, folders recursed) and hands each one to the window,
// whose answer can end the walk. The reader's prompts go to the window's handlers; its
// errors are not shown.
class EngineListingSource final : public ListingSource {
public:
    EngineListingSource() : reader_(std::make_shared<platform::LinuxDiskManager>()) {
        reader_.TranslateOemChar = false;
        reader_.RecurseDirs = false;
        // Folders stored in the archive are reported too, so that an empty one is shown.
        reader_.ShowEmptyDirs = true;
        // Errors are not shown while walking; the first one is kept to say why a file that
        // listed nothing could not be read.
        reader_.OnError = [this](Sender, const std::string&, const std::string&, const std::string&,
                                 int code) {
            if (lastError_.empty()) lastError_ = std::string(ErrorMessage(code));
        };
        reader_.OnRead = [this](Sender, Int64 offset, int filenum) {
            if (!events_.read) return;
            const TCurrentEntry& e = reader_.Entry;
            bool more = false;
            try {
                more =
                    events_.read(e, offset, filenum, reader_.FileAttrToString(e.ExternalAttr, '_'));
            } catch (const std::exception&) {
                more = false;
            }
            if (!more) reader_.Cancel = true;
        };
        reader_.OnGetPassword = [this](Sender, const std::string& fileName, ByteString& password,
                                       TSeedKeyRecord&, TSeedKeyRecord&, bool&) {
            if (events_.getPassword) events_.getPassword(fileName, password);
        };
        reader_.OnNextVolume = [this](Sender, std::string& volumeName, int volumeId, bool exists,
                                      bool& cancel) {
            if (events_.nextVolume) events_.nextVolume(volumeName, volumeId, exists, cancel);
        };
        reader_.OnGetZipFirstDisk = [this](Sender, bool& cancel) {
            if (events_.firstDisk) events_.firstDisk(cancel);
        };
        reader_.OnGetZipNextDisk = [this](Sender, const std::string& volumeName, bool& cancel) {
            if (events_.nextDisk) events_.nextDisk(volumeName, cancel);
        };
        reader_.OnInsertDisk = reader_.OnGetZipNextDisk;
        reader_.OnGetZipLastDisk = [this](Sender, bool& cancel) {
            if (events_.lastDisk) events_.lastDisk(cancel);
        };
        reader_.OnCorruptZipHeader = [this](Sender, THeaderTypeState headFlag, bool& cancel) {
            if (events_.corruptHeader) events_.corruptHeader(headFlag, cancel);
        };
    }

    void SetEvents(Events events) override { events_ = std::move(events); }

    void SetNameCodePage(const std::string& codePage) override {
        reader_.SetNameCodePage(codePage);
    }
    void SetNestedTarMembers(bool members) override { reader_.NestedTarMembers = members; }

    void SetArchiveFile(const std::string& path) override {
        lastError_.clear();
        try {
            reader_.SetArchiveFile(path);
        } catch (const std::exception&) {
            // Detection failed inside the file: the binding stays, the type is not decided.
        }
        // The ZIP family may carry enciphered directories, read with our header-key seed.
        reader_.SeedHeaderKeys = kDefaultHeaderSeedKeys;
        archive_ = reader_.ArchiveFile();
    }

    const std::string& ArchiveFile() const override { return archive_; }
    TArcType ArcType() const override { return reader_.ArcType(); }

    void Activate() override {
        if (archive_.empty()) return;
        lastError_.clear();
        reader_.FileSpec = {"*.*"};
        reader_.RecurseDirs = true;
        try {
            reader_.Activate();
        } catch (const std::exception& e) {
            // What was reported before the failure stays listed.
            if (lastError_.empty()) lastError_ = e.what();
        }
        reader_.RecurseDirs = false;
    }

    void RequestCancel() override { reader_.Cancel = true; }
    std::string LastError() const override { return lastError_; }

private:
    TTessel reader_;
    Events events_;
    std::string archive_;
    std::string lastError_;
};

} // namespace

std::unique_ptr<ListingSource> MakeEngineListingSource() {
    return std::make_unique<EngineListingSource>();
}

} // namespace orvex::app
