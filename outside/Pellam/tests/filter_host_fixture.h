#pragma once
// What the tests of Pellam as the web filter's host share: a private root with the set-up's work
// done (factory settings, the starter data in the data folder), the product server stand-in on a
// free port, and Pellam started and ended.
#include "quillo/messages/FamilyMessages.h"
#include "quillo/platform/paths.h"
#include "quillo/platform/process.h"
#include "quillo/settings/SettingsStore.h"
#include "pellam_test_support.h"
#include "test_root.h"
#include "vorlan/VorlanFilter.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace pellam::testing {

class FilterHostFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        namespace fs = std::filesystem;
        ASSERT_TRUE(quillo::settings::ApplyFactorySettings());
        const fs::path data = quillo::platform::dataFolder();
        fs::create_directories(data);
        int copied = 0;
        for (const auto& entry : fs::directory_iterator(quillo::testing::builtProgramFolder() / "data"))
            if (entry.path().extension() == ".dat") {
                fs::copy_file(entry.path(), data / entry.path().filename());
                ++copied;
            }
        ASSERT_GE(copied, 3) << "starter data in " << (quillo::testing::builtProgramFolder() / "data");

        const fs::path portFile = root.path() / "nerova.port";
        auto pid = quillo::platform::startProgram(
            quillo::testing::builtProgramFolder() / "nerova-server",
            {"--port", "0", "--content", (quillo::testing::builtProgramFolder() / "nerova").string(), "--log",
             (root.path() / "nerova.log").string(), "--port-file", portFile.string()},
            /*reap=*/false);
        ASSERT_TRUE(pid);
        server = *pid;
        ASSERT_TRUE(waitFor([&] { return !quillo::testing::readFile(portFile).empty(); }));
        port = std::atoi(quillo::testing::readFile(portFile).c_str());
        ASSERT_GT(port, 0);
    }

    void TearDown() override
    {
        if (pellam > 0 && ::kill(pellam, 0) == 0) {
            quillo::messages::SendQuit(quillo::messages::HWND_SITE_BLOCKER);
            waitExit(pellam);
        }
        if (server > 0) {
            ::kill(server, SIGTERM);
            waitExit(server);
        }
    }

    void startPellam()
    {
        auto pid = quillo::platform::startProgram(pellamProgram(), {"/start"}, /*reap=*/false);
        ASSERT_TRUE(pid);
        pellam = *pid;
    }

    // A row in the personal block list file, as the manager's settings window writes it.
    static void blockOnDisk(const std::string& site)
    {
        vorlan::VorlanFilter list;
        list.InitNerovaData((quillo::platform::dataFolder() / "bs.dat").string());
        list.LoadDataFile();
        const auto before = list.GetFilterSize();
        list.AddFilterData(site, "", 1, 1, 0);
        ASSERT_EQ(list.GetFilterSize(), before + 1);
        ASSERT_TRUE(list.SaveDataFile());
    }

    quillo::testing::TestRoot root;
    pid_t server = -1;
    pid_t pellam = -1;
    int port = 0;
};

} // namespace pellam::testing
