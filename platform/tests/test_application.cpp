/*
 * Gives widget tests one QApplication, run offscreen unless QT_QPA_PLATFORM is already set. It
 * also pumps events until a condition holds and saves window screenshots to a folder, and to
 * QUILLO_SCREENSHOT_DIR as well when that is set.
 */
#include "test_support.h"

#include <QApplication>
#include <QPixmap>
#include <QWidget>

#include <cstdlib>

namespace quillo::testing {

void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    // These are static because QApplication keeps references to argc and argv for as long as it
    // lives.
    static int argc = 1;
    static char name[] = "quillo_tests";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(argc, argv);
}

bool runEventsUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit)
{
    return waitFor([&] {
        // Events are processed for at most 20 ms per round before the condition is checked again.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return pred();
    }, limit);
}

bool saveScreenshot(QWidget& window, const std::filesystem::path& folder, const std::string& fileName)
{
    const QPixmap shot = window.grab();
    if (shot.isNull() || !shot.save(QString::fromStdString((folder / fileName).string())))
        return false;
    if (const char* dir = std::getenv("QUILLO_SCREENSHOT_DIR"); dir && *dir)
        return shot.save(QString::fromStdString((std::filesystem::path(dir) / fileName).string()));
    return true;
}

} // namespace quillo::testing
