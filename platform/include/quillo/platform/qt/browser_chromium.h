#pragma once
// The Chromium browser: a browser of the browser layer (browser.h) over Debian's Chromium, driven
// through the DevTools protocol on a pipe (--remote-debugging-pipe: descriptors 3 and 4 of the
// browser, messages of JSON text ended by a NUL byte). No debugging port is opened, so no other
// local user can reach the browser.
//
//   auto browser = std::make_shared<ChromiumBrowser>(ChromiumBrowser::Options::FromEnvironment());
//   auto shell = browser->Connect();          // the tabs and pop-ups, with their events
//   browser->OpenWindow("http://a.example/"); // starts Chromium when none runs, then a new tab
//
// - The browser process is this object's own: started by the first OpenWindow() (or Open()) with a
//   profile folder of the user's, and ended with the object (the pipe closes and Chromium quits; what
//   is left of its process group is killed). A browser that crashed or was closed by the user is
//   started again by the next OpenWindow(). Chromium's own messages go to "quillo-chromium.log" in
//   the profile folder. It is started so that it makes no connection of its own (updates, metrics,
//   hints, field trials...): only the pages the family opens are fetched. (One call is not in our
//   hands: Chromium lists the Google accounts signed in to the web, at accounts.google.com, when its
//   network comes up; that name is the family's own Google sign-in, so it stays reachable.)
// - Windows are the browser's page targets (tabs and pop-ups), registered in the order in which they
//   appear, with cookies 1, 2, ... The window raises the navigation events of browser.h from the
//   page's frame events, frames (in the page's process or in their own) included.
// - Every top-level document request and every frame's document request is held (the Fetch domain)
//   until BeforeNavigate2 has been delivered to every receiver; it then goes on, or fails as
//   "blocked by client" when a handler cancelled it or the window began to quit. A request whose
//   window is not known after a few seconds fails, and so does one held when the connection breaks:
//   nothing loads unjudged.
// - Pictures (GIF and JPEG) that pages load are held at their response until their bytes were
//   taken, and are kept in the page-picture store (page_cache.h) before the page's DocumentComplete.
//   One beyond the store's size (16 MiB) is let go unkept when its length is told, and fails when
//   it is not or its body came coded (its bytes are never taken beyond that size).
// - Nothing waits on the browser while its events are handled: each window's events go out in
//   order, one at a time, from the event loop. Before a window raises NavigateComplete2 or
//   DocumentComplete, its document (text, source and picture list, each from its start up to
//   kReadLimit; a large one in parts) has been read, asked again as long as a reading fails;
//   OuterText, OuterHTML and ImageSources answer from that reading without asking the browser.
//   Meanwhile that window's later events wait, while other windows' events (and their held
//   requests) go on. When the page begins to leave (a new document request in its window or frame,
//   as by a meta refresh or a script) a reading under way ends at once: the text is gone, and the
//   event goes out with nothing to read. A window answers these calls for its latest document that
//   raised an event; a frame for its own.
// - Failures (Chromium missing, crashed, a protocol error) go to the log function and never end
//   the host; the browser's windows are then closed (OnQuit, WindowRevoked). A tab whose set-up
//   Chromium refuses, or for which it answers nothing in the unanswered limit (Options; its set-up,
//   a reading of its page), is closed likewise: no tab is left open unwatched.
#include "quillo/platform/qt/browser.h"
#include "quillo/platform/result.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>

class QJsonArray;
class QJsonObject;
class QString;
class QThreadPool;
class QTimer;

namespace quillo::platform {

class ChromiumBrowser;
class ChromiumShellWindows;
class DevToolsClient;

class ChromiumWindow final : public BrowserWindow, public std::enable_shared_from_this<ChromiumWindow> {
    Q_OBJECT
public:
    class Frame;
    // What was read of a document for its event.
    struct Reading {
        std::string text;
        std::string html;
        std::vector<std::string> images;
    };

    // How the window tells Chromium what a person does in its tab: a command (method, parameters,
    // the session it goes to; none for the browser's own).
    using Command = std::function<void(const std::string& method, const QJsonObject& params, const std::string& sessionId)>;

    // Made by ChromiumBrowser only.
    ChromiumWindow(std::weak_ptr<ChromiumBrowser> browser, Command command, int id, std::string targetId,
                   std::string sessionId, std::string url);
    ~ChromiumWindow() override;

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

    // What a person does in the tab (none of these fail loudly; false when the tab is gone).
    bool Navigate(const std::string& url); // as by typing the address
    bool Close();                           // the user closes the tab
    // A link on the page that the user clicks: the page goes to url, or opens it in a new window
    // (window.open, with the click's user gesture, so no pop-up blocker stops it).
    bool ClickLink(const std::string& url, bool newWindow);

    int Id() const { return id_; } // 1, 2, ... in the order of appearing
    bool IsOpen() const { return registered_ && !closed_; }
    bool IsClosed() const { return closed_; }
    std::string Address() const { return url_; }

    // An event of the window that waits for its turn (and, for the page events, for its reading).
    struct Step {
        enum class Kind { Before, Navigated, Complete };
        Kind kind = Kind::Before;
        std::uint64_t serial = 0;
        std::string frameId;
        std::string url;
        NavigationRequest request; // Before: what the held request asks for
        std::string requestId;
        bool readDone = true;
        std::optional<Reading> reading;
        std::uint64_t picturesBefore = 0; // Complete: the pictures taken before it are kept first
    };

    // The browser's side: what ChromiumBrowser tells the window of its tab and asks of it. The
    // window's state (its frames, events, readings and pictures) is edited here only.
    const std::string& TargetId() const { return targetId_; }
    const std::string& SessionId() const { return sessionId_; }
    bool IsTop(const std::string& frameId) const { return frameId == targetId_; }
    bool HasFrame(const std::string& frameId) const { return frames_.count(frameId) != 0; }
    // The session a frame's events come by now (its window's, or its own); none when it left.
    std::optional<std::string> SessionOfFrame(const std::string& frameId) const;
    bool IsQuitting() const { return quitting_ || closed_; }
    // The tab Chromium opened at its start, while nobody has used it yet.
    bool IsUnused() const { return IsOpen() && !quitting_ && !navigated_; }
    bool DismissesDialogs() const { return silent_ || quitting_; }
    void Register(std::int32_t cookie);
    // Its session is set up: its events may come. Gives the address it was sent to meanwhile
    // (empty when none, or when it is quitting).
    std::string Watched();
    // A sub frame appeared (on the session given), or runs in a process of its own.
    void FrameSeen(const std::string& frameId, const std::string& sessionId);
    void FrameApart(const std::string& frameId, const std::string& sessionId);
    void FrameGone(const std::string& frameId);
    // A frame's navigation and the end of its loading: the event to queue, none when it raises none.
    std::optional<Step> Navigated(const std::string& frameId, const std::string& url, const std::string& sessionId);
    std::optional<Step> StoppedLoading(const std::string& frameId);

    // The window's events, in order: `Queue` gives the step's serial; `SendReady` hands the steps that
    // are ready to `deliver` in order and stops at the first that still waits.
    std::uint64_t Queue(Step step);
    void SendReady(const std::function<void(Step&)>& deliver);
    // A held request's BeforeNavigate2: whether it may go on.
    bool LetsGo(const Step& step);
    // A page event goes out, its reading becoming what the window answers for that document.
    void Raise(Step& step);
    bool AwaitsReading(std::uint64_t serial) const;
    bool ReadingCame(std::uint64_t serial, std::optional<Reading> reading); // false when nobody waits
    // The page in a frame (the whole page, for the top frame) is leaving: its readings end empty.
    void StopReadings(const std::string& frameId);
    // A picture of the page is being kept (its number), and was kept.
    std::uint64_t PictureComing();
    void PictureKept(std::uint64_t number);
    // The window closes: it raises no event more; gives the held requests of its dropped steps.
    std::vector<std::string> Closing();
    void SetClosed() { closed_ = true; }

private:
    struct FrameState {
        std::string sessionId; // the session its events come by (its own when it runs apart)
        std::string url;
        bool ownSession = false;
        bool completePending = false;
    };

    const Reading* shown(const std::string& frameId) const;
    std::shared_ptr<BrowserFrame> source(const std::string& frameId);
    Step* step(std::uint64_t serial);
    const Step* step(std::uint64_t serial) const;

    std::weak_ptr<ChromiumBrowser> browser_;
    Command command_;
    int id_;
    std::string targetId_;
    std::string sessionId_;
    std::int32_t cookie_ = 0;
    bool registered_ = false;
    bool quitting_ = false;
    bool closed_ = false;
    bool silent_ = false;
    bool navigated_ = false;       // a document of its own came (not the first blank page)
    bool ready_ = false;           // its session is set up (every set-up command answered): its events come
    std::string pendingAddress_;   // an address to go to once it is ready
    bool topCompletePending_ = false;
    std::string url_;
    std::map<std::string, std::shared_ptr<FrameState>> frames_; // sub frames by frame id
    std::deque<Step> steps_;                                    // events waiting to go out
    std::uint64_t nextStep_ = 1;
    std::optional<Reading> shownTop_;                 // the top document as its latest event read it
    std::map<std::string, Reading> shownFrames_;      // the frames' documents, likewise
    std::set<std::uint64_t> picturesPending_;         // pictures being kept, by number
    std::uint64_t nextPicture_ = 1;
    bool advancing_ = false;
};

// A frame of a Chromium window's page.
class ChromiumWindow::Frame final : public BrowserFrame {
public:
    Frame(std::weak_ptr<ChromiumWindow> window, std::string frameId);
    std::optional<std::string> LocationURL() const override;
    std::optional<std::string> OuterText() const override;
    std::optional<std::string> OuterHTML() const override;
    std::optional<std::vector<std::string>> ImageSources() const override;

private:
    std::weak_ptr<ChromiumWindow> window_;
    std::string frameId_;
};

class ChromiumBrowser final : public QObject, public Browser, public std::enable_shared_from_this<ChromiumBrowser> {
    Q_OBJECT
public:
    static constexpr const char* kName = "chromium";
    // How long Chromium may answer nothing at all to what a tab's watching needs (its set-up, a
    // reading) before the tab is closed: it is never left open unwatched.
    static constexpr std::chrono::milliseconds kUnansweredLimit = std::chrono::minutes(1);
    // The most UTF-16 units of a page's text, and likewise of its source and of its picture list
    // (as JSON text), that are read: the judges work on the beginning of a larger page.
    static constexpr std::size_t kReadLimit = std::size_t(4) << 20;

    struct Options {
        std::filesystem::path program;       // Chromium's program
        std::filesystem::path profileFolder; // --user-data-dir (made 0700 when missing)
        std::filesystem::path cacheFolder;   // the page-picture store this browser fills
        bool headless = true;
        std::string hostResolverRules;       // more --host-resolver-rules, for tests; empty: none
        // Whether a start brings back the family's last session when it was left open (set by
        // ResumeSession() for its own start only).
        bool restoreSession = false;
        // Whether the browser is watched: document requests held for BeforeNavigate2 and documents
        // read for their events (off only for a comparison of the browser without it: its windows
        // then raise no BeforeNavigate2 and their documents read as nothing).
        bool holdDocuments = true;
        std::chrono::milliseconds callTimeout{10000};
        std::chrono::milliseconds unansweredLimit{kUnansweredLimit};
        std::chrono::milliseconds startTimeout{30000};
        // How long a held request may wait for its window to become known.
        std::chrono::milliseconds unknownFrameLimit{5000};
        // The most UTF-16 units of a page's text, source and picture list that one answer brings: a
        // larger page is read in parts of this size.
        std::size_t readPart = std::size_t(4) << 20;

        // $QUILLO_CHROMIUM (else /usr/bin/chromium), the profile "<root>/profiles/chromium-<uid>"
        // ($QUILLO_CHROMIUM_PROFILE), the page-picture store of page_cache.h, headless when no
        // display is set or $QUILLO_CHROMIUM_HEADLESS is "1", $QUILLO_CHROMIUM_HOST_RULES.
        static Options FromEnvironment();
    };

    explicit ChromiumBrowser(Options options);
    ~ChromiumBrowser() override;

    // Browser.
    std::string Name() const override { return kName; }
    std::shared_ptr<ShellWindows> Connect() override;
    // Asks for the new tab without waiting for it (false when the browser cannot be started); a tab
    // that cannot be made is told to the log and left out of OpenedAddresses().
    bool OpenWindow(const std::string& url) override;
    std::optional<std::filesystem::path> PageCacheFolder() const override;
    std::optional<std::filesystem::path> LocalPicture(std::string_view url) const override;
    std::shared_ptr<BrowserDriver> Driver() override;

    // A person opens a tab on url (starting the browser when none runs); null when that failed.
    std::shared_ptr<ChromiumWindow> Open(const std::string& url);
    // Every window ever seen, closed ones included, in the order of appearing.
    const std::vector<std::shared_ptr<ChromiumWindow>>& AllWindows() const { return tabs_.all; }
    // The open windows in collection order.
    std::vector<std::shared_ptr<ChromiumWindow>> Windows() const { return tabs_.open; }
    // Addresses handed to OpenWindow(), in order (the successful calls; the newest
    // kKeptOpenedAddresses of them).
    const std::vector<std::string>& OpenedAddresses() const { return opened_; }

    // Whether the browser process runs and its pipe is connected.
    bool IsRunning() const;
    // Closes the browser (its windows raise OnQuit): it is given `grace` to end, then what is left
    // of it is killed.
    void Shutdown(std::chrono::milliseconds grace = std::chrono::milliseconds(5000));
    // Where failures are told; the default writes to standard error.
    void SetLog(std::function<void(const std::string&)> log) { log_ = std::move(log); }
    // Process id of the running browser, 0 when none runs.
    pid_t ProcessId() const;
    // Drives the browser over a connection made elsewhere (one that plays Chromium in a test of the
    // event logic), as after a start of its own; fails when a browser runs or it does not answer.
    Status Adopt(std::unique_ptr<DevToolsClient> client);
    // Starts the browser with the family's last session when the one before it ended without the
    // family closing it (an update, a crash, a kill of its host); false when there is none to bring
    // back or it cannot be started. The restored tabs are watched as any other, and a page that
    // they loaded before the watch began is loaded again. (A browser started by a window, as after
    // a crash of the browser alone, starts with that window only.)
    bool ResumeSession();

private:
    // A document request held for its window's BeforeNavigate2.
    struct Held {
        std::string requestId;
        std::string frameId;
        NavigationRequest request;
        std::chrono::steady_clock::time_point since;
    };
    // A reading of a page event's document, and how often it was asked for.
    struct StartingRead {
        std::weak_ptr<ChromiumWindow> window;
        std::uint64_t serial;
        std::string frameId;
        int tries = 0;
    };
    using Finish = std::function<void(std::optional<ChromiumWindow::Reading>)>;
    using Retry = std::function<void(const Error&)>;
    struct ReadingInParts;
    struct StreamedPicture;

    // The browser's events go to listeners by method, one group for each concern; each concern
    // keeps its own state (below), which lasts as long as the connection.
    using Listener = std::function<void(const QJsonObject& params, const std::string& sessionId)>;
    using WindowListener = std::function<void(const std::shared_ptr<ChromiumWindow>& window, const QJsonObject& params,
                                              const std::string& sessionId)>;
    void listen(const std::string& method, Listener listener);
    // A listener of a session's events that runs only while the session's window is open.
    void listenInWindow(const std::string& method, WindowListener listener);

    // The windows and their frames (browser_chromium.cpp).
    struct Tabs {
        std::vector<std::shared_ptr<ChromiumWindow>> open;
        std::vector<std::shared_ptr<ChromiumWindow>> all;
        // Sessions of frames that run in a process of their own: session id -> window.
        std::map<std::string, std::weak_ptr<ChromiumWindow>> frameSessions;
        // Tabs that were there before the watch began, until their session is set up (target ids).
        std::set<std::string> restoring;
        std::int32_t nextCookie = 1;
    };
    void listenForWindows();
    void onAttached(const QJsonObject& params, const std::string& parentSession);
    void attachTab(const QJsonObject& info, const std::string& sessionId, bool pastItsStart);
    void setUpSession(const std::shared_ptr<ChromiumWindow>& window, const std::string& sessionId,
                      std::function<void()> then);
    void unwatchable(const std::shared_ptr<ChromiumWindow>& window, const std::string& what, const Error& why);
    void onDetached(const std::string& sessionId);
    void onTargetDestroyed(const std::string& targetId);
    void closeWindow(const std::shared_ptr<ChromiumWindow>& window);
    // The tab Chromium opened at its start, taken over by the first tab a person opens while
    // nobody has used it; null when there is none (the browser's messages at hand are handled first).
    std::shared_ptr<ChromiumWindow> takeStartTab();
    std::shared_ptr<ChromiumWindow> windowOfTarget(const std::string& targetId) const;
    std::shared_ptr<ChromiumWindow> windowOfSession(const std::string& sessionId) const;
    std::shared_ptr<ChromiumWindow> windowOfFrame(const std::string& frameId) const;
    std::vector<std::shared_ptr<ChromiumShellWindows>> connections();

    // The held requests (browser_chromium_requests.cpp).
    struct Requests {
        std::deque<Held> unknown; // document requests whose window is not known yet
        QTimer* sweep = nullptr;
    };
    void listenForRequests();
    void onRequestPaused(const QJsonObject& params);
    bool judgeHeld(const Held& held);
    void sweepHeld();

    // The page readings (browser_chromium_pages.cpp).
    struct Readings {
        // The worlds documents are read in: (session id, frame id) -> execution context id.
        std::map<std::pair<std::string, std::string>, int> worlds;
        std::uint64_t begun = 0;            // each keeps a large document under its own name
        std::vector<StartingRead> starting; // to start once the messages at hand are handled
        // Readings that wait for their document's world to be told, until when.
        std::vector<std::pair<StartingRead, std::chrono::steady_clock::time_point>> awaiting;
        QTimer* worldWait = nullptr;
    };
    void listenForPages();
    bool needsReading(const std::shared_ptr<ChromiumWindow>& window, const std::string& frameId) const;
    void readFor(const std::shared_ptr<ChromiumWindow>& window, std::uint64_t serial, const std::string& frameId);
    void startReadings();
    void startReading(const StartingRead& start, bool waitForWorld);
    void readIn(const StartingRead& start, const std::string& session, const QJsonValue& contextId, Finish finish,
                Retry retry);
    void readAgain(const StartingRead& start, const Error& why);
    std::chrono::milliseconds readingLimit(int tries) const;
    void awaitWorld(const StartingRead& start);
    std::size_t readPart() const;
    void readInParts(const std::string& session, const QJsonValue& contextId, const std::string& key,
                     const QJsonObject& first, std::chrono::milliseconds limit, Finish finish, Retry retry);
    void askNextPart(const std::shared_ptr<ReadingInParts>& reading);
    void partsDone(const std::shared_ptr<ReadingInParts>& reading);
    void worldCame(const std::string& frameId);
    void worldsLate();

    // The pictures the pages load, held at their response and kept in the page-picture store
    // (browser_chromium_pictures.cpp).
    struct Pictures {
        std::unique_ptr<QThreadPool> writers; // the threads that write pictures to the store
        // The pictures written (by window and number) that their windows have not learnt of yet.
        std::vector<std::pair<std::weak_ptr<ChromiumWindow>, std::uint64_t>> kept;
    };
    static QJsonObject pictureInterception();
    bool keepsPictures() const;
    void onPictureResponse(const QJsonObject& params);
    void streamPicture(std::weak_ptr<ChromiumWindow> window, std::uint64_t number, const QString& requestId, int status,
                       const QJsonArray& headers, const std::string& url, const std::string& ext);
    void readPicture(const std::shared_ptr<StreamedPicture>& picture);
    void storePicture(std::weak_ptr<ChromiumWindow> window, std::uint64_t number, std::string url, std::string bytes,
                      std::string ext);
    void pictureKept(std::weak_ptr<ChromiumWindow> window, std::uint64_t number);
    void takeKeptPictures();
    void stopWriters();

    // The window's events: queued in order, read where they need it, sent out when their turn came
    // (browser_chromium_events.cpp).
    void queueStep(const std::shared_ptr<ChromiumWindow>& window, ChromiumWindow::Step step);
    void advance(const std::shared_ptr<ChromiumWindow>& window);
    void deliver(const std::shared_ptr<ChromiumWindow>& window, ChromiumWindow::Step& step);

    // The connection.
    bool ensureStarted();
    bool start();
    // Drives the browser over `client`, asking it for the watch from its start; when that fails, the
    // connection is closed again and `how` tells how it ended.
    Status takeOver(std::unique_ptr<DevToolsClient> client, std::string& how);
    void connectionLost(const std::string& why);
    // What the connection's concerns kept is dropped and the windows close.
    void forgetConnection();
    void drain();
    void dispatchNext();
    void dispatch(const QJsonObject& message);
    // Asks the started browser to hold document requests and to report and attach its tabs.
    Status watchFromTheStart();
    Result<QJsonObject> call(const std::string& method, const QJsonObject& params,
                             const std::string& sessionId = {}) const;
    void send(const std::string& method, const QJsonObject& params, const std::string& sessionId = {}) const;
    // Sends a command whose reply comes to onReply among the events (never when the browser went),
    // or a failure after `limit` (the call limit when zero).
    void ask(const std::string& method, const QJsonObject& params, const std::string& sessionId,
             std::function<void(Result<QJsonObject>)> onReply,
             std::chrono::milliseconds limit = std::chrono::milliseconds::zero()) const;
    void fail(const std::string& requestId) const;
    void note(const std::string& text) const;

    Options options_;
    std::unique_ptr<DevToolsClient> pipe_;
    std::vector<std::weak_ptr<ChromiumShellWindows>> connections_;
    std::vector<std::string> opened_;
    std::map<std::string, std::vector<Listener>> listeners_;
    Tabs tabs_;
    std::string startTab_; // the tab Chromium opened at its start, while it is unused
    Requests requests_;
    Readings readings_;
    Pictures pictures_;
    bool dispatching_ = false;
    bool familyClosedAll_ = false; // the family closed the browser's last window
    std::function<void(const std::string&)> log_;
};

// A connection to the Chromium browser's window collection.
class ChromiumShellWindows final : public ShellWindows {
    Q_OBJECT
public:
    explicit ChromiumShellWindows(std::weak_ptr<ChromiumBrowser> browser);
    std::optional<int> Count() const override;
    std::shared_ptr<BrowserWindow> Item(int index) const override;

private:
    std::weak_ptr<ChromiumBrowser> browser_;
};

} // namespace quillo::platform
