// QOSpam as the program the tray agent and the manager start: a whole automatic run over the
// sample mailbox of the webmail stand-in with three accounts (a parent's, a child's, one with a
// wrong password), a second run that finds nothing new, the command-line and single-instance
// rules, and MSG_QUIT during a run and during the dialog of a check by hand.
#include "ProcessForm.h"
#include "spam_test_support.h"

#include "quillo/messages/FamilyMessages.h"
#include "quillo/settings/SettingsStore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace qospam;
using qospam::testing::mailId;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kInbox = "받은편지보관함";
const std::string kInboxEncoded = "%B9%DE%C0%BA%C6%ED%C1%F6%BA%B8%B0%FC%C7%D4";

class SpamProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root.emails({"mom.kim@hanmail.net", "parkteacher@seoul-es.example.kr"}, {"lucky.letter@fortune.example.org"});
        server = std::make_unique<webmail::testing::StandIn>(quillo::testing::builtProgramFolder() / "webmail-sample");
        ASSERT_TRUE(server->running());
        route = std::make_unique<quillo::testing::ScopedEnv>("QUILLO_CONNECT_TO", server->connectTo());
    }

    void TearDown() override
    {
        for (pid_t pid : started)
            if (!quillo::testing::waitForExit(pid, 0ms)) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
    }

    pid_t start(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {(quillo::testing::builtProgramFolder() / "QOSpam").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        const pid_t pid = quillo::testing::spawnProgram(argv, root.root() / "qospam.out", root.root() / "qospam.out", true);
        started.push_back(pid);
        return pid;
    }

    // Runs the program to its end: its exit code, or -1 when it still ran after `limit`.
    int run(const std::vector<std::string>& args, std::chrono::milliseconds limit = 60s)
    {
        return quillo::testing::waitForExit(start(args), limit).value_or(-1);
    }

    // The sample mailbox with the child's four spam mails (6 to 9) read, as a run that opened them
    // to file them leaves them.
    fs::path openedSample() const
    {
        const fs::path box = root.root() / "opened-sample";
        fs::remove_all(box);
        fs::copy(quillo::testing::builtProgramFolder() / "webmail-sample", box, fs::copy_options::recursive);
        for (const char* file : {"받은편지보관함/2026-12-03-shop", "받은편지보관함/2026-12-04-stranger",
                                 "받은편지보관함/2026-12-05-blocked", "스팸편지보관함/2026-12-06-adult"})
            fs::rename(box / "haneul" / (std::string(file) + ".txt"), box / "haneul" / (std::string(file) + ".read.txt"));
        return box;
    }

    qospam::testing::SpamRoot root;
    std::unique_ptr<webmail::testing::StandIn> server;
    std::unique_ptr<quillo::testing::ScopedEnv> route;
    std::vector<pid_t> started;
};

TEST_F(SpamProgramTest, AnAutomaticRunFilesDeletesAndRemembersAndASecondRunFindsNothingNew)
{
    root.account("엄마", "mom_kim", "mom-garden3", kParentGrade);
    root.account("하늘", "haneul", "haneul-sky7", kChildGrade);
    root.account("틀린 비밀번호", "haneul", "not-her-password", kChildGrade, "0000000001");
    ASSERT_TRUE(quillo::settings::SetIntRegKey("Option_Process_Form", kProgressHidden));

    ASSERT_EQ(run({"/auto"}), 0) << quillo::testing::readFile(root.root() / "qospam.out");
    EXPECT_NE(quillo::settings::GetUserHiddenStringRegKey("HWND2"), "");

    // The child's spam (an advertisement, a stranger, the blocked sender, the adult mail of the spam
    // box) is filed and indexed, and gone from the service with the trash; friends' mails stay.
    EXPECT_EQ(root.filed("haneul"), (std::vector<std::string>{"mesg00000001.msg", "mesg00000002.msg",
                                                              "mesg00000003.msg", "mesg00000004.msg"}));
    EXPECT_EQ(quillo::testing::readFile(root.data() / "user" / "haneul" / "mail.vsm").size(), 6u + 4 * 23);
    EXPECT_EQ(server->idsIn("haneul", kInbox), (std::vector<std::string>{mailId(3), mailId(5)}));
    EXPECT_TRUE(server->idsIn("haneul", "스팸편지보관함").empty());
    EXPECT_TRUE(server->idsIn("haneul", "휴지통").empty());
    EXPECT_EQ(server->idsIn("haneul", "학교"), std::vector<std::string>{mailId(2)});
    // The parent's spam (the rule's advertisement, the blocked sender, the black-listed casino)
    // waits in the service's trash; nothing of it is filed.
    EXPECT_EQ(server->idsIn("mom_kim", kInbox), (std::vector<std::string>{mailId(1), mailId(5)}));
    EXPECT_EQ(server->idsIn("mom_kim", "휴지통"), (std::vector<std::string>{mailId(2), mailId(3), mailId(4)}));
    EXPECT_TRUE(root.filed("mom_kim").empty());
    // The wrong password's row keeps its id; the two others store their newest.
    vorlan::BrisaAccount accounts;
    accounts.InitNerovaData((root.data() / "account.dat").string());
    accounts.LoadDataFile();
    std::vector<std::string> ids;
    accounts.MoveFirst();
    while (accounts.GetNextData())
        ids.push_back(accounts.Filter_MailID);
    EXPECT_EQ(ids, (std::vector<std::string>{mailId(5), mailId(9), mailId(1)}));
    // The mail being judged never lay in the program folder.
    EXPECT_FALSE(fs::exists(quillo::testing::builtProgramFolder() / "temp.msg"));

    const int views = server->requestCount("view_mail");
    const int deletes = server->requestCount("HOWTO=delete");
    ASSERT_EQ(run({"/auto"}), 0);
    EXPECT_TRUE(server->waitForRequests("login.cgi", 6));
    EXPECT_EQ(server->requestCount("view_mail"), views);
    EXPECT_EQ(server->requestCount("HOWTO=delete"), deletes);
    EXPECT_EQ(root.filed("haneul").size(), 4u);
}

TEST_F(SpamProgramTest, AnEmptyGarbageOrErrorSourceIsAFailedDownloadAndTheMailStays)
{
    root.account("하늘", "haneul", "haneul-sky7", kChildGrade);
    ASSERT_TRUE(quillo::settings::SetIntRegKey("Option_Process_Form", kProgressHidden));
    const auto page = [&](const char* name, const std::string& bytes) {
        const fs::path file = root.root() / name;
        std::ofstream(file, std::ios::binary) << bytes;
        return "page " + file.string();
    };
    // The inbox is judged newest first: 8 a blocked sender's, 7 a stranger's, 6 the advertisement,
    // then the friends' 5 and 3; the spam box's 9 comes after.
    for (const std::string& fault :
         {page("empty.page", ""), std::string("garbage"), page("json.page", "{\"error\":\"mail not found\"}\n\n"),
          page("error.page", "Error: the mail is gone\r\n\r\n"),
          page("html.page", "<html><body><h1>Error</h1>Mail not found</body></html>\r\n\r\n")}) {
        route.reset();
        server = std::make_unique<webmail::testing::StandIn>(quillo::testing::builtProgramFolder() / "webmail-sample");
        ASSERT_TRUE(server->running());
        route = std::make_unique<quillo::testing::ScopedEnv>("QUILLO_CONNECT_TO", server->connectTo());
        fs::remove_all(root.data() / "user");
        server->setFaults("view_submsg.cgi?MSGID=" + mailId(6) + " " + fault + "\n");

        ASSERT_EQ(run({"/auto"}), 0) << fault;
        // 8 and 7 were filed and deleted; 6 was neither, and the judging ended there.
        const auto filed = root.filed("haneul");
        ASSERT_EQ(filed.size(), 2u) << fault;
        const std::string copy = quillo::testing::readFile(root.data() / "user" / "haneul" / filed[0]);
        EXPECT_NE(copy.find("From: "), std::string::npos) << fault;
        EXPECT_EQ(server->idsIn("haneul", kInbox), (std::vector<std::string>{mailId(3), mailId(5), mailId(6)})) << fault;
        EXPECT_EQ(server->idsIn("haneul", "스팸편지보관함"), std::vector<std::string>{mailId(9)}) << fault;
        EXPECT_EQ(server->requestCount("view_submsg"), 3) << fault;
        // The account's row keeps its id: the mails from 6 on are examined again.
        EXPECT_EQ(root.lastIds().at("haneul"), "") << fault;
    }
}

TEST_F(SpamProgramTest, AMailIdRepeatedOnAListPageIsFiledOnce)
{
    root.account("하늘", "haneul", "haneul-sky7", kChildGrade);
    ASSERT_TRUE(quillo::settings::SetIntRegKey("Option_Process_Form", kProgressHidden));
    // The inbox's first page names the stranger's mail 7 five times, after the blocked sender's 8.
    const auto row = [](int id, const std::string& address) {
        return "<input name=\"checkid\" value=\"" + mailId(id) + "\"><td title='&quot;" + address +
               "&quot; &lt;x&gt;'><b>x</b></td><a href=\"/Mail-bin/view_mail?MSGID=" + mailId(id) + "\">제목</a>\n";
    };
    std::string page = row(8, "lucky.letter@fortune.example.org");
    for (int i = 0; i < 5; ++i)
        page += row(7, "pro.gamer77@mailbox.example.net");
    server->setFaults("mail_list?FOLDER=" + kInboxEncoded + "&mpage=1 page " + server->writePage("list.html", page).string() +
                      "\n");

    ASSERT_EQ(run({"/auto"}), 0);
    EXPECT_EQ(root.filed("haneul").size(), 3u) << "the blocked sender's 8, 7 once, and the spam box's 9";
    EXPECT_EQ(server->requestCount("view_submsg"), 3);
    EXPECT_EQ(server->requestCount("CHECKID=" + mailId(7)), 1);
    EXPECT_EQ(server->idsIn("haneul", kInbox), (std::vector<std::string>{mailId(3), mailId(5), mailId(6)}));
    EXPECT_EQ(root.lastIds().at("haneul"), mailId(9));
}

TEST_F(SpamProgramTest, MailsFiledByARunThatDidNotDeleteThemAreNotFiledAgain)
{
    root.account("하늘", "haneul", "haneul-sky7", kChildGrade);
    ASSERT_TRUE(quillo::settings::SetIntRegKey("Option_Process_Form", kProgressHidden));
    const fs::path record = root.data() / "user" / "haneul" / ".filed-ids";
    const auto recordLines = [&] {
        const std::string text = quillo::testing::readFile(record);
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    };
    enum class Between { Killed, DeleteFails };
    for (const Between between : {Between::Killed, Between::DeleteFails}) {
        const char* name = between == Between::Killed ? "killed" : "delete fails";
        fs::remove_all(root.data() / "user");
        if (between == Between::Killed) {
            // The deletion hangs; the run is killed once its four copies are filed and recorded.
            server->setFaults("HOWTO=delete delay 30000\n");
            const pid_t pid = start({"/auto"});
            ASSERT_TRUE(quillo::testing::waitFor([&] { return recordLines() == 4; }, 30s)) << name;
            ::kill(pid, SIGKILL);
            ASSERT_TRUE(quillo::testing::waitForExit(pid, 10s)) << name;
        } else {
            server->setFaults("HOWTO=delete status 500\n");
            ASSERT_EQ(run({"/auto"}), 0) << name;
            EXPECT_EQ(recordLines(), 4) << name;
        }
        EXPECT_EQ(root.filed("haneul").size(), 4u) << name;
        EXPECT_EQ(fs::status(record).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
            << name;
        EXPECT_EQ(root.lastIds().at("haneul"), "") << name << ": the id advances only after the deletion";

        // The service still holds the four, read: the run opened them to file them (a fresh
        // stand-in over the mailbox with those four marked read). The next automatic run deletes
        // the recorded ones without downloading or filing them again; the stranger's 7, read but
        // taken out of the record, is passed over as every read mail is.
        route.reset();
        server = std::make_unique<webmail::testing::StandIn>(openedSample());
        ASSERT_TRUE(server->running());
        route = std::make_unique<quillo::testing::ScopedEnv>("QUILLO_CONNECT_TO", server->connectTo());
        ASSERT_NE(server->state().find(mailId(9) + "\tread"), std::string::npos) << server->state();
        std::ofstream(record, std::ios::trunc) << mailId(6) << "\n" << mailId(8) << "\n" << mailId(9) << "\n";
        ASSERT_EQ(run({"/auto"}), 0) << name;
        EXPECT_EQ(root.filed("haneul").size(), 4u) << name;
        EXPECT_EQ(server->requestCount("view_mail"), 0) << name;
        EXPECT_EQ(server->idsIn("haneul", kInbox), (std::vector<std::string>{mailId(3), mailId(5), mailId(7)})) << name;
        EXPECT_TRUE(server->idsIn("haneul", "스팸편지보관함").empty()) << name;
        EXPECT_FALSE(fs::exists(record)) << name << ": the deleted mails' ids are taken out";
        EXPECT_EQ(root.lastIds().at("haneul"), mailId(9)) << name;

        // Back to the mailbox for the next case, with the account's id forgotten.
        std::filesystem::remove(root.data() / "account.dat");
        root.account("하늘", "haneul", "haneul-sky7", kChildGrade);
        route.reset();
        server = std::make_unique<webmail::testing::StandIn>(quillo::testing::builtProgramFolder() / "webmail-sample");
        route = std::make_unique<quillo::testing::ScopedEnv>("QUILLO_CONNECT_TO", server->connectTo());
    }
}

TEST_F(SpamProgramTest, ARecordThatIsNoFileNeitherHangsNorStopsARunAndKilledRewritesAreCleared)
{
    ASSERT_TRUE(quillo::settings::SetIntRegKey("Option_Process_Form", kProgressHidden));
    const fs::path folder = root.data() / "user" / "haneul";
    const fs::path record = folder / ".filed-ids";
    // What rewrites of the record killed before their rename leave beside it.
    const std::vector<fs::path> stale = {folder / "..filed-ids.a1B2c3", folder / "..filed-ids.Zz9yY8"};
    const fs::path other = folder / "keep.txt";
    enum class Record { Fifo, Link, Regular };
    for (const Record kind : {Record::Regular, Record::Link, Record::Fifo}) {
        const int name = static_cast<int>(kind);
        fs::remove_all(root.data() / "user");
        fs::remove(root.data() / "account.dat"); // the account's id forgotten: its mails are new
        root.account("하늘", "haneul", "haneul-sky7", kChildGrade);
        fs::create_directories(folder);
        for (const fs::path& file : stale)
            std::ofstream(file) << mailId(1) << "\n";
        std::ofstream(other) << "not the record's";
        if (kind == Record::Fifo)
            ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
        else if (kind == Record::Link)
            fs::create_symlink("/dev/zero", record);
        else
            std::ofstream(record) << mailId(99) << "\n";
        route.reset();
        server = std::make_unique<webmail::testing::StandIn>(quillo::testing::builtProgramFolder() / "webmail-sample");
        ASSERT_TRUE(server->running());
        route = std::make_unique<quillo::testing::ScopedEnv>("QUILLO_CONNECT_TO", server->connectTo());

        ASSERT_EQ(run({"/auto"}), 0) << name << ": the run ends";
        // The run went on as any other: the four spam mails filed and deleted, the id stored.
        EXPECT_EQ(root.filed("haneul").size(), 4u) << name;
        EXPECT_EQ(server->idsIn("haneul", kInbox), (std::vector<std::string>{mailId(3), mailId(5)})) << name;
        EXPECT_EQ(root.lastIds().at("haneul"), mailId(9)) << name;
        for (const fs::path& file : stale)
            EXPECT_FALSE(fs::exists(fs::symlink_status(file))) << name << " " << file;
        EXPECT_TRUE(fs::exists(other)) << name;
        if (kind == Record::Regular) // a recorded mail the service no longer lists stays recorded
            EXPECT_EQ(quillo::testing::readFile(record), mailId(99) + "\n") << name;
        else
            EXPECT_FALSE(fs::exists(fs::symlink_status(record))) << name << ": the deletion left no ids to keep";
        EXPECT_TRUE(fs::exists("/dev/zero"));
    }
}

TEST_F(SpamProgramTest, OnlyOneCopyRunsAndOnlyWithOneOfItsTwoArguments)
{
    root.account("하늘", "haneul", "haneul-sky7", kChildGrade);
    for (const auto& args : std::vector<std::vector<std::string>>{{"/AUTO"}, {}, {"x"}, {"/auto", "/start"}})
        EXPECT_EQ(run(args, 10s), 0);
    EXPECT_EQ(quillo::settings::GetUserHiddenStringRegKey("HWND2"), "") << "those starts wrote nothing";
    EXPECT_EQ(server->requestCount("GET"), 0);

    // The dialog of a check by hand waits; a second start ends at once, whatever its argument.
    const pid_t first = start({"/start"});
    ASSERT_TRUE(quillo::testing::waitFor([] { return !quillo::settings::GetUserHiddenStringRegKey("HWND2").empty(); }));
    EXPECT_EQ(run({"/auto"}, 10s), 0);
    EXPECT_FALSE(quillo::testing::waitForExit(first, 0ms));
    EXPECT_EQ(server->requestCount("GET"), 0);

    // MSG_QUIT while the dialog is open closes the checker about a second later.
    const auto sent = Clock::now();
    EXPECT_EQ(quillo::messages::SendToPublished(quillo::messages::HWND_SPAM_CHECKER, quillo::messages::MSG_QUIT),
              quillo::messages::SendResult::Delivered);
    EXPECT_EQ(quillo::testing::waitForExit(first, 15s), 0);
    EXPECT_GE(Clock::now() - sent, 900ms);
}

TEST_F(SpamProgramTest, QuitDuringARunStopsAfterTheAccountBeingCheckedAndCloses)
{
    root.account("하늘", "haneul", "haneul-sky7", kChildGrade);
    root.account("엄마", "mom_kim", "mom-garden3", kParentGrade);
    // The window stays open after a run; MSG_QUIT must close it all the same.
    ASSERT_TRUE(quillo::settings::SetIntRegKey("Option_Process_Form", kProgressShown));
    server->setFaults("/Mail-bin/folder delay 2500 times=1\n");
    const pid_t pid = start({"/auto"});
    ASSERT_TRUE(server->waitForRequests("id=haneul", 1));
    EXPECT_EQ(quillo::messages::SendToPublished(quillo::messages::HWND_SPAM_CHECKER, quillo::messages::MSG_QUIT),
              quillo::messages::SendResult::Delivered);
    EXPECT_EQ(quillo::testing::waitForExit(pid, 30s), 0);
    EXPECT_EQ(server->requestCount("id=mom_kim"), 0) << "the run stopped after the first account";
    EXPECT_EQ(server->requestCount("HOWTO=empty"), 1) << "the first account's check went to its end";
    EXPECT_EQ(root.lastIds().at("haneul"), mailId(9));
}

TEST_F(SpamProgramTest, ADamagedStoreIsToldAndNoSealedPasswordIsSent)
{
    root.account("하늘", "haneul", "haneul-sky7", kChildGrade);
    ASSERT_TRUE(quillo::settings::SetIntRegKey("Option_Process_Form", kProgressHidden));
    const fs::path key = root.root() / "keys" / "install.key";
    ASSERT_TRUE(fs::exists(key));
    std::ofstream(key, std::ios::trunc) << "damaged";
    EXPECT_EQ(run({"/auto"}), 0);
    EXPECT_NE(quillo::testing::readFile(root.root() / "qospam.out").find("QOSpam: "), std::string::npos);
    // The account's password could not be opened: no login was sent, and no mail was touched.
    EXPECT_EQ(server->requestCount("login.cgi"), 0);
    EXPECT_EQ(server->requestCount("/Mail-bin/folder"), 0);
    EXPECT_TRUE(root.filed("haneul").empty());
}

TEST_F(SpamProgramTest, PasswordsSealedUnderAnotherKeyAreToldWithoutAParentPassword)
{
    // No parent password is set, so the settings store itself reads as sound; the child's password
    // was sealed by another installation, whose key this one does not hold.
    {
        quillo::testing::TestRoot other;
        root.account("하늘", "haneul", "haneul-sky7", kChildGrade);
    }
    root.account("엄마", "mom_kim", "mom-garden3", kParentGrade);
    ASSERT_TRUE(quillo::settings::CheckStore(quillo::settings::Reader::SpamChecker).sound());
    ASSERT_TRUE(quillo::settings::SetIntRegKey("Option_Process_Form", kProgressHidden));
    EXPECT_EQ(run({"/auto"}), 0);
    const std::string said = quillo::testing::readFile(root.root() / "qospam.out");
    EXPECT_NE(said.find("QOSpam: account list damaged"), std::string::npos) << said;
    EXPECT_NE(said.find("haneul"), std::string::npos) << said;
    EXPECT_EQ(said.find("mom_kim"), std::string::npos) << said;
    EXPECT_NE(said.find((root.root() / "keys").string()), std::string::npos) << said;
    EXPECT_EQ(server->requestCount("id=haneul"), 0);
    EXPECT_EQ(server->requestCount("id=mom_kim"), 1) << "the readable account is checked";
}

TEST_F(SpamProgramTest, AnAutomaticStartWithoutAccountsEndsWithoutARun)
{
    const auto begin = Clock::now();
    EXPECT_EQ(run({"/auto"}, 15s), 0);
    EXPECT_GE(Clock::now() - begin, 900ms);
    EXPECT_EQ(server->requestCount("GET"), 0);
}

} // namespace
