#include <QFileInfo>

#include "app/listing_source.h"

namespace orvex::app {

namespace {

// The window's binding to the engine's directory reader. The reader itself is not part of
// the engine yet, so this binding knows whether a file exists and nothing more: an existing
// file is of unknown type and nothing is listed; a missing one clears the binding.
class EngineListingSource final : public ListingSource {
public:
    void SetEvents(Events events) override { events_ = std::move(events); }

    void SetArchiveFile(const std::string& path) override {
        archive_ = path;
        type_ = atNA;
        if (path.empty()) return;
        const QFileInfo info(QString::fromStdString(path));
        if (!info.isFile()) {
            archive_.clear();
            return;
        }
        type_ = atUnknown;
    }

    const std::string& ArchiveFile() const override { return archive_; }
    TArcType ArcType() const override { return type_; }
    void Activate() override {}
    void RequestCancel() override {}

private:
    Events events_;
    std::string archive_;
    TArcType type_ = atNA;
};

} // namespace

std::unique_ptr<ListingSource> MakeEngineListingSource() {
    return std::make_unique<EngineListingSource>();
}

} // namespace orvex::app
