#pragma once
// The family's browser launcher (QuilloBrowser): the desktop's way into the watched browser. It
// asks the running site blocker, through its browser channel, to open a window (Pellam starts
// Chromium when none runs); when no site blocker answers it starts one ("Pellam /start") and asks
// again. Its desktop entry "Chromium (Quillo)" can be installed for the user and registered as the
// user's web browser.
#include "quillo/platform/result.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace quillo::launcher {

// What the launcher tells the user when no window opened (title "Quillo").
inline constexpr const char* kNoStartText = "웹 필터를 시작할 수 없어 브라우저를 열 수 없습니다.";
inline constexpr const char* kNoFilterText = "웹 필터가 실행되고 있지 않아 브라우저를 열 수 없습니다.";
inline constexpr const char* kRefusedText = "브라우저를 열 수 없습니다.";

// What the launcher says to the site blocker: an address given on the command line (an absolute
// file name becomes a file: URL), else a blank tab.
std::string addressToOpen(const std::vector<std::string>& args);

// NoFilter: no channel answers the connection; NoAnswer: the request went out but no answer came
// within the limit (it is not asked again, so no second window opens).
enum class OpenResult { Opened, NoFilter, NoAnswer, Refused };
// Sends "open" for url over the channel at `socket`; Refused carries the channel's reason.
OpenResult askToOpen(const std::filesystem::path& socket, const std::string& url, std::string* reason,
                     std::chrono::milliseconds limit = std::chrono::seconds(90));

// The desktop entry: "$XDG_DATA_HOME/applications/quillo-chromium.desktop" (~/.local/share when unset).
std::filesystem::path desktopEntryPath();
std::string desktopEntryText(const std::filesystem::path& launcher, const std::filesystem::path& root);
// Writes the entry for the launcher of this program folder and the current root.
Status installDesktopEntry();
bool removeDesktopEntry();

} // namespace quillo::launcher
