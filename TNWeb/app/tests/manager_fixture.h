#pragma once
// What the manager's tests share: a private root with the starter data, the family's look, the
// message boxes answered by a recorder, a manager in manager mode, and helpers to click.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "HiddenHookForm.h"
#include "LoginForm.h"
#include "MainForm.h"
#include "Manager.h"
#include "quillo/platform/paths.h"
#include "quillo/platform/qt/message_box.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/ui/family_look.h"
#include "quillo/ui/tnwbutton.h"
#include "test_root.h"
#include "test_support.h"

namespace quillo::manager::testing {

namespace fs = std::filesystem;

inline void ensureFamilyApplication()
{
    if (QCoreApplication::instance())
        return;
    quillo::testing::ensureApplication();
    ui::applyFamilyLook(*qApp);
}

// Clicks a picture button as the mouse would.
inline void click(ui::TNWButton* button)
{
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
}

// The lines of a list box, top to bottom.
inline QStringList lines(const QListWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// Selects exactly these rows of a list box, the last one current.
inline void select(QListWidget* list, std::initializer_list<int> rows)
{
    list->clearSelection();
    for (int r : rows)
        list->setCurrentRow(r, QItemSelectionModel::Select);
}

// Lets queued work run (deleteLater, queued signals).
inline void settle()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

class ManagerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensureFamilyApplication();
        ASSERT_TRUE(settings::ApplyFactorySettings());
        fs::create_directories(platform::dataFolder());
    }
    void TearDown() override
    {
        manager_.reset();
        settle();
    }

    // Copies the starter data files (site list, keywords, recommended sites, ...) into the data folder.
    void copyStarterData()
    {
        for (const auto& entry : fs::directory_iterator(quillo::testing::builtProgramFolder() / "data"))
            if (entry.path().extension() == ".dat")
                fs::copy_file(entry.path(), platform::dataFolder() / entry.path().filename(),
                              fs::copy_options::overwrite_existing);
    }

    Manager& startManager()
    {
        manager_ = std::make_unique<Manager>(Mode::Manager, platform::windowsFolder());
        manager_->StartManagerMode();
        return *manager_;
    }

    // Starts the manager and logs in with the password in force.
    Manager& loggedIn(const std::string& password = "6179")
    {
        Manager& m = startManager();
        m.CheckLogin(password);
        EXPECT_TRUE(m.context().loggedIn);
        return m;
    }

    static std::string dataFile(const char* name) { return (platform::dataFolder() / name).string(); }

    quillo::testing::TestRoot root_;
    platform::MessageRecorder boxes_;
    std::unique_ptr<Manager> manager_;
};

} // namespace quillo::manager::testing
