// The directory reader's step for 7z archives: the archive is opened once (its volumes
// joined, its header decoded and, when encrypted, opened with the password the reader's
// prompt gives) and every file, and with ShowEmptyDirs every folder, is reported.
#include "engine/formats/sevenzip/sevenzip_family.h"
#include "engine/formats/sevenzip/sevenzip_listing.h"
#include "engine/formats/sevenzip/sevenzip_open.h"
#include "platform/datetime.h"

namespace orvex {

namespace {

class SevenZipStep final : public TTesselStep {
public:
    void Init(TTessel& t, TTesselWalk& w) override {
        w.RecordSize = 0;
        if (w.Stream->Seek(0, 0) != 0) return;
        sevenzip::TOpenedArchive opened;
        if (!sevenzip::OpenForComponent(t, *w.Stream, w.ArchiveName, opened)) return;
        const sevenzip::TDatabase& db = opened.Archive.Db();
        for (std::uint32_t i = 0; i < db.Files.size() && !t.Cancel; ++i) {
            const sevenzip::TFile& f = db.Files[i];
            t.NextRecord();
            if (f.IsAnti || (f.IsDir && !t.ShowEmptyDirs)) continue;
            const std::string name = t.DecodeUTF8Str(sevenzip::StoredName(f));
            if (name.empty()) continue;
            t.ReadFile(name);
            if (!t.Select(name)) continue;
            sevenzip::FillEntry(t, db, i, name);
            // The offset an entry is reported with is its index in the header.
            t.Accept(i);
        }
    }
    void Step(TTessel&, TTesselWalk& w) override { w.End(); }
};

} // namespace

std::unique_ptr<TTesselStep> MakeSevenZipTesselStep(TArcType) {
    return std::make_unique<SevenZipStep>();
}

} // namespace orvex
