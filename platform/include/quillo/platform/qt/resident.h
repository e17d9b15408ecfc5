#pragma once
// Resident programs (the site blocker, the tray agent) keep their duties without a desktop display.

namespace quillo::platform {

// Chooses Qt's offscreen platform when no platform was asked for (QT_QPA_PLATFORM) and there is no
// desktop display (neither DISPLAY nor WAYLAND_DISPLAY): the program's windows then stay offscreen
// while it goes on running. Call before the QApplication is made.
void chooseOffscreenWithoutDisplay();

} // namespace quillo::platform
