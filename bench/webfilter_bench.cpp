// Web filter benchmarks: the filter's judges against the plain row-by-row form.
//
// Navigation: one address head judged against full lists (32,761 rows each: personal block list,
// personal allow list, recommended sites, site list), rows spread over the four compare modes
// (substring, equality, empty text, regular expression), for an address no row names, so that every
// list is walked to its end (the site list twice: allow rows, then block rows).
// Page: a 200 KB page (its text and its source) scored against a 5,000-row keyword list that it
// does not match, so every row is tried.
//
// The plain form walks the list store row by row and calls the library's CompareData for each row,
// converting the row's pattern to the code page on every call, and for a navigation lower-casing
// and converting the address head on every call too, as a direct reading of the filter's rules
// does (the page's texts are lower-cased and converted once per page). Each benchmark checks that
// both forms give the same verdict, then times them in turns (after a warm-up: the filter prepares
// each list's rows once, at its first judgement) and reports ratio_filter_to_plain, the filter's
// time over the plain form's time. floor_ms is the time of the library's CompareData calls alone
// over rows converted beforehand: what no form that calls the library once per row can go below.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "filter_bench_support.h"
#include "filter_core.h"
#include "quillo/platform/ascii.h"
#include "quillo/platform/cp949.h"
#include "vnlibrary/loader.h"
#include "vorlan/VorlanFilter.h"

namespace {

namespace fs = std::filesystem;
using vorlan::VorlanFilter;
using vorlan::filter::FilterCore;

constexpr int kListRows = 32761;
constexpr int kKeywordRows = 5000;
constexpr std::size_t kPageBytes = 200 * 1024;

const fs::path& scratchFolder() { return quillo::bench::scratchFolder("quillo-webfilter-bench"); }

using quillo::bench::kSiteWords;
using quillo::bench::kTlds;
using quillo::bench::pick;

// A plausible site row in the given compare mode (1 substring, 2 equality, 3 empty text, 4 pattern).
std::string siteRow(std::mt19937& rng, int mode)
{
    const std::string a = pick(rng, kSiteWords), b = pick(rng, kSiteWords);
    const std::string number = std::to_string(std::uniform_int_distribution<int>(0, 99999)(rng));
    const std::string tld = pick(rng, kTlds);
    switch (mode) {
    case 1:
        return a + "-" + b + number + tld.substr(0, tld.size() - 1);
    case 2:
        return "http://www." + a + b + number + tld;
    case 3:
        return a + number;
    default: {
        std::string escaped;
        for (char c : tld.substr(0, tld.size() - 1)) {
            if (c == '.')
                escaped += '\\';
            escaped += c;
        }
        return "^https?://(www\\.)?" + a + "-?" + b + number + "[0-9]*" + escaped + "/";
    }
    }
}

void writeList(const std::string& name, int rows, std::uint8_t seed, const std::function<void(VorlanFilter&, int, std::mt19937&)>& add)
{
    VorlanFilter list;
    list.InitNerovaData((scratchFolder() / name).string());
    std::mt19937 rng(seed);
    for (int i = 0; list.GetFilterSize() < rows && i < rows * 2; ++i)
        add(list, i, rng);
    if (!list.SaveDataFile())
        throw std::runtime_error(list.LastError());
}

using Page = quillo::bench::SamplePage;

// The page: 200 KB of text.
const Page& page()
{
    static const Page p = quillo::bench::samplePage(kPageBytes);
    return p;
}

// Keyword rows: Flag 3 (text) and 5 (source), every compare mode, weights 0 to 2, none on the page.
std::string keywordRow(std::mt19937& rng, int mode)
{
    const char* const words[] = {"성인", "도박", "카지노", "xxx", "porn", "casino", "bet", "토토", "만남", "adult"};
    const std::string a = pick(rng, words);
    const std::string number = std::to_string(std::uniform_int_distribution<int>(0, 99999)(rng));
    switch (mode) {
    case 1:
        return a + number;
    case 2:
        return a + " " + number;
    case 3:
        return a;
    default:
        return a + "[ _-]?" + number + "(쇼|show)";
    }
}

void makeLists()
{
    static bool made = false;
    if (made)
        return;
    made = true;
    auto sites = [](std::uint8_t flag) {
        return [flag](VorlanFilter& list, int i, std::mt19937& rng) {
            list.AddFilterData(siteRow(rng, 1 + i % 4), "", flag, static_cast<std::uint8_t>(1 + i % 4), 0);
        };
    };
    writeList("bs.dat", kListRows, 1, sites(1));
    writeList("ws.dat", kListRows, 2, sites(2));
    writeList("webwhite.dat", kListRows, 3, sites(2)); // Count 0: every row takes part
    writeList("website.dat", kListRows, 4, [](VorlanFilter& list, int i, std::mt19937& rng) {
        list.AddFilterData(siteRow(rng, 1 + i % 4), "", static_cast<std::uint8_t>(1 + (i / 4) % 2),
                           static_cast<std::uint8_t>(1 + i % 4), 0);
    });
    writeList("webfilter.dat", kKeywordRows, 5, [](VorlanFilter& list, int i, std::mt19937& rng) {
        list.AddFilterData(keywordRow(rng, 1 + i % 4), "", static_cast<std::uint8_t>(i % 2 ? 5 : 3),
                           static_cast<std::uint8_t>(1 + i % 4), (i / 8) % 3);
    });
}

// ---- the plain form

using quillo::ascii::lower;

// One row's match over a text in the code page, the row's pattern converted on every call.
bool plainCompare(std::string& textCp949, const std::string& patternUtf8, int condition)
{
    std::string pattern = quillo::platform::utf8ToCp949(patternUtf8);
    return vnlib::loader::CompareData(textCp949.data(), pattern.data(), condition, 0) > 0;
}

// One row's match of an address head as the rules read: lower-cased and converted on every call.
bool plainMatch(const std::string& textUtf8, const std::string& patternUtf8, int condition, bool lowerText)
{
    std::string text = quillo::platform::utf8ToCp949(lowerText ? lower(textUtf8) : textUtf8);
    return plainCompare(text, patternUtf8, condition);
}

bool plainWalk(VorlanFilter& list, const std::string& head, const std::function<bool(const VorlanFilter&)>& takes)
{
    list.MoveFirst();
    while (list.GetNextData())
        if (!list.Filter_Del && (!takes || takes(list)) && plainMatch(head, list.Filter_Data, list.Filter_Condition, true))
            return true;
    return false;
}

struct PlainLists {
    VorlanFilter block, allow, recommended, site, keyword;
    PlainLists()
    {
        for (auto [list, name] : {std::pair{&block, "bs.dat"}, {&allow, "ws.dat"}, {&recommended, "webwhite.dat"},
                                  {&site, "website.dat"}, {&keyword, "webfilter.dat"}}) {
            list->InitNerovaData((scratchFolder() / name).string());
            list->LoadDataFile();
        }
    }
};

std::int16_t plainListJudge(PlainLists& l, const std::string& head)
{
    if (plainWalk(l.block, head, {}))
        return 2;
    if (plainWalk(l.allow, head, {}))
        return 1;
    if (plainWalk(l.recommended, head, [](const VorlanFilter& r) { return r.Filter_Count == 0; }))
        return 1;
    if (plainWalk(l.site, head, [](const VorlanFilter& r) { return r.Filter_Flag == 2; }))
        return 1;
    if (plainWalk(l.site, head, [](const VorlanFilter& r) { return r.Filter_Flag == 1; }))
        return 2;
    return 0;
}

std::int16_t plainKeywordScore(PlainLists& l, const Page& p)
{
    // The page's texts are read and lower-cased once per page; the row's pattern is converted on
    // every call.
    std::string text = quillo::platform::utf8ToCp949(lower(p.text));
    std::string source = quillo::platform::utf8ToCp949(lower(p.html));
    int score = 0;
    l.keyword.MoveFirst();
    while (l.keyword.GetNextData()) {
        if (l.keyword.Filter_Del)
            continue;
        bool m = false;
        if (l.keyword.Filter_Flag == 3)
            m = plainCompare(text, l.keyword.Filter_Data, l.keyword.Filter_Condition);
        else if (l.keyword.Filter_Flag == 5)
            m = plainCompare(source, l.keyword.Filter_Data, l.keyword.Filter_Condition);
        const int count = static_cast<std::int16_t>(l.keyword.Filter_Count);
        if (m)
            score += count == 0 ? 3 : count;
        if (score > 1)
            return 2;
    }
    return 0;
}

// ---- the floor: nothing but the library's CompareData over rows converted beforehand

struct FloorRow {
    std::string pattern;
    std::uint8_t condition;
    std::uint8_t flag;
};

std::vector<FloorRow> floorRows(const std::string& name, const std::function<bool(const VorlanFilter&)>& takes)
{
    VorlanFilter list;
    list.InitNerovaData((scratchFolder() / name).string());
    list.LoadDataFile();
    std::vector<FloorRow> rows;
    list.MoveFirst();
    while (list.GetNextData())
        if (!takes || takes(list))
            rows.push_back({quillo::platform::utf8ToCp949(list.Filter_Data), list.Filter_Condition, list.Filter_Flag});
    return rows;
}

// CompareData lowers a substring row's pattern and the text where they stand, as for any caller.
int floorWalk(std::vector<FloorRow>& rows, std::string& text)
{
    int hits = 0;
    for (FloorRow& r : rows)
        hits += vnlib::loader::CompareData(text.data(), r.pattern.data(), r.condition, 0) > 0;
    return hits;
}

// ---- the filter

FilterCore& filter()
{
    static FilterCore* core = [] {
        makeLists();
        auto* made = new FilterCore(scratchFolder(), nullptr);
        made->Start();
        return made;
    }();
    return *core;
}

using quillo::bench::libraryReady;
using quillo::bench::StaticPage;
using quillo::bench::Alternative;
using quillo::bench::timeInTurns;

void Navigation(benchmark::State& state)
{
    if (!libraryReady(state))
        return;
    FilterCore& core = filter();
    PlainLists plain;
    const std::string head = "http://www.Unlisted-Garden.example/";
    std::vector<FloorRow> floor;
    for (const auto& [name, listFlag] :
         {std::pair{"bs.dat", 0}, {"ws.dat", 0}, {"webwhite.dat", 0}, {"website.dat", 2}, {"website.dat", 1}}) {
        const int flag = listFlag; // a plain copy for the lambda
        auto rows = floorRows(name, [flag](const VorlanFilter& r) { return flag == 0 || r.Filter_Flag == flag; });
        floor.insert(floor.end(), rows.begin(), rows.end());
    }
    std::string lowered = lower(head);
    if (core.ListJudge(head) != plainListJudge(plain, head)) {
        state.SkipWithError("the verdicts differ");
        return;
    }
    timeInTurns(state, {{"filter", [&] { benchmark::DoNotOptimize(core.ListJudge(head)); }},
                        {"plain", [&] { benchmark::DoNotOptimize(plainListJudge(plain, head)); }},
                        {"floor", [&] { benchmark::DoNotOptimize(floorWalk(floor, lowered)); }}});
}
BENCHMARK(Navigation)->UseManualTime()->Unit(benchmark::kMillisecond);

void PageScore(benchmark::State& state)
{
    if (!libraryReady(state))
        return;
    FilterCore& core = filter();
    PlainLists plain;
    const auto frame = std::make_shared<StaticPage>(page());
    auto floorText = floorRows("webfilter.dat", [](const VorlanFilter& r) { return r.Filter_Flag == 3; });
    auto floorSource = floorRows("webfilter.dat", [](const VorlanFilter& r) { return r.Filter_Flag == 5; });
    std::string text = quillo::platform::utf8ToCp949(lower(page().text));
    std::string source = quillo::platform::utf8ToCp949(lower(page().html));
    if (core.KeywordScore(frame) != plainKeywordScore(plain, page())) {
        state.SkipWithError("the verdicts differ");
        return;
    }
    // Where the floor goes: the library's calls of each compare mode alone.
    std::vector<Alternative> alternatives{
        {"filter", [&] { benchmark::DoNotOptimize(core.KeywordScore(frame)); }},
        {"plain", [&] { benchmark::DoNotOptimize(plainKeywordScore(plain, page())); }},
        {"floor", [&] { benchmark::DoNotOptimize(floorWalk(floorText, text) + floorWalk(floorSource, source)); }}};
    std::vector<std::pair<std::vector<FloorRow>, std::vector<FloorRow>>> modeRows(4);
    for (int mode = 1; mode <= 4; ++mode) {
        for (const FloorRow& r : floorText)
            if (r.condition == mode)
                modeRows[mode - 1].first.push_back(r);
        for (const FloorRow& r : floorSource)
            if (r.condition == mode)
                modeRows[mode - 1].second.push_back(r);
        auto& rows = modeRows[mode - 1];
        alternatives.push_back({"floor_mode" + std::to_string(mode),
                                [&rows, &text, &source] {
                                    benchmark::DoNotOptimize(floorWalk(rows.first, text) + floorWalk(rows.second, source));
                                },
                                false});
    }
    timeInTurns(state, alternatives);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(page().text.size() + page().html.size()));
}
BENCHMARK(PageScore)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

QUILLO_BENCH_MAIN()
