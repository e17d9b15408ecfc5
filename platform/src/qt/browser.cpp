#include "quillo/platform/qt/browser.h"

#include <mutex>

#include "quillo/platform/page_cache.h"
#include "quillo/platform/qt/browser_chromium.h"
#include "quillo/platform/qt/browser_simulated.h"

namespace quillo::platform {

namespace {

std::mutex& currentMutex()
{
    static std::mutex m;
    return m;
}

std::shared_ptr<Browser>& currentSlot()
{
    static std::shared_ptr<Browser> browser;
    return browser;
}

} // namespace

std::vector<std::string> browserKinds()
{
    return {SimulatedBrowser::kName, ChromiumBrowser::kName};
}

std::shared_ptr<Browser> createBrowser(std::string_view name)
{
    if (name == SimulatedBrowser::kName)
        return std::make_shared<SimulatedBrowser>(pageCacheFolder());
    if (name == ChromiumBrowser::kName)
        return std::make_shared<ChromiumBrowser>(ChromiumBrowser::Options::FromEnvironment());
    return nullptr;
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
