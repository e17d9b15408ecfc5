#pragma once
// The browser layer: the user's open browser windows as a collection with registration events, and
// each window with its navigation events, its document and the calls the web filter makes on it.
//
//   std::shared_ptr<Browser> browser = currentBrowser();          // set by the host program
//   std::shared_ptr<ShellWindows> shell = browser ? browser->Connect() : nullptr;
//   QObject::connect(shell.get(), &ShellWindows::WindowRegistered, ctx, [](std::int32_t cookie) {});
//   for (int i = shell->Count().value_or(0) - 1; i >= 0; --i)
//       if (auto window = shell->Item(i)) attach(window);
//
// - The collection lists the open windows in the order they were opened: web browser windows and
//   the file manager's folder windows alike (a folder window shows a "file:" address). Each opened
//   window raises WindowRegistered with its cookie, each closed one WindowRevoked with the same
//   cookie. Cookies are 32-bit and a later registration never carries a smaller cookie than an
//   earlier one; they may lie outside 16 bits.
// - A window raises, for each navigation, in this order:
//     BeforeNavigate2(top, ...)                 the top document is about to load; a redirect raises
//                                               it once more for the address it leads to
//     NavigateComplete2(top, url)               the top document has arrived
//     for each frame of the page: BeforeNavigate2(frame), NavigateComplete2(frame),
//                                 DocumentComplete(frame)
//     DocumentComplete(top, url)                the page with all its frames is complete
//   The first argument (pDisp) is the object that raised the event: the window itself for its top
//   document, the frame's own object for a frame. A handler that sets *cancel to true in
//   BeforeNavigate2 stops that navigation (no further events for it).
//   OnQuit is the window's last event: it comes when the window closes, by Quit() or by the user.
//   A window told to quit raises no further navigation events.
// - Every call may fail (the window has closed, the browser does not answer): calls that give a
//   value return an empty optional (or a null pointer), calls that act return false. Nothing
//   throws. A window object stays valid after its window closed; its calls then fail.
// - Texts (addresses, page texts and sources) are UTF-8.
// - Everything runs on the thread that uses the browser (the GUI thread); events are delivered
//   directly, one at a time. A handler may call Quit(), open windows or navigate: a browser defers
//   what such a call sets off (the closing, the new window's events) until the event being handled
//   has been delivered to every receiver, so handlers never run inside one another.
#include <QObject>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillo::platform {

// The document holder that raised a navigation event: a window's top document or one of its frames.
class BrowserFrame {
public:
    virtual ~BrowserFrame() = default;

    // The address of the document shown in this frame (or window).
    virtual std::optional<std::string> LocationURL() const = 0;
    // The document element's outer text: the whole page as text.
    virtual std::optional<std::string> OuterText() const = 0;
    // The document element's outer HTML: the whole page source.
    virtual std::optional<std::string> OuterHTML() const = 0;
    // The src addresses of the document's "img" elements in document order, made absolute.
    virtual std::optional<std::vector<std::string>> ImageSources() const = 0;
};

// What a BeforeNavigate2 event carries besides its source and the cancel flag.
struct NavigationRequest {
    std::string url;
    std::int32_t flags = 0;
    std::string targetFrameName;
    std::string postData;
    std::string headers;
};

// One browser window (the WebBrowser object).
class BrowserWindow : public QObject, public BrowserFrame {
    Q_OBJECT
public:
    using QObject::QObject;

    // The Silent property: a silent window shows no dialog boxes.
    virtual std::optional<bool> Silent() const = 0;
    virtual bool SetSilent(bool silent) = 0;
    // Tells the window to close; OnQuit follows. False when the call failed.
    virtual bool Quit() = 0;
    // The cookie that the window's registration carried (each window keeps its own).
    virtual std::optional<std::int32_t> RegistrationCookie() const = 0;

signals:
    void BeforeNavigate2(const std::shared_ptr<quillo::platform::BrowserFrame>& pDisp,
                         const quillo::platform::NavigationRequest& request, bool* cancel);
    void NavigateComplete2(const std::shared_ptr<quillo::platform::BrowserFrame>& pDisp,
                           const std::string& url);
    void DocumentComplete(const std::shared_ptr<quillo::platform::BrowserFrame>& pDisp,
                          const std::string& url);
    void OnQuit();
};

// The collection of open windows (the ShellWindows object).
class ShellWindows : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The number of open windows.
    virtual std::optional<int> Count() const = 0;
    // The window at a position counted from 0; null when there is none or the call failed.
    virtual std::shared_ptr<BrowserWindow> Item(int index) const = 0;

signals:
    void WindowRegistered(std::int32_t cookie);
    void WindowRevoked(std::int32_t cookie);
};

// A window as a person drives it (see BrowserDriver).
class DrivenWindow {
public:
    virtual ~DrivenWindow() = default;
    virtual int Id() const = 0; // 1, 2, ... in the order the windows were opened
    virtual bool IsClosed() const = 0;
    virtual std::string Address() const = 0;
    // The window goes to url, as by typing the address; false when it is closed.
    virtual bool Navigate(const std::string& url) = 0;
    // The user clicks a link of the page that opens url in a new window; false when that failed.
    virtual bool OpenLinkInNewWindow(const std::string& url) = 0;
    // The user closes the window; false when it was closed already.
    virtual bool Close() = 0;
};

// A browser as a person drives it: the control channel of the site blocker stand-in uses it.
class BrowserDriver {
public:
    virtual ~BrowserDriver() = default;
    // A person opens a tab on url (starting the browser when it needs to); null when that failed.
    virtual std::shared_ptr<DrivenWindow> OpenTab(const std::string& url) = 0;
    // Every window opened so far, closed ones too, in the order of opening.
    virtual std::vector<std::shared_ptr<DrivenWindow>> Windows() const = 0;
    // The addresses the browser was asked to open in new windows (OpenWindow), in order.
    virtual std::vector<std::string> OpenedAddresses() const = 0;
};

// A browser: reaches its window collection, opens windows and finds the local copies of the
// pictures its pages showed.
class Browser {
public:
    virtual ~Browser() = default;

    // The kind's name, as createBrowser() takes it.
    virtual std::string Name() const = 0;
    // Connects to the window collection; null when that fails. Each call gives a connection of its
    // own; dropping it ends its events.
    virtual std::shared_ptr<ShellWindows> Connect() = 0;
    // Opens a new window on an address (the opener of the block page). False when it failed.
    virtual bool OpenWindow(const std::string& url) = 0;
    // The folder of the browser's page-picture store (the layout of quillo/platform/page_cache.h),
    // or nothing when it cannot be read.
    virtual std::optional<std::filesystem::path> PageCacheFolder() const = 0;
    // The local copy of the picture at url, or nothing when it is not cached or the lookup failed.
    virtual std::optional<std::filesystem::path> LocalPicture(std::string_view url) const = 0;
    // How a person drives this browser; null for a kind that cannot be driven.
    virtual std::shared_ptr<BrowserDriver> Driver() { return nullptr; }
};

// A browser keeps the addresses handed to OpenWindow() (the block and report pages) for its driver
// (BrowserDriver::OpenedAddresses()): the newest ones up to this many, so that a host that runs
// for months holds a bounded list.
inline constexpr std::size_t kKeptOpenedAddresses = 1000;
// Adds url to such a list, dropping the oldest beyond the bound.
inline void keepOpenedAddress(std::vector<std::string>& opened, std::string url)
{
    opened.push_back(std::move(url));
    if (opened.size() > kKeptOpenedAddresses)
        opened.erase(opened.begin(), opened.end() - static_cast<std::ptrdiff_t>(kKeptOpenedAddresses));
}

// The kinds of browser createBrowser() knows: those registered (stand-ins such as the simulated
// browser, which registers with registerSimulatedBrowser()), in the order they were registered,
// then "chromium".
std::vector<std::string> browserKinds();
// Makes a browser of the named kind ("chromium", or a registered one); null for a name it does not know.
std::shared_ptr<Browser> createBrowser(std::string_view name);
// Makes a kind known to createBrowser() (a second registration of a name replaces the first).
void registerBrowserKind(const std::string& name, std::function<std::shared_ptr<Browser>()> make);

// The browser this process works with: the one put in place with setCurrentBrowser(), else null.
std::shared_ptr<Browser> currentBrowser();
void setCurrentBrowser(std::shared_ptr<Browser> browser);

} // namespace quillo::platform
