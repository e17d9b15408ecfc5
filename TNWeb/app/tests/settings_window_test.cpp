// The settings window with a running site blocker (Pellam, with its web filter) and a stand-in
// tray agent window: options through the registry, the change messages, the list dialogs' rows
// reaching the filter, and the items of other parts.
#include <fstream>
#include <sstream>

#include "SiteListForm.h"
#include "manager_fixture.h"
#include "browser_channel.h"
#include "pellam_test_support.h"
#include "quillo/messages/FamilyMessages.h"
#include "quillo/platform/process.h"

namespace quillo::manager::testing {
namespace {

using namespace std::chrono_literals;
using messages::MessageWindow;

// The numbers of the messages the site blocker noted, in order.
std::vector<std::uint32_t> journal()
{
    // Each journal line holds a time, a tab and a message number, and only the second field is
    // read. Lines whose number is zero are dropped, and a missing journal gives an empty list.
    // std::stoul throws on a line whose second field holds no number.
    std::vector<std::uint32_t> numbers;
    std::ifstream in(platform::runFolder() / "Pellam.journal");
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string time, number;
        std::getline(fields, time, '\t');
        std::getline(fields, number, '\t');
        if (const unsigned long n = std::stoul(number); n != 0)
            numbers.push_back(static_cast<std::uint32_t>(n));
    }
    return numbers;
}

// Each test gets the starter data, a real site blocker started from the built folder and a
// MessageWindow published as the tray agent. The site blocker is waited on until the window handle
// it stores in the registry is alive, and the tray agent's window records every message number it
// gets.
class SettingsWindow : public ManagerFixture {
protected:
    void SetUp() override
    {
        ManagerFixture::SetUp();
        copyStarterData();
        auto pid = platform::startProgram(quillo::testing::builtProgramFolder() / "Pellam", {"/start"}, false);
        ASSERT_TRUE(pid);
        pellam_ = *pid;
        ASSERT_TRUE(quillo::testing::waitFor([] {
            auto handle = platform::parseWindowHandle(settings::GetUserHiddenStringRegKey(messages::HWND_SITE_BLOCKER));
            return handle && platform::isWindowAlive(*handle);
        }));
        // The recorder is set before publish, so no message that arrives after publishing is
        // missed.
        tray_.onEveryMessage([this](std::uint32_t message) { trayMessages_.push_back(message); });
        ASSERT_TRUE(tray_.publish(messages::HWND_TRAY_AGENT));
    }
    void TearDown() override
    {
        ManagerFixture::TearDown();
        // pellam_ stays -1 when the start failed, and then no quit is sent.
        if (pellam_ > 0) {
            messages::SendQuit(messages::HWND_SITE_BLOCKER);
            pellam::testing::waitExit(pellam_, 10s);
        }
    }

    // The messages the site blocker noted since the last call.
    std::vector<std::uint32_t> newMessages()
    {
        const std::vector<std::uint32_t> all = journal();
        // Returns the slice after the first seen_ entries. For example, with seen_ at 3 and a
        // journal of 5 entries it returns the last 2 and seen_ becomes 5. std::min keeps the start
        // in range if the journal is now shorter than seen_, and the slice is then empty.
        std::vector<std::uint32_t> fresh(all.begin() + static_cast<long>(std::min(seen_, all.size())), all.end());
        seen_ = all.size();
        return fresh;
    }

    pid_t pellam_ = -1;
    MessageWindow tray_;
    std::vector<std::uint32_t> trayMessages_;
    std::size_t seen_ = 0;
};

TEST_F(SettingsWindow, OptionsRoundTripThroughTheStoreAndReachTheSiteBlockerAndTheTrayAgent)
{
    using namespace messages;
    // Each case gives the values stored before the manager starts, the options clicked in order,
    // whether the window ends by its close box or by OK, and the stored values expected
    // afterwards.
    const struct {
        const char* name;
        std::map<std::string, std::string> stored; // WConfig before the start
        std::vector<const char*> clicks;
        bool closeBox;
        std::map<std::string, std::string> after;
    } cases[] = {
        {"close at once, nothing stored", {}, {}, false,
         {{"OUS", "1"}, {"OOW", "0"}, {"OCI", "1"}, {"OUM", "1"}, {"OPC", "1"}, {"OUD", "1"}, {"OOF", "1"}, {"OST", "30"}}},
        {"every option switched", {{"OUS", "0"}, {"OOW", "1"}, {"OCI", "0"}, {"OUM", "0"}},
         {"optUseSite", "optNotWhite", "optImage", "optUseSpam"}, false,
         {{"OUS", "1"}, {"OOW", "0"}, {"OCI", "1"}, {"OUM", "1"}}},
        {"switched back off", {{"OUS", "1"}, {"OOW", "0"}, {"OCI", "1"}, {"OUM", "1"}},
         // the image and allow-only options first: switching site blocking off greys them
         {"optNotImage", "optOnlyWhite", "optNotSite", "optNotSpam"}, false,
         {{"OUS", "0"}, {"OOW", "1"}, {"OCI", "0"}, {"OUM", "0"}}},
        {"close box after a change", {{"OUS", "1"}, {"OST", "45"}}, {"optNotSite"}, true, {{"OUS", "1"}, {"OST", "45"}}},
    };
    for (const auto& c : cases) {
        for (const auto& [name, value] : c.stored)
            settings::SetHiddenStringRegKey(name, value);
        // Reset to 0 so that finding 1 later proves this round wrote it.
        settings::SetIntRegKey("Option_Process_Form", 0);
        trayMessages_.clear();
        // Discards the journal so far, so only this round's messages are compared.
        newMessages();
        Manager& m = loggedIn();
        // Logging in sends spam check on and then site blocking on, in that order, whatever the
        // stored options.
        EXPECT_EQ((std::vector<std::uint32_t>{MSG_SPAM_CHECK_ON, MSG_SITE_BLOCKING_ON}), newMessages()) << c.name;
        MainForm& window = *m.mainForm();
        for (const char* option : c.clicks)
            QTest::mouseClick(window.option(option), Qt::LeftButton, {}, QPoint(6, 6));
        if (c.closeBox)
            window.close();
        else
            click(window.findChild<ui::TNWButton*>(QStringLiteral("cmdOK")));
        settle();
        EXPECT_TRUE(m.hasEnded()) << c.name;
        for (const auto& [name, value] : c.after)
            EXPECT_EQ(value, settings::GetHiddenStringRegKey(name)) << c.name << ": " << name;
        // Ending by the close box sends nothing to either program, and the stored values stay as
        // before. In the last case OUS stays 1 although optNotSite was clicked.
        if (c.closeBox) {
            EXPECT_TRUE(newMessages().empty()) << c.name;
            EXPECT_TRUE(trayMessages_.empty()) << c.name;
        } else {
            EXPECT_EQ((std::vector<std::uint32_t>{MSG_SITE_OPTIONS_CHANGED, MSG_SPAM_OPTIONS_CHANGED}), newMessages())
                << c.name;
            EXPECT_EQ(std::vector<std::uint32_t>{MSG_RELOAD_OPTIONS}, trayMessages_) << c.name;
            std::int16_t form = 0;
            settings::GetIntRegKey("Option_Process_Form", form);
            EXPECT_EQ(1, form) << c.name;
        }
        // Values stored in one case carry over into the next unless that case stores them again. A
        // fresh manager is made by the next loggedIn().
        manager_.reset();
        settle();
    }
}

TEST_F(SettingsWindow, SiteBlockingOffGreysTheSiteControlsAndSpamOffTheSpamButtons)
{
    settings::SetHiddenStringRegKey("OUS", "0");
    settings::SetHiddenStringRegKey("OUM", "0");
    Manager& m = loggedIn();
    MainForm& w = *m.mainForm();
    EXPECT_EQ(MainForm::SitePanel, w.shownPanel());
    EXPECT_TRUE(w.option("optNotSite")->isChecked());
    for (const char* name : {"optImage", "optNotImage", "optOnlyWhite", "optNotWhite"})
        EXPECT_FALSE(w.option(name)->isEnabled()) << name;
    for (const char* name : {"cmdBlockSite", "cmdPassSite", "cmdQuilloSite", "cmdAccount", "cmdFriend", "cmdSpammer",
                             "cmdOption"})
        EXPECT_FALSE(w.button(name)->Enabled()) << name;
    // With site blocking switched on the site controls come back, but cmdAccount stays off because
    // OUM is still 0.
    QTest::mouseClick(w.option("optUseSite"), Qt::LeftButton, {}, QPoint(6, 6));
    EXPECT_TRUE(w.option("optImage")->isEnabled());
    EXPECT_TRUE(w.button("cmdBlockSite")->Enabled());
    EXPECT_FALSE(w.button("cmdAccount")->Enabled());
    EXPECT_TRUE(w.applyEnabled());
}

TEST_F(SettingsWindow, ASiteBlockedInTheDialogIsBlockedByTheRunningFilter)
{
    const fs::path socket = platform::runFolder() / "Pellam.browser";
    // The browser socket appears some time after the site blocker's window, so it is waited for
    // separately.
    ASSERT_TRUE(quillo::testing::waitFor([&] { return fs::exists(socket); }));
    pellam::testing::BrowserChannel browser;
    ASSERT_TRUE(browser.connect());
    // A page on the site is opened before the site is blocked and stays open.
    const int before = browser.open("http://kids-garden.example/index.html");
    ASSERT_GT(before, 0);
    EXPECT_EQ("open", browser.windows()[before].first);

    Manager& m = loggedIn();
    SiteListForm dialog(m.context(), SiteListForm::Kind::Block, m.mainForm());
    dialog.show();
    dialog.SiteBox()->setText(QStringLiteral("kids-garden.example"));
    // Input takes the typed site and Save writes the list and marks the site lists as changed.
    dialog.Input();
    dialog.Save();
    EXPECT_TRUE(m.context().marks.siteLists);
    click(m.mainForm()->findChild<ui::TNWButton*>(QStringLiteral("cmdOK")));
    settle();
    // The two messages sent at login come first, so the lists change is the third. at() throws if
    // fewer were noted.
    EXPECT_EQ(messages::MSG_SITE_LISTS_CHANGED, newMessages().at(2));

    const int after = browser.open("http://kids-garden.example/play.html");
    ASSERT_GT(after, 0);
    // A new page on the same site is now closed by the running filter.
    EXPECT_EQ("closed", browser.windows()[after].first);
}

TEST_F(SettingsWindow, ItemsOfOtherPartsOpenTheirDialogOrSayTheyAreNotReady)
{
    Manager& m = loggedIn();
    MainForm& w = *m.mainForm();
    w.ShowPanel(MainForm::SpamPanel);
    // An empty callable registered for a dialog makes the button show one message box instead of a
    // dialog.
    registerDialog(PluggedDialog::FriendEmails, {}); // as if the friend dialog were not built
    click(w.button("cmdFriend"));
    ASSERT_EQ(1u, boxes_.count());
    EXPECT_EQ(QStringLiteral("이 기능은 아직 준비되지 않았습니다."), boxes_.records()[0].text);

    ManagerContext* openedWith = nullptr;
    // The callable checks that the dialog gets the manager's own context and the main window as
    // its parent. It is cleared again afterwards because it captures locals of this test.
    registerDialog(PluggedDialog::Accounts, [&](ManagerContext& context, QWidget* parent) {
        openedWith = &context;
        EXPECT_EQ(parent, &w);
    });
    click(w.button("cmdAccount"));
    EXPECT_EQ(&m.context(), openedWith);
    EXPECT_TRUE(w.applyEnabled());
    registerDialog(PluggedDialog::Accounts, {});

    // No account: the check by hand says so and starts nothing.
    boxes_.clear();
    w.CheckDaumNow();
    ASSERT_EQ(1u, boxes_.count());
    EXPECT_EQ(QStringLiteral("검사할 계정이 등록되어 있지 않습니다."), boxes_.records()[0].text);
    EXPECT_EQ(QStringLiteral("Quillo"), boxes_.records()[0].title);
}

} // namespace
} // namespace quillo::manager::testing
