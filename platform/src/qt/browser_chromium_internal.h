#pragma once
// What the parts of the Chromium browser share (browser_chromium*.cpp): JSON text helpers, the
// name of the world the pages are read in and what an address a tab may be sent to looks like.
#include <QJsonValue>
#include <QString>

#include <algorithm>
#include <string>

namespace quillo::platform::chromium {

// The isolated world the page is read in: the page's own scripts cannot change what it sees.
inline constexpr const char* kWorldName = "quillo-filter";

// The page a new tab shows before its first document of its own.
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

} // namespace quillo::platform::chromium
