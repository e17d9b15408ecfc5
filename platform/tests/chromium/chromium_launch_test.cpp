// How Chromium is started, seen on a screen of the test's own (Xvfb, not headless): the window shows
// no bar about its switches and offers no translation of a Korean page.
#include "quillo/platform/qt/browser_chromium.h"

#include "local_web.h"
#include "test_root.h"
#include "test_support.h"
#include "virtual_display.h"

#include <QCoreApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

using namespace quillo::platform;
using quillo::testing::LocalWeb;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Long: a loaded machine or a sanitizer build slows Chromium down many times.
constexpr auto kPatience = 180s;

// Waits for pred while the browser's events are handled.
template <typename Pred>
bool spin(Pred pred, std::chrono::milliseconds limit = kPatience)
{
    return quillo::testing::waitFor([&] {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return pred();
    }, limit);
}

void pause(std::chrono::milliseconds span)
{
    const auto end = std::chrono::steady_clock::now() + span;
    spin([&] { return std::chrono::steady_clock::now() > end; }, span + 1s);
}

bool green(QRgb pixel)
{
    return qRed(pixel) < 40 && qGreen(pixel) > 215 && qBlue(pixel) < 40;
}

// The first row of the screen, in its middle column, where the page (all green) begins; -1 when
// none does.
int pageTop(const QImage& screen)
{
    for (int y = 0; y < screen.height(); ++y)
        if (green(screen.pixel(screen.width() / 2, y)))
            return y;
    return -1;
}

// Pixels of the page's first `rows` rows that are not the page's, across the page's width (as its
// row `rows` further down shows it, below anything that could cover its top).
int foreignPixels(const QImage& screen, int top, int rows)
{
    const int below = std::min(screen.height() - 1, top + rows + 100);
    int left = screen.width() / 2;
    int right = left;
    while (left > 0 && green(screen.pixel(left - 1, below)))
        --left;
    while (right + 1 < screen.width() && green(screen.pixel(right + 1, below)))
        ++right;
    int foreign = 0;
    for (int y = top; y < std::min(screen.height(), top + rows); ++y)
        for (int x = left; x <= right; ++x)
            foreign += !green(screen.pixel(x, y));
    return foreign;
}

class ChromiumOnScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        quillo::testing::ensureApplication();
        ASSERT_FALSE(display.name().empty()) << "Xvfb could not be started";
        // Korean text in the page's own colour: the page shows as one green field, and Chromium
        // still takes its language from the text.
        std::string text;
        for (int i = 0; i < 12; ++i)
            text += "<p>차단사이트에 등록되어 있습니다. 이 사이트는 가족 보호를 위해 차단되었습니다. "
                    "자세한 내용은 부모님께 문의하시기 바랍니다.</p>";
        web.page("127.0.0.1/", "<html><head><meta charset=\"utf-8\"><title>차단</title></head>"
                               "<body style=\"margin:0;background:#00ff00;color:#00ff00;height:2000px\">" +
                                   text + "</body></html>");
        // Chromium refuses its sandbox to root: as root, the browser runs as nobody (the family's
        // browser never runs as root), in a folder that user can reach.
        char folder[] = "/tmp/quillo-screen-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        shared = folder;
        ::chmod(folder, 0755);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(shared, ec);
    }

    // Starts Chromium on the display with the page, waits for the page and for what the browser
    // shows after it, and gives a picture of the screen (saved beside the test's other files).
    QImage screenWith(const std::string& name, const std::string& hostRules)
    {
        auto options = ChromiumBrowser::Options::FromEnvironment();
        options.headless = false;
        options.hostResolverRules = hostRules;
        options.profileFolder = shared / name;
        options.cacheFolder = root.path() / "pictures";
        if (::geteuid() == 0) {
            const fs::path wrapper = shared / "chromium-as-nobody";
            std::ofstream(wrapper) << "#!/bin/sh\n"
                                      "for a; do shift; [ \"$a\" = --no-sandbox ] || set -- \"$@\" \"$a\"; done\n"
                                      "chown -R 65534:65534 '" << options.profileFolder.string() << "'\n"
                                      "exec setpriv --reuid=65534 --regid=65534 --clear-groups env HOME='"
                                   << options.profileFolder.string() << "' '" << options.program.string() << "' \"$@\"\n";
            fs::permissions(wrapper, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
            options.program = wrapper;
        }
        quillo::testing::ScopedEnv onScreen("DISPLAY", display.name());
        auto browser = std::make_shared<ChromiumBrowser>(options);
        std::vector<std::string> log;
        browser->SetLog([&](const std::string& line) { log.push_back(line); });
        auto window = browser->Open("http://127.0.0.1:" + std::to_string(web.port()) + "/");
        EXPECT_TRUE(window) << ::testing::PrintToString(log);
        if (!window)
            return {};
        EXPECT_TRUE(spin([&] { return window->OuterText().value_or("").find("차단사이트") != std::string::npos; }))
            << ::testing::PrintToString(log);
        pause(5s); // the bars of the start and a translation offer come within a second or two
        const fs::path png = root.path() / (name + ".png");
        EXPECT_TRUE(display.picture(png));
        browser->Shutdown();
        if (const char* keep = std::getenv("QUILLO_SCREENSHOT_DIR"); keep && *keep) {
            std::error_code ec;
            fs::copy_file(png, fs::path(keep) / ("chromium-" + name + ".png"), fs::copy_options::overwrite_existing, ec);
        }
        return QImage(QString::fromStdString(png.string()));
    }

    quillo::testing::TestRoot root;
    quillo::testing::VirtualDisplay display{1024, 768};
    LocalWeb web;
    fs::path shared;
};

} // namespace

// The page begins right below the toolbar: no bar about the switches the browser was started with
// (compared with a start that has such a bar: one with a caller's own host rules), and no
// translation offer covers the Korean page.
TEST_F(ChromiumOnScreen, TheWindowShowsNoBarAndOffersNoTranslation)
{
    const QImage ours = screenWith("ours", "");
    ASSERT_FALSE(ours.isNull());
    const int top = pageTop(ours);
    ASSERT_GT(top, 0) << "no page on the screen";
    EXPECT_EQ(foreignPixels(ours, top, 300), 0) << "something covers the page's top";

    const QImage barred = screenWith("with-host-rules", "MAP nothing.invalid ~NOTFOUND");
    ASSERT_FALSE(barred.isNull());
    const int barredTop = pageTop(barred);
    ASSERT_GT(barredTop, 0) << "no page on the screen";
    EXPECT_GT(barredTop, top + 20) << "the window with the host rules shows no bar either";
}
