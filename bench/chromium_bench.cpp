// Page loads through the watched Chromium: 20 local pages of one site, each with text, four JPEG
// photographs and two GIF pictures of ordinary sizes and a frame, loaded one at a time in turns
// four ways within one run:
//   filter_on   the browser that the web filter watches, with judging on (each document request
//               held for the navigation judge, each page read and scored at both stages, its
//               pictures kept and tested, the visit log written);
//   filter_off  the same browser with judging paused (EnableWeb(false)): requests are still held
//               and let go at once;
//   plain       the same Chromium driven the same way without holding or reading any document and
//               without the filter (it keeps the pages' pictures in the store as the other does);
//   bare        the same Chromium driven the same way that keeps nothing either: Chromium as it is
//               without anything of ours.
// Each turn loads one page in every way, starting with a different way each turn; every load takes
// the next of the pages, so that no tab loads again the page it shows (the renderer would serve
// part of it from memory: a way that shares its tab with another must not gain by that). A load
// counts from the navigation to the page's DocumentComplete. Reports each way's median load and the
// ratios of the medians: ratio_on_to_plain (watched against unwatched), ratio_on_to_off and
// ratio_on_to_bare (the whole price of watching, the pictures' store included).
// Needs Debian's Chromium (run headless); every host name goes to a web server of the benchmark.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "fixtures/picture/picture_makers.h"
#include "local_web.h"
#include "quillo/platform/paths.h"
#include "quillo/platform/qt/browser_chromium.h"
#include "quillo/settings/SettingsStore.h"
#include "vorlan/QuilloWeb.h"
#include "vorlan/component.h"

namespace {

namespace fs = std::filesystem;
using quillo::platform::BrowserFrame;
using quillo::platform::BrowserWindow;
using quillo::platform::ChromiumBrowser;
using quillo::platform::ChromiumWindow;
using quillo::testing::LocalWeb;
using Clock = std::chrono::steady_clock;

constexpr int kPages = 20;
constexpr int kWarmUpTurns = 3;
constexpr int kTurns = 30;     // loads of each way in a full run: enough for a stable median
constexpr int kQuickTurns = 2; // the start-up check

// A photograph-like JPEG: soft colour fields with grain, so that it compresses as photographs do.
std::string photoJpeg(int width, int height, unsigned seed)
{
    QImage image(width, height, QImage::Format_RGB888);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> grain(-18, 18);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int r = 60 + (140 * x) / width + grain(rng);
            const int g = 80 + (120 * y) / height + grain(rng);
            const int b = 120 + ((x + y) % 97) + grain(rng);
            image.setPixel(x, y, qRgb(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255)));
        }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes.toStdString();
}

// A GIF picture of a web page (a banner, an icon): a 32-colour palette in bands with some noise.
std::string bannerGif(int width, int height, unsigned seed)
{
    std::vector<vnlib::picture::Rgb> table;
    for (int i = 0; i < 32; ++i)
        table.push_back({static_cast<std::uint8_t>(i * 8), static_cast<std::uint8_t>(255 - i * 6),
                         static_cast<std::uint8_t>((i * 37) % 256)});
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(0, 3);
    picture_makers::Bytes pixels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            pixels[static_cast<std::size_t>(y) * width + x] = static_cast<std::uint8_t>(((x / 12 + y / 9) + noise(rng)) % 32);
    const auto gif = picture_makers::makeSimpleGif(width, height, table, pixels);
    return std::string(gif.begin(), gif.end());
}

// Everything the three ways share: the root, the web, the filter and the two browsers.
struct Stage {
    LocalWeb web;
    std::shared_ptr<ChromiumBrowser> watched;
    std::shared_ptr<ChromiumBrowser> plain;
    std::shared_ptr<ChromiumBrowser> bare;
    std::unique_ptr<vorlan::filter::QuilloWeb> filter;
    std::shared_ptr<ChromiumWindow> watchedTab;
    std::shared_ptr<ChromiumWindow> plainTab;
    std::shared_ptr<ChromiumWindow> bareTab;

    Stage()
    {
        const fs::path root = quillo::bench::scratchFolder("quillo-chromium-bench");
        ::setenv("QUILLO_ROOT", root.c_str(), 1);
        quillo::settings::ApplyFactorySettings();
        const fs::path data = quillo::platform::dataFolder();
        fs::create_directories(data);
        for (const auto& entry : fs::directory_iterator(quillo::platform::programFolder() / "data"))
            if (entry.path().extension() == ".dat")
                fs::copy_file(entry.path(), data / entry.path().filename(), fs::copy_options::overwrite_existing);

        // Four photographs and two GIF pictures a page, of the sizes pages show.
        const std::array<std::pair<int, int>, 4> photoSizes = {{{640, 480}, {480, 320}, {320, 240}, {200, 150}}};
        const std::array<std::pair<int, int>, 2> gifSizes = {{{468, 60}, {120, 90}}};
        std::string text;
        for (int w = 0; w < 200; ++w)
            text += "garden school music library science travel ";
        for (int i = 0; i < kPages; ++i) {
            const std::string page = std::to_string(i);
            std::string pictures;
            for (std::size_t k = 0; k < photoSizes.size(); ++k) {
                const std::string name = "/photo" + page + "_" + std::to_string(k) + ".jpg";
                web.set("pages.test" + name,
                        LocalWeb::Reply{photoJpeg(photoSizes[k].first, photoSizes[k].second, 10u * i + k), "image/jpeg"});
                pictures += "<img src=\"" + name + "\">";
            }
            for (std::size_t k = 0; k < gifSizes.size(); ++k) {
                const std::string name = "/banner" + page + "_" + std::to_string(k) + ".gif";
                web.set("pages.test" + name,
                        LocalWeb::Reply{bannerGif(gifSizes[k].first, gifSizes[k].second, 10u * i + k), "image/gif"});
                pictures += "<img src=\"" + name + "\">";
            }
            web.page("pages.test/" + page + ".html",
                     "<html><head><title>page " + page + "</title></head><body><h1>page " + page + "</h1><p>" + text +
                         "</p>" + pictures + "<iframe src=\"/frame" + page + ".html\"></iframe></body></html>");
            web.page("pages.test/frame" + page + ".html", "<html><body>frame " + page + "</body></html>");
        }

        auto options = ChromiumBrowser::Options::FromEnvironment();
        options.headless = true;
        // On a machine loaded by parallel test runs Chromium may take minutes to come up; the
        // benchmark times page loads, not the start, so it waits for the start as long as it takes.
        options.startTimeout = std::chrono::minutes(3);
        options.callTimeout = std::chrono::minutes(1);
        options.hostResolverRules = web.rules();
        options.profileFolder = root / "watched";
        watched = std::make_shared<ChromiumBrowser>(options);
        options.profileFolder = root / "plain";
        options.holdDocuments = false;
        plain = std::make_shared<ChromiumBrowser>(options);
        options.profileFolder = root / "bare";
        options.cacheFolder.clear();
        bare = std::make_shared<ChromiumBrowser>(options);

        quillo::platform::setCurrentBrowser(watched);
        vorlan::filter::RegisterFilterClasses();
        filter = vorlan::createAs<vorlan::filter::QuilloWeb>(vorlan::filter::QuilloWeb::ProgId);
        if (!filter || !filter->InitVorlan(0))
            throw std::runtime_error("the web filter did not start");
        watchedTab = watched->Open("about:blank");
        plainTab = plain->Open("about:blank");
        bareTab = bare->Open("about:blank");
        if (!watchedTab || !plainTab || !bareTab)
            throw std::runtime_error("Chromium did not start (is it installed?)");
    }
    ~Stage()
    {
        if (filter)
            filter->UninitVorlan();
        quillo::platform::setCurrentBrowser(nullptr);
    }
};

// Loads page `page` in the tab; its time, or a negative number when it did not complete in time.
double loadPage(const std::shared_ptr<ChromiumWindow>& tab, int page)
{
    const std::string url = "http://pages.test/" + std::to_string(page) + ".html";
    bool complete = false;
    QObject context;
    QObject::connect(tab.get(), &BrowserWindow::DocumentComplete, &context,
                     [&](const std::shared_ptr<BrowserFrame>& pDisp, const std::string& at) {
                         if (pDisp.get() == static_cast<BrowserFrame*>(tab.get()) && at == url)
                             complete = true;
                     });
    const auto t0 = Clock::now();
    if (!tab->Navigate(url))
        return -1;
    const auto limit = t0 + std::chrono::seconds(30);
    while (!complete && Clock::now() < limit)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return complete ? std::chrono::duration<double>(Clock::now() - t0).count() : -1;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

int turns = kTurns;

void PageLoads(benchmark::State& state)
{
    static Stage stage;
    struct Way {
        const char* name;
        bool filterOn;
        std::shared_ptr<ChromiumWindow> tab;
        std::vector<double> seconds;
    };
    std::array<Way, 4> ways = {{{"filter_on", true, stage.watchedTab, {}},
                                {"filter_off", false, stage.watchedTab, {}},
                                {"plain", false, stage.plainTab, {}},
                                {"bare", false, stage.bareTab, {}}}};
    int turn = 0;
    auto runTurn = [&](bool timed) {
        double total = 0;
        for (std::size_t k = 0; k < ways.size(); ++k) {
            Way& way = ways[(static_cast<std::size_t>(turn) + k) % ways.size()];
            stage.filter->EnableWeb(way.filterOn);
            const int page = (turn * static_cast<int>(ways.size()) + static_cast<int>(k)) % kPages;
            const double s = loadPage(way.tab, page);
            if (s < 0) {
                state.SkipWithError("a page did not complete");
                return 0.0;
            }
            if (timed)
                way.seconds.push_back(s);
            total += s;
        }
        ++turn;
        return total;
    };
    for (int w = 0; w < kWarmUpTurns; ++w)
        runTurn(false);
    for (auto _ : state)
        state.SetIterationTime(runTurn(true));
    for (const Way& way : ways)
        state.counters[std::string(way.name) + "_median_ms"] = median(way.seconds) * 1e3;
    const double on = median(ways[0].seconds), off = median(ways[1].seconds), plain = median(ways[2].seconds),
                 bare = median(ways[3].seconds);
    state.counters["loads_per_way"] = static_cast<double>(ways[0].seconds.size());
    state.counters["ratio_on_to_plain"] = plain > 0 ? on / plain : 0;
    state.counters["ratio_on_to_bare"] = bare > 0 ? on / bare : 0;
    state.counters["ratio_on_to_off"] = off > 0 ? on / off : 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    // A full run makes kTurns turns; a short --benchmark_min_time (the start-up check) makes two.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_min_time=", 21) == 0 && std::atof(argv[i] + 21) < 1)
            turns = kQuickTurns;
    benchmark::RegisterBenchmark("PageLoads", PageLoads)
        ->Iterations(turns)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    int count = argc;
    benchmark::Initialize(&count, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
