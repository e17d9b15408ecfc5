/*
 * Sets Qt's platform to offscreen when none is chosen and neither an X11 nor a Wayland display is
 * set.
 */
#include "quillo/platform/qt/resident.h"

#include <cstdlib>

namespace quillo::platform {

void chooseOffscreenWithoutDisplay()
{
    // An existing QT_QPA_PLATFORM is always kept, so a caller's explicit choice wins.
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
}

} // namespace quillo::platform
