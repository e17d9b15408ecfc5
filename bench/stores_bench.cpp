// List-store benchmarks.
//
// Each benchmark times its alternatives in turns in the same run (bench_support.h).
//
// LoadFullSiteList: a site list of 32,761 rows (the table's limit) loaded from its file, as the
// web filter does at start and at every ReloadFilter, against reading the file's bytes alone
// (ratio_load_to_read).
// AddToFullList: the duplicate scan of an Add on a list of 32,000 live rows, against std::find over
// the rows' texts held in a vector (ratio_add_to_find).
// SaveVisitLog: the web filter saves its visit log (up to 1,001 rows) after every judged page. The
// store writes a temporary file, flushes it to disk and renames it over the log, so that a reader
// never meets a missing or half file; the plain form truncates and rewrites the same bytes in
// place. ratio_safe_to_plain is the safe save's time over the plain rewrite's.
// PagePictures: the browser's page-picture store holding 250, 4,000 or 16,000 pictures (more than
// its index keeps: the oldest go). One run stores a new picture of 20 KB and looks up its copy and
// that of a picture stored a page earlier, as the browser and the web filter do for each picture;
// the plain form writes the same copy to a new file of the folder and renames it, nothing else. store_ms should not
// grow with the pictures held, and ratio_store_to_copy is the index's price.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "quillo/platform/file_io.h"
#include "quillo/platform/page_cache.h"
#include "vorlan/VorlanFilter.h"

namespace {

namespace fs = std::filesystem;

const fs::path& scratchFolder() { return quillo::bench::scratchFolder("quillo-stores-bench"); }

std::string makeList(const std::string& name, int rows)
{
    const std::string file = (scratchFolder() / name).string();
    vorlan::VorlanFilter list;
    list.InitNerovaData(file);
    for (int i = 0; i < rows; ++i)
        list.AddFilterData("site" + std::to_string(i) + ".example.co.kr/", "2026-12-14 05:00:00",
                           static_cast<std::uint8_t>(1 + i % 2), 1, 0);
    if (!list.SaveDataFile())
        throw std::runtime_error(list.LastError());
    return file;
}

using quillo::bench::timeInTurns;

void LoadFullSiteList(benchmark::State& state)
{
    const std::string file = makeList("website.dat", 32761);
    timeInTurns(state, {{"load", [&] {
                             vorlan::VorlanFilter list;
                             list.InitNerovaData(file);
                             list.LoadDataFile();
                             benchmark::DoNotOptimize(list.GetFilterSize());
                         }},
                        {"read", [&] { benchmark::DoNotOptimize(quillo::platform::readWholeFile(file).ok()); }}});
    state.SetItemsProcessed(state.iterations() * 32761);
}
BENCHMARK(LoadFullSiteList)->UseManualTime()->Unit(benchmark::kMillisecond);

void AddToFullList(benchmark::State& state)
{
    vorlan::VorlanFilter list;
    list.InitNerovaData(makeList("full.dat", 32000));
    list.LoadDataFile();
    std::vector<std::string> texts;
    list.MoveFirst();
    while (list.GetNextData())
        texts.push_back(list.Filter_Data);
    const std::string last = "site31999.example.co.kr/";
    // A repeat of the last row: the whole table is scanned, nothing is added.
    timeInTurns(state, {{"add", [&] { benchmark::DoNotOptimize(list.AddFilterData(last, "", 2, 1, 0)); }},
                        {"find", [&] { benchmark::DoNotOptimize(std::find(texts.begin(), texts.end(), last)); }}});
}
BENCHMARK(AddToFullList)->UseManualTime()->Unit(benchmark::kMicrosecond);

void SaveVisitLog(benchmark::State& state)
{
    vorlan::VorlanFilter log;
    log.InitNerovaData(makeList("log(20261214).dat", 1001));
    log.LoadDataFile();
    const std::string plainFile = (scratchFolder() / "plain.dat").string();
    const std::string bytes = quillo::platform::readWholeFile(log.FileName()).valueOr("");
    timeInTurns(state, {{"safe", [&] {
                             if (!log.SaveDataFile())
                                 state.SkipWithError(log.LastError().c_str());
                         }},
                        {"plain", [&] {
                             std::FILE* f = std::fopen(plainFile.c_str(), "wb");
                             std::fwrite(bytes.data(), 1, bytes.size(), f);
                             std::fclose(f);
                         }}});
}
BENCHMARK(SaveVisitLog)->UseManualTime()->Unit(benchmark::kMillisecond);

std::string pictureAddress(int i)
{
    return "http://img.news.example.co.kr/photo/2026/12/14/" + std::to_string(100000 + i) + "_thumb.jpg?w=640";
}

void PagePictures(benchmark::State& state)
{
    const int held = int(state.range(0));
    const fs::path folder = scratchFolder() / ("pages-" + std::to_string(held));
    quillo::platform::FolderPageCache cache(folder);
    const std::string bytes(20 * 1024, 'j');
    for (int i = 0; i < held; ++i)
        if (!cache.store(pictureAddress(i), bytes)) {
            state.SkipWithError("the store failed");
            return;
        }
    int next = held, copies = 0;
    timeInTurns(state, {{"store", [&] {
                             const int i = next++;
                             const auto stored = cache.store(pictureAddress(i), bytes);
                             const auto found = cache.localFile(pictureAddress(i));
                             const auto earlier = cache.localFile(pictureAddress(i - 30));
                             if (!stored || !found || !earlier)
                                 state.SkipWithError("a picture was not found");
                         }},
                        {"copy", [&] {
                             constexpr quillo::platform::ReplaceOptions kCopy{
                                 .mode = 0600, .keepMode = false, .syncFolder = false, .durable = false};
                             const fs::path copy = folder / ("plain-" + std::to_string(copies++) + ".jpg");
                             if (!quillo::platform::replaceFileAtomically(copy, bytes, kCopy))
                                 state.SkipWithError("the copy failed");
                         }}});
    state.counters["pictures_held"] = double(held);
}
BENCHMARK(PagePictures)->ArgName("held")->Arg(250)->Arg(4000)->Arg(16000)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

QUILLO_BENCH_MAIN()
