// The whole-archive views over a catalog of 1,000,000 entries named as bench/make_big_zip.py
// names them (dirNNN\subNNN\fileNNNNNNN.txt), with varied sizes and dates.
//
// Show All: ours reads the totals, the row ids in view order and the first page of rows (what
// the paged list draws first); the peer reads every row of the view with its columns, as a list
// that holds one item per entry must.
// Re-sort: ours sorts by size or date in memory over (row, key) pairs and takes the name order
// from the index; the peer lets the database order the row ids (ORDER BY ..., rowid).
//
//   catalog_views_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/big_listing.h"
#include "catalog/catalog.h"

namespace {

using orvex::Catalog;
using orvex::CatalogRow;
using orvex::CatalogStatement;
using orvex::Int64;
using orvex::SortOrder;
using orvex::ViewFilter;

constexpr int kEntries = 1000000;
constexpr int kFirstPage = 256;

Catalog& Big() {
    static std::unique_ptr<Catalog> catalog = [] {
        auto c = std::make_unique<Catalog>();
        c->BeginListing();
        bench::ForEachBigListingEntry(kEntries,
                                      [&](const orvex::TCurrentEntry& e, Int64 offset, int index) {
                                          c->AddEntry(e, offset, index, "a____");
                                          return true;
                                      });
        c->EndListing();
        return c;
    }();
    return *catalog;
}

const char* OrderSql(SortOrder order) {
    switch (order) {
    case SortOrder::FileName:
        return " ORDER BY filename,zipdata.rowid";
    case SortOrder::UnpackedAsc:
        return " ORDER BY unpacked ASC,zipdata.rowid";
    case SortOrder::UnpackedDesc:
        return " ORDER BY unpacked DESC,zipdata.rowid";
    case SortOrder::DateAsc:
        return " ORDER BY datetime ASC,zipdata.rowid";
    case SortOrder::DateDesc:
        return " ORDER BY datetime DESC,zipdata.rowid";
    case SortOrder::Archive:
        break;
    }
    return " ORDER BY zipdata.rowid";
}

void BM_ShowAll_Ours(benchmark::State& st) {
    Catalog& c = Big();
    const auto order = static_cast<SortOrder>(st.range(0));
    for (auto _ : st) {
        benchmark::DoNotOptimize(c.Totals(ViewFilter::AllEntries()));
        const std::vector<Int64> ids = c.RowIds(ViewFilter::AllEntries(), order);
        for (int i = 0; i < kFirstPage; ++i)
            benchmark::DoNotOptimize(c.Row(ids[static_cast<std::size_t>(i)]));
    }
}

void BM_ShowAll_EveryRow(benchmark::State& st) {
    Catalog& c = Big();
    const auto order = static_cast<SortOrder>(st.range(0));
    const std::string sql =
        std::string("SELECT zipdata.rowid,filename,datetime,packed,unpacked,ratio,method,attr,"
                    "folder,crc,offset,encrypted,volumeid,comment,fileextension,iconid,filetype,"
                    "dindex FROM zipdata LEFT JOIN zipext ON "
                    "zipdata.fileextension=zipext.fextension") +
        OrderSql(order);
    for (auto _ : st) {
        benchmark::DoNotOptimize(c.Totals(ViewFilter::AllEntries()));
        CatalogStatement q = c.Prepare(sql);
        std::vector<CatalogRow> rows;
        rows.reserve(kEntries);
        while (q.Step()) {
            CatalogRow r;
            r.rowId = q.Int(0);
            r.filename = q.Text(1);
            r.datetime = q.Real(2);
            r.packed = q.Int(3);
            r.unpacked = q.Int(4);
            r.method = q.Text(6);
            r.attr = q.Text(7);
            r.folder = q.Text(8);
            r.crc = q.Text(9);
            r.offset = q.Int(10);
            rows.push_back(std::move(r));
        }
        benchmark::DoNotOptimize(rows.data());
    }
}

void BM_Resort_Ours(benchmark::State& st) {
    Catalog& c = Big();
    const auto order = static_cast<SortOrder>(st.range(0));
    for (auto _ : st)
        benchmark::DoNotOptimize(c.RowIds(ViewFilter::AllEntries(), order));
}

void BM_Resort_DatabaseOrder(benchmark::State& st) {
    Catalog& c = Big();
    const auto order = static_cast<SortOrder>(st.range(0));
    const std::string sql = std::string("SELECT zipdata.rowid FROM zipdata") + OrderSql(order);
    for (auto _ : st) {
        CatalogStatement q = c.Prepare(sql);
        std::vector<Int64> ids;
        while (q.Step())
            ids.push_back(q.Int(0));
        benchmark::DoNotOptimize(ids.data());
    }
}

void Orders(benchmark::internal::Benchmark* b) {
    for (int o = 1; o <= 6; ++o)
        b->Arg(o);
    b->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
}

BENCHMARK(BM_ShowAll_Ours)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ShowAll_EveryRow)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Resort_Ours)->Apply(Orders);
BENCHMARK(BM_Resort_DatabaseOrder)->Apply(Orders);

} // namespace

BENCHMARK_MAIN();
