#pragma once
// What the tray agent's tests share: a program folder of their own, the records of the stand-in
// programs, a recording notification icon, and a few process helpers.
#include "NotificationIcon.h"
#include "test_root.h"
#include "test_support.h"

#include "quillo/platform/process.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMenu>

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace tntray::testing {

namespace fs = std::filesystem;

// A program folder for one test: every file of the build's program folder linked in, but a copy of
// Pellam of its own (so that only this test's site blocker counts as running), and the stand-in
// under the names of the programs that the tray agent starts: QOSpam, TNWeb and the page opener.
// While it lives, QUILLO_PROGRAM_DIR, QUILLO_RECORD_DIR and QUILLO_OPENER point at it.
class ProgramFolder {
public:
    explicit ProgramFolder(const fs::path& root) : folder_(root / "programs"), records_(root / "records")
    {
        fs::create_directories(folder_);
        fs::create_directories(records_);
        const fs::path built = quillo::testing::builtProgramFolder();
        const fs::path standIn = quillo::testing::testsFolder() / "tray_stand_in";
        for (const auto& entry : fs::directory_iterator(built)) {
            const std::string name = entry.path().filename().string();
            if (name == "Pellam" || name == "QOSpam" || name == "TNWeb")
                continue;
            fs::create_symlink(entry.path(), folder_ / name);
        }
        fs::copy_file(built / "Pellam", folder_ / "Pellam");
        for (const char* name : {"QOSpam", "TNWeb", "opener"})
            fs::create_symlink(standIn, folder_ / name);
        programDir_.emplace("QUILLO_PROGRAM_DIR", folder_.string());
        recordDir_.emplace("QUILLO_RECORD_DIR", records_.string());
        opener_.emplace("QUILLO_OPENER", (folder_ / "opener").string());
    }

    const fs::path& path() const { return folder_; }
    fs::path pellam() const { return folder_ / "Pellam"; }
    fs::path trayAgent() const { return folder_ / "TNTray"; }

    // Every recorded start of a stand-in, in order: its arguments.
    std::vector<std::vector<std::string>> starts(const std::string& name) const
    {
        std::vector<std::vector<std::string>> result;
        const std::string text = quillo::testing::readFile(records_ / (name + ".log"));
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t end = text.find('\n', at);
            const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
            std::vector<std::string> args;
            std::size_t from = 0;
            while (true) {
                const std::size_t tab = line.find('\t', from);
                args.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
                if (tab == std::string::npos)
                    break;
                from = tab + 1;
            }
            result.push_back(args);
            if (end == std::string::npos)
                break;
            at = end + 1;
        }
        return result;
    }

private:
    fs::path folder_;
    fs::path records_;
    std::optional<quillo::testing::ScopedEnv> programDir_;
    std::optional<quillo::testing::ScopedEnv> recordDir_;
    std::optional<quillo::testing::ScopedEnv> opener_;
};

// Types a text into a widget key by key, Korean letters included (each key carries its character,
// as an input method hands over a finished syllable).
inline void typeText(QWidget* widget, const QString& text)
{
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

using quillo::platform::processesRunning;

inline void killAll(const fs::path& program)
{
    for (pid_t pid : processesRunning(program))
        ::kill(pid, SIGKILL);
    quillo::testing::waitFor([&] { return processesRunning(program).empty(); }, std::chrono::seconds(60));
}

// The notification icon of the tests: records what the agent does with it, and lets a test press it.
class RecordingIcon final : public NotificationIcon {
public:
    void add(TrayPicture p, const QString& t, QMenu* m) override
    {
        added = true;
        picture = p;
        tip = t;
        menu = m;
        pictures.push_back(p);
    }
    void modify(TrayPicture p) override
    {
        picture = p;
        pictures.push_back(p);
    }
    void remove() override { removed = true; }
    void popUpMenu(QMenu& m) override
    {
        ++menuOpened;
        menu = &m;
    }

    void press(int mouseMessage) { emit notify(mouseMessage); }

    bool added = false;
    bool removed = false;
    std::optional<TrayPicture> picture;
    std::vector<TrayPicture> pictures;
    QString tip;
    QMenu* menu = nullptr;
    int menuOpened = 0;
};

} // namespace tntray::testing
