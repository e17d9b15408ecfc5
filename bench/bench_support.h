#pragma once
// What the benchmark programs share:
//   scratchFolder       one private folder for the files a benchmark makes, removed at the end;
//   pick, kSiteWords, kTlds, samplePage
//                       sample data: the words of plausible site addresses, and a news page;
//   timeInTurns         the alternatives of one job timed in turns in the same run, with ratios;
//   QUILLO_BENCH_MAIN   a main that runs long enough to be stable unless told otherwise.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace quillo::bench {

// One of `items`, drawn with `rng`.
template <class T, std::size_t N>
const T& pick(std::mt19937& rng, const T (&items)[N])
{
    return items[std::uniform_int_distribution<std::size_t>(0, N - 1)(rng)];
}

// The words that plausible site names are made of, and the endings of their hosts.
inline constexpr const char* kSiteWords[] = {"kids", "news", "game", "mall", "shop", "music", "movie", "book", "edu",
                                             "study", "sport", "travel", "food", "photo", "cafe", "blog", "chat",
                                             "webtoon", "portal", "korea", "seoul", "busan", "star", "love", "school",
                                             "library", "science"};
inline constexpr const char* kTlds[] = {".com/", ".co.kr/", ".net/", ".or.kr/", ".kr/", ".org/", ".ne.kr/"};

// A page of a family news site: its text, Korean and English sentences, and its source, the same
// sentences in paragraphs and links.
struct SamplePage {
    std::string text;
    std::string html;
};

// The sample page whose text first reaches `bytes` bytes, always the same for the same arguments.
// Its sentences are twelve words drawn from the page's own words and `extraWords`.
inline SamplePage samplePage(std::size_t bytes, std::initializer_list<const char*> extraWords = {})
{
    std::vector<const char*> words = {"우리", "가족", "인터넷", "학교", "숙제", "도서관", "과학", "음악", "Seoul",
                                      "Library", "science", "weather", "오늘의", "날씨", "뉴스", "Kids", "Music"};
    words.insert(words.end(), extraWords.begin(), extraWords.end());
    std::mt19937 rng(200);
    std::uniform_int_distribution<std::size_t> word(0, words.size() - 1);
    SamplePage out;
    out.html = "<html><head><title>오늘의 뉴스</title></head><body>";
    while (out.text.size() < bytes) {
        std::string sentence;
        for (int i = 0; i < 12; ++i)
            sentence += std::string(words[word(rng)]) + " ";
        sentence += ".\n";
        out.text += sentence;
        out.html += "<p><a href=\"/article/" + std::to_string(out.text.size()) + "\">" + sentence + "</a></p>\n";
    }
    out.html += "</body></html>";
    return out;
}

// The program's scratch folder, a fresh folder "<temp>/<stem>-XXXXXX". The program stops when no
// such folder can be made: it never falls back to a shared folder, which the end would empty.
inline const std::filesystem::path& scratchFolder(const char* stem)
{
    struct Folder {
        explicit Folder(const char* stem)
        {
            std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
            if (::mkdtemp(tmpl.data()) == nullptr) {
                std::perror("mkdtemp");
                std::abort();
            }
            path = tmpl;
        }
        ~Folder()
        {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
        std::filesystem::path path;
    };
    static const Folder folder(stem);
    return folder.path;
}

// One way of doing the job a benchmark measures.
struct Alternative {
    std::string name;          // names its counters: <name>_ms, ratio_<subject>_to_<name>
    std::function<void()> run; // does the job once
    bool ratio = true;         // false: a part of the job timed for its own figure, without a ratio
};

// Times the alternatives in turns: every iteration of the benchmark's loop runs each alternative
// once, starting with a different one each time, so that none always runs first (on cold caches)
// or right after another. Before the loop each alternative runs `warmUpRuns` times untimed: first
// runs fill caches, prepare rows and page in code, and would otherwise be counted.
//
// Register the benchmark with ->UseManualTime(): its reported time is that of one turn (every
// alternative once), so that the run's length, and the number of turns, follow what all of them
// take together. Counters: <name>_ms, the mean time of one run of each alternative, and, the first
// alternative being the subject, ratio_<subject>_to_<name> for each other one (below 1: the
// subject is faster).
inline void timeInTurns(benchmark::State& state, const std::vector<Alternative>& alternatives, int warmUpRuns = 2)
{
    using Clock = std::chrono::steady_clock;
    for (int w = 0; w < warmUpRuns; ++w)
        for (const Alternative& a : alternatives)
            a.run();
    const std::size_t n = alternatives.size();
    std::vector<double> seconds(n, 0.0);
    std::size_t first = 0;
    for (auto _ : state) {
        double turn = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const std::size_t i = (first + k) % n;
            const auto t0 = Clock::now();
            alternatives[i].run();
            const double s = std::chrono::duration<double>(Clock::now() - t0).count();
            seconds[i] += s;
            turn += s;
        }
        state.SetIterationTime(turn);
        first = (first + 1) % n;
    }
    const double runs = static_cast<double>(state.iterations());
    if (runs == 0)
        return;
    for (std::size_t i = 0; i < n; ++i) {
        state.counters[alternatives[i].name + "_ms"] = seconds[i] * 1e3 / runs;
        if (i > 0 && alternatives[i].ratio && seconds[i] > 0)
            state.counters["ratio_" + alternatives[0].name + "_to_" + alternatives[i].name] = seconds[0] / seconds[i];
    }
}

// The defaults of a benchmark program: each benchmark warms up for half a second and then runs for
// at least two, long enough for a stable figure. A --benchmark_min_time or
// --benchmark_min_warmup_time given on the command line (as the quick start-up check does) wins.
inline int runBenchmarks(int argc, char** argv)
{
    std::vector<char*> args(argv, argv + argc);
    static char minTime[] = "--benchmark_min_time=2";
    static char warmUp[] = "--benchmark_min_warmup_time=0.5";
    auto given = [&](const char* flag) {
        for (int i = 1; i < argc; ++i)
            if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0)
                return true;
        return false;
    };
    if (!given("--benchmark_min_time"))
        args.push_back(minTime);
    if (!given("--benchmark_min_warmup_time"))
        args.push_back(warmUp);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace quillo::bench

#define QUILLO_BENCH_MAIN()                                                                                  \
    int main(int argc, char** argv) { return quillo::bench::runBenchmarks(argc, argv); }
