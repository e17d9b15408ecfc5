#pragma once
// The family's private window messages: their numbers and names, the handle values under which the
// programs publish their message windows, the senders, and a message window with a handler map.
//
// Handle values live in WConfig of the current user (hidden-string form, decimal text). A sender
// reads its value anew before every message and sends nothing when the value is empty or not a
// number; a value that names a window that no longer exists sends nothing either. Messages are
// sent and waited for (at most five seconds); receivers read neither parameter.
#include "quillo/platform/qt/window_messages.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace quillo::messages {

using quillo::platform::SendResult;
using quillo::platform::WindowHandle;

// Message numbers.
inline constexpr std::uint32_t MSG_TRAY_NOTIFY = 1124;
inline constexpr std::uint32_t MSG_RELOAD_OPTIONS = 1224;
inline constexpr std::uint32_t MSG_SITE_OPTIONS_CHANGED = 11025;
inline constexpr std::uint32_t MSG_SITE_LISTS_CHANGED = 11026;
inline constexpr std::uint32_t MSG_SITE_BLOCKING_ON = 11027;
inline constexpr std::uint32_t MSG_SITE_BLOCKING_OFF = 11028;
inline constexpr std::uint32_t MSG_SPAM_LISTS_CHANGED = 31024;
inline constexpr std::uint32_t MSG_SPAM_OPTIONS_CHANGED = 31026;
inline constexpr std::uint32_t MSG_SPAM_CHECK_ON = 31028;
inline constexpr std::uint32_t MSG_SPAM_CHECK_OFF = 31029;
inline constexpr std::uint32_t MSG_QUIT = 41024;
inline constexpr std::uint32_t MSG_ADD_ALLOWED_SITE = 71024;
inline constexpr std::uint32_t MSG_ADD_FRIEND = 81024;

// "MSG_QUIT" for 41024; an empty text for a number that is not one of the family's messages.
std::string_view MessageName(std::uint32_t message);

// Handle values (WConfig, current user).
inline constexpr char HWND_SITE_BLOCKER[] = "HWND";   // message window of the site blocker
inline constexpr char HWND_SPAM_CHECKER[] = "HWND2";  // main window of the spam checker
inline constexpr char HWND_TRAY_AGENT[] = "HWND3";    // view window of the tray agent
inline constexpr char HWND_MANAGER[] = "HWND5";       // the manager's hidden message window
inline constexpr char VALUE_PGV[] = "PGV";            // "0": a manager in manager mode started; "1": the tray agent ended

// Reads the handle value `valueName` anew and sends `message` to it. NoWindow when the value is
// empty, not a number, or names no live window.
SendResult SendToPublished(std::string_view valueName, std::uint32_t message);

// The manager's senders.
SendResult SendSiteListsChanged();               // HWND: MSG_SITE_LISTS_CHANGED
SendResult SendSiteOptionsChanged();             // HWND: MSG_SITE_OPTIONS_CHANGED
SendResult SendSpamListsChanged();               // HWND: MSG_SPAM_LISTS_CHANGED
SendResult SendSpamOptionsChanged();             // HWND: MSG_SPAM_OPTIONS_CHANGED
SendResult SendSiteBlocking(bool on);            // HWND: MSG_SITE_BLOCKING_ON / _OFF
SendResult SendSpamCheck(bool on);               // HWND: MSG_SPAM_CHECK_ON / _OFF
SendResult SendReloadOptions();                  // HWND3: MSG_RELOAD_OPTIONS
// MSG_QUIT to a published window: the tray agent to HWND and HWND5, the updater to HWND3.
SendResult SendQuit(std::string_view valueName);
// The viewer's add-friend message to the manager's hidden window (HWND5).
SendResult SendAddFriend();

// The four kinds of change that the settings window marks.
struct ChangeMarks {
    bool siteLists = false;
    bool siteOptions = false;
    bool spamLists = false;
    bool spamOptions = false;
    bool any() const { return siteLists || siteOptions || spamLists || spamOptions; }
};

// After "닫기" of the settings window: the message of every marked kind, in the order site lists,
// site options, spam lists, spam options; then every mark is cleared.
void SendChangeMessages(ChangeMarks& marks);

// The start of manager mode: MSG_SPAM_CHECK_ON, then MSG_SITE_BLOCKING_ON to the site blocker,
// then PGV "0" (written even when no site blocker window is published).
void AnnounceManagerMode();

// Writes a window's handle under `valueName` (creating the key when missing).
bool PublishHandle(std::string_view valueName, WindowHandle handle);

// A message window: an endpoint with a handler per message number. Unknown messages are taken
// and ignored; an action that throws is swallowed and the message still counts as handled. The
// catch-all handler, when set, runs after the message's own action for every message (as a
// subclassed window hands every message on to its previous window procedure).
class MessageWindow : public QObject {
    Q_OBJECT
public:
    explicit MessageWindow(QObject* parent = nullptr);

    bool isValid() const { return endpoint_.isValid(); }
    WindowHandle handle() const { return endpoint_.handle(); }
    quillo::platform::MessageEndpoint& endpoint() { return endpoint_; }

    void on(std::uint32_t message, std::function<void()> action);
    void onEveryMessage(std::function<void(std::uint32_t)> handler);

    // Publishes the handle under the value name (see PublishHandle).
    bool publish(std::string_view valueName);
    // Publishes the window's title so that FindWindow by title finds it.
    bool publishTitle(std::string_view title) { return endpoint_.publishTitle(title); }

signals:
    void messageHandled(quint32 message);

private:
    void handle(std::uint32_t message);

    quillo::platform::MessageEndpoint endpoint_;
    std::map<std::uint32_t, std::function<void()>> actions_;
    std::function<void(std::uint32_t)> every_;
};

} // namespace quillo::messages
