#pragma once
// What the parts of the Chromium browser share (browser_chromium*.cpp): JSON text helpers and the
// names of the world the pages are read in.
#include <QJsonValue>
#include <QString>

#include <string>

namespace quillo::platform::chromium {

// The isolated world the page is read in: the page's own scripts cannot change what it sees.
inline constexpr const char* kWorldName = "quillo-filter";

inline std::string str(const QJsonValue& value)
{
    return value.toString().toStdString();
}

inline QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

} // namespace quillo::platform::chromium
