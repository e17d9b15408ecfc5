// How Chromium is started, seen on a screen of the test's own (Xvfb, not headless): the window shows
// no bar about its switches and offers no translation of a Korean page.
#include "quillo/platform/qt/browser_chromium.h"

#include "local_web.h"
#include "test_root.h"
#include "test_support.h"
#include "virtual_display.h"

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

using quillo::testing::runEventsUntil;

void pause(std::chrono::milliseconds span)
{
    const auto end = std::chrono::steady_clock::now() + span;
    runEventsUntil([&] { return std::chrono::steady_clock::now() > end; }, span + 1s);
}

bool green(QRgb pixel)
{
    return qRed(pixel) < 40 && qGreen(pixel) > 215 && qBlue(pixel) < 40;
}

// Where the page (all green) shows on the screen: from its first to its last row in the screen's
// middle column, as wide as its last row is green (nothing the browser draws over a page hangs
// that low); top is -1 when no page shows.
struct PageArea {
    int top = -1;
    int bottom = -1;
    int left = 0;
    int right = -1;
};

PageArea pageArea(const QImage& screen)
{
    PageArea page;
    const int middle = screen.width() / 2;
    for (int y = 0; y < screen.height() && page.top < 0; ++y)
        if (green(screen.pixel(middle, y)))
            page.top = y;
    for (int y = screen.height() - 1; y >= 0 && page.bottom < 0; --y)
        if (green(screen.pixel(middle, y)))
            page.bottom = y;
    if (page.top < 0)
        return page;
    page.left = page.right = middle;
    while (page.left > 0 && green(screen.pixel(page.left - 1, page.bottom)))
        --page.left;
    while (page.right + 1 < screen.width() && green(screen.pixel(page.right + 1, page.bottom)))
        ++page.right;
    return page;
}

// Pixels of the page's area that are not the page's: anything the browser draws over the page (a
// bubble hanging from the toolbar, a bar, a dialog).
int foreignPixels(const QImage& screen, const PageArea& page)
{
    int foreign = 0;
    for (int y = page.top; y >= 0 && y <= page.bottom; ++y)
        for (int x = page.left; x <= page.right; ++x)
            foreign += !green(screen.pixel(x, y));
    return foreign;
}

class ChromiumOnScreen : public ::testing::Test {
protected:
    void SetUp() override
    {
        quillo::testing::ensureApplication();
        ASSERT_FALSE(display.name().empty()) << "Xvfb could not be started";
        // A Korean page like the block page (its language declared and in its text), the text in
        // the page's own colour: the page shows as one green field, and Chromium still takes its
        // language from the text.
        std::string text;
        for (int i = 0; i < 12; ++i)
            text += "<p>차단사이트에 등록되어 있습니다. 이 사이트는 가족 보호를 위해 차단되었습니다. "
                    "자세한 내용은 부모님께 문의하시기 바랍니다.</p>";
        web.page("127.0.0.1/", "<html lang=\"ko\"><head><meta charset=\"utf-8\"><title>차단</title></head>"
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

    // Starts Chromium on the display with the page and the profile folder `profile` (kept between
    // starts), waits for the page and for what the browser shows after it, and gives a picture of
    // the screen (saved beside the test's other files as `name`.png).
    QImage screenWith(const std::string& name, const std::string& profile, const std::string& hostRules)
    {
        auto options = ChromiumBrowser::Options::FromEnvironment();
        options.headless = false;
        options.hostResolverRules = hostRules;
        options.profileFolder = shared / profile;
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
        EXPECT_TRUE(runEventsUntil(
            [&] { return window->OuterText().value_or("").find("차단사이트") != std::string::npos; }, kPatience))
            << ::testing::PrintToString(log);
        // The bars of the start come at once; a translation offer once the page's language is
        // found, a second or two after the page on an idle machine (it then stays until closed).
        pause(10s);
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

// The page begins right below the toolbar and nothing covers any of it: no bar about the switches
// the browser was started with (compared with a start that has such a bar: one with a caller's own
// host rules), and no translation offer hanging over the Korean page, neither at the profile's
// first start nor at the next one, which finds the profile as the first left it, nor in a second
// profile of the browser's folder.
TEST_F(ChromiumOnScreen, TheWindowShowsNoBarAndOffersNoTranslation)
{
    int top = -1;
    for (const char* start : {"ours", "ours-again"}) {
        SCOPED_TRACE(start);
        const QImage ours = screenWith(start, "ours", "");
        ASSERT_FALSE(ours.isNull());
        const PageArea page = pageArea(ours);
        ASSERT_GT(page.top, 0) << "no page on the screen";
        ASSERT_GT(page.bottom, page.top + 300) << "the page shows in a sliver only";
        ASSERT_GT(page.right - page.left, ours.width() / 2) << "the page shows in a sliver only";
        EXPECT_EQ(foreignPixels(ours, page), 0) << "something covers the page";
        top = page.top;
    }

    // A second profile the family made and used last, which still offers translations: the browser
    // opens that one, and it gets the same settings.
    const fs::path second = shared / "second";
    fs::create_directories(second / "Profile 1");
    std::ofstream(second / "Local State") << R"({"profile":{"last_used":"Profile 1"}})";
    std::ofstream(second / "Profile 1" / "Preferences") << R"({"translate":{"enabled":true}})";
    {
        SCOPED_TRACE("second profile");
        const QImage theirs = screenWith("second-profile", "second", "");
        ASSERT_FALSE(theirs.isNull());
        const PageArea page = pageArea(theirs);
        ASSERT_GT(page.top, 0) << "no page on the screen";
        ASSERT_GT(page.bottom, page.top + 300) << "the page shows in a sliver only";
        EXPECT_EQ(foreignPixels(theirs, page), 0) << "something covers the page";
        EXPECT_TRUE(fs::exists(second / "Profile 1" / "Preferences"));
    }

    const QImage barred = screenWith("with-host-rules", "with-host-rules", "MAP nothing.invalid ~NOTFOUND");
    ASSERT_FALSE(barred.isNull());
    const int barredTop = pageArea(barred).top;
    ASSERT_GT(barredTop, 0) << "no page on the screen";
    EXPECT_GT(barredTop, top + 20) << "the window with the host rules shows no bar either";
}
