// Text matching benchmarks.
//
// Each benchmark times its alternatives in turns in the same run (bench_support.h).
//
// SiteList: one address head judged against a full site list of 32,761 rows (the list-store limit),
// every row in one compare mode, as the web filter does for a navigation: the library (with its
// pattern cache) against the plain form (each mode read plainly, a pattern compiled for every row);
// ratio_library_to_plain is the library's time over the plain form's.
//
// Engine: the library's regular expressions against PCRE2 (interpreter and JIT) on the same
// patterns and texts; ratio_ours_to_pcre2 and ratio_ours_to_pcre2_jit give our time over theirs.
// EngineCompileAndMatch: the same with the pattern compiled for every match.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "quillo/platform/ascii.h"
#include "src/library_app.h"
#include "src/regex.h"
#include "src/text_match.h"

namespace {

constexpr int kRows = 32761;

const char* const kWords[] = {"kids", "news", "game", "mall", "shop", "music", "movie", "book", "edu", "study",
                              "sport", "travel", "food", "photo", "cafe", "blog", "adult", "casino", "bet",
                              "chat", "webtoon", "hanmail", "portal", "korea", "seoul", "busan", "star", "love"};
const char* const kTlds[] = {".com/", ".co.kr/", ".net/", ".or.kr/", ".kr/", ".org/", ".ne.kr/"};

std::string word(std::mt19937& rng)
{
    return kWords[std::uniform_int_distribution<std::size_t>(0, std::size(kWords) - 1)(rng)];
}

// The rows of one list: plausible hosts (modes 1 to 3) and patterns over such hosts (mode 4).
struct SiteList {
    std::vector<std::string> hosts;
    std::vector<std::string> patterns;
};

const SiteList& siteList()
{
    static const SiteList list = [] {
        SiteList l;
        std::mt19937 rng(32761);
        std::uniform_int_distribution<int> number(0, 9999);
        std::uniform_int_distribution<int> form(0, 9);
        for (int i = 0; i < kRows; ++i) {
            std::string a = word(rng), b = word(rng);
            std::string tld = kTlds[std::uniform_int_distribution<std::size_t>(0, std::size(kTlds) - 1)(rng)];
            std::string host = (form(rng) < 6 ? "www." : "") + a + (form(rng) < 5 ? "-" + b : b) +
                               std::to_string(number(rng)) + tld;
            l.hosts.push_back(host);
            std::string escTld;
            for (char c : tld) {
                if (c == '.')
                    escTld += '\\';
                escTld += c;
            }
            switch (form(rng)) {
            case 0: l.patterns.push_back("^www\\." + a + "[0-9]*" + escTld); break;
            case 1: l.patterns.push_back(a + ".*" + b + "[0-9][0-9]"); break;
            case 2: l.patterns.push_back("(" + a + "|" + b + ")" + std::to_string(number(rng)) + escTld); break;
            case 3: l.patterns.push_back("^[a-z]*\\.?" + a + "-" + b + "[0-9]+\\."); break;
            case 4: l.patterns.push_back(a + b + "[^/]*/$"); break;
            default: l.patterns.push_back(a + "-?" + b + std::to_string(number(rng))); break;
            }
        }
        return l;
    }();
    return list;
}

// An address head that no row matches, so every row is judged.
const char* const kAddress = "www.quiet-library-garden.example.kr/";

int scan(int mode)
{
    const SiteList& l = siteList();
    const auto& rows = mode == 4 ? l.patterns : l.hosts;
    int hits = 0;
    for (const std::string& row : rows)
        hits += vnlib::compareData(kAddress, row.c_str(), mode, 0) != 0;
    return hits;
}

using quillo::bench::timeInTurns;

// The plain form of a scan: each row judged by its mode's plain reading, a pattern compiled for
// every row, without the library's pattern cache.
int plainScan(int mode)
{
    const SiteList& l = siteList();
    const std::string_view address = kAddress;
    int hits = 0;
    if (mode == 4) {
        for (const std::string& row : l.patterns) {
            vnlib::RegularExpression re;
            hits += re.Compile(row) && re.Search(kAddress);
        }
        return hits;
    }
    for (const std::string& row : l.hosts) {
        switch (mode) {
        case 1: hits += quillo::ascii::findIgnoreCase(address, row) != std::string_view::npos; break;
        case 2: hits += quillo::ascii::equalsIgnoreCase(address, row); break;
        default: hits += address.empty(); break;
        }
    }
    return hits;
}

void SiteList(benchmark::State& state)
{
    const int mode = int(state.range(0));
    if (scan(mode) != plainScan(mode)) {
        state.SkipWithError("the library and the plain form disagree");
        return;
    }
    timeInTurns(state, {{"library", [mode] { benchmark::DoNotOptimize(scan(mode)); }},
                        {"plain", [mode] { benchmark::DoNotOptimize(plainScan(mode)); }}});
    state.SetItemsProcessed(state.iterations() * kRows);
    state.counters["cache_entries"] = double(vnlib::LibraryApp::instance().sharedExpression().stats().entries);
}

BENCHMARK(SiteList)->ArgName("mode")->DenseRange(1, 4)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- Engine against PCRE2 ------------------------------------------------------------------------

// Patterns mean the same in both syntaxes (PCRE2 with DOTALL and DOLLAR_ENDONLY).
struct EngineCase {
    const char* name;
    const char* pattern;
    int text; // 0: address head, 1: 600 KB page without a match, 2: the page with a match at its end,
              // 3: the first 20 KB of the page (PCRE2's backtracking needs minutes for the whole page)
};

const EngineCase kCases[] = {
    {"host_anchored", "^www\\.[a-z]+[0-9]*\\.(com|co\\.kr)/", 0},
    {"host_words", "(adult|casino|bet)[a-z0-9-]*\\.", 0},
    {"page_literal", "casinobonus", 1},
    {"page_words", "(porn|casino|gamble)[a-z]*(site|bet)", 1},
    {"page_class_run", "[0-9][0-9][0-9]-[0-9][0-9][0-9][0-9]-[0-9][0-9][0-9][0-9]", 1},
    {"page_dot_star", "free.*casino.*bonus", 3},
    {"page_match_at_end", "(jackpot|casino)+ ?winner$", 2},
    {"page_nested", "(a|ab)(c|bcd)(d*)x", 1},
};

const std::string& text(int which)
{
    static const std::string address = kAddress;
    static const std::string page = [] {
        std::mt19937 rng(600);
        std::string t;
        const char* parts[] = {"the ", "kids ", "news ", "\xB0\xA1\xB3\xAA ", "study ", "music, ", "<div>", "</a>\n",
                               "free ", "bonus ", "2024 ", "abcd ", "010-12 "};
        while (t.size() < 600 * 1024)
            t += parts[std::uniform_int_distribution<std::size_t>(0, std::size(parts) - 1)(rng)];
        return t;
    }();
    static const std::string pageWithMatch = page + " casino winner";
    static const std::string pageStart = page.substr(0, 20 * 1024);
    return which == 0 ? address : which == 1 ? page : which == 2 ? pageWithMatch : pageStart;
}

struct Pcre2 {
    pcre2_code* code = nullptr;
    pcre2_match_data* data = nullptr;
    Pcre2(const char* pattern, bool jit)
    {
        int err = 0;
        PCRE2_SIZE off = 0;
        code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                             PCRE2_DOTALL | PCRE2_DOLLAR_ENDONLY, &err, &off, nullptr);
        if (!code)
            throw std::runtime_error("PCRE2 refused a benchmark pattern");
        if (jit)
            pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
        data = pcre2_match_data_create_from_pattern(code, nullptr);
    }
    ~Pcre2()
    {
        pcre2_match_data_free(data);
        pcre2_code_free(code);
    }
    bool match(const std::string& t) const
    {
        return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(t.data()), t.size(), 0, 0, data, nullptr) >= 0;
    }
};

void Engine(benchmark::State& state)
{
    const EngineCase& c = kCases[state.range(0)];
    state.SetLabel(c.name);
    const std::string& t = text(c.text);
    vnlib::RegularExpression re;
    if (!re.Compile(c.pattern)) {
        state.SkipWithError("pattern does not compile");
        return;
    }
    Pcre2 interp(c.pattern, false), jit(c.pattern, true);
    if (re.Search(t) != interp.match(t) || re.Search(t) != jit.match(t)) {
        state.SkipWithError("results differ from PCRE2");
        return;
    }
    timeInTurns(state, {{"ours", [&] { benchmark::DoNotOptimize(re.Search(t)); }},
                        {"pcre2", [&] { benchmark::DoNotOptimize(interp.match(t)); }},
                        {"pcre2_jit", [&] { benchmark::DoNotOptimize(jit.match(t)); }}});
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(t.size()));
}

// Compile and match on every call, as a list row is judged without a cache.
void EngineCompileAndMatch(benchmark::State& state)
{
    const EngineCase& c = kCases[state.range(0)];
    state.SetLabel(c.name);
    const std::string& t = text(0);
    timeInTurns(state, {{"ours", [&] {
                             vnlib::RegularExpression re;
                             re.Compile(c.pattern);
                             benchmark::DoNotOptimize(re.Search(t));
                         }},
                        {"pcre2", [&] {
                             Pcre2 p(c.pattern, false);
                             benchmark::DoNotOptimize(p.match(t));
                         }}});
}

constexpr int kCaseCount = int(std::size(kCases));
BENCHMARK(Engine)->DenseRange(0, kCaseCount - 1)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(EngineCompileAndMatch)->DenseRange(0, kCaseCount - 1)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

QUILLO_BENCH_MAIN()
