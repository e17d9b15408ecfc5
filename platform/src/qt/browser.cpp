/*
 * Keeps a process-wide registry of browser kinds and one shared current browser, all guarded by a
 * single mutex. Each kind is a name paired with a factory. The Chromium kind is built in: it
 * cannot be registered or replaced, it is always listed last, and it is built from environment
 * options without taking the lock. For any other name, the factory is copied out under the lock
 * and run after the lock is released.
 */
#include "quillo/platform/qt/browser.h"

#include <mutex>
#include <utility>

#include "quillo/platform/qt/browser_chromium.h"

namespace quillo::platform {

namespace {

std::mutex& currentMutex()
{
    // One mutex guards both the registered kinds and the current-browser slot.
    static std::mutex m;
    return m;
}

std::shared_ptr<Browser>& currentSlot()
{
    static std::shared_ptr<Browser> browser;
    return browser;
}

// The kinds that stand-ins registered, in the order they came.
std::vector<std::pair<std::string, std::function<std::shared_ptr<Browser>()>>>& registeredKinds()
{
    static std::vector<std::pair<std::string, std::function<std::shared_ptr<Browser>()>>> kinds;
    return kinds;
}

} // namespace

void registerBrowserKind(const std::string& name, std::function<std::shared_ptr<Browser>()> make)
{
    std::lock_guard<std::mutex> guard(currentMutex());
    // Registering the built-in name is ignored, so the built-in kind can never be shadowed.
    if (name == ChromiumBrowser::kName)
        return;
    // Registering a known name again replaces its factory but keeps its original position in the
    // list.
    for (auto& [known, factory] : registeredKinds())
        if (known == name) {
            factory = std::move(make);
            return;
        }
    registeredKinds().emplace_back(name, std::move(make));
}

std::vector<std::string> browserKinds()
{
    std::lock_guard<std::mutex> guard(currentMutex());
    std::vector<std::string> kinds;
    for (const auto& kind : registeredKinds())
        kinds.push_back(kind.first);
    kinds.push_back(ChromiumBrowser::kName);
    return kinds;
}

std::shared_ptr<Browser> createBrowser(std::string_view name)
{
    if (name == ChromiumBrowser::kName)
        return std::make_shared<ChromiumBrowser>(ChromiumBrowser::Options::FromEnvironment());
    std::function<std::shared_ptr<Browser>()> make;
    {
        std::lock_guard<std::mutex> guard(currentMutex());
        for (const auto& [known, factory] : registeredKinds())
            if (known == name)
                make = factory;
    }
    // A name that was never registered yields null.
    return make ? make() : nullptr;
}

std::shared_ptr<Browser> currentBrowser()
{
    std::lock_guard<std::mutex> guard(currentMutex());
    return currentSlot();
}

void setCurrentBrowser(std::shared_ptr<Browser> browser)
{
    std::lock_guard<std::mutex> guard(currentMutex());
    currentSlot() = std::move(browser);
}

} // namespace quillo::platform
