#pragma once
// What the parts of the Chromium browser share (browser_chromium*.cpp): JSON text helpers, the
// name of the world the pages are read in, what an address a tab may be sent to looks like, and
// the start of the browser's process.
#include "quillo/platform/qt/browser_chromium.h"
#include "quillo/platform/result.h"

#include <QJsonValue>
#include <QString>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace quillo::platform {
class DevToolsPipe;
} // namespace quillo::platform

namespace quillo::platform::chromium {

// The isolated world the page is read in: the page's own scripts cannot change what it sees.
inline constexpr const char* kWorldName = "quillo-filter";

// The page a new tab shows before its first document of its own, and the one Chromium opens at
// its start.
inline constexpr const char* kBlankPage = "about:blank";

inline std::string str(const QJsonValue& value)
{
    return value.toString().toStdString();
}

inline QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

// An address a browser may be sent to: not empty, no control characters.
inline bool acceptableAddress(const std::string& url)
{
    if (url.empty() || url.size() > 32 * 1024)
        return false;
    return std::none_of(url.begin(), url.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

// Starting the browser (browser_chromium_launch.cpp).
// The switches Chromium is started with; restoreSession: it brings back its last session.
std::vector<std::string> launchArguments(const ChromiumBrowser::Options& options, bool restoreSession);
// Starts Chromium on a DevTools pipe with its profile folder (made when missing) and its settings;
// with options.restoreSession, it brings back its last session when the one before it ended
// without the family closing it.
Result<std::unique_ptr<DevToolsPipe>> launch(const ChromiumBrowser::Options& options);
// Whether the browser last started with the profile ended without the family closing it.
bool sessionLeftOpen(const ChromiumBrowser::Options& options);
// The family closed the browser (every window of it): its session is not brought back.
void sessionClosedByFamily(const ChromiumBrowser::Options& options);
// The browser has a window open again after the family closed its last one: its session is
// brought back after an end that the family did not ask for.
Status sessionOpened(const ChromiumBrowser::Options& options);

} // namespace quillo::platform::chromium
