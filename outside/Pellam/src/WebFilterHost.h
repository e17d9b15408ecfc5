#pragma once
// Pellam as the web filter's host: makes the filter's browser of the kind the setting BrowserKind
// (Web key; "simulated" when missing or empty) names, creates QuilloWeb through the component's
// factory, starts it and follows the family's messages:
//   MSG_SITE_BLOCKING_ON / OFF   EnableWeb(true / false)
//   MSG_SITE_OPTIONS_CHANGED     ReloadOption
//   MSG_SITE_LISTS_CHANGED       ReloadPrivate, then ReloadFilter
//   MSG_QUIT                     UninitVorlan (before the sender gets its answer), then the end
// A kind it does not know, or a failed start, leaves the filter off: the reason goes into the
// journal and Pellam keeps its other duties. The browser's control channel (BrowserControl.h) runs
// as well. With "chromium" Pellam starts Chromium itself when a window is first asked for (the
// desktop's launcher QuilloBrowser asks through the channel), notes Chromium's failures in the
// journal, and closes Chromium when the filter stops: the browser it watches never runs unwatched.
#include <QObject>

#include <memory>
#include <string>

namespace vorlan::filter {
class QuilloWeb;
}

namespace pellam {

class BrowserControl;
class SiteBlocker;

class WebFilterHost : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kBrowserKindName = "BrowserKind";
    static constexpr const char* kDefaultBrowserKind = "simulated";

    explicit WebFilterHost(SiteBlocker& blocker, QObject* parent = nullptr);
    ~WebFilterHost() override;

    // Starts the filter; false (and the reason journaled) when it does not run.
    bool start();
    // Ends the filter (UninitVorlan) and the browser; nothing when it does not run.
    void stop();
    bool running() const { return web_ != nullptr; }

private:
    // Notes each list that the last start or reload found damaged in the site blocker's log.
    void noteListDamage();

    SiteBlocker& blocker_;
    std::unique_ptr<vorlan::filter::QuilloWeb> web_;
    std::unique_ptr<BrowserControl> control_;
};

} // namespace pellam
