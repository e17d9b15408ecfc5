// The web filter's judges against the best library for the job and against the plain form, on the
// same lists, addresses and pages, each alternative timed in turns in one run.
//
//   filter    the web filter as it runs: FilterCore's navigation judge and keyword score, its lists
//             prepared once (ListMatcher), its pages prepared with the table converter.
//   re2       RE2::Set over the pattern rows and the substring rows (as escaped literals) plus a hash
//             set of the equal rows and the list of empty-text rows: for navigation one set over
//             all the rows it consults (the first matching row decides), for the page score one per
//             text it matches; texts prepared as the filter prepares them.
//   hs        (page matching, when Hyperscan is installed) the same rows in one Hyperscan database.
//   rowwalk   the plain form: CompareData for each row in the rules' order, patterns converted once.
//
// Every turn checks that the verdicts and deciding rows of all alternatives agree (the pages carry
// words of keyword rows, so that rows match with their weights and the score decides), and that the
// matchers find the same rows; it stops the benchmark when they do not. Each benchmark reports <alternative>_ms (mean per call) and the
// ratios; the run ends with a table of the ratios against the goals of the judges.
//
//   Navigation/<rows>/<fresh>   an address head judged against the four site lists of <rows> rows
//                               each: addresses seen before (0: the DFA states are built), or
//                               addresses never seen (1).
//   NavigationCold              the first navigation after start: every list prepared (compiled).
//   PageScore/<KB>/<rows>       a page's keyword score against a keyword list of <rows> rows, the
//                               whole judge (preparing the page included) and the matching alone.
//   NavigationGrowth/<rows>/<fresh>  the filter's navigation alone: how it grows with the lists, on
//                               addresses seen before and on addresses never seen.
//   PageGrowth                  the keyword score alone on a small and a large page and on a
//                               smaller and a larger list, in turns: how it grows.
//   PagePrepare                 lower-casing and converting a page (UTF-8 to CP949).
//   SinglePattern/<case>        one expression over a 1 MB text (a page, letters, a run of "a"),
//                               and everyday address patterns through CompareData.
//   CaseClasses/<KB>/<match>    eleven caseless classes ("[Cc][Aa]...") over a mixed-case page of
//                               64 KB or 1 MB that holds parts of the word, without a match or with
//                               one at its end: the cost per byte should not grow with the page.
//   CompareDataSubstring/<end>  CompareData's substring mode over the mixed-case page, its lowering
//                               of the caller's buffers included, against RE2 ignoring letter case.
#include <benchmark/benchmark.h>
#include <iconv.h>
#include <re2/re2.h>
#include <re2/set.h>
#if defined(QUILLO_BENCH_HYPERSCAN)
#include <hs/hs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "filter_bench_support.h"
#include "filter_core.h"
#include "judged_text.h"
#include "quillo/platform/ascii.h"
#include "quillo/platform/cp949.h"
#include "src/letter_case.h"
#include "src/library_app.h"
#include "src/list_matcher.h"
#include "src/regex.h"
#include "src/text_match.h"
#include "vnlibrary/loader.h"
#include "vorlan/VorlanFilter.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vorlan::VorlanFilter;
using vorlan::filter::FilterCore;

double seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// ---- the ratios that the summary reports -----------------------------------------------------------

struct Goal {
    std::string what;
    double ratio;
    double limit; // at most this; 0 when the line only informs
};
std::vector<Goal>& goals()
{
    static std::vector<Goal> all;
    return all;
}
void note(const std::string& what, double ratio, double limit)
{
    for (Goal& g : goals())
        if (g.what == what) {
            g.ratio = ratio;
            return;
        }
    goals().push_back({what, ratio, limit});
}

// ---- rows, in the filter's syntax and in RE2's ---------------------------------------------------------

struct Row {
    std::string data; // UTF-8, as the list holds it
    std::uint8_t flag = 1;
    std::uint8_t condition = 1;
    std::int32_t count = 0;
};

// One byte as \xHH, which every engine here reads as that byte.
std::string hex(unsigned char c)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", c);
    return buf;
}

// An expression of the library's syntax (CP949 bytes) written for RE2 and Hyperscan: groups that
// capture nothing, "$" only at the very end, every byte above 0x7F and every escaped letter or
// digit as \xHH; byte sets member by member.
std::string foreignSyntax(std::string_view ours)
{
    std::string out;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        const auto c = static_cast<unsigned char>(ours[i]);
        if (c == '(') {
            out += "(?:";
        } else if (c == '$') {
            out += "\\z";
        } else if (c == '\\' && i + 1 < ours.size()) {
            out += hex(static_cast<unsigned char>(ours[++i]));
        } else if (c == '[') {
            // Members up to the closing bracket (a "]" or "-" first is a member).
            std::size_t j = i + 1;
            std::string set = "[";
            if (j < ours.size() && ours[j] == '^') {
                set += '^';
                ++j;
            }
            bool first = true;
            for (; j < ours.size() && (first || ours[j] != ']'); ++j, first = false) {
                const auto m = static_cast<unsigned char>(ours[j]);
                if (m == '-' && !first && j + 1 < ours.size() && ours[j + 1] != ']')
                    set += '-';
                else
                    set += hex(m);
            }
            out += set + "]";
            i = j;
        } else if (c >= 0x80) {
            out += hex(c);
        } else {
            out += char(c);
        }
    }
    return out;
}

std::string literalSyntax(std::string_view bytes)
{
    std::string out;
    for (unsigned char c : bytes)
        out += hex(c);
    return out;
}

using quillo::bench::kSiteWords;
using quillo::bench::kTlds;
using quillo::bench::pick;

std::string escapedTld(const std::string& tld)
{
    std::string out;
    for (char c : tld.substr(0, tld.size() - 1)) {
        if (c == '.')
            out += '\\';
        out += c;
    }
    return out;
}

// A site row in a compare mode (1 substring, 2 equality, 3 empty text, 4 pattern).
std::string siteRow(std::mt19937& rng, int mode)
{
    const std::string a = pick(rng, kSiteWords), b = pick(rng, kSiteWords);
    const std::string number = std::to_string(std::uniform_int_distribution<int>(0, 99999)(rng));
    const std::string tld = pick(rng, kTlds);
    switch (mode) {
    case 1: return a + "-" + b + number + tld.substr(0, tld.size() - 1);
    case 2: return "http://www." + a + b + number + tld;
    case 3: return a + number;
    default: {
        switch (std::uniform_int_distribution<int>(0, 3)(rng)) {
        case 0: return "^https?://(www\\.)?" + a + "-?" + b + number + "[0-9]*" + escapedTld(tld) + "/";
        case 1: return a + "[a-z]*" + b + number + escapedTld(tld);
        case 2: return "(" + a + "|" + b + ")" + number + "[0-9]?\\.";
        default: return "^http://" + a + ".*" + number + "/$";
        }
    }
    }
}

// A keyword row (none of them on the page).
std::string keywordRow(std::mt19937& rng, int mode)
{
    const char* const words[] = {"성인", "도박", "카지노", "xxx", "porn", "casino", "bet", "토토", "만남", "adult"};
    const std::string a = pick(rng, words);
    const std::string number = std::to_string(std::uniform_int_distribution<int>(0, 99999)(rng));
    switch (mode) {
    case 1: return a + number;
    case 2: return a + " " + number;
    case 3: return a;
    default:
        switch (std::uniform_int_distribution<int>(0, 2)(rng)) {
        case 0: return a + "[ _-]?" + number + "(쇼|show)";
        case 1: return a + number + "[a-z]+";
        default: return "(free|무료)" + number + ".*" + a;
        }
    }
}

std::vector<Row> siteRows(int rows, std::uint32_t seed, bool siteList)
{
    std::mt19937 rng(seed);
    std::vector<Row> out;
    for (int i = 0; int(out.size()) < rows; ++i) {
        const int mode = 1 + i % 4;
        const std::uint8_t flag = siteList ? std::uint8_t(1 + (i / 4) % 2) : 2;
        out.push_back({siteRow(rng, mode), flag, std::uint8_t(mode), 0});
    }
    return out;
}

// Keyword rows, none on the page but one in every 500: those are words of the page, weighing +1 and
// -1 in turn, so that rows match and the score never blocks.
std::vector<Row> keywordRows(int rows, std::uint32_t seed)
{
    const char* const onPage[] = {"science", "\xEB\x82\xA0\xEC\x94\xA8", "library", "\xEB\x89\xB4\xEC\x8A\xA4"}; // 날씨, 뉴스
    std::mt19937 rng(seed);
    std::vector<Row> out;
    for (int i = 0; int(out.size()) < rows; ++i) {
        if (i % 500 == 250) {
            const int k = i / 500;
            out.push_back({std::string(onPage[k % 4]) + (k % 3 == 2 ? "." : ""), std::uint8_t(k % 2 ? 5 : 3),
                           std::uint8_t(k % 3 == 2 ? 4 : 1), k % 2 ? -1 : 1});
            continue;
        }
        out.push_back({keywordRow(rng, 1 + i % 4), std::uint8_t(i % 2 ? 5 : 3), std::uint8_t(1 + i % 4), (i / 8) % 3});
    }
    return out;
}

void writeList(const fs::path& file, const std::vector<Row>& rows)
{
    fs::remove(file);
    VorlanFilter list;
    list.InitNerovaData(file.string());
    for (const Row& r : rows)
        list.AddFilterData(r.data, "", r.flag, r.condition, r.count);
    if (!list.SaveDataFile())
        throw std::runtime_error(list.LastError());
}

using Page = quillo::bench::SamplePage;

// A page of `bytes` bytes of text, with years and telephone numbers among its words.
Page makePage(std::size_t bytes) { return quillo::bench::samplePage(bytes, {"2024", "010-12"}); }

// ---- the lists as each alternative holds them --------------------------------------------------------

// A group of rows that one step of a judge consults: the rows' patterns in the code page.
struct Group {
    std::vector<const Row*> rows;
    std::vector<std::string> patterns; // CP949
};

// RE2::Set and a hash set over a group.
class Re2Group {
public:
    explicit Re2Group(const Group& g)
    {
        RE2::Options options;
        options.set_encoding(RE2::Options::EncodingLatin1);
        options.set_dot_nl(true);
        options.set_log_errors(false);
        options.set_max_mem(std::int64_t(1) << 31);
        set_ = std::make_unique<RE2::Set>(options, RE2::UNANCHORED);
        for (std::size_t r = 0; r < g.rows.size(); ++r) {
            const std::string pattern = g.patterns[r].substr(0, g.patterns[r].find('\0'));
            switch (g.rows[r]->condition) {
            case 1:
                if (!pattern.empty())
                    add(literalSyntax(vnlib::foldCompareCase(pattern)), r);
                break;
            case 2:
                if (!pattern.empty())
                    equal_[vnlib::foldCompareCase(pattern)].push_back(int(r));
                break;
            case 3:
                empty_.push_back(int(r));
                break;
            case 4:
                if (!pattern.empty() && pattern[0] != '*' && vnlib::regex::compile(pattern))
                    add(foreignSyntax(pattern), r);
                break;
            default:
                break;
            }
        }
        if (!set_->Compile())
            throw std::runtime_error("RE2::Set does not compile");
    }

    // The rows that match a prepared text (lower-cased, in the code page), ascending.
    void matches(const std::string& text, std::vector<int>& out)
    {
        out.clear();
        if (text.empty()) {
            out = empty_;
            return;
        }
        hits_.clear();
        RE2::Set::ErrorInfo error;
        if (!set_->Match(text, &hits_, &error) && error.kind != RE2::Set::kNoError)
            throw std::runtime_error("RE2::Set could not match (out of memory?)");
        for (int h : hits_)
            out.push_back(rowOf_[std::size_t(h)]);
        if (auto it = equal_.find(text); it != equal_.end())
            out.insert(out.end(), it->second.begin(), it->second.end());
        std::sort(out.begin(), out.end());
    }
    int first(const std::string& text)
    {
        matches(text, scratch_);
        return scratch_.empty() ? -1 : scratch_.front();
    }

private:
    void add(const std::string& pattern, std::size_t row)
    {
        std::string error;
        if (set_->Add(pattern, &error) < 0)
            throw std::runtime_error("RE2 refused " + pattern + ": " + error);
        rowOf_.push_back(int(row));
    }

    std::unique_ptr<RE2::Set> set_;
    std::vector<int> rowOf_;
    std::unordered_map<std::string, std::vector<int>> equal_;
    std::vector<int> empty_;
    std::vector<int> hits_, scratch_;
};

#if defined(QUILLO_BENCH_HYPERSCAN)
// One Hyperscan database over a group (pattern and substring rows), with the same hash set.
class HsGroup {
public:
    explicit HsGroup(const Group& g)
    {
        std::vector<std::string> expressions;
        std::vector<unsigned> flags, ids;
        for (std::size_t r = 0; r < g.rows.size(); ++r) {
            const std::string pattern = g.patterns[r];
            const std::uint8_t mode = g.rows[r]->condition;
            if (pattern.empty())
                continue;
            if (mode == 1)
                expressions.push_back(literalSyntax(vnlib::foldCompareCase(pattern)));
            else if (mode == 4 && pattern[0] != '*' && vnlib::regex::compile(pattern))
                expressions.push_back(foreignSyntax(pattern));
            else if (mode == 2)
                equal_[vnlib::foldCompareCase(pattern)].push_back(int(r));
            else
                continue;
            if (mode == 1 || mode == 4) {
                flags.push_back(HS_FLAG_DOTALL | HS_FLAG_SINGLEMATCH | HS_FLAG_ALLOWEMPTY);
                ids.push_back(unsigned(r));
            }
        }
        std::vector<const char*> pointers;
        for (const std::string& e : expressions)
            pointers.push_back(e.c_str());
        hs_compile_error_t* error = nullptr;
        if (hs_compile_multi(pointers.data(), flags.data(), ids.data(), unsigned(pointers.size()), HS_MODE_BLOCK,
                             nullptr, &database_, &error) != HS_SUCCESS) {
            const std::string why = error ? error->message : "?";
            hs_free_compile_error(error);
            throw std::runtime_error("Hyperscan refused the rows: " + why);
        }
        hs_alloc_scratch(database_, &scratch_);
    }
    ~HsGroup()
    {
        hs_free_scratch(scratch_);
        hs_free_database(database_);
    }
    void matches(const std::string& text, std::vector<int>& out)
    {
        out.clear();
        hs_scan(database_, text.data(), unsigned(text.size()), 0, scratch_,
                [](unsigned id, unsigned long long, unsigned long long, unsigned, void* context) {
                    static_cast<std::vector<int>*>(context)->push_back(int(id));
                    return 0;
                },
                &out);
        if (auto it = equal_.find(text); it != equal_.end())
            out.insert(out.end(), it->second.begin(), it->second.end());
        std::sort(out.begin(), out.end());
    }

private:
    hs_database_t* database_ = nullptr;
    hs_scratch_t* scratch_ = nullptr;
    std::unordered_map<std::string, std::vector<int>> equal_;
};
#endif

// CompareData for each row in order, as the judges once did.
int walkFirst(const Group& g, const std::string& text)
{
    for (std::size_t r = 0; r < g.rows.size(); ++r)
        if (vnlib::compareData(text.c_str(), g.patterns[r].c_str(), g.rows[r]->condition, 0) > 0)
            return int(r);
    return -1;
}

// One folder of lists, with the groups the judges consult.
class Lists {
public:
    enum { kBlock, kAllow, kRecommended, kSiteAllow, kSiteBlock, kNavigationGroups };

    Lists(int rows, int keywords)
    {
        folder_ = quillo::bench::scratchFolder("quillo-judge-bench") / (std::to_string(rows) + "-" + std::to_string(keywords));
        fs::create_directories(folder_);
        block_ = siteRows(rows, 1, false);
        for (Row& r : block_)
            r.flag = 1;
        allow_ = siteRows(rows, 2, false);
        recommended_ = siteRows(rows, 3, false);
        site_ = siteRows(rows, 4, true);
        keyword_ = keywordRows(keywords, 5);
        writeList(folder_ / "bs.dat", block_);
        writeList(folder_ / "ws.dat", allow_);
        writeList(folder_ / "webwhite.dat", recommended_);
        writeList(folder_ / "website.dat", site_);
        writeList(folder_ / "webfilter.dat", keyword_);
        // What the list stores hold (a repeated row is refused), so that all alternatives judge
        // the same rows.
        block_ = load("bs.dat");
        allow_ = load("ws.dat");
        recommended_ = load("webwhite.dat");
        site_ = load("website.dat");
        keyword_ = load("webfilter.dat");
        auto fill = [](Group& g, const std::vector<Row>& rows, const std::function<bool(const Row&)>& takes) {
            for (const Row& r : rows)
                if (takes(r)) {
                    g.rows.push_back(&r);
                    g.patterns.push_back(quillo::platform::utf8ToCp949(r.data));
                }
        };
        auto all = [](const Row&) { return true; };
        fill(groups_[kBlock], block_, all);
        fill(groups_[kAllow], allow_, all);
        fill(groups_[kRecommended], recommended_, [](const Row& r) { return r.count == 0; });
        fill(groups_[kSiteAllow], site_, [](const Row& r) { return r.flag == 2; });
        fill(groups_[kSiteBlock], site_, [](const Row& r) { return r.flag == 1; });
        fill(text_, keyword_, [](const Row& r) { return r.flag == 3; });
        fill(source_, keyword_, [](const Row& r) { return r.flag == 5; });
    }

    const fs::path& folder() const { return folder_; }
    const Group& group(int g) const { return groups_[std::size_t(g)]; }
    const Group& textGroup() const { return text_; }
    const Group& sourceGroup() const { return source_; }
    const std::vector<Row>& keywords() const { return keyword_; }
    // The row's place among its list's rows (as the filter numbers it).
    std::int32_t placeInList(int g, int row) const
    {
        const Group& gr = group(g);
        const std::vector<Row>& list = g == kBlock ? block_ : g == kAllow ? allow_ : g == kRecommended ? recommended_ : site_;
        return std::int32_t(gr.rows[std::size_t(row)] - list.data());
    }
    static int listOf(int g) { return g == kBlock ? FilterCore::kBlockList : g == kAllow ? FilterCore::kAllowList
                                                   : g == kRecommended ? FilterCore::kRecommended : FilterCore::kSiteList; }

private:
    std::vector<Row> load(const char* name)
    {
        VorlanFilter list;
        list.InitNerovaData((folder_ / name).string());
        list.LoadDataFile();
        std::vector<Row> rows;
        list.MoveFirst();
        while (list.GetNextData())
            rows.push_back({list.Filter_Data, list.Filter_Flag, list.Filter_Condition, list.Filter_Count});
        return rows;
    }

    fs::path folder_;
    std::vector<Row> block_, allow_, recommended_, site_, keyword_;
    std::array<Group, kNavigationGroups> groups_;
    Group text_, source_;
};

using Decision = FilterCore::ListDecision;
constexpr std::int16_t kVerdicts[Lists::kNavigationGroups] = {2, 1, 1, 1, 2};

// The navigation decision from a function that gives each group's first matching row.
Decision decideBy(const Lists& lists, const std::function<int(int group)>& first)
{
    for (int g = 0; g < Lists::kNavigationGroups; ++g)
        if (const int row = first(g); row >= 0)
            return Decision{kVerdicts[g], Lists::listOf(g), lists.placeInList(g, row)};
    return Decision{};
}

// All the rows the navigation judge consults, in its order, in one RE2::Set (with one hash set of
// the equal rows): the smallest matching row names the deciding group and row.
class Re2Navigation {
public:
    explicit Re2Navigation(const Lists& lists) : all_(combined(lists))
    {
        int at = 0;
        for (int g = 0; g < Lists::kNavigationGroups; ++g) {
            starts_[std::size_t(g)] = at;
            at += int(lists.group(g).rows.size());
        }
    }

    // The first matching row of each group: here only the deciding group's is known, the others
    // are given as none, which is all that decideBy() reads.
    Decision decide(const Lists& lists, const std::string& text)
    {
        const int first = all_.first(text);
        return decideBy(lists, [&](int g) {
            const int from = starts_[std::size_t(g)];
            const int to = g + 1 < Lists::kNavigationGroups ? starts_[std::size_t(g) + 1] : std::numeric_limits<int>::max();
            return first >= from && first < to ? first - from : -1;
        });
    }

private:
    static Group combined(const Lists& lists)
    {
        Group all;
        for (int g = 0; g < Lists::kNavigationGroups; ++g) {
            const Group& one = lists.group(g);
            all.rows.insert(all.rows.end(), one.rows.begin(), one.rows.end());
            all.patterns.insert(all.patterns.end(), one.patterns.begin(), one.patterns.end());
        }
        return all;
    }

    Re2Group all_;
    std::array<int, Lists::kNavigationGroups> starts_{};
};

std::unique_ptr<FilterCore> startFilter(const fs::path& folder)
{
    auto core = std::make_unique<FilterCore>(folder, nullptr);
    core->Start();
    return core;
}

using quillo::bench::libraryReady;
using quillo::bench::StaticPage;

// Addresses: plausible hosts that the lists mostly do not name, and now and then one they do.
std::string address(std::mt19937& rng, long serial)
{
    const std::string a = pick(rng, kSiteWords), b = pick(rng, kSiteWords);
    const std::string tld = pick(rng, kTlds);
    if (std::uniform_int_distribution<int>(0, 9)(rng) == 0)
        return "http://www." + a + "-" + b + std::to_string(std::uniform_int_distribution<int>(0, 99999)(rng)) + tld;
    return "http://www." + a + b + "-unlisted" + std::to_string(serial) + tld;
}

// The most rows a list holds; a quick run (the smoke test's) judges smaller lists.
int& largestList()
{
    static int rows = 32761;
    return rows;
}

std::map<int, std::unique_ptr<Lists>>& listsBySize()
{
    static std::map<int, std::unique_ptr<Lists>> all;
    return all;
}
Lists& listsOf(int rows, int keywords)
{
    auto& slot = listsBySize()[rows * 100000 + keywords];
    if (!slot)
        slot = std::make_unique<Lists>(rows, keywords);
    return *slot;
}

// ---- navigation --------------------------------------------------------------------------------

// The filter's mean time by rows and by whether the addresses were seen before, for the growth
// exponents.
std::map<std::pair<int, bool>, double>& navigationTimes()
{
    static std::map<std::pair<int, bool>, double> t;
    return t;
}

void Navigation(benchmark::State& state)
{
    if (!libraryReady(state))
        return;
    const int rows = int(state.range(0));
    const bool fresh = state.range(1) != 0;
    Lists& lists = listsOf(rows, 10);
    auto core = startFilter(lists.folder());
    Re2Navigation re2(lists);
    std::mt19937 rng(7);
    std::vector<std::string> seen;
    for (int i = 0; i < 512; ++i)
        seen.push_back(address(rng, i));
    long serial = 1000;
    // Warm up: every address once through every alternative (fresh ones are never seen again).
    for (const std::string& head : seen) {
        core->DecideList(head);
        re2.decide(lists, vorlan::filter::JudgedText(head));
    }
    double filterTime = 0, re2Time = 0, walkTime = 0;
    long turns = 0, walks = 0;
    for (auto _ : state) {
        const std::string head = fresh ? address(rng, ++serial) : seen[std::size_t(turns % long(seen.size()))];
        auto t0 = Clock::now();
        const auto ours = core->DecideList(head);
        filterTime += seconds(t0);
        t0 = Clock::now();
        const Decision theirs = re2.decide(lists, vorlan::filter::JudgedText(head));
        re2Time += seconds(t0);
        if (!ours || !(*ours == theirs)) {
            state.SkipWithError(("the filter and RE2 decide differently on " + head).c_str());
            return;
        }
        if (turns % 64 == 0) { // the plain form is slow: one turn in 64
            t0 = Clock::now();
            const std::string w = vorlan::filter::JudgedText(head);
            const Decision walked = decideBy(lists, [&](int g) { return walkFirst(lists.group(g), w); });
            walkTime += seconds(t0);
            ++walks;
            if (!(walked == theirs)) {
                state.SkipWithError(("the row walk decides differently on " + head).c_str());
                return;
            }
        }
        ++turns;
    }
    const double filterMs = filterTime * 1e3 / double(turns), re2Ms = re2Time * 1e3 / double(turns);
    const double walkMs = walks ? walkTime * 1e3 / double(walks) : 0;
    state.counters["filter_ms"] = filterMs;
    state.counters["re2_ms"] = re2Ms;
    state.counters["rowwalk_ms"] = walkMs;
    state.counters["ratio_filter_to_re2"] = filterMs / re2Ms;
    state.counters["ratio_rowwalk_to_filter"] = walkMs / filterMs;
    const std::string label = std::to_string(rows) + " rows, " + (fresh ? "addresses never seen" : "addresses seen before");
    state.SetLabel(label);
    if (!fresh) {
        if (rows == largestList()) {
            note("navigation, warm: filter / (one RE2::Set + hash set)", filterMs / re2Ms, 2);
            note("navigation, warm: row walk / filter", walkMs / filterMs, 0);
        }
    } else if (rows == largestList()) {
        note("navigation, addresses never seen: filter / (one RE2::Set + hash set)", filterMs / re2Ms, 0);
    }
}

// The filter's navigation alone, address after address (no other form between them to share the
// caches): how its cost grows with the lists, on addresses seen before (their DFA states built) and
// on addresses never seen.
void NavigationGrowth(benchmark::State& state)
{
    if (!libraryReady(state))
        return;
    const int rows = int(state.range(0));
    const bool fresh = state.range(1) != 0;
    Lists& lists = listsOf(rows, 10);
    auto core = startFilter(lists.folder());
    std::mt19937 rng(7);
    std::vector<std::string> seen;
    for (int i = 0; i < 512; ++i)
        seen.push_back(address(rng, i));
    for (int round = 0; round < 3; ++round)
        for (const std::string& head : seen)
            core->DecideList(head);
    long turns = 0, serial = 1000;
    double time = 0;
    std::vector<std::string> unseen;
    for (auto _ : state) {
        if (fresh && std::size_t(turns) % 4096 == 0) { // made outside the timed calls
            unseen.clear();
            for (int i = 0; i < 4096; ++i)
                unseen.push_back(address(rng, ++serial));
        }
        const std::string& head = fresh ? unseen[std::size_t(turns) % 4096] : seen[std::size_t(turns) % seen.size()];
        const auto t0 = Clock::now();
        benchmark::DoNotOptimize(core->DecideList(head));
        time += seconds(t0);
        ++turns;
    }
    const double us = time * 1e6 / double(turns);
    state.counters["filter_us"] = us;
    state.SetLabel(std::to_string(rows) + " rows, " + (fresh ? "addresses never seen" : "addresses seen before"));
    navigationTimes()[{rows, fresh}] = us;
}

void NavigationCold(benchmark::State& state)
{
    if (!libraryReady(state))
        return;
    Lists& lists = listsOf(largestList(), 10);
    const std::string head = "http://www.quiet-garden-unlisted.example/";
    double filterTime = 0, re2Time = 0, walkTime = 0;
    long turns = 0;
    for (auto _ : state) {
        auto core = startFilter(lists.folder()); // loading the files is the same for every form
        auto t0 = Clock::now();
        const auto ours = core->DecideList(head);
        filterTime += seconds(t0);

        t0 = Clock::now();
        Re2Navigation re2(lists);
        const std::string s = vorlan::filter::JudgedText(head);
        const Decision theirs = re2.decide(lists, s);
        re2Time += seconds(t0);

        // Today's first navigation: each list's rows read into the code page once, then every
        // pattern compiled as the walk meets it.
        vnlib::LibraryApp::instance().sharedExpression().clearCache(); // as after a start
        t0 = Clock::now();
        std::vector<Group> converted(Lists::kNavigationGroups);
        for (int g = 0; g < Lists::kNavigationGroups; ++g) {
            converted[std::size_t(g)].rows = lists.group(g).rows;
            for (const Row* row : lists.group(g).rows)
                converted[std::size_t(g)].patterns.push_back(quillo::platform::utf8ToCp949(row->data));
        }
        const Decision walked = decideBy(lists, [&](int g) { return walkFirst(converted[std::size_t(g)], s); });
        walkTime += seconds(t0);
        if (!ours || !(*ours == theirs) || !(walked == theirs)) {
            state.SkipWithError("the forms decide differently");
            return;
        }
        ++turns;
    }
    const double filterMs = filterTime * 1e3 / double(turns), re2Ms = re2Time * 1e3 / double(turns),
                 walkMs = walkTime * 1e3 / double(turns);
    state.counters["filter_ms"] = filterMs;
    state.counters["re2_ms"] = re2Ms;
    state.counters["rowwalk_ms"] = walkMs;
    state.counters["ratio_filter_to_rowwalk"] = filterMs / walkMs;
    state.counters["ratio_filter_to_re2"] = filterMs / re2Ms;
    note("first navigation after start: filter / row walk (today)", filterMs / walkMs, 1);
    note("first navigation after start: filter / RE2::Set build", filterMs / re2Ms, 0);
}

// ---- pages -------------------------------------------------------------------------------------

// The keyword walk over the rows that matched (places in the keyword list, ascending): the
// deciding row, or -1.
int keywordWalk(const Lists& lists, const std::vector<int>& matched)
{
    int score = 0;
    for (int at : matched) {
        const std::int32_t count = lists.keywords()[std::size_t(at)].count;
        score += count == 0 ? 3 : count;
        if (score > 1)
            return at;
    }
    return -1;
}

// Places in the keyword list of a group's rows.
void toPlaces(const Lists& lists, const Group& g, const std::vector<int>& rows, std::vector<int>& out)
{
    for (int r : rows)
        out.push_back(int(g.rows[std::size_t(r)] - lists.keywords().data()));
}

double exponent(double t1, double t2, double n1, double n2) { return std::log(t2 / t1) / std::log(n2 / n1); }

// Words of keyword rows planted on a page, so that rows of the list match with their real weights
// and the score decides: three substring rows of weight 1 and one pattern row, from the middle and
// the end of the list, each on the page's text or its source as the row's Flag says.
Page plantedPage(std::size_t bytes, const Lists& lists)
{
    Page page = makePage(bytes);
    const std::vector<Row>& rows = lists.keywords();
    std::vector<const Row*> planted;
    for (const double from : {0.35, 0.5, 0.7, 0.9}) {
        const bool pattern = from == 0.5;
        for (std::size_t r = std::size_t(from * double(rows.size())); r < rows.size(); ++r) {
            const Row& row = rows[r];
            const bool fits = pattern ? row.condition == 4 && row.data.ends_with("[a-z]+")
                                      : row.condition == 1 && row.count == 1;
            if (fits && (row.flag == 3 || row.flag == 5)) {
                planted.push_back(&row);
                break;
            }
        }
    }
    std::size_t k = 0;
    for (const Row* row : planted) {
        std::string word = row->data;
        if (row->condition == 4)
            word = word.substr(0, word.size() - 6) + "xyz"; // a text of "<word><number>[a-z]+"
        std::string& target = row->flag == 3 ? page.text : page.html;
        // At a space of the text, somewhere in its second half.
        const std::size_t at = target.find(' ', target.size() / 2 + (++k) * target.size() / 10);
        target.insert(at == std::string::npos ? target.size() : at, " " + word + " ");
    }
    return page;
}

void PageScore(benchmark::State& state)
{
    if (!libraryReady(state))
        return;
    const int kb = int(state.range(0)), rows = int(state.range(1));
    Lists& lists = listsOf(1000, rows);
    const Page page = plantedPage(std::size_t(kb) * 1024, lists);
    auto core = startFilter(lists.folder());
    const auto frame = std::make_shared<StaticPage>(page);
    Re2Group re2Text(lists.textGroup()), re2Source(lists.sourceGroup());
    auto matcherOf = [](const Group& g) {
        std::vector<vnlib::ListMatcher::Row> view;
        for (std::size_t r = 0; r < g.rows.size(); ++r)
            view.push_back({g.patterns[r], g.rows[r]->condition});
        return vnlib::ListMatcher(view);
    };
    vnlib::ListMatcher oursText = matcherOf(lists.textGroup()), oursSource = matcherOf(lists.sourceGroup());
#if defined(QUILLO_BENCH_HYPERSCAN)
    HsGroup hsText(lists.textGroup()), hsSource(lists.sourceGroup());
    double hsTime = 0;
#endif
    const std::string text = vorlan::filter::JudgedText(page.text), source = vorlan::filter::JudgedText(page.html);
    std::vector<int> found, places, hits;
    std::vector<std::int32_t> ourFound;
    auto re2Whole = [&] {
        const std::string t = vorlan::filter::JudgedText(page.text), s = vorlan::filter::JudgedText(page.html);
        places.clear();
        re2Text.matches(t, found);
        toPlaces(lists, lists.textGroup(), found, places);
        re2Source.matches(s, found);
        toPlaces(lists, lists.sourceGroup(), found, places);
        std::sort(places.begin(), places.end());
        return keywordWalk(lists, places);
    };
    // Warm up.
    for (int i = 0; i < 3; ++i) {
        core->KeywordScore(frame);
        re2Whole();
    }
    double filterTime = 0, re2Time = 0, walkTime = 0, oursMatchTime = 0, re2MatchTime = 0;
    long turns = 0, walks = 0;
    int lastDeciding = -1; // the keyword row that decided (its place in the list), or -1
    for (auto _ : state) {
        auto t0 = Clock::now();
        const std::int16_t ours = core->KeywordScore(frame);
        filterTime += seconds(t0);
        t0 = Clock::now();
        const int deciding = re2Whole();
        re2Time += seconds(t0);
        lastDeciding = deciding;
        if ((ours == 2) != (deciding >= 0) || (ours == 2 && core->BlockComment() != lists.keywords()[std::size_t(deciding)].data)) {
            state.SkipWithError("the filter and RE2 score differently");
            return;
        }
        // The matching alone, over the prepared texts.
        t0 = Clock::now();
        ourFound.clear();
        oursText.matches(text, ourFound);
        const std::size_t textHits = ourFound.size();
        oursSource.matches(source, ourFound);
        oursMatchTime += seconds(t0);
        t0 = Clock::now();
        re2Text.matches(text, found);
        const std::size_t theirTextHits = found.size();
        re2Source.matches(source, hits);
        re2MatchTime += seconds(t0);
        const bool sameText = std::equal(ourFound.begin(), ourFound.begin() + std::ptrdiff_t(textHits), found.begin(),
                                         found.begin() + std::ptrdiff_t(theirTextHits));
        const bool sameSource = std::equal(ourFound.begin() + std::ptrdiff_t(textHits), ourFound.end(), hits.begin(), hits.end());
        if (!sameText || !sameSource) {
            state.SkipWithError("the matchers find different rows");
            return;
        }
#if defined(QUILLO_BENCH_HYPERSCAN)
        t0 = Clock::now();
        hsText.matches(text, found);
        hsSource.matches(source, hits);
        hsTime += seconds(t0);
        if (!std::equal(ourFound.begin(), ourFound.begin() + std::ptrdiff_t(textHits), found.begin(), found.end()) ||
            !std::equal(ourFound.begin() + std::ptrdiff_t(textHits), ourFound.end(), hits.begin(), hits.end())) {
            state.SkipWithError("the filter and Hyperscan find different rows");
            return;
        }
#endif
        if (turns % 16 == 0) { // the plain form is slow: one turn in 16
            t0 = Clock::now();
            const std::string t = vorlan::filter::JudgedText(page.text), s = vorlan::filter::JudgedText(page.html);
            int score = 0, walked = -1;
            for (std::size_t r = 0; r < lists.keywords().size() && walked < 0; ++r) {
                const Row& row = lists.keywords()[r];
                const std::string& target = row.flag == 3 ? t : s;
                const std::string pattern = quillo::platform::utf8ToCp949(row.data);
                if ((row.flag == 3 || row.flag == 5) && vnlib::compareData(target.c_str(), pattern.c_str(), row.condition, 0) > 0)
                    score += row.count == 0 ? 3 : row.count;
                if (score > 1)
                    walked = int(r);
            }
            walkTime += seconds(t0);
            ++walks;
            if (walked != deciding) {
                state.SkipWithError("the row walk scores differently");
                return;
            }
        }
        ++turns;
    }
    const double n = double(turns);
    const double filterMs = filterTime * 1e3 / n, re2Ms = re2Time * 1e3 / n;
    const double oursMatchMs = oursMatchTime * 1e3 / n, re2MatchMs = re2MatchTime * 1e3 / n;
    const double walkMs = walks ? walkTime * 1e3 / double(walks) : 0;
    state.counters["filter_ms"] = filterMs;
    state.counters["re2_ms"] = re2Ms;
    state.counters["rowwalk_ms"] = walkMs;
    state.counters["match_filter_ms"] = oursMatchMs;
    state.counters["match_re2_ms"] = re2MatchMs;
    state.counters["ratio_filter_to_re2"] = filterMs / re2Ms;
    state.counters["ratio_match_filter_to_re2"] = oursMatchMs / re2MatchMs;
    state.counters["ratio_rowwalk_to_filter"] = walkMs / filterMs;
    state.counters["deciding_row"] = double(lastDeciding);
    state.counters["rows_matched"] = double(ourFound.size());
#if defined(QUILLO_BENCH_HYPERSCAN)
    const double hsMs = hsTime * 1e3 / n;
    state.counters["match_hs_ms"] = hsMs;
    state.counters["ratio_match_filter_to_hs"] = oursMatchMs / hsMs;
#endif
    state.SetLabel(std::to_string(kb) + " KB page, " + std::to_string(rows) + " keyword rows");
    if (kb == 200 && rows == 5000) {
        note("page score, whole judge: filter / RE2::Set", filterMs / re2Ms, 2);
        note("page score, matching only: filter / RE2::Set", oursMatchMs / re2MatchMs, 3);
        note("page score, whole judge: row walk / filter", walkMs / filterMs, 0);
#if defined(QUILLO_BENCH_HYPERSCAN)
        note("page score, matching only: filter / Hyperscan", oursMatchMs / hsMs, 1.5);
#endif
    }
}

// The sizes the growth of the page score is measured between: a small and a large page on the
// larger keyword list, and a smaller and the larger list under one page.
struct PageSizes {
    int smallKb = 50, largeKb = 400, pageKb = 200, fewRows = 1000, manyRows = 5000;
};
PageSizes& pageSizes()
{
    static PageSizes sizes;
    return sizes;
}

// The filter's keyword score alone (no other form between its calls to share the caches), the four
// sizes timed in turns, so that the machine's load weighs on each of them alike: how its cost grows
// with the page and with the list.
void PageGrowth(benchmark::State& state)
{
    if (!libraryReady(state))
        return;
    const PageSizes& z = pageSizes();
    struct Sized {
        int kb, rows;
        Page page;
        std::unique_ptr<FilterCore> core;
        std::shared_ptr<StaticPage> frame;
        double time = 0;
    };
    std::vector<std::unique_ptr<Sized>> sized;
    for (auto [kb, rows] : {std::pair{z.smallKb, z.manyRows}, std::pair{z.largeKb, z.manyRows},
                            std::pair{z.pageKb, z.fewRows}, std::pair{z.pageKb, z.manyRows}}) {
        auto one = std::make_unique<Sized>();
        one->kb = kb;
        one->rows = rows;
        one->page = makePage(std::size_t(kb) * 1024);
        one->core = startFilter(listsOf(1000, rows).folder());
        one->frame = std::make_shared<StaticPage>(one->page);
        for (int i = 0; i < 3; ++i) // warm up: the lists prepared, the DFA states built
            one->core->KeywordScore(one->frame);
        sized.push_back(std::move(one));
    }
    long turns = 0;
    for (auto _ : state) {
        for (auto& one : sized) {
            const auto t0 = Clock::now();
            benchmark::DoNotOptimize(one->core->KeywordScore(one->frame));
            one->time += seconds(t0);
        }
        ++turns;
    }
    auto ms = [&](std::size_t k) { return sized[k]->time * 1e3 / double(turns); };
    for (std::size_t k = 0; k < sized.size(); ++k)
        state.counters["filter_ms_" + std::to_string(sized[k]->kb) + "kb_" + std::to_string(sized[k]->rows) + "rows"] = ms(k);
    state.SetLabel("the filter alone, four sizes in turns");
    note("growth: page score exponent in page size, " + std::to_string(z.smallKb) + " to " + std::to_string(z.largeKb) +
             " KB (1 is linear)",
         exponent(ms(0), ms(1), z.smallKb, z.largeKb), 1.2);
    note("growth: page score exponent in rows, " + std::to_string(z.fewRows) + " to " + std::to_string(z.manyRows),
         exponent(ms(2), ms(3), z.fewRows, z.manyRows), 0.2);
}

// The page prepared the plain way: A to Z lowered, then iconv.
std::string iconvPrepared(std::string text)
{
    quillo::ascii::lowerInPlace(text);
    iconv_t cd = ::iconv_open("CP949", "UTF-8");
    std::string out;
    char buffer[4096];
    std::size_t pos = 0;
    while (pos < text.size()) {
        char* in = text.data() + pos;
        std::size_t inLeft = text.size() - pos;
        char* o = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t r = ::iconv(cd, &in, &inLeft, &o, &outLeft);
        const int err = errno;
        out.append(buffer, std::size_t(o - buffer));
        pos = text.size() - inLeft;
        if (r != std::size_t(-1))
            break;
        if (err != E2BIG) {
            out += '?';
            ++pos;
            ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    ::iconv_close(cd);
    return out;
}

void PagePrepare(benchmark::State& state)
{
    const Page page = makePage(200 * 1024);
    const std::string& html = page.html;
    double oursTime = 0, iconvTime = 0, copyTime = 0;
    long turns = 0;
    std::string copy;
    for (auto _ : state) {
        auto t0 = Clock::now();
        const std::string ours = vorlan::filter::JudgedText(html);
        oursTime += seconds(t0);
        t0 = Clock::now();
        const std::string plain = iconvPrepared(html);
        iconvTime += seconds(t0);
        t0 = Clock::now();
        copy.assign(html);
        benchmark::DoNotOptimize(copy.data());
        copyTime += seconds(t0);
        if (ours != plain) {
            state.SkipWithError("the conversions differ");
            return;
        }
        ++turns;
    }
    const double mb = double(html.size()) * double(turns) / 1e6;
    state.counters["filter_MB_per_s"] = mb / oursTime;
    state.counters["iconv_MB_per_s"] = mb / iconvTime;
    state.counters["copy_MB_per_s"] = mb / copyTime;
    state.counters["ratio_filter_to_copy"] = oursTime / copyTime;
    note("page preparation: filter / memory copy", oursTime / copyTime, 0);
    note("page preparation: filter, MB/s", mb / oursTime / 1, 0);
    note("page preparation: iconv form / filter", iconvTime / oursTime, 0);
}

// ---- single expressions --------------------------------------------------------------------------

struct SingleCase {
    const char* name;
    const char* pattern;
    int text;     // a SingleText
    double goal;  // at most this ratio to RE2
};

enum SingleText {
    kPage,            // the 1 MB page without a match
    kPageWithMatch,   // the page with a match at its end
    kMixedCasePage,   // the page with words capitalised and some in capitals
    kLetters,         // 1 MB of lower-case letters
    kLettersWithMatch, // the letters with "q7" at their end
    kA30k             // 30 KB of "a"
};

const SingleCase kSingle[] = {
    {"page_literal", "casinobonus", kPage, 2},
    {"page_words", "(porn|casino|gamble)[a-z]*(site|bet)", kPage, 2},
    {"page_class_run", "[0-9][0-9][0-9]-[0-9][0-9][0-9][0-9]-[0-9][0-9][0-9][0-9]", kPage, 1.5},
    {"page_digits_11", "[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9]", kPage, 1.5},
    {"page_dot_star", "free.*casino.*bonus", kPage, 2},
    {"page_match_at_end", "(jackpot|casino)+ ?winner$", kPageWithMatch, 2},
    {"page_nested", "(a|ab)(c|bcd)(d*)x", kPage, 2},
    {"page_anchored", "^<html><head>", kPage, 2},
    {"page_korean", "\xC4\xAB\xC1\xF6\xB3\xEB[ _-]?[0-9]+", kPage, 2}, // 카지노 in CP949
    {"page_case_classes", "[Cc][Aa][Ss][Ii][Nn][Oo]", kMixedCasePage, 1.5},
    {"letters_star_q_digit", "[a-z]*q[0-9]", kLetters, 1.5},
    {"letters_star_q_digit_at_end", "[a-z]*q[0-9]", kLettersWithMatch, 1.5},
    {"a30k_alternation_star", "(a|a)*[bc]", kA30k, 1.5},
};

// The text with words capitalised, and one word in ten in capitals.
std::string mixCase(std::string t, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    bool wordStart = true, shouting = false;
    for (char& c : t) {
        const bool letter = c >= 'a' && c <= 'z';
        if (letter && wordStart)
            shouting = rng() % 10 == 0;
        if (letter && (shouting || (wordStart && rng() % 2 == 0)))
            c = static_cast<char>(c - 'a' + 'A');
        wordStart = !letter;
    }
    return t;
}

const std::string& singleText(int which)
{
    static const std::string page = [] {
        std::mt19937 rng(600);
        std::string t;
        const char* parts[] = {"the ", "kids ", "news ", "\xB0\xA1\xB3\xAA ", "study ", "music, ", "<div>", "</a>\n",
                               "free ", "bonus ", "2024 ", "abcd ", "010-12 "};
        t = "<html><head>";
        while (t.size() < 1024 * 1024)
            t += parts[std::uniform_int_distribution<std::size_t>(0, std::size(parts) - 1)(rng)];
        return t;
    }();
    static const std::string withMatch = page + " casino winner";
    static const std::string mixedCase = mixCase(page, 601);
    static const std::string letters = [] {
        std::mt19937 rng(602);
        std::string t(1024 * 1024, 'a');
        for (char& c : t)
            c = static_cast<char>('a' + rng() % 26);
        return t;
    }();
    static const std::string lettersWithMatch = letters + "q7";
    static const std::string a30k(30 * 1024, 'a');
    switch (which) {
    case kPage: return page;
    case kPageWithMatch: return withMatch;
    case kMixedCasePage: return mixedCase;
    case kLetters: return letters;
    case kLettersWithMatch: return lettersWithMatch;
    default: return a30k;
    }
}

// One job done by the filter and by RE2 in turns; `prepare` runs untimed before each turn. Each turn
// checks that both give the same answer.
void versusRe2(benchmark::State& state, const std::function<bool()>& ours, const std::function<bool()>& theirs,
               const std::function<void()>& prepare, const std::string& what, double goal)
{
    double oursTime = 0, re2Time = 0;
    long turns = 0;
    for (auto _ : state) {
        prepare();
        auto t0 = Clock::now();
        const bool a = ours();
        oursTime += seconds(t0);
        t0 = Clock::now();
        const bool b = theirs();
        re2Time += seconds(t0);
        if (a != b) {
            state.SkipWithError("the results differ");
            return;
        }
        ++turns;
    }
    state.counters["filter_us"] = oursTime * 1e6 / double(turns);
    state.counters["re2_us"] = re2Time * 1e6 / double(turns);
    state.counters["ratio_filter_to_re2"] = oursTime / re2Time;
    note(what + ": filter / RE2", oursTime / re2Time, goal);
}

// One expression searched in one text by the filter and by RE2, in turns, after a few searches
// that build both DFAs. expected: whether the text is meant to hold a match (-1: not checked).
void searchVersusRe2(benchmark::State& state, const char* pattern, const std::string& text, const std::string& what,
                     double goal, int expected = -1)
{
    vnlib::RegularExpression ours;
    ours.Compile(pattern);
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    options.set_dot_nl(true);
    options.set_max_mem(std::int64_t(1) << 30);
    const RE2 theirs(foreignSyntax(pattern), options);
    if (!ours.compiled() || !theirs.ok()) {
        state.SkipWithError("the pattern does not compile");
        return;
    }
    if (expected >= 0 && RE2::PartialMatch(text, theirs) != (expected != 0)) {
        state.SkipWithError("the text is not as meant");
        return;
    }
    for (int i = 0; i < 3; ++i) {
        ours.Search(text);
        RE2::PartialMatch(text, theirs);
    }
    versusRe2(
        state, [&] { return ours.Search(text); }, [&] { return RE2::PartialMatch(text, theirs); }, [] {}, what, goal);
}

void SinglePattern(benchmark::State& state)
{
    const SingleCase& c = kSingle[state.range(0)];
    state.SetLabel(c.name);
    searchVersusRe2(state, c.pattern, singleText(c.text), std::string("single expression, ") + c.name, c.goal);
}

// A caseless word as one class a letter, eleven of them, over a mixed-case page of <KB> that holds
// the word's parts ("casino", "bonus", "casinos", "Casino Bonus") but not the word: without a match
// (0) or with one at its end (1). Per byte, the two sizes should cost alike.
void CaseClasses(benchmark::State& state)
{
    const std::size_t bytes = std::size_t(state.range(0)) * 1024;
    const bool withMatch = state.range(1) != 0;
    const char* const pattern = "[Cc][Aa][Ss][Ii][Nn][Oo][Bb][Oo][Nn][Uu][Ss]";
    std::string text = [bytes] {
        std::mt19937 rng(603);
        const char* parts[] = {"the ", "kids ", "casino ", "\xB0\xA1\xB3\xAA ", "bonus ", "music, ", "<div>",
                               "</a>\n", "casinos ", "casino bonus ", "cash ", "coins ", "2024 ", "nobonus "};
        std::string t = "<html><head>";
        while (t.size() < bytes)
            t += parts[std::uniform_int_distribution<std::size_t>(0, std::size(parts) - 1)(rng)];
        return mixCase(t, 604);
    }();
    if (withMatch)
        text += " CasinoBONUS";
    const std::string label = std::to_string(state.range(0)) + " KB, " + (withMatch ? "match at the end" : "no match");
    state.SetLabel(label);
    searchVersusRe2(state, pattern, text, "eleven caseless classes, " + label, 1.5, withMatch ? 1 : 0);
}

// CompareData in substring mode, as the web filter calls it: "CasinoBonus" in the mixed-case page
// (absent, or at its end), the caller's buffers lowered in place, against RE2 with letter case
// ignored over the same text. The buffers get their mixed-case bytes back between calls, untimed,
// so that every call does the whole lowering.
void CompareDataSubstring(benchmark::State& state)
{
    const bool atEnd = state.range(0) != 0;
    const std::string original = singleText(kMixedCasePage) + (atEnd ? " CASINObonus" : "");
    const char* const needle = "CasinoBonus";
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    options.set_case_sensitive(false);
    const RE2 theirs("casinobonus", options);
    std::string text = original, data = needle;
    const std::int32_t expected = atEnd ? std::int32_t(original.size() - 10) : 0;
    state.SetLabel(atEnd ? "found at the end" : "not found");
    versusRe2(
        state,
        [&] {
            const std::int32_t at = CompareData(text.data(), data.data(), vnlib::kCompareSubstring, 0);
            if (at != expected)
                state.SkipWithError("CompareData gives another position");
            return at > 0;
        },
        [&] { return RE2::PartialMatch(original, theirs); },
        [&] {
            std::memcpy(text.data(), original.data(), original.size());
            std::memcpy(data.data(), needle, data.size());
        },
        std::string("CompareData substring, lowering included, ") + (atEnd ? "found at the end" : "not found"), 1.5);
}

// Everyday address patterns: 20 expressions, each over 10,000 addresses, through CompareData (the
// library's cache of compiled patterns) against RE2 objects made beforehand.
void UrlPatterns(benchmark::State& state)
{
    std::mt19937 rng(20);
    std::vector<std::string> patterns, urls;
    for (int i = 0; i < 20; ++i)
        patterns.push_back(siteRow(rng, 4));
    for (int i = 0; i < 10000; ++i)
        urls.push_back(vorlan::filter::JudgedText(address(rng, i)));
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    options.set_dot_nl(true);
    std::vector<std::unique_ptr<RE2>> re2;
    for (const std::string& p : patterns)
        re2.push_back(std::make_unique<RE2>(foreignSyntax(p), options));
    double oursTime = 0, re2Time = 0;
    long hitsOurs = 0, hitsTheirs = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (const std::string& p : patterns)
            for (const std::string& u : urls)
                hitsOurs += vnlib::compareData(u.c_str(), p.c_str(), 4, 0);
        oursTime += seconds(t0);
        t0 = Clock::now();
        for (const auto& r : re2)
            for (const std::string& u : urls)
                hitsTheirs += RE2::PartialMatch(u, *r);
        re2Time += seconds(t0);
    }
    if (hitsOurs != hitsTheirs) {
        state.SkipWithError("the results differ");
        return;
    }
    state.counters["filter_ms"] = oursTime * 1e3 / double(state.iterations());
    state.counters["re2_ms"] = re2Time * 1e3 / double(state.iterations());
    state.counters["ratio_filter_to_re2"] = oursTime / re2Time;
    note("single expression, everyday address patterns through CompareData: filter / RE2", oursTime / re2Time, 2);
}

// ---- the summary ---------------------------------------------------------------------------------


void printSummary()
{
    auto& nav = navigationTimes();
    for (const bool fresh : {false, true}) {
        const auto few = nav.find({1000, fresh}), many = nav.find({32761, fresh});
        if (few != nav.end() && many != nav.end())
            note(std::string("growth: navigation exponent, 1,000 to 32,761 rows, addresses ") +
                     (fresh ? "never seen" : "seen before"),
                 exponent(few->second, many->second, 1000, 32761), 0.2);
    }
    std::printf("\n%-92s %10s %8s  %s\n", "ratio", "measured", "goal", "");
    for (const Goal& g : goals()) {
        if (g.limit > 0)
            std::printf("%-92s %10.3f %8.2f  %s\n", g.what.c_str(), g.ratio, g.limit, g.ratio <= g.limit ? "met" : "NOT MET");
        else
            std::printf("%-92s %10.3f %8s\n", g.what.c_str(), g.ratio, "-");
    }
}

// Every benchmark with its sizes. A quick run (a minimum time below a tenth of a second, as the
// smoke test asks) takes the smallest sizes only, so that it proves the program in seconds.
void registerAll(bool quick)
{
    using benchmark::RegisterBenchmark;
    const std::vector<std::int64_t> rows = quick ? std::vector<std::int64_t>{1000} : std::vector<std::int64_t>{1000, 4096, 16384, 32761};
    if (quick)
        largestList() = 1000;
    // Long enough to be stable, unless a quick run was asked for.
    auto timed = [quick](benchmark::internal::Benchmark* b, double seconds) { return quick ? b : b->MinTime(seconds); };
    timed(RegisterBenchmark("Navigation", Navigation), 2.0)->ArgsProduct({rows, {0, 1}})->Unit(benchmark::kMillisecond);
    auto* growth = timed(RegisterBenchmark("NavigationGrowth", NavigationGrowth), 2.0)->Unit(benchmark::kMicrosecond);
    for (std::int64_t r : rows)
        growth->Args({r, 0})->Args({r, 1});
    RegisterBenchmark("NavigationCold", NavigationCold)->Iterations(quick ? 1 : 5)->Unit(benchmark::kMillisecond);
    auto* page = timed(RegisterBenchmark("PageScore", PageScore), 2.0)->Unit(benchmark::kMillisecond);
    if (quick)
        page->Args({50, 1000});
    else
        page->Args({200, 5000})->Args({50, 5000})->Args({100, 5000})->Args({400, 5000})->Args({200, 1000});
    if (quick)
        pageSizes() = PageSizes{10, 40, 20, 200, 1000};
    timed(RegisterBenchmark("PageGrowth", PageGrowth), 4.0)->Unit(benchmark::kMillisecond);
    timed(RegisterBenchmark("PagePrepare", PagePrepare), 1.0)->Unit(benchmark::kMicrosecond);
    timed(RegisterBenchmark("SinglePattern", SinglePattern), 0.5)
        ->DenseRange(0, int(std::size(kSingle)) - 1)
        ->Unit(benchmark::kMicrosecond);
    timed(RegisterBenchmark("CaseClasses", CaseClasses), 0.5)
        ->ArgsProduct({{64, 1024}, {0, 1}})
        ->Unit(benchmark::kMicrosecond);
    timed(RegisterBenchmark("CompareDataSubstring", CompareDataSubstring), 0.5)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
    timed(RegisterBenchmark("UrlPatterns", UrlPatterns), 1.0)->Unit(benchmark::kMillisecond);
}
} // namespace

int main(int argc, char** argv)
{
    bool quick = false;
    for (int i = 1; i < argc; ++i)
        if (std::string_view arg = argv[i]; arg.starts_with("--benchmark_min_time="))
            quick = std::strtod(arg.substr(21).data(), nullptr) < 0.1;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    registerAll(quick);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}
