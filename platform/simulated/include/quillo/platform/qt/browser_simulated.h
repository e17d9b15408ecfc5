#pragma once
// The simulated browser: a browser of the browser layer (browser.h) whose web and windows a test
// sets up and drives. It is deterministic: it runs nothing in the background and needs no event
// loop; every event comes out of a call of the test (or of a handler), in a fixed order.
//
//   auto browser = std::make_shared<SimulatedBrowser>(cacheFolder);   // always held by a shared_ptr
//   browser->SetPage("http://a.example/",
//                    SimulatedBrowser::Page::Of("hello", {"/logo.gif"}, {"http://a.example/menu.html"}));
//   browser->SetPicture("http://a.example/logo.gif", gifBytes);
//   auto window = browser->Open("http://a.example/");   // registered, then navigated
//   window->Navigate("http://b.example/x");
//   window->ClickLink("http://c.example/", true);       // a link that opens a new window
//   window->Close();                                     // the user closes it
//
// - The web: SetPage() gives an address its page (text, source, pictures, frames, a redirect).
//   Frames are one level deep: the frames of a frame's page are not loaded.
//   An address without a page loads an empty document. A page's source, when not given, is made
//   from its text, pictures and frames. Picture addresses are made absolute against the page's.
// - Pictures: SetPicture() gives a picture address its bytes. When a document whose "img" elements
//   show that address completes, the browser keeps a copy in its page-picture store (the folder
//   given at construction), before the document's DocumentComplete event.
// - Windows: Open() opens a browser window, OpenFolder() a file-manager folder window. Opening
//   registers the window (it joins the end of the collection and WindowRegistered goes out to every
//   connection with the next cookie) and then navigates it. Close() and Quit() close a window:
//   OnQuit, then it leaves the collection, then WindowRevoked. Windows opened before a test connects
//   are simply there when it connects.
// - Deferral: what a call sets off while an event is being delivered (a Quit, a new window, a
//   navigation) waits until that event has reached every receiver and the running step (a whole
//   navigation, a closing) has ended; waiting steps then run in the order they were asked for. A
//   window told to quit raises no further navigation events, even before it closes.
// - Failures: FailCalls() makes calls of one kind fail (return nothing or false) a number of times,
//   or until ClearFailures(); on the browser it applies to every object, on a window to that window
//   and its frames. A closed window's calls always fail.
#include "quillo/platform/qt/browser.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>

namespace quillo::platform {

class SimulatedBrowser;
class SimulatedShellWindows;

// The calls that can be made to fail.
enum class BrowserCall {
    Connect,
    Count,
    Item,
    OpenWindow,
    PageCacheFolder,
    LocalPicture,
    LocationURL,
    OuterText,
    OuterHTML,
    ImageSources,
    Silent,
    SetSilent,
    Quit,
    RegistrationCookie,
};

// Failure counts per call kind: -1 fails until cleared, n > 0 fails the next n calls.
class BrowserFailures {
public:
    void Fail(BrowserCall call, int times);
    void Clear() { counts_.clear(); }
    // Whether this call fails (and counts it).
    bool Take(BrowserCall call);

private:
    std::map<BrowserCall, int> counts_;
};

class SimulatedWindow final : public BrowserWindow, public std::enable_shared_from_this<SimulatedWindow> {
    Q_OBJECT
public:
    class Frame;
    struct Document; // what a frame or window shows

    // Made by SimulatedBrowser only.
    SimulatedWindow(std::weak_ptr<SimulatedBrowser> browser, int id, bool folder);
    ~SimulatedWindow() override;

    // BrowserFrame: the top document.
    std::optional<std::string> LocationURL() const override;
    std::optional<std::string> OuterText() const override;
    std::optional<std::string> OuterHTML() const override;
    std::optional<std::vector<std::string>> ImageSources() const override;
    // BrowserWindow.
    std::optional<bool> Silent() const override;
    bool SetSilent(bool silent) override;
    bool Quit() override;
    std::optional<std::int32_t> RegistrationCookie() const override;

    // Driving the window (none of these fail; on a closed window they do nothing).
    void Navigate(const std::string& url);
    // A link on the page: in this window, or in a new window (the new window, null when this one
    // is closed).
    std::shared_ptr<SimulatedWindow> ClickLink(const std::string& url, bool newWindow);
    // The user closes the window.
    void Close();

    // What the test reads.
    int Id() const { return id_; }                  // 1, 2, ... in the order of opening
    bool IsFolder() const { return folder_; }
    bool IsOpen() const { return registered_ && !closed_; }
    bool IsClosed() const { return closed_; }
    bool IsQuitting() const { return quitting_; }
    std::int32_t Cookie() const { return cookie_; }  // 0 before registration
    bool SilentValue() const { return silent_; }
    int QuitCalls() const { return quitCalls_; }     // successful Quit() calls
    std::string Address() const;                     // the top document's address
    std::vector<std::shared_ptr<Frame>> Frames() const; // the frames of the current page

    BrowserFailures& Failures() { return failures_; }
    void FailCalls(BrowserCall call, int times = -1) { failures_.Fail(call, times); }
    void ClearFailures() { failures_.Clear(); }

private:
    friend class SimulatedBrowser;

    bool fails(BrowserCall call) const;
    void doNavigate(const std::string& url);
    bool loadInto(const std::shared_ptr<BrowserFrame>& source, const std::string& url, bool top,
                  std::string* finalUrl);
    void doClose();

    std::weak_ptr<SimulatedBrowser> browser_;
    int id_;
    bool folder_;
    std::int32_t cookie_ = 0;
    bool registered_ = false;
    bool quitting_ = false;
    bool closed_ = false;
    bool silent_ = false;
    int quitCalls_ = 0;
    std::shared_ptr<Document> document_;
    std::vector<std::shared_ptr<Frame>> frames_;
    mutable BrowserFailures failures_;
};

// A frame of a simulated window's page.
class SimulatedWindow::Frame final : public BrowserFrame {
public:
    Frame(std::weak_ptr<SimulatedWindow> window, std::shared_ptr<SimulatedWindow::Document> document);
    std::optional<std::string> LocationURL() const override;
    std::optional<std::string> OuterText() const override;
    std::optional<std::string> OuterHTML() const override;
    std::optional<std::vector<std::string>> ImageSources() const override;

private:
    friend class SimulatedWindow;
    std::weak_ptr<SimulatedWindow> window_;
    std::shared_ptr<SimulatedWindow::Document> document_;
};

class SimulatedBrowser final : public Browser, public std::enable_shared_from_this<SimulatedBrowser> {
public:
    struct Page {
        std::string text;                // the document's outer text
        std::string html;                // its outer HTML; empty: made from the rest
        std::vector<std::string> images; // "img" src values, in document order (may be relative)
        std::vector<std::string> frames; // frame addresses, loaded in this order (may be relative)
        std::string redirectTo;          // not empty: the server sends the browser there

        static Page Of(std::string text, std::vector<std::string> images = {},
                       std::vector<std::string> frames = {})
        {
            Page page;
            page.text = std::move(text);
            page.images = std::move(images);
            page.frames = std::move(frames);
            return page;
        }
        static Page Redirect(std::string to)
        {
            Page page;
            page.redirectTo = std::move(to);
            return page;
        }
        Page& WithHtml(std::string source)
        {
            html = std::move(source);
            return *this;
        }
    };

    static constexpr const char* kName = "simulated";

    // cacheFolder: the page-picture store this browser fills (made when needed).
    explicit SimulatedBrowser(std::filesystem::path cacheFolder);
    ~SimulatedBrowser() override;

    // Browser.
    std::string Name() const override { return kName; }
    std::shared_ptr<ShellWindows> Connect() override;
    bool OpenWindow(const std::string& url) override;
    std::optional<std::filesystem::path> PageCacheFolder() const override;
    std::optional<std::filesystem::path> LocalPicture(std::string_view url) const override;
    std::shared_ptr<BrowserDriver> Driver() override;

    // The web.
    void SetPage(const std::string& url, Page page);
    void SetPicture(const std::string& url, std::string bytes);

    // Windows. Open and OpenFolder give the new window at once; its registration and navigation
    // may wait (see deferral above).
    std::shared_ptr<SimulatedWindow> Open(const std::string& url);
    std::shared_ptr<SimulatedWindow> OpenFolder(const std::filesystem::path& folder);
    // The open windows in collection order.
    std::vector<std::shared_ptr<SimulatedWindow>> Windows() const;
    // Every window ever opened, closed ones included, in the order of opening.
    const std::vector<std::shared_ptr<SimulatedWindow>>& AllWindows() const { return all_; }
    // The cookie the next registration carries (it grows by one with each registration).
    void SetNextCookie(std::int32_t cookie) { nextCookie_ = cookie; }
    // Addresses handed to OpenWindow(), in order (the successful calls; the newest
    // kKeptOpenedAddresses of them).
    const std::vector<std::string>& OpenedAddresses() const { return opened_; }

    BrowserFailures& Failures() { return failures_; }
    void FailCalls(BrowserCall call, int times = -1) { failures_.Fail(call, times); }
    void ClearFailures() { failures_.Clear(); }

private:
    friend class SimulatedWindow;
    friend class SimulatedShellWindows;

    // Runs a step now, or queues it while a step runs. Events are raised only inside steps, so
    // what a handler sets off waits until the event has reached every receiver.
    void post(std::function<void()> step);
    bool takeFailure(BrowserCall call) const { return failures_.Take(call); }
    std::shared_ptr<SimulatedWindow> newWindow(const std::string& url, bool folder);
    void registerWindow(const std::shared_ptr<SimulatedWindow>& window);
    void removeWindow(const SimulatedWindow* window);
    std::vector<std::shared_ptr<SimulatedShellWindows>> connections();
    void storePictures(const std::vector<std::string>& images);

    std::filesystem::path cacheFolder_;
    std::map<std::string, Page> pages_;
    std::map<std::string, std::string> pictures_;
    std::vector<std::shared_ptr<SimulatedWindow>> open_;
    std::vector<std::shared_ptr<SimulatedWindow>> all_;
    std::vector<std::weak_ptr<SimulatedShellWindows>> connections_;
    std::vector<std::string> opened_;
    std::deque<std::function<void()>> pending_;
    bool running_ = false;
    std::int32_t nextCookie_ = 1;
    mutable BrowserFailures failures_;
};

// Makes the kind "simulated" known to createBrowser() (a browser whose picture store is
// pageCacheFolder()).
void registerSimulatedBrowser();

// A connection to the simulated browser's window collection.
class SimulatedShellWindows final : public ShellWindows {
    Q_OBJECT
public:
    explicit SimulatedShellWindows(std::weak_ptr<SimulatedBrowser> browser);
    std::optional<int> Count() const override;
    std::shared_ptr<BrowserWindow> Item(int index) const override;

private:
    friend class SimulatedBrowser;
    std::weak_ptr<SimulatedBrowser> browser_;
};

} // namespace quillo::platform
