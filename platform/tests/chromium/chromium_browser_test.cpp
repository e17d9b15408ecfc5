// The Chromium browser over the DevTools pipe, with Debian's Chromium running headless against a
// web server of the test (every host name mapped to it).
#include "quillo/platform/page_cache.h"
#include "quillo/platform/qt/browser_chromium.h"
#include "local_web.h"
#include "test_root.h"
#include "test_support.h"

#include <QByteArray>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <set>

using namespace quillo::platform;
using quillo::testing::LocalWeb;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Runs the event loop until pred holds or the limit passed (long: every core may be busy).
bool spin(const std::function<bool()>& pred, std::chrono::milliseconds limit = 120s)
{
    return quillo::testing::runEventsUntil(pred, limit);
}

std::string fileBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A JPEG picture's bytes (any content; the browser only has to load it).
std::string jpegBytes()
{
    return fileBytes(quillo::testing::sourceFolder() / "library/fuzz/corpus/jpeg_fuzz/rgb-baseline");
}

// Records what the collection and its windows raise, one line per event; a handler for
// BeforeNavigate2 may decide on the navigation.
class Recorder {
public:
    std::function<void(const std::shared_ptr<BrowserWindow>&, const std::string& url, bool* cancel)> onBefore;

    explicit Recorder(std::shared_ptr<ShellWindows> shell) : shell_(std::move(shell))
    {
        QObject::connect(shell_.get(), &ShellWindows::WindowRegistered, &context_, [this](std::int32_t cookie) {
            events.push_back("registered " + std::to_string(cookie));
            attachNew();
        });
        QObject::connect(shell_.get(), &ShellWindows::WindowRevoked, &context_,
                         [this](std::int32_t cookie) { events.push_back("revoked " + std::to_string(cookie)); });
        attachNew();
    }

    std::vector<std::string> events;
    std::vector<std::shared_ptr<BrowserWindow>> windows;

    // The events of one window (by its cookie), without the collection's.
    std::vector<std::string> of(std::int32_t cookie) const
    {
        std::vector<std::string> out;
        const std::string tag = "#" + std::to_string(cookie) + " ";
        for (const auto& e : events)
            if (e.rfind(tag, 0) == 0)
                out.push_back(e.substr(tag.size()));
        return out;
    }
    bool saw(const std::string& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }

private:
    void attachNew()
    {
        for (int i = 0; i < shell_->Count().value_or(0); ++i) {
            auto window = shell_->Item(i);
            if (!window || std::find(windows.begin(), windows.end(), window) != windows.end())
                continue;
            windows.push_back(window);
            const std::string tag = "#" + std::to_string(window->RegistrationCookie().value_or(0)) + " ";
            BrowserWindow* w = window.get();
            auto who = [w](const std::shared_ptr<BrowserFrame>& pDisp) {
                return pDisp.get() == static_cast<BrowserFrame*>(w) ? std::string("top") : std::string("frame");
            };
            QObject::connect(w, &BrowserWindow::BeforeNavigate2, &context_,
                             [this, tag, who, window](const std::shared_ptr<BrowserFrame>& pDisp,
                                                      const NavigationRequest& request, bool* cancel) {
                                 events.push_back(tag + "before " + who(pDisp) + " " + request.url);
                                 if (onBefore)
                                     onBefore(window, request.url, cancel);
                             });
            QObject::connect(w, &BrowserWindow::NavigateComplete2, &context_,
                             [this, tag, who](const std::shared_ptr<BrowserFrame>& pDisp, const std::string& url) {
                                 events.push_back(tag + "navigated " + who(pDisp) + " " + url);
                                 if (who(pDisp) == "frame")
                                     frames.push_back(pDisp);
                             });
            QObject::connect(w, &BrowserWindow::DocumentComplete, &context_,
                             [this, tag, who](const std::shared_ptr<BrowserFrame>& pDisp, const std::string& url) {
                                 events.push_back(tag + "complete " + who(pDisp) + " " + url);
                             });
            QObject::connect(w, &BrowserWindow::OnQuit, &context_, [this, tag] { events.push_back(tag + "quit"); });
        }
    }

    std::shared_ptr<ShellWindows> shell_;
    QObject context_;

public:
    std::vector<std::shared_ptr<BrowserFrame>> frames;
};

class ChromiumBrowserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        quillo::testing::ensureApplication();
        auto options = ChromiumBrowser::Options::FromEnvironment();
        options.headless = true;
        options.hostResolverRules = web.rules();
        options.profileFolder = root.path() / "profile";
        options.cacheFolder = root.path() / "pictures";
        // However busy the machine, a person's open waits for its tab, and a large page's reading
        // for its answer, before it is asked again or its tab closed (asked again, a reading waits
        // behind the one before it in the page's process).
        options.callTimeout = 10min;
        options.unansweredLimit = 10min;
        browser = std::make_shared<ChromiumBrowser>(options);
        browser->SetLog([this](const std::string& line) { log.push_back(line); });
    }

    // The tab once its page at url raised DocumentComplete (a large page's loading takes its time
    // on a busy machine); null when it did not.
    std::shared_ptr<ChromiumWindow> completed(const std::shared_ptr<ChromiumWindow>& tab, const std::string& url)
    {
        bool complete = false;
        QObject context;
        if (tab)
            QObject::connect(tab.get(), &BrowserWindow::DocumentComplete, &context,
                             [&](const std::shared_ptr<BrowserFrame>& pDisp, const std::string& at) {
                                 complete = complete || (pDisp.get() == static_cast<BrowserFrame*>(tab.get()) && at == url);
                             });
        return tab && spin([&] { return complete; }, 300s) ? tab : nullptr;
    }

    quillo::testing::TestRoot root;
    LocalWeb web;
    std::shared_ptr<ChromiumBrowser> browser;
    std::vector<std::string> log;
};

} // namespace

// One page with a picture, a frame of its own site and a frame of another site (which Chromium
// runs in a process of its own), reached through a redirect: the events come in the order the
// filter expects, the documents are read as they are (a page script cannot hide its text), and the
// picture is in the page-picture store before the page's DocumentComplete.
TEST_F(ChromiumBrowserTest, APageWithFramesRaisesItsEventsInOrderAndIsReadAsItIs)
{
    web.set("start.test/go", LocalWeb::Reply{"", "text/html", 302, "http://site.test/index.html"});
    web.page("site.test/index.html",
             "<html><head><script>Object.defineProperty(HTMLElement.prototype,'outerText',{get(){return 'nothing'}});"
             "</script></head><body><p>hello kids</p><img src=\"/cat.jpg\">"
             "<iframe src=\"/inner.html\"></iframe><iframe src=\"http://other.test/outer.html\"></iframe></body></html>");
    web.page("site.test/inner.html", "<html><body>inner words</body></html>");
    web.page("other.test/outer.html", "<html><body>outer words <img src=\"dog.gif\"></body></html>");
    web.set("site.test/cat.jpg", LocalWeb::Reply{jpegBytes(), "image/jpeg"});
    web.set("other.test/dog.gif", LocalWeb::Reply{fileBytes(quillo::testing::sourceFolder() / "library/fuzz/corpus/gif_fuzz/plain"), "image/gif"});

    auto shell = browser->Connect();
    ASSERT_TRUE(shell);
    Recorder recorder(shell);
    // Checked when the page is complete: what the judges would read then.
    std::optional<fs::path> pictureAtComplete;
    QObject::connect(shell.get(), &ShellWindows::WindowRegistered, shell.get(), [&](std::int32_t) {
        auto window = shell->Item(shell->Count().value_or(0) - 1);
        QObject::connect(window.get(), &BrowserWindow::DocumentComplete, shell.get(),
                         [&, window](const std::shared_ptr<BrowserFrame>& pDisp, const std::string&) {
                             if (pDisp.get() == static_cast<BrowserFrame*>(window.get()))
                                 pictureAtComplete = browser->LocalPicture("http://site.test/cat.jpg");
                         });
    });
    ASSERT_TRUE(browser->OpenWindow("http://start.test/go")) << ::testing::PrintToString(log);
    ASSERT_TRUE(spin([&] { return recorder.saw("#1 complete top http://site.test/index.html"); }))
        << ::testing::PrintToString(recorder.events) << ::testing::PrintToString(log);

    const auto events = recorder.of(1);
    auto at = [&](const std::string& e) { return std::find(events.begin(), events.end(), e) - events.begin(); };
    const auto n = static_cast<long>(events.size());
    EXPECT_EQ(recorder.events.front(), "registered 1");
    EXPECT_LT(at("before top http://start.test/go"), at("before top http://site.test/index.html"));
    EXPECT_LT(at("before top http://site.test/index.html"), at("navigated top http://site.test/index.html"));
    for (const std::string frame : {"http://site.test/inner.html", "http://other.test/outer.html"}) {
        EXPECT_LT(at("navigated top http://site.test/index.html"), at("before frame " + frame)) << frame;
        EXPECT_LT(at("before frame " + frame), at("navigated frame " + frame)) << frame;
        EXPECT_LT(at("navigated frame " + frame), at("complete frame " + frame)) << frame;
        EXPECT_LT(at("complete frame " + frame), at("complete top http://site.test/index.html")) << frame;
    }
    EXPECT_EQ(at("complete top http://site.test/index.html"), n - 1);
    EXPECT_EQ(browser->OpenedAddresses(), std::vector<std::string>{"http://start.test/go"});

    auto window = shell->Item(0);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->LocationURL(), "http://site.test/index.html");
    EXPECT_NE(window->OuterText().value_or("").find("hello kids"), std::string::npos);
    EXPECT_NE(window->OuterHTML().value_or("").find("<img src=\"/cat.jpg\">"), std::string::npos);
    EXPECT_EQ(window->ImageSources(), std::vector<std::string>{"http://site.test/cat.jpg"});
    std::map<std::string, std::string> frameTexts;
    for (const auto& frame : recorder.frames)
        frameTexts[frame->LocationURL().value_or("?")] = frame->OuterText().value_or("?");
    EXPECT_EQ(frameTexts["http://site.test/inner.html"], "inner words");
    EXPECT_EQ(frameTexts["http://other.test/outer.html"], "outer words "); // the picture is a blank

    ASSERT_TRUE(pictureAtComplete);
    EXPECT_EQ(fileBytes(*pictureAtComplete), jpegBytes());
    EXPECT_EQ(pictureAtComplete->extension(), ".jpg");
    auto gif = browser->LocalPicture("http://other.test/dog.gif");
    ASSERT_TRUE(gif);
    EXPECT_EQ(gif->extension(), ".gif");
}

// A page larger than one answer may bring is read in parts, and reads as it reads whole: Korean
// text, pairs of surrogates that a part's end would cut in two, and a long picture list.
TEST_F(ChromiumBrowserTest, ALargePageIsReadInPartsAsItIs)
{
    std::string body = "<p>우리 가족 인터넷 숙제</p>";
    for (int i = 0; i < 300; ++i)
        body += "<p>" + std::to_string(i) + " 학교 도서관 😀😀😀 science</p>";
    for (int i = 0; i < 60; ++i)
        body += "<img src=\"/p/" + std::string(40, 'a') + std::to_string(i) + ".jpg\">";
    body += "<img src=\"http://[bad&#10;host]/\"><p>"; // not an address: its source comes as written
    for (int i = 0; i < 500; ++i)
        body += "😀";
    body += "</p><p>끝</p>";
    web.page("large.test/", "<html><body>" + body + "</body></html>");

    auto options = ChromiumBrowser::Options::FromEnvironment();
    options.headless = true;
    options.hostResolverRules = web.rules();
    options.profileFolder = root.path() / "parted-profile";
    options.cacheFolder = root.path() / "parted-pictures";
    options.readPart = 997; // odd: parts of the emoji run end inside pairs
    options.callTimeout = 60s;
    auto parted = std::make_shared<ChromiumBrowser>(options);

    struct Read {
        std::string text, html;
        std::vector<std::string> images;
    };
    auto readWith = [&](const std::shared_ptr<ChromiumBrowser>& b) -> std::optional<Read> {
        auto shell = b->Connect();
        Recorder recorder(shell);
        if (!b->Open("http://large.test/") ||
            !spin([&] { return recorder.saw("#1 complete top http://large.test/"); }))
            return std::nullopt;
        auto window = shell->Item(0);
        if (!window)
            return std::nullopt;
        return Read{window->OuterText().value_or(""), window->OuterHTML().value_or(""),
                    window->ImageSources().value_or(std::vector<std::string>{})};
    };
    const auto whole = readWith(browser);
    const auto inParts = readWith(parted);
    ASSERT_TRUE(whole && inParts) << ::testing::PrintToString(log);
    EXPECT_GT(QString::fromStdString(whole->text).size(), 4 * 997);
    EXPECT_NE(whole->text.find("우리 가족 인터넷 숙제"), std::string::npos);
    EXPECT_NE(whole->text.find("😀😀😀😀"), std::string::npos);
    ASSERT_EQ(whole->images.size(), 61u);
    EXPECT_EQ(whole->images.back(), "http://[bad\nhost]/");
    EXPECT_TRUE(inParts->text == whole->text) << inParts->text.size() << " " << whole->text.size();
    EXPECT_TRUE(inParts->html == whole->html) << inParts->html.size() << " " << whole->html.size();
    EXPECT_EQ(inParts->images, whole->images);
    EXPECT_EQ(inParts->text.find("\xEF\xBF\xBD"), std::string::npos); // no replacement character
}

// A page of control characters, each sent escaped in six bytes: its text and source together
// would take more than one message of the connection brings, which ended the connection (and
// every window with it). They are read up to the read limit, in parts, with the default part size.
TEST_F(ChromiumBrowserTest, APageBeyondWhatOneMessageTakesIsReadInParts)
{
    std::string body;
    const std::string paragraph = "<p>" + std::string(1000, '\x01') + "</p>\n";
    while (body.size() < (9u << 20))
        body += paragraph;
    web.page("huge.test/", "<html><body>" + body + "<p>끝</p></body></html>");
    const auto tab = browser->Open("http://huge.test/");
    const auto window = completed(tab, "http://huge.test/");
    ASSERT_TRUE(window) << ::testing::PrintToString(log);
    const std::string text = window->OuterText().value_or("");
    EXPECT_EQ(text.size(), ChromiumBrowser::kReadLimit);
    EXPECT_EQ(text.substr(0, 1000), std::string(1000, '\x01'));
    const std::string html = window->OuterHTML().value_or("");
    EXPECT_EQ(html.size(), ChromiumBrowser::kReadLimit);
    EXPECT_EQ(html.rfind("<html><head></head><body>" + paragraph, 0), 0u);
    EXPECT_FALSE(tab->IsClosed());
    EXPECT_TRUE(browser->IsRunning());
}

// A page far beyond the read limit (12 MB of text, 15,000 pictures): its text, source and picture
// list are read from their start up to the limit, so the word at its start is there to be judged,
// and the rest is never read. Korean text is cut by UTF-16 units, never inside a character.
TEST_F(ChromiumBrowserTest, APageBeyondTheReadLimitIsReadFromItsStart)
{
    std::string body = "<p>casino 카지노 at the start</p>";
    const std::string picture = "<img src=\"data:image/gif;base64," + std::string(300, 'A') + "\">";
    for (int i = 0; i < 15000; ++i)
        body += picture;
    std::string paragraph = "<p>";
    while (paragraph.size() < 4000)
        paragraph += "homework for school 학교 숙제 ";
    paragraph += "</p>";
    while (body.size() < (12u << 20))
        body += paragraph;
    body += "<p>the end</p>";
    web.page("vast.test/", "<html><head><title>vast</title></head><body>" + body + "</body></html>");
    const auto tab = browser->Open("http://vast.test/");
    const auto window = completed(tab, "http://vast.test/");
    ASSERT_TRUE(window) << ::testing::PrintToString(log);
    for (const auto& [what, read] : {std::pair{"text", window->OuterText().value_or("")},
                                     std::pair{"source", window->OuterHTML().value_or("")}}) {
        SCOPED_TRACE(what);
        const QString units = QString::fromStdString(read);
        EXPECT_LE(std::size_t(units.size()), ChromiumBrowser::kReadLimit);
        EXPECT_GT(std::size_t(units.size()), ChromiumBrowser::kReadLimit - 5000);
        EXPECT_NE(read.find("casino 카지노 at the start"), std::string::npos);
        EXPECT_EQ(read.find("the end"), std::string::npos);
        EXPECT_EQ(read.find("\xEF\xBF\xBD"), std::string::npos); // no character cut in two
    }
    EXPECT_EQ(window->OuterHTML().value_or("").rfind("<html><head><title>vast</title></head><body><p>casino", 0), 0u);
    const auto images = window->ImageSources().value_or(std::vector<std::string>{});
    ASSERT_FALSE(images.empty());
    EXPECT_LT(images.size(), 15000u);
    EXPECT_GT(images.size(), 12000u);
    EXPECT_EQ(images.front(), "data:image/gif;base64," + std::string(300, 'A'));
    EXPECT_FALSE(tab->IsClosed());
}

// The pictures a page loads are taken on their way: a GIF or JPEG picture that came whole is in the
// store before the page's DocumentComplete, whatever the letter case or parameters of its type and
// whether or not its length was told; what is not such a picture, did not come, or is beyond the
// store's size is not kept. Each of them reaches the page as it came, but for one beyond the
// store's size whose length was not told, or whose body came coded (a small body may unpack to
// any size): nobody can test it, and it is not shown.
TEST_F(ChromiumBrowserTest, PicturesAreTakenOnTheirWayToThePage)
{
    const std::string gifBytes = fileBytes(quillo::testing::sourceFolder() / "library/fuzz/corpus/gif_fuzz/plain");
    web.page("pics.test/index.html",
             "<html><head><script>function seen(n,ok){document.body.insertAdjacentText('beforeend',' '+n+(ok?':shown':':broken'));}"
             "</script></head><body>"
             "<img src=\"/a.jpg\" onload=\"seen('a',1)\" onerror=\"seen('a',0)\">"
             "<img src=\"/b.gif\" onload=\"seen('b',1)\" onerror=\"seen('b',0)\">"
             "<img src=\"/c.png\"><img src=\"/d.jpg\"><img src=\"/e.jpg\" onerror=\"seen('e',0)\">"
             "<img src=\"/f.jpg\" onerror=\"seen('f',0)\"><img src=\"/g.jpg\">"
             "<img src=\"/h.jpg\" onerror=\"seen('h',0)\"><img src=\"/i.jpg\" onload=\"seen('i',1)\"></body></html>");
    web.set("pics.test/a.jpg", LocalWeb::Reply{jpegBytes(), "Image/JPEG; charset=binary"});
    LocalWeb::Reply chunked{gifBytes, "image/gif"};
    chunked.chunked = true;
    web.set("pics.test/b.gif", chunked);
    web.set("pics.test/c.png", LocalWeb::Reply{jpegBytes(), "image/png"});
    web.set("pics.test/d.jpg", LocalWeb::Reply{jpegBytes(), "image/jpeg", 404});
    web.set("pics.test/e.jpg", LocalWeb::Reply{std::string((16u << 20) + 1, 'x'), "image/jpeg"});
    LocalWeb::Reply unsized{std::string((16u << 20) + 1, 'x'), "image/jpeg"};
    unsized.chunked = true;
    web.set("pics.test/f.jpg", unsized);
    std::string longer;
    for (int i = 0; longer.size() < (5u << 19); ++i)
        longer += std::to_string(i) + ",";
    unsized.body = longer; // read in several parts
    web.set("pics.test/g.jpg", unsized);
    // Deflated ("deflate" is the zlib form that qCompress makes, after its four bytes of length).
    auto deflated = [](const std::string& bytes) {
        const QByteArray packed = qCompress(QByteArray::fromStdString(bytes), 9);
        return packed.mid(4).toStdString();
    };
    LocalWeb::Reply coded{deflated(std::string(80u << 20, 'x')), "image/jpeg"};
    coded.encoding = "deflate";
    web.set("pics.test/h.jpg", coded);
    coded.body = deflated(jpegBytes());
    web.set("pics.test/i.jpg", coded);

    auto shell = browser->Connect();
    Recorder recorder(shell);
    std::map<std::string, std::optional<fs::path>> atComplete;
    auto tab = browser->Open("http://pics.test/index.html");
    ASSERT_TRUE(tab);
    QObject::connect(tab.get(), &BrowserWindow::DocumentComplete, tab.get(),
                     [&](const std::shared_ptr<BrowserFrame>&, const std::string& url) {
                         if (url != "http://pics.test/index.html")
                             return;
                         for (const char* name : {"a.jpg", "b.gif", "c.png", "d.jpg", "e.jpg", "f.jpg", "g.jpg", "h.jpg", "i.jpg"})
                             atComplete[name] = browser->LocalPicture(std::string("http://pics.test/") + name);
                     });
    ASSERT_TRUE(spin([&] { return !atComplete.empty(); })) << ::testing::PrintToString(recorder.events)
                                                         << ::testing::PrintToString(log);

    ASSERT_TRUE(atComplete["a.jpg"]);
    EXPECT_EQ(fileBytes(*atComplete["a.jpg"]), jpegBytes());
    EXPECT_EQ(atComplete["a.jpg"]->extension(), ".jpg");
    ASSERT_TRUE(atComplete["b.gif"]);
    EXPECT_EQ(fileBytes(*atComplete["b.gif"]), gifBytes);
    EXPECT_EQ(atComplete["c.png"], std::nullopt);
    EXPECT_EQ(atComplete["d.jpg"], std::nullopt);
    EXPECT_EQ(atComplete["e.jpg"], std::nullopt);
    EXPECT_EQ(atComplete["f.jpg"], std::nullopt);
    ASSERT_TRUE(atComplete["g.jpg"]);
    EXPECT_EQ(fileBytes(*atComplete["g.jpg"]), longer);
    EXPECT_EQ(atComplete["h.jpg"], std::nullopt);
    ASSERT_TRUE(atComplete["i.jpg"]);
    EXPECT_EQ(fileBytes(*atComplete["i.jpg"]), jpegBytes());
    const std::string text = tab->OuterText().value_or("");
    for (const char* seen : {"a:shown", "b:shown", "e:broken", "f:broken", "h:broken", "i:shown"})
        EXPECT_NE(text.find(seen), std::string::npos) << seen << " in " << text;
    EXPECT_TRUE(web.requested("pics.test/e.jpg"));
    EXPECT_TRUE(browser->IsRunning()); // no picture broke the connection
    EXPECT_TRUE(log.empty()) << ::testing::PrintToString(log);
}

// A handler decides on each held request: cancelled or quit, the page is never fetched. Pop-ups
// opened by a page register with the next cookie and their first request is judged too; a silent
// window's dialogs do not wait for anyone; the user closing a tab raises OnQuit, then the revoke.
TEST_F(ChromiumBrowserTest, HeldRequestsGoOnOnlyWhenTheHandlerLetsThem)
{
    web.page("kids.test/", "<html><body>kids <a id=go href=\"http://bad.test/x\">x</a></body></html>");
    web.page("kids.test/popper.html",
             "<html><body><script>alert('hi');document.title='after';</script>popper</body></html>");
    web.page("pop.test/p.html", "<html><body>popped</body></html>");
    web.page("bad.test/x", "<html><body>bad</body></html>");
    web.page("worse.test/y", "<html><body>worse</body></html>");

    auto shell = browser->Connect();
    Recorder recorder(shell);
    recorder.onBefore = [&](const std::shared_ptr<BrowserWindow>& window, const std::string& url, bool* cancel) {
        if (url.find("bad.test") != std::string::npos)
            *cancel = true;
        if (url.find("worse.test") != std::string::npos || url.find("pop.test") != std::string::npos) {
            window->SetSilent(true);
            EXPECT_TRUE(window->Quit());
        }
    };
    auto first = browser->Open("http://kids.test/");
    ASSERT_TRUE(first);
    ASSERT_TRUE(spin([&] { return recorder.saw("#1 complete top http://kids.test/"); })) << ::testing::PrintToString(log);

    // Cancelled: the tab stays on its page.
    ASSERT_TRUE(first->Navigate("http://bad.test/x"));
    ASSERT_TRUE(spin([&] { return recorder.saw("#1 before top http://bad.test/x"); }));
    std::this_thread::sleep_for(300ms);
    QCoreApplication::processEvents();
    EXPECT_FALSE(web.requested("bad.test/x"));
    EXPECT_EQ(first->Address(), "http://kids.test/");

    // A silent window's alert is dismissed; a pop-up the page opens is registered, then judged and
    // quit before its page is fetched.
    ASSERT_TRUE(first->SetSilent(true));
    ASSERT_TRUE(first->Navigate("http://kids.test/popper.html"));
    ASSERT_TRUE(spin([&] { return recorder.saw("#1 complete top http://kids.test/popper.html"); }))
        << ::testing::PrintToString(recorder.events);
    EXPECT_EQ(first->OuterText(), "popper");
    ASSERT_TRUE(first->ClickLink("http://pop.test/p.html", true));
    ASSERT_TRUE(spin([&] { return recorder.saw("#2 quit") && recorder.saw("revoked 2"); }))
        << ::testing::PrintToString(recorder.events);
    EXPECT_EQ(recorder.of(2), (std::vector<std::string>{"before top http://pop.test/p.html", "quit"}));
    EXPECT_FALSE(web.requested("pop.test/p.html"));
    const auto registered = std::find(recorder.events.begin(), recorder.events.end(), "registered 2");
    const auto judged = std::find(recorder.events.begin(), recorder.events.end(), "#2 before top http://pop.test/p.html");
    EXPECT_LT(registered, judged);
    EXPECT_LT(std::find(recorder.events.begin(), recorder.events.end(), "#2 quit"),
              std::find(recorder.events.begin(), recorder.events.end(), "revoked 2"));
    EXPECT_EQ(shell->Count(), 1);

    // Quit inside BeforeNavigate2: the tab closes and its page is never fetched.
    ASSERT_TRUE(first->Navigate("http://worse.test/y"));
    ASSERT_TRUE(spin([&] { return recorder.saw("revoked 1"); })) << ::testing::PrintToString(recorder.events);
    EXPECT_FALSE(web.requested("worse.test/y"));
    EXPECT_TRUE(first->IsClosed());
    EXPECT_EQ(shell->Count(), 0);
    EXPECT_EQ(first->OuterText(), std::nullopt);
    EXPECT_FALSE(first->Quit());

    // The user closes a tab.
    auto second = browser->Open("http://kids.test/");
    ASSERT_TRUE(second);
    ASSERT_TRUE(second->Close());
    ASSERT_TRUE(spin([&] { return recorder.saw("revoked 3"); }));
    EXPECT_EQ(recorder.of(3).back(), "quit");
}

// A page that leaves by itself (a meta refresh, a script) for a listed site while its window is
// being judged: the judge reads it at each page event, the navigation judge refuses the listed
// site and quits the window. No reading waits on the browser (the call limit is far beyond the
// test's patience, so a reading that waited for the held request would fail the test), the
// listed page is never fetched, and another tab opened meanwhile loads as usual.
TEST_F(ChromiumBrowserTest, APageThatRedirectsWhileItIsJudgedHoldsNothing)
{
    auto options = ChromiumBrowser::Options::FromEnvironment();
    options.headless = true;
    options.hostResolverRules = web.rules();
    options.profileFolder = root.path() / "profile";
    options.cacheFolder = root.path() / "pictures";
    options.callTimeout = std::chrono::minutes(10);
    browser = std::make_shared<ChromiumBrowser>(options);
    browser->SetLog([this](const std::string& line) { log.push_back(line); });

    web.page("kids.test/", "<html><body>kids</body></html>");
    web.page("other.test/", "<html><body>other tab <img src=\"/cat.jpg\"></body></html>");
    web.set("other.test/cat.jpg", LocalWeb::Reply{jpegBytes(), "image/jpeg"});
    web.page("listed.test/", "<html><body>listed</body></html>");
    const struct {
        const char* name;
        const char* page;
    } leaving[] = {
        {"meta refresh", "<html><head><meta http-equiv=\"refresh\" content=\"0;url=http://listed.test/\"></head>"
                         "<body>moving on <img src=\"/cat.jpg\"></body></html>"},
        {"script", "<html><body>moving on<script>location.replace('http://listed.test/');</script></body></html>"},
        {"script after load",
         "<html><body onload=\"setTimeout(function(){location.href='http://listed.test/'},0)\">moving on"
         "</body></html>"},
    };

    auto shell = browser->Connect();
    Recorder recorder(shell);
    std::vector<std::string> read; // what the judge read at each page event: "#cookie text"
    QObject context;
    auto judge = [&](const std::shared_ptr<BrowserWindow>& window) {
        auto page = [&, window](const std::shared_ptr<BrowserFrame>& pDisp, const std::string&) {
            const auto text = pDisp->OuterText();
            (void)pDisp->OuterHTML();
            (void)pDisp->ImageSources();
            read.push_back("#" + std::to_string(window->RegistrationCookie().value_or(0)) + " " + text.value_or("-"));
        };
        QObject::connect(window.get(), &BrowserWindow::NavigateComplete2, &context, page);
        QObject::connect(window.get(), &BrowserWindow::DocumentComplete, &context, page);
    };
    QObject::connect(shell.get(), &ShellWindows::WindowRegistered, &context, [&](std::int32_t) {
        judge(shell->Item(shell->Count().value_or(0) - 1));
    });
    recorder.onBefore = [&](const std::shared_ptr<BrowserWindow>& window, const std::string& url, bool* cancel) {
        if (url.find("listed.test") != std::string::npos) {
            *cancel = true;
            window->Quit();
        }
    };

    std::int32_t cookie = 0;
    for (const auto& c : leaving) {
        SCOPED_TRACE(c.name);
        const std::string host = std::string(c.name).substr(0, std::string(c.name).find(' ')) + std::to_string(++cookie);
        web.page(host + ".test/", c.page);
        auto tab = browser->Open("http://" + host + ".test/");
        ASSERT_TRUE(tab);
        const std::int32_t leavingCookie = tab->RegistrationCookie().value_or(0);
        // Another tab, opened while the first is judged and leaves.
        auto other = browser->Open("http://other.test/");
        ASSERT_TRUE(other);
        const std::int32_t otherCookie = other->RegistrationCookie().value_or(0);
        const std::string tag = "#" + std::to_string(otherCookie) + " ";
        ASSERT_TRUE(spin([&] { return tab->IsClosed() && recorder.saw(tag + "complete top http://other.test/"); },
                         120s))
            << ::testing::PrintToString(recorder.events) << ::testing::PrintToString(log);
        EXPECT_FALSE(web.requested("listed.test/"));
        const auto events = recorder.of(leavingCookie);
        EXPECT_EQ(events.front(), "before top http://" + host + ".test/");
        EXPECT_NE(std::find(events.begin(), events.end(), "before top http://listed.test/"), events.end());
        EXPECT_EQ(events.back(), "quit");
        // Read at both events, each time its own page: at the first the parser may not have
        // reached the text yet, at the second it is whole.
        std::vector<std::string> ofOther;
        for (const std::string& r : read)
            if (r.rfind(tag, 0) == 0)
                ofOther.push_back(r.substr(tag.size()));
        ASSERT_EQ(ofOther.size(), 2u) << ::testing::PrintToString(read);
        EXPECT_TRUE(ofOther[0].empty() || ofOther[0].rfind("other tab", 0) == 0) << ::testing::PrintToString(read);
        EXPECT_EQ(ofOther[1].rfind("other tab", 0), 0u) << ::testing::PrintToString(read);
        EXPECT_TRUE(browser->LocalPicture("http://other.test/cat.jpg"));
        ASSERT_TRUE(other->Close());
        ASSERT_TRUE(spin([&] { return other->IsClosed(); }));
        cookie = otherCookie;
    }
    for (const auto& line : log)
        EXPECT_EQ(line.find("no answer"), std::string::npos) << line;
}

// The browser calls nobody on its own: every host name goes to the test's server, which notes
// every connection (TLS ones by the name they ask for). After two pages and a quiet while (the
// browser's background services start within seconds), only the pages asked for (with their
// pictures and icons) reached it. The accounts list that Chromium asks of the family's Google
// sign-in cannot be turned off and is let through.
TEST_F(ChromiumBrowserTest, TheBrowserMakesNoConnectionOfItsOwn)
{
    web.page("kids.test/", "<html><body>kids <img src=\"/cat.jpg\"></body></html>");
    web.set("kids.test/cat.jpg", LocalWeb::Reply{jpegBytes(), "image/jpeg"});
    web.page("school.test/", "<html><body>school</body></html>");
    auto shell = browser->Connect();
    Recorder recorder(shell);
    ASSERT_TRUE(browser->Open("http://kids.test/"));
    ASSERT_TRUE(browser->Open("http://school.test/"));
    ASSERT_TRUE(spin([&] {
        return recorder.saw("#1 complete top http://kids.test/") && recorder.saw("#2 complete top http://school.test/");
    })) << ::testing::PrintToString(recorder.events);
    const auto quietUntil = std::chrono::steady_clock::now() + 15s;
    spin([&] { return std::chrono::steady_clock::now() > quietUntil; }, 20s);

    const std::set<std::string> asked = {"kids.test/", "kids.test/cat.jpg", "kids.test/favicon.ico", "school.test/",
                                         "school.test/favicon.ico", "tls accounts.google.com"};
    const auto requests = web.requests();
    for (const auto& request : requests)
        EXPECT_TRUE(asked.count(request)) << request;
    EXPECT_TRUE(web.requested("kids.test/"));
    EXPECT_TRUE(web.requested("school.test/"));
}

// The browser is killed while a request is held: the request is never let through, the failure
// is logged, the windows close, and the next open starts a new browser. A missing program only
// fails the open.
TEST_F(ChromiumBrowserTest, ACrashIsLoggedAndTheNextOpenStartsTheBrowserAgain)
{
    web.page("kids.test/", "<html><body>kids</body></html>");
    web.page("kids.test/later", "<html><body>later</body></html>");
    auto shell = browser->Connect();
    Recorder recorder(shell);
    auto first = browser->Open("http://kids.test/");
    ASSERT_TRUE(first);
    ASSERT_TRUE(spin([&] { return recorder.saw("#1 complete top http://kids.test/"); }));
    const pid_t before = browser->ProcessId();
    ASSERT_GT(before, 0);

    recorder.onBefore = [&](const std::shared_ptr<BrowserWindow>&, const std::string& url, bool*) {
        if (url == "http://kids.test/later") {
            ::kill(before, SIGKILL);
            std::this_thread::sleep_for(500ms); // the pipe is broken before the handler returns
        }
    };
    ASSERT_TRUE(first->Navigate("http://kids.test/later"));
    ASSERT_TRUE(spin([&] { return recorder.saw("revoked 1"); })) << ::testing::PrintToString(recorder.events);
    EXPECT_FALSE(web.requested("kids.test/later"));
    EXPECT_EQ(recorder.of(1).back(), "quit");
    EXPECT_FALSE(browser->IsRunning());
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().find("connection to Chromium ended"), std::string::npos) << log.back();
    EXPECT_TRUE(spin([&] { return ::kill(-before, 0) != 0; }, 60s)); // nothing of its process group is left

    recorder.onBefore = nullptr;
    ASSERT_TRUE(browser->OpenWindow("http://kids.test/later"));
    EXPECT_NE(browser->ProcessId(), before);
    ASSERT_TRUE(spin([&] { return recorder.saw("#2 complete top http://kids.test/later"); }))
        << ::testing::PrintToString(recorder.events);

    auto options = ChromiumBrowser::Options::FromEnvironment();
    options.program = root.path() / "no-chromium";
    auto missing = std::make_shared<ChromiumBrowser>(options);
    std::vector<std::string> missingLog;
    missing->SetLog([&](const std::string& line) { missingLog.push_back(line); });
    EXPECT_FALSE(missing->OpenWindow("http://kids.test/"));
    ASSERT_EQ(missingLog.size(), 1u);
    EXPECT_NE(missingLog[0].find("no-chromium is missing"), std::string::npos);
    EXPECT_FALSE(missing->OpenWindow("http://kids.test/\n")); // refused before anything starts
}
