/*
 * Names the family's message numbers, sends messages to the windows the programs publish, and
 * routes incoming messages in MessageWindow. Every named sender goes through SendToPublished, so
 * each send rereads its handle value and none keeps a handle between calls. SendChangeMessages and
 * AnnounceManagerMode call several senders in a fixed order and ignore their results.
 * MessageWindow sets its dispatch method as the endpoint's handler when it is built, so an action
 * added later through on() is used by the next message.
 */
#include "quillo/messages/FamilyMessages.h"

#include "quillo/settings/SettingsStore.h"

namespace quillo::messages {

namespace platform = quillo::platform;

// A number that is not one of the family's, such as 31025 between the spam lists and spam options
// messages, gives an empty view.
std::string_view MessageName(std::uint32_t message)
{
    switch (message) {
    case MSG_TRAY_NOTIFY: return "MSG_TRAY_NOTIFY";
    case MSG_RELOAD_OPTIONS: return "MSG_RELOAD_OPTIONS";
    case MSG_SITE_OPTIONS_CHANGED: return "MSG_SITE_OPTIONS_CHANGED";
    case MSG_SITE_LISTS_CHANGED: return "MSG_SITE_LISTS_CHANGED";
    case MSG_SITE_BLOCKING_ON: return "MSG_SITE_BLOCKING_ON";
    case MSG_SITE_BLOCKING_OFF: return "MSG_SITE_BLOCKING_OFF";
    case MSG_SPAM_LISTS_CHANGED: return "MSG_SPAM_LISTS_CHANGED";
    case MSG_SPAM_OPTIONS_CHANGED: return "MSG_SPAM_OPTIONS_CHANGED";
    case MSG_SPAM_CHECK_ON: return "MSG_SPAM_CHECK_ON";
    case MSG_SPAM_CHECK_OFF: return "MSG_SPAM_CHECK_OFF";
    case MSG_QUIT: return "MSG_QUIT";
    case MSG_ADD_ALLOWED_SITE: return "MSG_ADD_ALLOWED_SITE";
    case MSG_ADD_FRIEND: return "MSG_ADD_FRIEND";
    default: return {};
    }
}

// Nothing is cached: the value is read on every call, so a program that publishes again under the
// same name is reached by the next send.
SendResult SendToPublished(std::string_view valueName, std::uint32_t message)
{
    const std::string text = quillo::settings::GetUserHiddenStringRegKey(std::string(valueName));
    // Turning the text into a handle, and refusing text that is not one, is left to the platform
    // call.
    return platform::sendWindowMessage(std::string_view(text), message);
}

SendResult SendSiteListsChanged() { return SendToPublished(HWND_SITE_BLOCKER, MSG_SITE_LISTS_CHANGED); }
SendResult SendSiteOptionsChanged() { return SendToPublished(HWND_SITE_BLOCKER, MSG_SITE_OPTIONS_CHANGED); }
SendResult SendSpamListsChanged() { return SendToPublished(HWND_SITE_BLOCKER, MSG_SPAM_LISTS_CHANGED); }
SendResult SendSpamOptionsChanged() { return SendToPublished(HWND_SITE_BLOCKER, MSG_SPAM_OPTIONS_CHANGED); }

SendResult SendSiteBlocking(bool on)
{
    return SendToPublished(HWND_SITE_BLOCKER, on ? MSG_SITE_BLOCKING_ON : MSG_SITE_BLOCKING_OFF);
}

SendResult SendSpamCheck(bool on)
{
    return SendToPublished(HWND_SITE_BLOCKER, on ? MSG_SPAM_CHECK_ON : MSG_SPAM_CHECK_OFF);
}

SendResult SendReloadOptions() { return SendToPublished(HWND_TRAY_AGENT, MSG_RELOAD_OPTIONS); }
SendResult SendQuit(std::string_view valueName) { return SendToPublished(valueName, MSG_QUIT); }
SendResult SendAddFriend() { return SendToPublished(HWND_MANAGER, MSG_ADD_FRIEND); }

void SendChangeMessages(ChangeMarks& marks)
{
    if (marks.siteLists)
        SendSiteListsChanged();
    if (marks.siteOptions)
        SendSiteOptionsChanged();
    if (marks.spamLists)
        SendSpamListsChanged();
    if (marks.spamOptions)
        SendSpamOptionsChanged();
    // The marks are cleared whether or not anything was delivered, because the send results above
    // are discarded.
    marks = ChangeMarks{};
}

void AnnounceManagerMode()
{
    SendSpamCheck(true);
    SendSiteBlocking(true);
    quillo::settings::SetUserHiddenStringRegKey(VALUE_PGV, "0");
}

bool PublishHandle(std::string_view valueName, WindowHandle handle)
{
    // Zero and negative handles are refused without writing. A handle of 4242 is stored as the
    // text "4242".
    if (handle <= 0)
        return false;
    return quillo::settings::SetUserHiddenStringRegKey(std::string(valueName), std::to_string(handle));
}

MessageWindow::MessageWindow(QObject* parent) : QObject(parent), endpoint_(this)
{
    endpoint_.setHandler([this](std::uint32_t message) { handle(message); });
}

void MessageWindow::on(std::uint32_t message, std::function<void()> action) { actions_[message] = std::move(action); }

void MessageWindow::onEveryMessage(std::function<void(std::uint32_t)> handler) { every_ = std::move(handler); }

bool MessageWindow::publish(std::string_view valueName) { return isValid() && PublishHandle(valueName, handle()); }

void MessageWindow::handle(std::uint32_t message)
{
    QPointer<MessageWindow> self(this);
    if (auto it = actions_.find(message); it != actions_.end()) {
        auto action = it->second; // the action may change the map or close the window
        try {
            action();
        } catch (...) {
            // an error inside an action is swallowed; the message still goes on
        }
    }
    // If an action destroyed this window, the QPointer is null, and neither the catch-all nor the
    // signal may touch the dead object.
    if (!self)
        return;
    if (every_) {
        // This is copied for the same reason as the action: the handler may replace itself through
        // onEveryMessage while it runs.
        auto every = every_;
        try {
            every(message);
        } catch (...) {
        }
    }
    if (self)
        emit messageHandled(message);
}

} // namespace quillo::messages
