// The update window offscreen, end to end against the product server stand-in (and, for answers no
// real server gives, a scripted loopback server): what is installed, what is refused, what a cancel
// and a failed copy leave behind, and what the window shows.
#include "update_test_support.h"

#include "UpdateTexts.h"

#include "quillo/platform/base64.h"
#include "quillo/platform/process.h"
#include "quillo/platform/qt/window_messages.h"
#include "quillo/platform/signature.h"
#include "quillo/ui/tnwbutton.h"
#include "browser_channel.h"
#include "quillo/messages/FamilyMessages.h"
#include "quillo/platform/registry.h"
#include "tiny_http_server.h"

#include <QProgressBar>
#include <QTimer>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tnwupdate::testing {
namespace {

using namespace std::chrono_literals;
using quillo::platform::MessageAnswer;
using quillo::platform::MessageKind;
using quillo::testing::waitFor;

class UpdateRun : public UpdateFixture {
protected:
    // The run's end state of the two buttons: "시작" enabled, and the second button's caption.
    void expectButtons(bool startEnabled, const char* second)
    {
        EXPECT_EQ(window->StartButton()->Enabled(), startEnabled);
        EXPECT_EQ(window->CancelButton()->Caption(), QString::fromUtf8(second));
    }

    // The starter data files of the build in the root's data folder, as the set-up puts them.
    void seedDataFiles()
    {
        for (const auto& entry : fs::directory_iterator(built / "data"))
            if (entry.path().extension() == ".dat")
                fs::copy_file(entry.path(), windows() / "sysdata" / entry.path().filename());
    }

    // A new site list: the starter list's source and one more blocked site, made by the build's
    // data generator as the product's lists are.
    std::string siteListAdding(const std::string& site)
    {
        const fs::path source = root.path() / "website.tsv";
        const fs::path made = root.path() / "website.dat";
        EXPECT_TRUE(quillo::testing::writeFile(
            source, readFile(quillo::testing::sourceFolder() / "data/sources/website.tsv") + "\n1\t1\t" + site + "/\n"));
        EXPECT_EQ(quillo::testing::runToExit({(built.parent_path() / "tools" / "vorlan_datagen").string(), "site",
                                              source.string(), made.string()}),
                  0);
        return readFile(made);
    }

    // The window a family program published under `value` in the user's hive, while it lives.
    static std::optional<quillo::platform::WindowHandle> aliveWindow(const char* value)
    {
        auto handle = quillo::platform::parseWindowHandle(settings::GetUserHiddenStringRegKey(value));
        if (handle && quillo::platform::isWindowAlive(*handle))
            return handle;
        return std::nullopt;
    }

    // Whether the running site blocker of the root closes a browser window opened at the address.
    static bool blocks(const std::string& address)
    {
        pellam::testing::BrowserChannel browser;
        if (!waitFor([&] { return browser.connect(); }, 20s))
            return false;
        const int id = browser.open(address);
        return id > 0 && waitFor([&] { return browser.windows()[id].first != "open"; }, 5s);
    }

    // Closes the window through its own buttons, whatever state it is in.
    void finish()
    {
        if (window->CancelButton()->Caption() == QStringLiteral("취소")) {
            boxes.queueAnswer(MessageAnswer::Yes);
            window->CancelClicked();
        }
        window->CancelClicked();
        EXPECT_FALSE(window->isVisible());
    }
};

pid_t startReaped(const fs::path& program, const std::vector<std::string>& args)
{
    auto pid = quillo::platform::startProgram(program, args, /*reap=*/false);
    EXPECT_TRUE(pid) << program;
    return pid ? *pid : -1;
}

void endChild(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

TEST_F(UpdateRun, ReplacesARunningProgramAndADataFileAndStartsTheMarkedEntry)
{
    // A program of the family that keeps running while its new version is put in place.
    fs::copy_file("/bin/sleep", programs / "QOFind");
    const pid_t running = startReaped(programs / "QOFind", {"300"});
    writeFile(windows() / "sysdata/website.dat", "old site list");
    writeFile(programs / "update.dat", "QOFind/1\r\nwebsite.dat/20261201\r\nQuilloNotes.txt/5\r\n");
    writeFile(windows() / "update.dat", "website.dat/20261201\r\n");
    const std::string newProgram = "#!/bin/sh\necho started >> \"$QUILLO_RECORD_DIR/QOFind-new.log\"\n";
    const std::string newList(70000, 'w');
    publish("20261215",
            {"// a new version of a program and a new site list", "QOFind/2/./exe", "website.dat/20261215/%WIN%\\sysdata",
             "QuilloNotes.txt/5/."},
            {{"QOFind", newProgram}, {"website.dat", newList}, {"QuilloNotes.txt", "notes"}});
    startServer();

    UpdateForm& form = openWindow();
    EXPECT_FALSE(form.stoppedFamily()) << "no tray agent is published";
    EXPECT_EQ(title(), texts::kTitleReady);
    expectButtons(true, "마침");
    form.Start();

    EXPECT_EQ(title(), texts::kCompleted);
    EXPECT_EQ(boxes.count(), 0u);
    expectButtons(false, "마침");
    EXPECT_EQ(readFile(programs / "QOFind"), newProgram);
    EXPECT_EQ(readFile(windows() / "sysdata/website.dat"), newList);
    EXPECT_FALSE(fs::exists(programs / "QuilloNotes.txt")) << "an equal version is not fetched";
    EXPECT_EQ(installedList(), "QOFind/2\r\nwebsite.dat/20261215\r\nQuilloNotes.txt/5\r\n");
    EXPECT_EQ(readFile(windows() / "update.dat"), "website.dat/20261215\r\n");
    EXPECT_EQ(stamp(), "20261215");
    // The old program runs on from its old file; the new one was started from its place.
    EXPECT_EQ(::kill(running, 0), 0);
    EXPECT_NE(fs::read_symlink("/proc/" + std::to_string(running) + "/exe").string().find("(deleted)"), std::string::npos);
    EXPECT_TRUE(waitFor([&] { return readFile(records / "QOFind-new.log") == "started\n"; }));
    endChild(running);

    const std::string log = server->log();
    for (const char* request : {" HEAD /nerova/nerova20/quillo/update/QOFind 200", " GET /nerova/nerova20/quillo/update/QOFind 200",
                                " HEAD /nerova/nerova20/quillo/update/website.dat 200",
                                " GET /nerova/nerova20/quillo/update/update.sha256.sig 200"})
        EXPECT_NE(log.find(request), std::string::npos) << request;
    EXPECT_EQ(log.find("QuilloNotes.txt"), std::string::npos);

    // The figures of the last file and of the whole update, with their commas.
    const std::string total = UpdateForm::FormatFigure(static_cast<std::int64_t>(newProgram.size() + newList.size())).toStdString();
    EXPECT_EQ(form.FileListLabel()->text(), QStringLiteral(" 전체진행률 (2/2)"));
    EXPECT_EQ(form.FileNameLabel()->text(), QStringLiteral(" 파일 website.dat"));
    EXPECT_EQ(form.FileCountLabel()->text(), QStringLiteral(" (70,000/70,000 bytes)"));
    EXPECT_EQ(form.TotalCountLabel()->text().toStdString(), "(" + total + "/" + total + " bytes)");
    EXPECT_EQ(form.FileListProgressBar()->value(), form.FileListProgressBar()->maximum());
    EXPECT_TRUE(quillo::testing::saveScreenshot(form, root.path(), "tnwupdate_completed.png"));

    // "마침" starts the manager in launcher mode and ends the updater; the staging folder goes.
    form.CancelClicked();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(starts("TNWeb", 1), (std::vector<std::vector<std::string>>{{}}));
    EXPECT_FALSE(fs::exists(form.StagingFolder()));
}

TEST_F(UpdateRun, OpeningTheWindowEndsTheTrayAgentAndWithItTheSiteBlocker)
{
    // The real resident programs of the family, as at log-on.
    for (const char* name : {"TNTray", "Pellam"}) {
        fs::remove(programs / name);
        fs::copy_file(built / name, programs / name);
    }
    ASSERT_TRUE(settings::SetUserHiddenStringRegKey("PGV", "0")); // the user's key, as a manager made it
    const pid_t pellam = startReaped(programs / "Pellam", {"/start"});
    const pid_t tray = startReaped(programs / "TNTray", {"/start"});
    auto published = [](const char* value) {
        auto handle = quillo::platform::parseWindowHandle(settings::GetUserHiddenStringRegKey(value));
        return handle && quillo::platform::isWindowAlive(*handle);
    };
    ASSERT_TRUE(waitFor([&] { return published("HWND") && published("HWND3"); }, 20s));

    UpdateForm& form = openWindow();
    EXPECT_TRUE(form.stoppedFamily());
    EXPECT_EQ(quillo::testing::waitForExit(tray, 20s), std::optional<int>(0));
    EXPECT_EQ(quillo::testing::waitForExit(pellam, 20s), std::optional<int>(0)) << "the tray agent passed the quit on";
    EXPECT_TRUE(quillo::platform::processesRunning(programs / "Pellam").empty());

    // "마침" hands the restart to the manager's launcher mode.
    form.CancelClicked();
    EXPECT_EQ(starts("TNWeb", 1), (std::vector<std::vector<std::string>>{{}}));
    endChild(pellam);
    endChild(tray);
}

// On a fresh root the tray agent started alone publishes its window, so the update window's MSG_QUIT
// reaches it; "마침" then starts the family again through the real launcher, and the site blocker's
// filter blocks the site the update added.
TEST_F(UpdateRun, OnAFreshRootTheUpdateReachesTheRunningFilter)
{
    for (const char* name : {"TNTray", "Pellam", "TNWeb"}) {
        fs::remove(programs / name);
        fs::copy_file(built / name, programs / name);
    }
    seedDataFiles();
    const std::string added = "update-demo.example";
    publish("20261215", {"website.dat/20261215/%WIN%\\sysdata"}, {{"website.dat", siteListAdding(added)}});
    startServer();
    namespace reg = quillo::platform::registry;
    ASSERT_FALSE(reg::keyExists(reg::Hive::User, settings::kWConfigKey)) << "a fresh root";

    // The tray agent alone, before any other program made the user's key.
    const pid_t tray = startReaped(programs / "TNTray", {"/start"});
    ASSERT_TRUE(waitFor([&] { return aliveWindow("HWND3").has_value(); }, 20s)) << "HWND3 published";
    const pid_t pellam = startReaped(programs / "Pellam", {"/start"});
    ASSERT_TRUE(waitFor([&] { return aliveWindow("HWND").has_value(); }, 20s));
    EXPECT_FALSE(blocks("http://" + added + "/before.html"));

    UpdateForm& form = openWindow();
    EXPECT_TRUE(form.stoppedFamily());
    EXPECT_EQ(quillo::testing::waitForExit(tray, 20s), std::optional<int>(0));
    EXPECT_EQ(quillo::testing::waitForExit(pellam, 20s), std::optional<int>(0));
    form.Start();
    ASSERT_EQ(title(), texts::kCompleted);
    form.CancelClicked(); // "마침": the launcher starts the site blocker and the tray agent again

    const auto newPellam = [&] { return quillo::platform::processesRunning(programs / "Pellam"); };
    ASSERT_TRUE(waitFor([&] { return !newPellam().empty() && aliveWindow("HWND").has_value(); }, 30s));
    ASSERT_TRUE(waitFor([&] { return aliveWindow("HWND3").has_value(); }, 30s));
    EXPECT_TRUE(blocks("http://" + added + "/after.html")) << "the running filter knows the new list";

    quillo::messages::SendQuit(quillo::messages::HWND_TRAY_AGENT);
    for (const char* name : {"TNTray", "Pellam", "TNWeb"})
        for (const pid_t left : quillo::platform::processesRunning(programs / name)) {
            waitFor([&] { return ::kill(left, 0) != 0; }, 10s);
            ::kill(left, SIGKILL);
        }
}

// Two family accounts, two roots over one program folder. The update that the first root installed
// still brings the second its own files: the second fetches what its Windows folder lacks (and not
// the program file that is already in place), stores the stamp only with its files there, and its
// filter blocks the site that the update added.
TEST_F(UpdateRun, AnUpdateThatOneRootInstalledReachesASecondRoot)
{
    fs::remove(programs / "Pellam");
    fs::copy_file(built / "Pellam", programs / "Pellam");
    seedDataFiles();
    const std::string added = "update-demo.example";
    const std::string newList = siteListAdding(added);
    publish("20261215", {"website.dat/20261215/%WIN%\\sysdata", "QuilloNotes.txt/20261215/."},
            {{"website.dat", newList}, {"QuilloNotes.txt", "notes"}});
    startServer();

    openWindow().Start();
    ASSERT_EQ(title(), texts::kCompleted);
    EXPECT_EQ(readFile(windows() / "sysdata/website.dat"), newList);
    EXPECT_EQ(readFile(windows() / "update.dat"), "website.dat/20261215\r\n") << "the root's own installed list";
    finish();

    // The second root, set up as the set-up script does, against the same server.
    quillo::testing::TestRoot second(quillo::testing::TestRoot::Start::Bare);
    ASSERT_EQ(quillo::testing::runToExit({(built / "QuilloSetup").string(), "--server-host", server->hostPort(),
                                          "--update-key", settings::kStandInUpdatePublicKey}),
              0);
    ASSERT_EQ(windows(), second.path() / "windows");
    ASSERT_NE(readFile(windows() / "sysdata/website.dat"), newList) << "the factory list";
    const std::size_t logStart = server->log().size();

    openWindow().Start();
    EXPECT_EQ(title(), texts::kCompleted);
    EXPECT_EQ(readFile(windows() / "sysdata/website.dat"), newList);
    EXPECT_EQ(readFile(windows() / "update.dat"), "website.dat/20261215\r\n");
    EXPECT_EQ(stamp(), "20261215");
    EXPECT_EQ(installedList(), "website.dat/20261215\r\nQuilloNotes.txt/20261215\r\n");
    EXPECT_EQ(server->log().find("QuilloNotes.txt", logStart), std::string::npos) << "the program folder's file is not fetched again";
    finish();

    // A third run on the second root finds its files in place.
    openWindow().Start();
    EXPECT_EQ(title(), texts::kNothingToFetch);
    finish();

    const pid_t pellam = startReaped(programs / "Pellam", {"/start"});
    ASSERT_TRUE(waitFor([&] { return aliveWindow("HWND").has_value(); }, 30s));
    EXPECT_TRUE(blocks("http://" + added + "/after.html")) << "the second root's filter knows the new list";
    EXPECT_FALSE(blocks("http://unlisted-neighbour.example/")) << "a site the list does not name stays open";
    endChild(pellam);
}

TEST_F(UpdateRun, UpdatesNotSignedWithTheUpdateKeyInstallNothingAndSaySo)
{
    auto stranger = quillo::platform::generateEd25519();
    ASSERT_TRUE(stranger);
    const std::map<std::string, std::string> files = {{"website.dat", "new site list"}, {"notes.txt", "notes"}};
    const std::vector<std::string> entries = {"website.dat/2/%WIN%\\sysdata", "notes.txt/1/."};
    struct Case {
        const char* name;
        std::function<void()> spoil; // after a good publication
        QString message;
    } cases[] = {
        {"a file changed after signing", [&] { writeFile(updateFolder() / "website.dat", "adult sites removed"); },
         QStringLiteral("website.dat") + texts::kDownloadFailed},
        {"the list changed after signing",
         [&] { writeFile(updateFolder() / "update.dat", "[NEROVA]\r\n2\r\nwebsite.dat/3/%WIN%\\sysdata\r\n"); }, texts::kNotSigned},
        {"signed with another key", [&] { publish("2", entries, files, stranger->privateKey); }, texts::kNotSigned},
        {"an unknown key in the setting",
         [&] { settings::SetStringRegKey(settings::kUpdatePublicKeyName, quillo::base64::encode(stranger->publicKey)); },
         texts::kNotSigned},
        {"no key in the setting", [&] { settings::SetStringRegKey(settings::kUpdatePublicKeyName, ""); }, texts::kNoUpdateKey},
        {"a key setting that does not parse",
         [&] { settings::SetStringRegKey(settings::kUpdatePublicKeyName, "6179"); }, texts::kNoUpdateKey},
        {"no digest list", [&] { fs::remove(updateFolder() / "update.sha256"); }, texts::kNotSigned},
        {"no signature", [&] { fs::remove(updateFolder() / "update.sha256.sig"); }, texts::kNotSigned},
        {"a signature of another text",
         [&] { writeFile(updateFolder() / "update.sha256.sig", readFile(updateFolder() / "update.sha256.sig").substr(4) + "AAAA"); },
         texts::kNotSigned},
    };
    startServer();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings::SetStringRegKey(settings::kUpdatePublicKeyName, settings::kStandInUpdatePublicKey);
        settings::SetStringRegKey("Update", "1");
        writeFile(windows() / "sysdata/website.dat", "old site list");
        writeFile(programs / "update.dat", "website.dat/1\r\n");
        writeFile(windows() / "update.dat", "website.dat/1\r\n");
        publish("2", entries, files);
        c.spoil();
        boxes.clear();

        openWindow().Start();
        EXPECT_EQ(title(), c.message);
        if (c.message == texts::kNoUpdateKey || c.message == texts::kNotSigned) {
            EXPECT_TRUE(quillo::testing::saveScreenshot(*window, root.path(), c.message == texts::kNotSigned ? "tnwupdate_not_signed.png"
                                                                                             : "tnwupdate_no_key.png"));
        }
        EXPECT_EQ(readFile(windows() / "sysdata/website.dat"), "old site list");
        EXPECT_FALSE(fs::exists(programs / "notes.txt"));
        EXPECT_EQ(installedList(), "website.dat/1\r\n");
        EXPECT_EQ(stamp(), "1");
        EXPECT_FALSE(fs::exists(window->StagingFolder() / "website.dat")) << "a refused file is not kept";
        if (c.message == texts::kNotSigned || c.message == texts::kNoUpdateKey)
            expectButtons(true, "마침"); // as after a missing list: the run can be started again
        else
            expectButtons(false, "취소"); // stopped
        finish();
        EXPECT_FALSE(fs::exists(window->StagingFolder()));
    }
}

TEST_F(UpdateRun, ACancelDuringADownloadLeavesNothingStagedAndStartsTheEndedProgramsAgain)
{
    // The tray agent that the window ends when it opens (a message window stands in for it).
    const pid_t tray = startReaped(quillo::testing::testsFolder() / "msg_receiver", {"--title", "UpdateTestTray"});
    ASSERT_TRUE(waitFor([] { return quillo::platform::findWindowByTitle("UpdateTestTray").has_value(); }));
    ASSERT_TRUE(settings::SetUserHiddenStringRegKey(
        "HWND3", std::to_string(*quillo::platform::findWindowByTitle("UpdateTestTray"))));
    writeFile(windows() / "sysdata/website.dat", "old site list");
    writeFile(programs / "update.dat", "website.dat/1\r\n");
    writeFile(windows() / "update.dat", "website.dat/1\r\n");
    publish("3", {"website.dat/2/%WIN%\\sysdata", "webfilter.dat/2/%WIN%\\sysdata"},
            {{"website.dat", std::string(300000, 's')}, {"webfilter.dat", std::string(300000, 'f')}});
    startServer();

    UpdateForm& form = openWindow();
    EXPECT_TRUE(form.stoppedFamily());
    EXPECT_EQ(quillo::testing::waitForExit(tray, 10s), std::optional<int>(0)) << "the tray agent ended on MSG_QUIT";

    // "취소" twice while the second file's answer is read: answered No (the run goes on), then Yes.
    boxes.queueAnswer(MessageAnswer::No);
    boxes.queueAnswer(MessageAnswer::Yes);
    int clicks = 0;
    QTimer poll;
    poll.setInterval(0);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (clicks < 2 && form.FileNameLabel()->text() == QStringLiteral(" 파일 webfilter.dat") &&
            form.FileProgressBar()->value() > 0) {
            if (clicks == 0) {
                EXPECT_TRUE(quillo::testing::saveScreenshot(form, root.path(), "tnwupdate_downloading.png"));
            }
            ++clicks;
            form.CancelClicked();
        }
    });
    poll.start();
    form.Start();
    poll.stop();

    EXPECT_EQ(clicks, 2);
    ASSERT_EQ(boxes.count(), 2u);
    for (const auto& box : boxes.records()) {
        EXPECT_EQ(box.kind, MessageKind::Question);
        EXPECT_EQ(box.title, texts::kProductTitle);
        EXPECT_EQ(box.text, texts::kAskCancel);
    }
    EXPECT_EQ(title(), texts::kCancelled);
    EXPECT_FALSE(form.isVisible()) << "a cancelled run ends the updater";
    EXPECT_FALSE(fs::exists(form.StagingFolder()));
    EXPECT_EQ(readFile(windows() / "sysdata/website.dat"), "old site list");
    EXPECT_FALSE(fs::exists(windows() / "sysdata/webfilter.dat"));
    EXPECT_EQ(installedList(), "website.dat/1\r\n");
    EXPECT_EQ(stamp(), "");
    // The site blocker and the tray agent start again; the manager (which would offer the update at
    // once) does not.
    EXPECT_EQ(starts("Pellam", 1), (std::vector<std::vector<std::string>>{{"/start"}}));
    EXPECT_EQ(starts("TNTray", 1), (std::vector<std::vector<std::string>>{{"/start"}}));
    EXPECT_TRUE(starts("TNWeb").empty());
}

TEST_F(UpdateRun, ACopyFailingAtTheSecondFileLeavesTheFirstAsItWasUntilRetrySucceeds)
{
    writeFile(windows() / "sysdata/website.dat", "old site list");
    writeFile(programs / "update.dat", "website.dat/1\r\nwords.dat/1\r\n");
    writeFile(windows() / "update.dat", "website.dat/1\r\n");
    // The second file's folder is missing, as when a folder of the program cannot be written.
    publish("4", {"website.dat/2/%WIN%\\sysdata", "words.dat/2/lists"},
            {{"website.dat", "new site list"}, {"words.dat", "new words"}});
    startServer();

    boxes.setFallback(MessageAnswer::Cancel);
    openWindow().Start();
    EXPECT_EQ(title(), texts::kCopyFailed);
    ASSERT_EQ(boxes.count(), 1u);
    EXPECT_EQ(boxes.records()[0].kind, MessageKind::RetryCancel);
    EXPECT_EQ(boxes.records()[0].title, texts::kProgramTitle);
    EXPECT_EQ(boxes.records()[0].text, texts::kCopyRetry);
    EXPECT_EQ(readFile(windows() / "sysdata/website.dat"), "old site list");
    EXPECT_EQ(installedList(), "website.dat/1\r\nwords.dat/1\r\n");
    EXPECT_EQ(stamp(), "");
    expectButtons(false, "취소");

    // Once the folder is there, "다시 시도" completes the update.
    boxes.clear();
    boxes.queueAnswer(MessageAnswer::Retry);
    boxes.onMessage([&](const auto&) { fs::create_directories(programs / "lists"); });
    openWindow().Start();
    EXPECT_EQ(boxes.count(), 1u);
    EXPECT_EQ(title(), texts::kCompleted);
    EXPECT_EQ(readFile(windows() / "sysdata/website.dat"), "new site list");
    EXPECT_EQ(readFile(programs / "lists/words.dat"), "new words");
    EXPECT_EQ(installedList(), "website.dat/2\r\nwords.dat/2\r\n");
    EXPECT_EQ(stamp(), "4");
}

TEST_F(UpdateRun, FinishBeforeStartStartsTheManagerAndFetchesNothing)
{
    publish("5", {"website.dat/2/%WIN%\\sysdata"}, {{"website.dat", "x"}});
    startServer();
    openWindow().CancelClicked();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(starts("TNWeb", 1), (std::vector<std::vector<std::string>>{{}}));
    EXPECT_EQ(server->log().find("update"), std::string::npos);
    EXPECT_EQ(stamp(), "");
}

TEST_F(UpdateRun, NothingToFetchStoresTheStampAndLeavesTheInstalledListAlone)
{
    // A line past the entries that a rewrite would drop.
    writeFile(programs / "update.dat", "website.dat/5\r\nkept as it was\r\n");
    writeFile(windows() / "update.dat", "website.dat/5\r\n");
    publish("20261220", {"website.dat/5/%WIN%\\sysdata"}, {{"website.dat", "x"}});
    startServer();
    openWindow().Start();
    EXPECT_EQ(title(), texts::kNothingToFetch);
    EXPECT_EQ(stamp(), "20261220");
    EXPECT_EQ(installedList(), "website.dat/5\r\nkept as it was\r\n");
    EXPECT_EQ(readFile(windows() / "update.dat"), "website.dat/5\r\n");
    expectButtons(false, "마침");
    EXPECT_EQ(server->log().find("website.dat"), std::string::npos);
}

// An older signed list played back: the stamps compare as texts, character by character.
TEST_F(UpdateRun, AListOlderThanTheInstalledUpdateInstallsNothingAndSaysSo)
{
    const struct {
        const char* installed; // the Update value
        const char* offered;   // the server list's stamp
        bool refused;
    } cases[] = {
        {"20261215", "20261201", true},
        {" 20261215\t", "20261201", true}, // the stored stamp is taken without its blanks
        {"9", "10", true},                   // "10" is older than "9" as a text
        {"20261215", "20261215", false},
        {"20261215", "20261220", false},
        {"10", "9", false},
        {"", "1", false},
    };
    startServer();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.installed) + " / " + c.offered);
        settings::SetStringRegKey("Update", c.installed);
        writeFile(windows() / "sysdata/website.dat", "old site list");
        writeFile(programs / "update.dat", "website.dat/1\r\n");
        writeFile(windows() / "update.dat", "website.dat/1\r\n");
        publish(c.offered, {"website.dat/2/%WIN%\\sysdata"}, {{"website.dat", "replayed site list"}});
        const std::size_t logStart = server->log().size();

        openWindow().Start();
        if (c.refused) {
            EXPECT_EQ(title(), texts::kOlderList);
            EXPECT_TRUE(quillo::testing::saveScreenshot(*window, root.path(), "tnwupdate_older_list.png"));
            EXPECT_EQ(readFile(windows() / "sysdata/website.dat"), "old site list");
            EXPECT_EQ(installedList(), "website.dat/1\r\n");
            EXPECT_EQ(stamp(), c.installed);
            EXPECT_EQ(server->log().find("website.dat", logStart), std::string::npos) << "nothing fetched";
            expectButtons(true, "마침");
        } else {
            EXPECT_EQ(title(), texts::kCompleted);
            EXPECT_EQ(readFile(windows() / "sysdata/website.dat"), "replayed site list");
            EXPECT_EQ(stamp(), c.offered);
        }
        finish();
    }
}

TEST_F(UpdateRun, AMissingOrStalledListGivesTheListMessageAndTheRunCanStartAgain)
{
    quillo::testing::TinyServer stalled([](const std::string&) {
        return quillo::testing::TinyServer::kHang + "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n[NEROVA]\r\n";
    });
    startServer(); // its site has no update folder: 404
    const std::string down = [] {
        quillo::testing::NerovaProcess gone;
        return gone.hostPort();
    }();
    struct Case {
        const char* name;
        std::string host;
    } cases[] = {
        {"no list on the server", server->hostPort()},
        {"server down", down},
        {"a server that stops sending", "127.0.0.1:" + std::to_string(stalled.port())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings::SetStringRegKey(settings::kServerHostName, c.host);
        UpdateForm& form = openWindow();
        form.StallLimit = 1s;
        form.Start();
        EXPECT_EQ(title(), texts::kListFailed);
        expectButtons(true, "마침");
        EXPECT_EQ(boxes.count(), 0u);
    }
}

TEST_F(UpdateRun, AFileAnsweredWithoutItsLengthFailsAndLeavesNoStagingFile)
{
    writeFile(windows() / "sysdata/website.dat", "old site list");
    publish("6", {"notes.txt/1/.", "website.dat/2/%WIN%\\sysdata", "later.txt/1/."},
            {{"notes.txt", "notes"}, {"website.dat", "new site list"}, {"later.txt", "later"}});
    // Serves the update folder, but the site list's download comes without a Content-length.
    quillo::testing::TinyServer scripted([this](const std::string& head) {
        const std::string method = head.substr(0, head.find(' '));
        const std::string target = head.substr(method.size() + 1, head.find(' ', method.size() + 1) - method.size() - 1);
        const std::string name = target.substr(target.rfind('/') + 1);
        const std::string body = readFile(updateFolder() / name);
        if (method == "GET" && name == "website.dat")
            return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
                   ([&] { char n[16]; std::snprintf(n, sizeof n, "%zx", body.size()); return std::string(n); })() + "\r\n" +
                   body + "\r\n0\r\n\r\n";
        return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
               (method == "HEAD" ? std::string() : body);
    });
    settings::SetStringRegKey(settings::kServerHostName, "127.0.0.1:" + std::to_string(scripted.port()));
    UpdateForm& form = openWindow();
    form.Start();
    EXPECT_EQ(title(), QStringLiteral("website.dat") + texts::kDownloadFailed);
    EXPECT_FALSE(fs::exists(form.StagingFolder() / "website.dat"));
    EXPECT_TRUE(fs::exists(form.StagingFolder() / "notes.txt")) << "files before it stay staged until the window closes";
    EXPECT_FALSE(fs::exists(form.StagingFolder() / "later.txt")) << "later files are not fetched";
    EXPECT_EQ(readFile(windows() / "sysdata/website.dat"), "old site list");
    EXPECT_FALSE(fs::exists(programs / "notes.txt"));
    expectButtons(false, "취소");
}

TEST_F(UpdateRun, ZeroByteFileShowsNoFigure)
{
    publish("7", {"empty.txt/1/."}, {{"empty.txt", ""}});
    startServer();
    openWindow().Start();
    EXPECT_EQ(title(), texts::kCompleted);
    EXPECT_EQ(window->FileCountLabel()->text(), QStringLiteral(" (0/ bytes)"));
    EXPECT_EQ(window->TotalCountLabel()->text(), QStringLiteral("(0/ bytes)"));
    EXPECT_TRUE(fs::exists(programs / "empty.txt"));
}

TEST_F(UpdateRun, TheCloseBoxIsRefused)
{
    UpdateForm& form = openWindow();
    EXPECT_FALSE(form.close());
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(fs::exists(form.StagingFolder()));
    EXPECT_TRUE(quillo::testing::saveScreenshot(form, root.path(), "tnwupdate_ready.png"));
}

} // namespace
} // namespace tnwupdate::testing
