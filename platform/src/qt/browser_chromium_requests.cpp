#include "quillo/platform/qt/browser_chromium.h"

#include "browser_chromium_internal.h"

#include <QJsonObject>
#include <QTimer>

namespace quillo::platform {

using chromium::qs;
using chromium::str;

namespace {

using Clock = std::chrono::steady_clock;

std::string headerLines(const QJsonObject& headers)
{
    std::string out;
    for (auto it = headers.begin(); it != headers.end(); ++it)
        out += it.key().toStdString() + ": " + it.value().toString().toStdString() + "\r\n";
    return out;
}

} // namespace

// The held requests: every document request waits (Fetch) until its window's receivers have had
// its BeforeNavigate2; one whose window is not known yet waits for it a little.
void ChromiumBrowser::listenForRequests()
{
    listen("Fetch.requestPaused", [this](const QJsonObject& params, const std::string&) { onRequestPaused(params); });
}

void ChromiumBrowser::onRequestPaused(const QJsonObject& params)
{
    if (params.contains("responseStatusCode") || params.contains("responseErrorReason"))
        return onPictureResponse(params); // only pictures are held at their response
    Held held;
    held.requestId = str(params.value("requestId"));
    held.frameId = str(params.value("frameId"));
    const QJsonObject request = params.value("request").toObject();
    held.request.url = str(request.value("url"));
    held.request.postData = str(request.value("postData"));
    held.request.headers = headerLines(request.value("headers").toObject());
    held.since = Clock::now();
    if (str(params.value("resourceType")) != "Document") {
        send("Fetch.continueRequest", QJsonObject{{"requestId", qs(held.requestId)}});
        return;
    }
    if (judgeHeld(held))
        return;
    // Its tab or frame is not known yet (the events that tell of it come on another session):
    // it waits for them a little, then fails.
    requests_.unknown.push_back(std::move(held));
    if (!requests_.sweep->isActive())
        requests_.sweep->start();
}

// Hands a held request to the window's receivers; false while its window is not known.
bool ChromiumBrowser::judgeHeld(const Held& held)
{
    std::shared_ptr<ChromiumWindow> window = windowOfTarget(held.frameId);
    NavigationRequest request = held.request;
    if (!window) {
        window = windowOfFrame(held.frameId);
        if (!window)
            return false;
        request.targetFrameName = "frame";
    }
    // A tab that was there before the watch began may be loading its page still: that request
    // cannot wait for the tab's set-up, which Chromium answers only once the page has come. It is
    // refused, and the page is loaded again, watched, once the set-up is answered.
    if (tabs_.restoring.count(window->TargetId()) != 0) {
        note("a page request of a tab not watched yet was refused: " + held.request.url.substr(0, 200));
        fail(held.requestId);
        return true;
    }
    ChromiumWindow::Step step;
    step.kind = ChromiumWindow::Step::Kind::Before;
    step.frameId = held.frameId;
    step.url = held.request.url;
    step.request = std::move(request);
    step.requestId = held.requestId;
    // The page in that frame (the whole page, for the top document) is leaving: what is being read
    // of it is gone.
    window->StopReadings(held.frameId);
    queueStep(window, std::move(step));
    return true;
}

void ChromiumBrowser::sweepHeld()
{
    auto& unknown = requests_.unknown;
    for (auto it = unknown.begin(); it != unknown.end();) {
        if (judgeHeld(*it)) {
            it = unknown.erase(it);
        } else if (Clock::now() - it->since > options_.unknownFrameLimit) {
            note("a page request of an unknown tab was refused: " + it->request.url.substr(0, 200));
            fail(it->requestId);
            it = unknown.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace quillo::platform
