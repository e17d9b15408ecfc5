/*
 * Tests the message layer and the program launcher against live message windows and a recording
 * helper program. The sender tests publish a Recorder's window handle under a value name, call a
 * sender, and compare the numbers the window saw. The launcher tests point the program folder or
 * the opener at symlinks to family_recorder. They then read back the argument log it writes, in
 * which each argument ends with a NUL. Each test writes the handle values it depends on before it
 * sends.
 */
#include "quillo/messages/FamilyMessages.h"
#include "quillo/messages/ProgramLauncher.h"
#include "quillo/platform/qt/window_messages.h"
#include "quillo/settings/SettingsStore.h"
#include "test_root.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

using namespace quillo::messages;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using quillo::testing::ensureApplication;
using quillo::testing::ScopedEnv;
using quillo::testing::testsFolder;

class FamilyMessages : public ::testing::Test {
protected:
    // Called before each test, ahead of any MessageWindow the test creates.
    void SetUp() override { ensureApplication(); }
    // root.path() is the scratch folder for the program links, records and documents used below.
    quillo::testing::TestRoot root;
};

// A window that notes every message it handles.
struct Recorder {
    MessageWindow window;
    std::vector<std::uint32_t> seen;
    Recorder()
    {
        // The catch-all runs for every message, with or without an action, so seen lists every
        // number the window handled, in the order they arrived.
        window.onEveryMessage([this](std::uint32_t m) { seen.push_back(m); });
    }
};

} // namespace

TEST(FamilyMessageNumbers, NamesMatchNumbers)
{
    struct Case {
        std::uint32_t number;
        const char* name;
    } cases[] = {
        {1124, "MSG_TRAY_NOTIFY"},           {1224, "MSG_RELOAD_OPTIONS"},     {11025, "MSG_SITE_OPTIONS_CHANGED"},
        {11026, "MSG_SITE_LISTS_CHANGED"},   {11027, "MSG_SITE_BLOCKING_ON"},  {11028, "MSG_SITE_BLOCKING_OFF"},
        {31024, "MSG_SPAM_LISTS_CHANGED"},   {31026, "MSG_SPAM_OPTIONS_CHANGED"}, {31028, "MSG_SPAM_CHECK_ON"},
        {31029, "MSG_SPAM_CHECK_OFF"},       {41024, "MSG_QUIT"},              {71024, "MSG_ADD_ALLOWED_SITE"},
        {81024, "MSG_ADD_FRIEND"},           {0, ""},                          {31025, ""},
    };
    // The cases include 0 and 31025, numbers outside the family, which must map to an empty name.
    for (const auto& c : cases)
        EXPECT_EQ(MessageName(c.number), c.name) << c.number;
}

TEST_F(FamilyMessages, EachSenderReadsItsHandleValueAndSendsItsMessage)
{
    struct Case {
        const char* what;
        std::function<SendResult()> send;
        const char* value;
        std::uint32_t message;
    } cases[] = {
        {"SendSiteListsChanged", SendSiteListsChanged, "HWND", MSG_SITE_LISTS_CHANGED},
        {"SendSiteOptionsChanged", SendSiteOptionsChanged, "HWND", MSG_SITE_OPTIONS_CHANGED},
        {"SendSpamListsChanged", SendSpamListsChanged, "HWND", MSG_SPAM_LISTS_CHANGED},
        {"SendSpamOptionsChanged", SendSpamOptionsChanged, "HWND", MSG_SPAM_OPTIONS_CHANGED},
        {"SendSiteBlocking(on)", [] { return SendSiteBlocking(true); }, "HWND", MSG_SITE_BLOCKING_ON},
        {"SendSiteBlocking(off)", [] { return SendSiteBlocking(false); }, "HWND", MSG_SITE_BLOCKING_OFF},
        {"SendSpamCheck(on)", [] { return SendSpamCheck(true); }, "HWND", MSG_SPAM_CHECK_ON},
        {"SendSpamCheck(off)", [] { return SendSpamCheck(false); }, "HWND", MSG_SPAM_CHECK_OFF},
        {"SendReloadOptions", SendReloadOptions, "HWND3", MSG_RELOAD_OPTIONS},
        {"SendQuit(HWND5)", [] { return SendQuit(HWND_MANAGER); }, "HWND5", MSG_QUIT},
        {"SendAddFriend", SendAddFriend, "HWND5", MSG_ADD_FRIEND},
    };
    for (const auto& c : cases) {
        // All three values are emptied first, so the first send of each case takes the no-value
        // path, whatever the previous case published.
        for (const char* name : {"HWND", "HWND3", "HWND5"})
            quillo::settings::SetUserHiddenStringRegKey(name, "");
        // Without a value: nothing is sent.
        EXPECT_EQ(c.send(), SendResult::NoWindow) << c.what;

        Recorder target;
        // target is built anew in each pass, so seen starts empty and the previous pass's window
        // is already destroyed.
        ASSERT_TRUE(target.window.publish(c.value));
        EXPECT_EQ(quillo::settings::GetUserHiddenStringRegKey(c.value), std::to_string(target.window.handle()));
        EXPECT_EQ(c.send(), SendResult::Delivered) << c.what;
        // Exactly one number must arrive, so one sender call delivers one message.
        EXPECT_EQ(target.seen, std::vector<std::uint32_t>{c.message}) << c.what;
    }
}

TEST_F(FamilyMessages, HandleValuesThatAreNotLiveWindowsSendNothing)
{
    Recorder target;
    // The values are empty text, letters, a trailing letter, a negative number, zero and a lone
    // space. None may reach target, whose own handle is never published.
    for (const char* text : {"", "abc", "12ab", "-3", "0", " "}) {
        quillo::settings::SetUserHiddenStringRegKey("HWND", text);
        EXPECT_EQ(SendSiteBlocking(true), SendResult::NoWindow) << '"' << text << '"';
    }
    WindowHandle stale = 0;
    {
        // The handle is published, and then the window is destroyed at the closing brace, which
        // leaves a value that names no live window.
        MessageWindow gone;
        stale = gone.handle();
        ASSERT_TRUE(gone.publish("HWND"));
    }
    EXPECT_EQ(SendSiteBlocking(true), SendResult::NoWindow); // the value stays; its window is gone
    EXPECT_EQ(quillo::settings::GetUserHiddenStringRegKey("HWND"), std::to_string(stale));
    EXPECT_TRUE(target.seen.empty());
}

TEST_F(FamilyMessages, ChangeMessagesGoOutInTheirOrderAndClearTheMarks)
{
    Recorder blocker;
    ASSERT_TRUE(blocker.window.publish("HWND"));
    ChangeMarks all{true, true, true, true};
    SendChangeMessages(all);
    EXPECT_EQ(blocker.seen, (std::vector<std::uint32_t>{MSG_SITE_LISTS_CHANGED, MSG_SITE_OPTIONS_CHANGED,
                                                          MSG_SPAM_LISTS_CHANGED, MSG_SPAM_OPTIONS_CHANGED}));
    EXPECT_FALSE(all.any());

    blocker.seen.clear();
    ChangeMarks some;
    // Spam options is set before site options to show that the send order comes from the function,
    // not from the order the marks were set.
    some.spamOptions = true;
    some.siteOptions = true;
    SendChangeMessages(some);
    EXPECT_EQ(blocker.seen, (std::vector<std::uint32_t>{MSG_SITE_OPTIONS_CHANGED, MSG_SPAM_OPTIONS_CHANGED}));
    EXPECT_FALSE(some.any());

    // HWND emptied while the window still lives: the value is read anew, nothing goes out, and
    // the marks are cleared all the same.
    blocker.seen.clear();
    quillo::settings::SetUserHiddenStringRegKey("HWND", "");
    ChangeMarks again{true, true, true, true};
    SendChangeMessages(again);
    EXPECT_TRUE(blocker.seen.empty());
    EXPECT_FALSE(again.any());
}

TEST_F(FamilyMessages, ManagerModeAnnouncesItselfAndWritesPgvEvenWithoutASiteBlocker)
{
    // No Recorder exists yet, so neither message can be received, but PGV must still become "0".
    AnnounceManagerMode();
    EXPECT_EQ(quillo::settings::GetUserHiddenStringRegKey("PGV"), "0");

    // PGV is set to "1" first, so the later check proves it was written again and not left over.
    quillo::settings::SetUserHiddenStringRegKey("PGV", "1");
    Recorder blocker;
    ASSERT_TRUE(blocker.window.publish("HWND"));
    AnnounceManagerMode();
    EXPECT_EQ(blocker.seen, (std::vector<std::uint32_t>{MSG_SPAM_CHECK_ON, MSG_SITE_BLOCKING_ON}));
    EXPECT_EQ(quillo::settings::GetUserHiddenStringRegKey("PGV"), "0");

    // HWND empty: neither message, PGV still written.
    blocker.seen.clear();
    quillo::settings::SetUserHiddenStringRegKey("HWND", "");
    quillo::settings::SetUserHiddenStringRegKey("PGV", "1");
    AnnounceManagerMode();
    EXPECT_TRUE(blocker.seen.empty());
    EXPECT_EQ(quillo::settings::GetUserHiddenStringRegKey("PGV"), "0");
}

TEST_F(FamilyMessages, HandlerMapRunsTheMessagesActionAndSwallowsErrors)
{
    MessageWindow window;
    std::vector<std::string> trace;
    // Only two numbers get actions. 12345 has none and reaches only the catch-all.
    window.on(MSG_QUIT, [&] { trace.push_back("quit"); });
    window.on(MSG_ADD_FRIEND, [&] {
        trace.push_back("friend");
        throw std::runtime_error("list refused");
    });
    window.onEveryMessage([&](std::uint32_t m) { trace.push_back(std::to_string(m)); });

    using quillo::platform::sendWindowMessage;
    // Each send returns after the window has handled the message, so trace is complete when it is
    // compared below.
    EXPECT_EQ(sendWindowMessage(window.handle(), MSG_ADD_FRIEND), SendResult::Delivered);
    EXPECT_EQ(sendWindowMessage(window.handle(), 12345), SendResult::Delivered); // unknown: taken, ignored
    EXPECT_EQ(sendWindowMessage(window.handle(), MSG_QUIT), SendResult::Delivered);
    // "friend" comes before 81024 even though that action threw: the action runs first, its error
    // is swallowed, and the catch-all still follows.
    EXPECT_EQ(trace, (std::vector<std::string>{"friend", "81024", "12345", "quit", "41024"}));
}

TEST_F(FamilyMessages, EveryProgramStartOfTheTableUsesTheProgramFolderAndItsArguments)
{
    fs::path programs = root.path() / "programs";
    fs::path records = root.path() / "records";
    fs::create_directories(programs);
    fs::create_directories(records);
    // The recorder names its log after the last part of argv[0], so each link writes a log named
    // after its program, for example Pellam.log.
    for (const char* name : {"TNWeb", "TNTray", "QOSpam", "TNWUpdate", "JunkLens", "Pellam"})
        fs::create_symlink(testsFolder() / "family_recorder", programs / name);
    // Points the launcher's program folder at the links, so every start below runs the recorder.
    ScopedEnv dir("QUILLO_PROGRAM_DIR", programs.string());
    ScopedEnv rec("QUILLO_RECORD_DIR", records.string());

    struct Case {
        const char* what;
        std::function<bool()> start;
        const char* program;
        std::vector<std::string> args;
    } cases[] = {
        {"site blocker", StartSiteBlocker, "Pellam", {"/start"}},
        {"tray agent", StartTrayAgent, "TNTray", {"/start"}},
        {"updater", StartUpdater, "TNWUpdate", {}},
        {"manager, launcher", [] { return StartManager(ManagerMode::Launcher); }, "TNWeb", {}},
        {"manager, manager mode", [] { return StartManager(ManagerMode::Manager); }, "TNWeb", {"/manager"}},
        {"spam check by hand", [] { return StartSpamChecker(SpamCheckMode::Manual); }, "QOSpam", {"/start"}},
        {"spam check, automatic", [] { return StartSpamChecker(SpamCheckMode::Automatic); }, "QOSpam", {"/auto"}},
        {"viewer", StartViewer, "JunkLens", {}},
    };
    for (const auto& c : cases) {
        fs::path log = records / (std::string(c.program) + ".log");
        // The log is removed before each start, so waitFor cannot see the log of an earlier case
        // for the same program, such as the second TNWeb or QOSpam start.
        fs::remove(log);
        ASSERT_TRUE(c.start()) << c.what;
        // The child runs on its own. The recorder writes a .part file and then renames it, so once
        // the log exists it is complete.
        quillo::testing::waitFor([&] { return fs::exists(log); });
        std::string all = quillo::testing::readFile(log);
        std::string expected;
        // Each argument is followed by a NUL, as the recorder writes them. No arguments give an
        // empty log, as for the updater and the viewer.
        for (const auto& a : c.args)
            expected += a + '\0';
        EXPECT_TRUE(fs::exists(log)) << c.what;
        EXPECT_EQ(all, expected) << c.what;
    }

    // A program that is not installed does not start.
    EXPECT_FALSE(StartProgram(FamilyProgram::PasswordReset));
}

TEST_F(FamilyMessages, PagesAndDocumentsOpenThroughTheOpener)
{
    fs::path records = root.path() / "records";
    fs::create_directories(records);
    fs::path opener = root.path() / "opener";
    fs::create_symlink(testsFolder() / "family_recorder", opener);
    ScopedEnv open("QUILLO_OPENER", opener.string());
    ScopedEnv rec("QUILLO_RECORD_DIR", records.string());
    fs::path log = records / "opener.log";

    // Returns "(refused)" as soon as the call returns false, without waiting, because nothing was
    // started that could write a log.
    auto opened = [&](auto&& call) -> std::string {
        fs::remove(log);
        if (!call())
            return "(refused)";
        quillo::testing::waitFor([&] { return fs::exists(log); });
        return quillo::testing::readFile(log);
    };

    // A space and Hangul bytes are allowed in a page address and must reach the opener as one
    // unchanged argument.
    const std::string page = "http://nerova.test/nerova/html/help/singo.jsp?Name=홍 길동&Email=a@b.c";
    EXPECT_EQ(opened([&] { return OpenPage(page); }), page + '\0');
    EXPECT_EQ(opened([] { return OpenPage("HTTPS://nerova.test/"); }), std::string("HTTPS://nerova.test/") + '\0');
    // Each entry fails one check: its scheme is wrong or missing, its text is empty, or it holds a
    // newline control byte.
    for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "-x", "", "http://a\nb", "nerova.test/"})
        EXPECT_EQ(opened([&] { return OpenPage(bad); }), "(refused)") << bad;

    // The space in the file name shows that the path reaches the opener as a single argument.
    fs::path eml = root.path() / "mail 1.eml";
    std::ofstream(eml) << "Subject: x\r\n\r\n";
    EXPECT_EQ(opened([&] { return OpenDocument(eml); }), eml.string() + '\0');
    EXPECT_EQ(opened([&] { return OpenDocument("relative.eml"); }), "(refused)");
    EXPECT_EQ(opened([&] { return OpenDocument(root.path() / "missing.eml"); }), "(refused)");

    // This is refused because the file lacks execute permission; the next call is refused because
    // its path is relative.
    EXPECT_FALSE(StartProgramFile(eml)); // not executable
    EXPECT_FALSE(StartProgramFile("family_recorder"));
}

TEST_F(FamilyMessages, ManagerViewerSiteBlockerAndSpamCheckerRunOnce)
{
    struct Case {
        const char* what;
        std::function<std::optional<InstanceLock>()> claim;
    } cases[] = {
        {"manager", ClaimManagerInstance},
        {"viewer", ClaimViewerInstance},
        {"site blocker", ClaimSiteBlockerInstance},
        {"spam checker", ClaimSpamCheckerInstance},
    };
    for (const auto& c : cases) {
        auto first = c.claim();
        ASSERT_TRUE(first) << c.what;
        // A second claim while first is still held must give nothing.
        EXPECT_FALSE(c.claim()) << c.what;
        // After the release, the same program can be claimed again.
        first->release();
        EXPECT_TRUE(c.claim()) << c.what;
    }
    // manager stays held while the viewer is claimed, which shows that each program has its own
    // lock.
    auto manager = ClaimManagerInstance();
    EXPECT_TRUE(ClaimViewerInstance()); // one program's copy does not stop another program
}

TEST_F(FamilyMessages, TrayAgentRunsOnlyWithStartAndOnlyOnce)
{
    struct Case {
        std::vector<std::string> args;
        bool runs;
    } cases[] = {
        {{}, false},
        {{"/start"}, true},
        {{"/START"}, true},
        {{"/Start", "more"}, true},
        {{"/starts"}, false},
        {{"start"}, false},
        {{"/manager", "/start"}, false},
        {{""}, false},
    };
    // {"/manager", "/start"} fails because only the first argument is read, and {""} fails the
    // size test of IsStartArgument.
    for (const auto& c : cases)
        EXPECT_EQ(TrayAgentMayRun(c.args), c.runs) << (c.args.empty() ? "(none)" : c.args.front());

    MessageWindow tray;
    // While a window titled QuilloTrayDialog exists, even a valid "/start" must not run.
    ASSERT_TRUE(tray.publishTitle(TRAY_AGENT_TITLE));
    EXPECT_FALSE(TrayAgentMayRun({"/start"}));
    // Closing the endpoint removes the titled window, so the same arguments may run again.
    tray.endpoint().close();
    EXPECT_TRUE(TrayAgentMayRun({"/start"}));
}
