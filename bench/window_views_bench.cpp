// Show All and the re-sorts in the main window (offscreen) with an archive of 1,000,000 entries
// named as bench/make_big_zip.py names them, timed up to the first painted list.
//
// Ours: the paged list model, which holds the view's row ids and reads rows as they are drawn.
// Peer: a list holding one item per entry (its name only), filled from the same query, as a
// list control filled item by item must be.
//
//   QT_QPA_PLATFORM=offscreen window_views_bench
#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>

#include <memory>

#include "app/main_window.h"
#include "bench/big_listing.h"

namespace {

using orvex::Int64;
using orvex::app::ListingSource;
using orvex::app::TMain_F;

constexpr int kEntries = 1000000;

// A directory reader that reports the generated entries of any file.
class GeneratedSource final : public ListingSource {
public:
    void SetEvents(Events events) override { events_ = std::move(events); }
    void SetArchiveFile(const std::string& path) override {
        archive_ = path;
        type_ = path.empty() ? orvex::atNA : orvex::atZip;
    }
    const std::string& ArchiveFile() const override { return archive_; }
    orvex::TArcType ArcType() const override { return type_; }
    void Activate() override {
        bench::ForEachBigListingEntry(
            kEntries, [this](const orvex::TCurrentEntry& e, Int64 offset, int index) {
                return events_.read(e, offset, index, "a____");
            });
    }
    void RequestCancel() override {}

private:
    Events events_;
    std::string archive_;
    orvex::TArcType type_ = orvex::atNA;
};

TMain_F& Window() {
    static QTemporaryDir dir;
    static std::unique_ptr<TMain_F> window = [] {
        TMain_F::Options o;
        o.settingsPath = dir.filePath(QStringLiteral("Orvex.conf"));
        o.source = std::make_unique<GeneratedSource>();
        auto w = std::make_unique<TMain_F>(std::move(o));
        w->resize(1200, 800);
        w->show();
        w->DisplayFile(QStringLiteral("/big.zip"));
        QCoreApplication::processEvents();
        return w;
    }();
    return *window;
}

void BM_ShowAll_Window(benchmark::State& st) {
    TMain_F& w = Window();
    w.SetSortOrder(1);
    for (auto _ : st) {
        st.PauseTiming();
        w.ClearFilters();
        QCoreApplication::processEvents();
        st.ResumeTiming();
        w.ShowAllFiles();
        QCoreApplication::processEvents();
    }
    if (w.ListModel().EntryCount() != kEntries) st.SkipWithError("not every entry listed");
}
BENCHMARK(BM_ShowAll_Window)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_ShowAll_ItemPerEntry(benchmark::State& st) {
    TMain_F& w = Window();
    orvex::Catalog& c = w.CatalogDb();
    QTableView view;
    view.resize(800, 600);
    view.show();
    for (auto _ : st) {
        auto model = std::make_unique<QStandardItemModel>();
        orvex::CatalogStatement q = c.Prepare("SELECT filename FROM zipdata ORDER BY rowid");
        model->setColumnCount(1);
        while (q.Step())
            model->appendRow(new QStandardItem(QString::fromStdString(q.Text(0))));
        view.setModel(model.get());
        QCoreApplication::processEvents();
        st.PauseTiming();
        view.setModel(nullptr);
        model.reset();
        st.ResumeTiming();
    }
}
BENCHMARK(BM_ShowAll_ItemPerEntry)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Re-sort the all-files view by each order, from the menu as a user does.
void BM_Resort_Window(benchmark::State& st) {
    static const char* kItems[] = {"MnuOrderArchiveOrder", "MnuOrderFileName", "mnuOrderSizeAsc",
                                   "mnuOrderSizeDesc",     "MnuOrderDateAsc",  "MnuOrderDateDesc"};
    TMain_F& w = Window();
    w.ShowAllFiles();
    QAction* item =
        w.findChild<QAction*>(QLatin1String(kItems[static_cast<std::size_t>(st.range(0)) - 1]));
    for (auto _ : st) {
        item->trigger();
        QCoreApplication::processEvents();
    }
    if (w.ListModel().EntryCount() != kEntries) st.SkipWithError("not every entry listed");
}
BENCHMARK(BM_Resort_Window)
    ->DenseRange(1, 6)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
