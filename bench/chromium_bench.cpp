// Page loads through the watched Chromium: 20 local pages of one site (text, a JPEG picture, a
// frame) loaded one after the other in one tab, timed three ways in turns within one run:
//   filter_on   the browser that the web filter watches, with judging on (each document request
//               held for the navigation judge, each page read and scored at both stages, its
//               pictures kept and tested, the visit log written);
//   filter_off  the same browser with judging paused (EnableWeb(false)): requests are still held
//               and let go at once;
//   plain       Chromium driven the same way without holding any request and without the filter.
// A page counts as loaded at its DocumentComplete. Reports ratio_on_to_off and ratio_on_to_plain.
// Needs Debian's Chromium (run headless); every host name goes to a web server of the benchmark.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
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
using Clock = std::chrono::steady_clock;

constexpr int kPages = 20;

std::string pictureBytes()
{
    QImage image(160, 120, QImage::Format_RGB888);
    image.fill(qRgb(40, 90, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes.toStdString();
}

// Everything the three ways share: the root, the web, the filter and the three browsers.
struct Stage {
    quillo::testing::LocalWeb web;
    std::shared_ptr<ChromiumBrowser> watched;
    std::shared_ptr<ChromiumBrowser> plain;
    std::unique_ptr<vorlan::filter::QuilloWeb> filter;
    std::shared_ptr<ChromiumWindow> watchedTab;
    std::shared_ptr<ChromiumWindow> plainTab;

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

        const std::string picture = pictureBytes();
        std::string text;
        for (int w = 0; w < 200; ++w)
            text += "garden school music library science travel ";
        for (int i = 0; i < kPages; ++i) {
            const std::string page = std::to_string(i);
            web.page("pages.test/" + page + ".html",
                     "<html><head><title>page " + page + "</title></head><body><h1>page " + page + "</h1><p>" + text +
                         "</p><img src=\"/picture" + page + ".jpg\"><iframe src=\"/frame" + page +
                         ".html\"></iframe></body></html>");
            web.page("pages.test/frame" + page + ".html", "<html><body>frame " + page + "</body></html>");
            web.set("pages.test/picture" + page + ".jpg", quillo::testing::LocalWeb::Reply{picture, "image/jpeg"});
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

        quillo::platform::setCurrentBrowser(watched);
        vorlan::filter::RegisterFilterClasses();
        filter = vorlan::createAs<vorlan::filter::QuilloWeb>(vorlan::filter::QuilloWeb::ProgId);
        if (!filter || !filter->InitVorlan(0))
            throw std::runtime_error("the web filter did not start");
        watchedTab = watched->Open("about:blank");
        plainTab = plain->Open("about:blank");
        if (!watchedTab || !plainTab)
            throw std::runtime_error("Chromium did not start (is it installed?)");
    }
    ~Stage()
    {
        if (filter)
            filter->UninitVorlan();
        quillo::platform::setCurrentBrowser(nullptr);
    }
};

// Loads the 20 pages one after the other in the tab; false when one did not complete in time.
bool loadPages(Stage& stage, const std::shared_ptr<ChromiumWindow>& tab)
{
    for (int i = 0; i < kPages; ++i) {
        const std::string url = "http://pages.test/" + std::to_string(i) + ".html";
        bool complete = false;
        QObject context;
        QObject::connect(tab.get(), &BrowserWindow::DocumentComplete, &context,
                         [&](const std::shared_ptr<BrowserFrame>& pDisp, const std::string& at) {
                             if (pDisp.get() == static_cast<BrowserFrame*>(tab.get()) && at == url)
                                 complete = true;
                         });
        if (!tab->Navigate(url))
            return false;
        const auto limit = Clock::now() + std::chrono::seconds(30);
        while (!complete && Clock::now() < limit)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!complete)
            return false;
    }
    (void)stage;
    return true;
}

void PageLoads(benchmark::State& state)
{
    static Stage stage;
    double on = 0, off = 0, plain = 0;
    for (auto _ : state) {
        auto timed = [&](const std::shared_ptr<ChromiumWindow>& tab) {
            const auto t0 = Clock::now();
            if (!loadPages(stage, tab))
                state.SkipWithError("a page did not complete");
            return std::chrono::duration<double>(Clock::now() - t0).count();
        };
        stage.filter->EnableWeb(true);
        on += timed(stage.watchedTab);
        stage.filter->EnableWeb(false);
        off += timed(stage.watchedTab);
        plain += timed(stage.plainTab);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["filter_on_ms"] = on / n * 1e3;
    state.counters["filter_off_ms"] = off / n * 1e3;
    state.counters["plain_ms"] = plain / n * 1e3;
    state.counters["ratio_on_to_off"] = off > 0 ? on / off : 0;
    state.counters["ratio_on_to_plain"] = plain > 0 ? on / plain : 0;
}
BENCHMARK(PageLoads)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    // Long enough to be stable by default: a warm-up of the browsers, then 20 s of turns.
    std::vector<char*> args(argv, argv + argc);
    auto given = [&](const char* flag) {
        for (int i = 1; i < argc; ++i)
            if (std::string(argv[i]).rfind(flag, 0) == 0)
                return true;
        return false;
    };
    static char minTime[] = "--benchmark_min_time=20";
    static char warmUp[] = "--benchmark_min_warmup_time=3";
    if (!given("--benchmark_min_time"))
        args.push_back(minTime);
    if (!given("--benchmark_min_warmup_time"))
        args.push_back(warmUp);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
