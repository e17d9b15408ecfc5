// List-store benchmarks.
//
// LoadFullSiteList: a site list of 32,761 rows (the table's limit) loaded from its file, as the
// web filter does at start and at every ReloadFilter.
// AddToFullList: the duplicate scan of an Add on a list of 32,000 live rows.
// SaveVisitLog: the web filter saves its visit log (up to 1,001 rows) after every judged page. The
// store writes a temporary file, flushes it to disk and renames it over the log, so that a reader
// never meets a missing or half file; PlainRewrite truncates and rewrites the same bytes in place.
// The counter ratio_safe_to_plain is the safe save's time over the plain rewrite's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_support.h"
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

void LoadFullSiteList(benchmark::State& state)
{
    const std::string file = makeList("website.dat", 32761);
    for (auto _ : state) {
        vorlan::VorlanFilter list;
        list.InitNerovaData(file);
        list.LoadDataFile();
        benchmark::DoNotOptimize(list.GetFilterSize());
    }
    state.SetItemsProcessed(state.iterations() * 32761);
}
BENCHMARK(LoadFullSiteList)->Unit(benchmark::kMillisecond);

void AddToFullList(benchmark::State& state)
{
    vorlan::VorlanFilter list;
    list.InitNerovaData(makeList("full.dat", 32000));
    list.LoadDataFile();
    for (auto _ : state) // a repeat of the last row: the whole table is scanned, nothing is added
        benchmark::DoNotOptimize(list.AddFilterData("site31999.example.co.kr/", "", 2, 1, 0));
}
BENCHMARK(AddToFullList)->Unit(benchmark::kMicrosecond);

void SaveVisitLog(benchmark::State& state)
{
    vorlan::VorlanFilter log;
    log.InitNerovaData(makeList("log(20261214).dat", 1001));
    log.LoadDataFile();
    const std::string plainFile = (scratchFolder() / "plain.dat").string();
    std::ifstream in(log.FileName(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});

    double safe = 0, plain = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        if (!log.SaveDataFile())
            state.SkipWithError(log.LastError().c_str());
        auto t1 = std::chrono::steady_clock::now();
        {
            std::FILE* f = std::fopen(plainFile.c_str(), "wb");
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        auto t2 = std::chrono::steady_clock::now();
        safe += std::chrono::duration<double>(t1 - t0).count();
        plain += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["ratio_safe_to_plain"] = plain > 0 ? safe / plain : 0;
    state.counters["safe_ms"] = benchmark::Counter(safe * 1e3 / static_cast<double>(state.iterations()));
}
BENCHMARK(SaveVisitLog)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
