/*
 * Runs the site blocker's message window and keeps its journal. start makes the window, turns each
 * family message into a Qt signal, writes KMV "0" and only then publishes the window. Every
 * message received also goes through journal, and each note goes through the static note, which
 * works whether or not start ran. Both journal and note end in appendLine, which builds one
 * tab-separated line (local time, number, text) and appends it to the journal file.
 */
#include "SiteBlocker.h"

#include "quillo/platform/file_io.h"
#include "quillo/platform/paths.h"
#include "quillo/settings/SettingsStore.h"

#include <QDateTime>

#include <fcntl.h>
#include <string>

namespace pellam {

using namespace quillo::messages;

SiteBlocker::SiteBlocker(QObject* parent) : QObject(parent) {}

std::filesystem::path SiteBlocker::journalPath() { return quillo::platform::runFolder() / "Pellam.journal"; }

bool SiteBlocker::start()
{
    window_ = std::make_unique<MessageWindow>();
    // On failure nothing is registered or published, and KMV is left untouched.
    if (!window_->isValid())
        return false;

    window_->on(MSG_SITE_BLOCKING_ON, [this] { emit siteBlockingChanged(true); });
    window_->on(MSG_SITE_BLOCKING_OFF, [this] { emit siteBlockingChanged(false); });
    window_->on(MSG_SPAM_CHECK_ON, [this] { emit spamCheckChanged(true); });
    window_->on(MSG_SPAM_CHECK_OFF, [this] { emit spamCheckChanged(false); });
    window_->on(MSG_SITE_OPTIONS_CHANGED, [this] { emit siteOptionsChanged(); });
    window_->on(MSG_SITE_LISTS_CHANGED, [this] { emit siteListsChanged(); });
    window_->on(MSG_SPAM_OPTIONS_CHANGED, [this] { emit spamOptionsChanged(); });
    window_->on(MSG_SPAM_LISTS_CHANGED, [this] { emit spamListsChanged(); });
    // The end is posted, so the sender gets its answer before this program goes away.
    window_->on(MSG_QUIT, [this] {
        emit quitting();
        QMetaObject::invokeMethod(this, &SiteBlocker::quitRequested, Qt::QueuedConnection);
    });
    // Runs for each message, known or not, so the journal also records messages that have no
    // handler here.
    window_->onEveryMessage([this](std::uint32_t message) { journal(message); });

    // The restart switch is written first: whoever sees the published handle sees a ready blocker.
    quillo::settings::SetHiddenStringRegKey("KMV", "0");
    window_->publish(HWND_SITE_BLOCKER);
    return true;
}

void SiteBlocker::journal(std::uint32_t message)
{
    // A number with no name is journaled as "?" so the line still has its three fields.
    std::string_view name = MessageName(message);
    appendLine(message, name.empty() ? std::string_view("?") : name);
}

void SiteBlocker::note(const std::string& text)
{
    std::string line = text;
    // Tabs are replaced too, since they separate the journal's fields: "a\tb\nc" becomes "a b c".
    for (char& c : line)
        if (c == '\n' || c == '\r' || c == '\t')
            c = ' ';
    appendLine(0, line);
}

void SiteBlocker::appendLine(std::uint32_t number, std::string_view name)
{
    // Local time in ISO form with milliseconds.
    std::string line = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toStdString();
    line += '\t';
    line += std::to_string(number);
    line += '\t';
    line += name;
    line += '\n';
    // One write of a whole line to a file opened for appending: lines never interleave.
    const quillo::platform::UniqueFd fd(::open(journalPath().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (fd)
        (void)quillo::platform::writeAll(fd.get(), line);
}

} // namespace pellam
