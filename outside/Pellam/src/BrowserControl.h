#pragma once
// The control channel of Pellam's browser: how a test, a person trying the filter, or the desktop's
// browser launcher (QuilloBrowser) uses the browser that Pellam watches: the simulated browser
// running inside Pellam, or the Chromium that Pellam starts and watches (whose tabs "open" adds;
// the first "open" starts Chromium when none runs).
//
// Channel: the Unix socket "<run folder>/Pellam.browser" (the run folder is private to its user,
// mode 0700; the socket itself is 0600). A peer of another user than this process's (SO_PEERCRED;
// root aside) is disconnected at once. Text lines in UTF-8, ended by "\n", fields separated by one
// tab; each command gets one answer, "error<TAB><why>" when it cannot be carried out:
//   open<TAB>url            opens a browser window on url, as the user does     "ok<TAB>id"
//                           (with Chromium, "error<TAB>no browser" when Chromium cannot be started)
//   navigate<TAB>id<TAB>url the window goes to url, as by typing the address     "ok"
//   close<TAB>id            the user closes the window                           "ok"
//   popup<TAB>id<TAB>url    the user clicks a link of the page in window id that opens url in a
//                           new window (window.open)                             "ok"
//   windows                 every window opened so far (closed ones too), in the order of opening:
//                           "window<TAB>id<TAB>open|closed<TAB>address" lines, then "end"
//   opened                  the addresses the browser was asked to open in new windows (block page,
//                           report page), in order: "opened<TAB>url" lines, then "end"
// Window ids are 1, 2, ... in the order of opening. Addresses hold no tab and no control character.
// A line longer than 64 KiB ends the connection. While a peer leaves more than 1 MiB of answers
// unread, its next commands wait until it reads (an answer of any size reaches a peer that reads);
// one that meanwhile sends more than 64 KiB of commands is dropped with its pending answers.
// Commands run on the GUI thread, between the browser's own events, so their effects (the filter's
// judgements) have happened when the answer comes; what the filter does later (the block page one
// second after a block) shows in a later "windows" or "opened".
#include <QObject>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace quillo::platform {
class Browser;
class BrowserDriver;
}

namespace pellam {

class BrowserControl : public QObject {
    Q_OBJECT
public:
    // A browser that can be driven (Browser::Driver(): the simulated and the Chromium kinds; others
    // have no channel).
    explicit BrowserControl(std::shared_ptr<quillo::platform::Browser> browser, QObject* parent = nullptr);
    ~BrowserControl() override;

    // Listens on the channel; false when the socket could not be made.
    bool listen();

    static std::filesystem::path socketPath();

    // Carries out one command line (without its "\n") and gives the answer's lines.
    std::string run(const std::string& line);

private:
    void accept();
    void serve(QLocalSocket* peer);

    std::shared_ptr<quillo::platform::Browser> browser_;
    std::shared_ptr<quillo::platform::BrowserDriver> driver_;
    QLocalServer* server_ = nullptr;
    bool serving_ = false;
};

} // namespace pellam
