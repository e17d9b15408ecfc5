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
    if (window->closed_) {
        if (!step.requestId.empty())
            fail(step.requestId);
        return;
    }
    step.serial = window->nextStep_++;
    if (step.kind == ChromiumWindow::Step::Kind::Complete)
        step.picturesBefore = window->nextPicture_;
    window->steps_.push_back(std::move(step));
    if (window->steps_.back().kind != ChromiumWindow::Step::Kind::Before)
        readFor(window, window->steps_.back());
    advance(window);
}

// Sends out the window's events that are ready, in order; stops at the first that still waits.
void ChromiumBrowser::advance(const std::shared_ptr<ChromiumWindow>& window)
{
    if (window->advancing_)
        return; // the loop under way goes on with it
    window->advancing_ = true;
    // Nothing goes out (no held request goes on) before the window is watched.
    while (window->ready_ && !window->closed_ && !window->steps_.empty()) {
        ChromiumWindow::Step& front = window->steps_.front();
        if (!front.readDone)
            break;
        if (front.kind == ChromiumWindow::Step::Kind::Complete && !window->picturesPending_.empty() &&
            *window->picturesPending_.begin() < front.picturesBefore)
            break;
        ChromiumWindow::Step step = std::move(front);
        window->steps_.pop_front();
        deliver(window, step);
    }
    window->advancing_ = false;
}

void ChromiumBrowser::deliver(const std::shared_ptr<ChromiumWindow>& window, ChromiumWindow::Step& step)
{
    const bool top = step.frameId == window->targetId_;
    if (step.kind == ChromiumWindow::Step::Kind::Before) {
        bool cancel = false;
        if (!window->quitting_ && !window->closed_) {
            std::shared_ptr<BrowserFrame> source = window;
            if (!top)
                source = window->frameObject(step.frameId);
            emit window->BeforeNavigate2(source, step.request, &cancel);
        }
        if (cancel || window->quitting_ || window->closed_)
            fail(step.requestId);
        else
            send("Fetch.continueRequest", QJsonObject{{"requestId", qs(step.requestId)}});
        return;
    }
    if (window->quitting_ || window->closed_)
        return;
    if (top && step.kind == ChromiumWindow::Step::Kind::Navigated)
        window->shownFrames_.clear(); // the frames of the former document are gone
    if (top)
        window->shownTop_ = std::move(step.reading);
    else if (step.reading)
        window->shownFrames_[step.frameId] = std::move(*step.reading);
    else
        window->shownFrames_.erase(step.frameId);
    const std::shared_ptr<BrowserFrame> source =
        top ? std::shared_ptr<BrowserFrame>(window) : std::shared_ptr<BrowserFrame>(window->frameObject(step.frameId));
    if (step.kind == ChromiumWindow::Step::Kind::Navigated)
        emit window->NavigateComplete2(source, step.url);
    else
        emit window->DocumentComplete(source, step.url);
}

// A window that closed sends nothing more; the requests it held fail.
void ChromiumBrowser::dropSteps(const std::shared_ptr<ChromiumWindow>& window)
{
    auto steps = std::move(window->steps_);
    window->steps_.clear();
    for (const auto& step : steps)
        if (!step.requestId.empty())
            fail(step.requestId);
    window->picturesPending_.clear();
}

} // namespace quillo::platform
