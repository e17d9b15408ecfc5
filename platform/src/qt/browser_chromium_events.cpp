#include "quillo/platform/qt/browser_chromium.h"

#include "browser_chromium_internal.h"

#include <QJsonObject>

namespace quillo::platform {

using chromium::qs;

// A window's events: each is queued in the order it came, waits for its reading (and a
// DocumentComplete for the pictures before it), and goes out when its turn came, so that the
// window's events keep their order without anyone waiting on the browser.
void ChromiumBrowser::queueStep(const std::shared_ptr<ChromiumWindow>& window, ChromiumWindow::Step step)
{
    if (window->IsClosed()) {
        if (!step.requestId.empty())
            fail(step.requestId);
        return;
    }
    const bool read = step.kind != ChromiumWindow::Step::Kind::Before && needsReading(window, step.frameId);
    step.readDone = !read;
    const std::string frameId = step.frameId;
    const std::uint64_t serial = window->Queue(std::move(step));
    if (read)
        readFor(window, serial, frameId);
    advance(window);
}

// Sends out the window's events that are ready, in order; stops at the first that still waits.
void ChromiumBrowser::advance(const std::shared_ptr<ChromiumWindow>& window)
{
    window->SendReady([this, &window](ChromiumWindow::Step& step) { deliver(window, step); });
}

void ChromiumBrowser::deliver(const std::shared_ptr<ChromiumWindow>& window, ChromiumWindow::Step& step)
{
    if (step.kind != ChromiumWindow::Step::Kind::Before)
        return window->Raise(step);
    if (window->LetsGo(step))
        send("Fetch.continueRequest", QJsonObject{{"requestId", qs(step.requestId)}});
    else
        fail(step.requestId);
}

} // namespace quillo::platform
