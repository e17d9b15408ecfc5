#include "WebFilterHost.h"

#include "BrowserControl.h"
#include "SiteBlocker.h"

#include "quillo/platform/qt/browser_chromium.h"
#include "quillo/settings/SettingsStore.h"
#include "vorlan/QuilloWeb.h"

namespace pellam {

namespace {

// A setting's text fit for a journal line: printable ASCII only, at most 60 characters.
std::string printable(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        if (out.size() >= 60) {
            out += "...";
            break;
        }
        out.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
    }
    return out;
}

} // namespace

WebFilterHost::WebFilterHost(SiteBlocker& blocker, QObject* parent) : QObject(parent), blocker_(blocker)
{
    connect(&blocker_, &SiteBlocker::siteBlockingChanged, this, [this](bool on) {
        if (web_)
            web_->EnableWeb(on);
    });
    connect(&blocker_, &SiteBlocker::siteOptionsChanged, this, [this] {
        if (web_)
            web_->ReloadOption();
    });
    connect(&blocker_, &SiteBlocker::siteListsChanged, this, [this] {
        if (web_) {
            web_->ReloadPrivate();
            noteListDamage();
            web_->ReloadFilter();
            noteListDamage();
        }
    });
    connect(&blocker_, &SiteBlocker::quitting, this, &WebFilterHost::stop);
}

WebFilterHost::~WebFilterHost()
{
    stop();
}

bool WebFilterHost::start()
{
    if (web_)
        return true;
    std::string kind = quillo::settings::GetStringRegKey(kBrowserKindName);
    if (kind.empty())
        kind = kDefaultBrowserKind;
    auto browser = quillo::platform::createBrowser(kind);
    if (!browser) {
        SiteBlocker::note("web filter not started: unknown browser kind \"" + printable(kind) + "\"");
        return false;
    }
    if (auto chromium = std::dynamic_pointer_cast<quillo::platform::ChromiumBrowser>(browser))
        chromium->SetLog([](const std::string& text) { SiteBlocker::note("chromium: " + text); });
    control_ = std::make_unique<BrowserControl>(browser);
    if (!control_->listen()) {
        SiteBlocker::note(kind + " browser: its control channel could not be opened");
        control_.reset();
    }
    quillo::platform::setCurrentBrowser(browser);

    vorlan::filter::RegisterFilterClasses(); // a second call changes nothing
    web_ = vorlan::createAs<vorlan::filter::QuilloWeb>(vorlan::filter::QuilloWeb::ProgId);
    if (!web_ || !web_->InitVorlan(0)) {
        SiteBlocker::note("web filter not started: its start-up failed");
        web_.reset();
        control_.reset();
        quillo::platform::setCurrentBrowser(nullptr);
        return false;
    }
    noteListDamage();
    // The family's open pages come back, watched, when the browser before this site blocker ended
    // without the family closing it (an update, a crash, a kill).
    if (auto chromium = std::dynamic_pointer_cast<quillo::platform::ChromiumBrowser>(browser);
        chromium && chromium->ResumeSession())
        SiteBlocker::note("web filter: the family's last pages are brought back in Chromium");
    return true;
}

void WebFilterHost::noteListDamage()
{
    if (vorlan::filter::VorlanClass* filter = web_ ? web_->Instance() : nullptr)
        for (const std::string& damage : filter->ListDamage())
            SiteBlocker::note("web filter: " + damage);
}

void WebFilterHost::stop()
{
    if (web_) {
        web_->UninitVorlan();
        web_.reset();
    }
    control_.reset();
    // Chromium is closed with the filter (within the time a sender of MSG_QUIT waits), so that no
    // page loads unwatched.
    if (auto chromium = std::dynamic_pointer_cast<quillo::platform::ChromiumBrowser>(quillo::platform::currentBrowser()))
        chromium->Shutdown(std::chrono::milliseconds(2000));
    quillo::platform::setCurrentBrowser(nullptr);
}

} // namespace pellam
