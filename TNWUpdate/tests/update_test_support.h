#pragma once
// What the updater's window tests share: a program folder of their own (the family's pictures, and
// a recording stand-in under the names of the programs the updater starts), the Windows folder,
// and an update folder that a real product server stand-in serves, signed like the real one.
#include "UpdateForm.h"
#include "update_signing.h"

#include "nerova_process.h"
#include "quillo/platform/file_io.h"
#include "quillo/platform/qt/message_box.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/ui/family_look.h"
#include "test_root.h"
#include "test_support.h"

#include <QApplication>
#include <QLabel>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Texts of the window in test messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace tnwupdate::testing {

namespace fs = std::filesystem;
namespace settings = quillo::settings;
using quillo::testing::readFile;

// The build's key of the stand-in, the one the updater trusts by default.
inline std::string standInKey()
{
    auto key = nerova::readSigningKey(quillo::testing::builtProgramFolder() / "nerova-key" / "update-signing.key");
    EXPECT_TRUE(key) << (key ? "" : key.error().message);
    return key ? *key : std::string();
}

// A file of the program folder may still be a link into the build's folder: it is replaced, never
// written through.
inline void writeFile(const fs::path& file, const std::string& bytes)
{
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(quillo::platform::replaceFileAtomically(file, bytes)) << file;
}

class UpdateFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        quillo::testing::ensureApplication();
        quillo::ui::applyFamilyLook(*qApp);
    }

    void SetUp() override
    {
        // Everything of the build's program folder (the stand-in server and its signed content
        // among it), but the programs the updater starts, which are recording stand-ins, and the
        // program a test replaces.
        fs::create_directories(programs);
        for (const auto& entry : fs::directory_iterator(built)) {
            const std::string name = entry.path().filename().string();
            if (name == "TNWeb" || name == "Pellam" || name == "TNTray" || name == "QOFind")
                continue;
            fs::create_symlink(entry.path(), programs / name);
        }
        for (const char* name : {"TNWeb", "Pellam", "TNTray"})
            fs::create_symlink(quillo::testing::testsFolder() / "tray_stand_in", programs / name);
        fs::create_directories(records);
        ASSERT_TRUE(settings::ApplyFactorySettings());
        // What the set-up writes into a root prepared for the stand-in.
        ASSERT_TRUE(settings::SetStringRegKey(settings::kUpdatePublicKeyName, settings::kStandInUpdatePublicKey));
        fs::create_directories(windows() / "sysdata");
    }

    void TearDown() override { window.reset(); }

    fs::path windows() const { return settings::GetWindowsFolder(); }
    fs::path updateFolder() const { return site / "nerova/nerova20/quillo/update"; }

    // Publishes an update: its list (entry lines after the mark and the stamp), its files, and the
    // digest list signed with `key` (the stand-in's key when empty).
    void publish(const std::string& stamp, const std::vector<std::string>& entries,
                 const std::map<std::string, std::string>& files, const std::string& key = {})
    {
        fs::remove_all(updateFolder());
        std::string list = "[NEROVA]\r\n" + stamp + "\r\n";
        for (const std::string& line : entries)
            list += line + "\r\n";
        writeFile(updateFolder() / "update.dat", list);
        for (const auto& [name, bytes] : files)
            writeFile(updateFolder() / name, bytes);
        ASSERT_TRUE(nerova::publishUpdateFolder(updateFolder(), key.empty() ? standInKey() : key));
    }

    void startServer()
    {
        fs::create_directories(site);
        quillo::testing::NerovaProcess::Options options;
        options.content = site;
        options.reset = false;
        server.emplace(options);
        ASSERT_TRUE(server->started());
        ASSERT_TRUE(settings::SetStringRegKey(settings::kServerHostName, server->hostPort()));
    }

    UpdateForm& openWindow()
    {
        window = std::make_unique<UpdateForm>(programs, windows());
        window->show();
        QApplication::processEvents();
        return *window;
    }

    // Every recorded start of a stand-in, in order: its arguments. A stand-in records itself once it
    // runs, so this waits (a while) until `expected` starts are there.
    std::vector<std::vector<std::string>> starts(const std::string& name, std::size_t expected = 0) const
    {
        if (expected > 0)
            quillo::testing::waitFor([&] { return recordedStarts(name).size() >= expected; });
        return recordedStarts(name);
    }

    std::vector<std::vector<std::string>> recordedStarts(const std::string& name) const
    {
        return quillo::testing::readRecordedStarts(records / (name + ".log"));
    }

    std::string installedList() const { return readFile(programs / "update.dat"); }
    static std::string stamp() { return settings::GetStringRegKey("Update"); }
    QString title() const { return window->TitleLabel()->text(); }

    quillo::testing::TestRoot root;
    const fs::path built = quillo::testing::builtProgramFolder();
    fs::path programs = root.path() / "programs";
    fs::path records = root.path() / "records";
    fs::path site = root.path() / "site";
    quillo::testing::ScopedEnv programDir{"QUILLO_PROGRAM_DIR", programs.string()};
    quillo::testing::ScopedEnv recordDir{"QUILLO_RECORD_DIR", records.string()};
    quillo::platform::MessageRecorder boxes;
    std::optional<quillo::testing::NerovaProcess> server;
    std::unique_ptr<UpdateForm> window;
};

} // namespace tnwupdate::testing
