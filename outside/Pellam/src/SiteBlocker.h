#pragma once
// The site blocker's resident part: its message window (published as HWND), the restart switch
// KMV, and the journal of every message it receives ("<run folder>/Pellam.journal", one line per
// message: local time, number, name, separated by tabs). A note of the program itself (why the web
// filter did not start) is a line of the same form with the number 0 and the note's text as name.
#include "quillo/messages/FamilyMessages.h"

#include <QObject>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace pellam {

class SiteBlocker : public QObject {
    Q_OBJECT
public:
    explicit SiteBlocker(QObject* parent = nullptr);

    // Opens the message window, publishes it as HWND and writes KMV "0" (the tray agent keeps the
    // site blocker running). False when no message window could be made.
    bool start();

    static std::filesystem::path journalPath();
    // Adds a note line (one line: line breaks become blanks).
    static void note(const std::string& text);

signals:
    void siteBlockingChanged(bool on);
    void spamCheckChanged(bool on);
    void siteOptionsChanged();
    void siteListsChanged();
    void spamOptionsChanged();
    void spamListsChanged();
    // MSG_QUIT came: `quitting` at once, inside the message (what must end before the sender goes
    // on), then `quitRequested`: the program ends once the sender has its answer.
    void quitting();
    void quitRequested();

private:
    void journal(std::uint32_t message);
    static void appendLine(std::uint32_t number, std::string_view name);

    std::unique_ptr<quillo::messages::MessageWindow> window_;
};

} // namespace pellam
