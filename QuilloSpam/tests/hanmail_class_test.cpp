// The check of one account against the webmail stand-in, with the real library: paging and the
// last examined id, folders per grade, judging and filing, deletes of ten ids and one folder a
// request, the trash, and what happens when the service fails, stalls or sends crooked pages.
#include "HanmailClass.h"
#include "MailJudge.h"
#include "spam_test_support.h"

#include "quillo/webmail/HanmailHttp.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace qospam;
using qospam::testing::mailId;
using webmail::testing::textMail;

namespace {

const std::string kInbox = "받은편지보관함";
const std::string kInboxEncoded = "%B9%DE%C0%BA%C6%ED%C1%F6%BA%B8%B0%FC%C7%D4";

std::string friendMail(int n) { return textMail("친구" + std::to_string(n), "friend@family.kr", "안부 " + std::to_string(n), "잘 지내니?"); }
std::string strangerMail(int n)
{
    return textMail("광고" + std::to_string(n), "ad" + std::to_string(n) + "@shop.example.com", "특가 " + std::to_string(n),
                    "지금 사세요");
}
std::string name(int n)
{
    char text[8];
    std::snprintf(text, sizeof text, "%03d", n);
    return text;
}

class AccountCheckTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        quillo::testing::ensureApplication();
        root.emails({"friend@family.kr"});
    }

    void serve(const std::vector<std::string>& args = {})
    {
        route.reset();
        server = std::make_unique<webmail::testing::StandIn>(box.folder(), args);
        ASSERT_TRUE(server->running());
        route = std::make_unique<quillo::testing::ScopedEnv>("QUILLO_CONNECT_TO", server->connectTo());
    }

    std::string check(const std::string& id, std::uint8_t grade, const std::string& lastId = {},
                      quillo::webmail::HttpOptions http = quillo::webmail::HttpOptions::forBuild(
                          quillo::webmail::ClientBuild::SpamChecker))
    {
        root.pushLists();
        reports = {};
        quillo::webmail::HanmailHttp transfer(http);
        HanmailClass account(transfer, reports, judge, root.emailList(), options, root.root() / "temp.msg",
                             root.data());
        const std::string result = account.StartBrisaHanmail(id, "pw", grade, lastId);
        mails = account.Mails;
        spamCount = account.SpamCount;
        return result;
    }

    std::vector<std::string> listed() const
    {
        std::vector<std::string> ids;
        for (const ListedMail& m : mails)
            ids.push_back(m.EmailID);
        return ids;
    }

    // The CHECKID counts of the delete requests, in order.
    // The delete requests' id counts, once the log shows at least `atLeast` of them and a moment
    // more for a further one: the stand-in logs a request just after its reply went out.
    std::vector<int> deleteBatches(std::size_t atLeast = 0) const
    {
        quillo::testing::waitFor([&] { return loggedDeleteBatches().size() >= atLeast; }, quillo::testing::kPatience);
        std::this_thread::sleep_for(50ms);
        return loggedDeleteBatches();
    }

    std::vector<int> loggedDeleteBatches() const
    {
        std::vector<int> out;
        std::istringstream in(server->log());
        for (std::string line; std::getline(in, line);)
            if (line.find("HOWTO=delete") != std::string::npos) {
                const std::regex id("CHECKID=");
                out.push_back(static_cast<int>(std::distance(std::sregex_iterator(line.begin(), line.end(), id), std::sregex_iterator())));
            }
        return out;
    }

    qospam::testing::SpamRoot root;
    webmail::testing::Mailbox box;
    std::unique_ptr<webmail::testing::StandIn> server;
    std::unique_ptr<quillo::testing::ScopedEnv> route;
    qospam::testing::RecordedReports reports;
    LibraryJudge judge;
    CheckOptions options;
    std::vector<ListedMail> mails;
    int spamCount = 0;
};

TEST_F(AccountCheckTest, PagingReadsEveryPageOnAFirstCheckAndStopsAtTheLastExaminedId)
{
    box.account("kid", "pw");
    for (int i = 1; i <= 45; ++i)
        box.mail("kid", kInbox, name(i), friendMail(i), i % 10 == 0);
    serve();
    struct Case {
        std::string lastId;
        bool manualAgain;
        std::size_t listed;     // unread mails listed
        int inboxPages;         // list pages of the inbox asked for
        std::string result;
    };
    const Case cases[] = {
        {"", false, 41, 4, mailId(45)},          // 45 mails, 4 read: pages 1-3 and the empty page 4
        {mailId(30), false, 14, 2, mailId(45)},   // 31..45 less 40: the page that stopped, one more
        {mailId(25), false, 18, 2, mailId(45)},   // page 1 full of new ones, page 2 stops at once
        {mailId(45), false, 0, 1, ""},            // nothing new: the row keeps its id
        {mailId(45), true, 41, 4, mailId(45)},    // a check by hand that examines everything again
    };
    int pagesBefore = 0;
    for (const Case& c : cases) {
        options = {};
        options.manualRun = c.manualAgain;
        options.checkAgain = c.manualAgain;
        EXPECT_EQ(check("kid", kChildGrade, c.lastId), c.result) << c.lastId;
        EXPECT_EQ(mails.size(), c.listed) << c.lastId;
        const int pages = server->requestCount("mail_list?FOLDER=" + kInboxEncoded + "&");
        EXPECT_EQ(pages - pagesBefore, c.inboxPages) << c.lastId;
        pagesBefore = pages;
        EXPECT_EQ(server->requestCount("view_mail"), 0) << "friends' mails are not downloaded";
    }
    // A check by hand that also examines read mails lists them.
    options = {true, true, false, true};
    check("kid", kChildGrade, mailId(30));
    EXPECT_EQ(mails.size(), 15u);
}

TEST_F(AccountCheckTest, TheGradeChoosesTheFoldersExamined)
{
    struct Case {
        std::uint8_t grade;
        const char* folder;
        bool examined;
    };
    const Case cases[] = {
        {kParentGrade, "받은편지보관함", true},   {kParentGrade, "스팸편지보관함", true},
        {kParentGrade, " 스팸편지보관함 ", true}, {kParentGrade, "학교", false},
        {kParentGrade, "휴지통", false},          {kChildGrade, "받은편지보관함", true},
        {kChildGrade, "학교", true},              {kChildGrade, " 휴지통", true},
        {kChildGrade, "휴지통", false},           {kChildGrade, "보낸편지보관함", false},
        {kChildGrade, "임시보관함", false},       {kChildGrade, "스팸편지보관함", true},
        {3, "받은편지보관함", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HanmailClass::FolderExamined(c.grade, c.folder), c.examined) << int(c.grade) << " " << c.folder;

    // Through the service: a child's mails of every examined folder are listed, blanks and all.
    box.account("kid", "pw");
    int n = 0;
    for (const char* folder : {"받은편지보관함", "학교", " 휴지통", "휴지통", "보낸편지보관함", " 스팸편지보관함 "}) {
        ++n;
        box.mail("kid", folder, name(n), friendMail(n));
    }
    box.account("mom", "pw");
    for (const char* folder : {"받은편지보관함", " 스팸편지보관함 ", "학교"}) {
        ++n;
        box.mail("mom", folder, name(n), friendMail(n));
    }
    serve();
    check("kid", kChildGrade);
    // In the folder page's order: the service's own folders, then the others by name.
    EXPECT_EQ(listed(), (std::vector<std::string>{mailId(1), mailId(6), mailId(3), mailId(2)}));
    check("mom", kParentGrade);
    EXPECT_EQ(listed(), (std::vector<std::string>{mailId(1), mailId(2)}));
}

TEST_F(AccountCheckTest, SpamIsFiledAndDeletedTenIdsAndOneFolderARequest)
{
    box.account("many", "pw");
    for (int i = 1; i <= 23; ++i)
        box.mail("many", kInbox, name(i), strangerMail(i));
    box.account("two", "pw"); // friends in the inbox, spam in 학교
    box.mail("two", kInbox, name(1), friendMail(1));
    box.mail("two", kInbox, name(2), friendMail(2));
    for (int i = 3; i <= 5; ++i)
        box.mail("two", "학교", name(i), strangerMail(i));
    box.account("kept", "pw");
    box.mail("kept", kInbox, "1", friendMail(1));
    box.account("empty", "pw");
    box.account("mom", "pw");
    box.mail("mom", kInbox, "1", textMail("쇼핑", "a@shop.example.com", "(광고) 세일", "x"));
    serve();

    EXPECT_EQ(check("many", kChildGrade), mailId(23));
    EXPECT_EQ(spamCount, 23);
    EXPECT_EQ(deleteBatches(3), (std::vector<int>{10, 10, 3}));
    EXPECT_EQ(root.filed("many").size(), 23u);
    EXPECT_TRUE(fs::exists(root.data() / "user" / "many" / "mail.vsm"));
    EXPECT_TRUE(server->idsIn("many", kInbox).empty());
    EXPECT_TRUE(server->idsIn("many", "휴지통").empty()) << "the child's trash is emptied";
    EXPECT_EQ(reports.rows.back().text, "many 계정검사를 마쳤습니다.");

    EXPECT_EQ(check("two", kChildGrade), mailId(5));
    EXPECT_EQ(deleteBatches(5), (std::vector<int>{10, 10, 3, 0, 3})); // the kept folder's request carries no id
    EXPECT_EQ(server->idsIn("two", kInbox), (std::vector<std::string>{mailId(1), mailId(2)}));

    const int empties = server->requestCount("HOWTO=empty");
    EXPECT_EQ(check("kept", kChildGrade), mailId(1));
    EXPECT_EQ(check("empty", kChildGrade), "");
    EXPECT_EQ(deleteBatches(5).size(), 5u) << "no spam, no delete request";
    EXPECT_TRUE(server->waitForRequests("HOWTO=empty", empties + 2));

    EXPECT_EQ(check("mom", kParentGrade), mailId(1));
    EXPECT_EQ(deleteBatches(6).size(), 6u);
    EXPECT_TRUE(server->waitForRequests("HOWTO=empty", empties + 2)) << "a parent's trash is kept";
    EXPECT_EQ(server->idsIn("mom", "휴지통"), std::vector<std::string>{mailId(1)});
    EXPECT_TRUE(root.filed("mom").empty()) << "nothing of a parent's mail is filed";
}

TEST_F(AccountCheckTest, AParentsMailsAreJudgedByTheListsAndRules)
{
    root.emails({"friend@family.kr", "haneul@hanmail.net"}, {"lucky@fortune.example.org"});
    // The same mails in two accounts: a check reads its mails, and read mails are not examined again.
    for (const char* mom : {"mom", "mom2"}) {
        box.account(mom, "pw");
        box.mail(mom, kInbox, "1", textMail("하늘", "haneul@hanmail.net", "엄마 나 왔어", "x"));
        box.mail(mom, kInbox, "2", textMail("보험", "event@insure.example.com", "(광고) 무료 상담", "x"));
        box.mail(mom, kInbox, "3", textMail("행운", "lucky@fortune.example.org", "행운의 편지", "x"));
        box.mail(mom, kInbox, "4", textMail("VIP", "vip@bigwin-casino.biz", "초대", "x"));
        box.mail(mom, kInbox, "5", textMail("도서관", "news@library.example.kr", "독서 프로그램", "매주 토요일"));
        box.mail(mom, kInbox, "6",
                 textMail("카페", "cafe@cafe.example.net", "카페 소식", "<img src=\"http://x/cf_img/maillogo.gif\"> 원조교제"));
    }
    serve();
    options.passCafe = true;
    check("mom", kParentGrade);
    EXPECT_EQ(spamCount, 3);
    EXPECT_EQ(server->idsIn("mom", kInbox), (std::vector<std::string>{mailId(1), mailId(5), mailId(6)}));
    EXPECT_EQ(server->requestCount("view_submsg"), 2) << "only the undecided mails are downloaded";
    EXPECT_TRUE(root.filed("mom").empty());

    // Without the cafe pass the cafe mail meets the rules.
    options.passCafe = false;
    check("mom2", kParentGrade);
    EXPECT_EQ(server->idsIn("mom2", kInbox), (std::vector<std::string>{mailId(1), mailId(5)}));
}

TEST_F(AccountCheckTest, AMailWhoseDownloadFailsIsNeitherFiledNorPassedOver)
{
    // Pages the stand-in answers with 200: an empty source, one with a blank line first, and the
    // short error pages a service gives for a mail it cannot find.
    const auto page = [&](const char* name, const std::string& bytes) {
        const fs::path file = root.root() / name;
        std::ofstream(file, std::ios::binary) << bytes;
        return "view_submsg.cgi?MSGID=0000000002 page " + file.string();
    };
    const std::string faults[] = {
        page("empty.page", ""),
        page("headless.page", "\r\nFrom: a@b.kr\r\n\r\nbody\r\n"),
        page("json.page", "{\"error\":\"mail not found\"}\r\n\r\n"),
        page("error.page", "Error: the mail is gone\r\n\r\n"),
        page("html.page", "<html><head><title>Error</title></head><body>메일이 없습니다</body></html>\r\n\r\n"),
        "view_submsg.cgi?MSGID=0000000002 garbage",
        "MSGID=0000000002 cut",                     // the source breaks off halfway
        "view_submsg.cgi?MSGID=0000000002 wrong-length", // shorter than its Content-length
        "view_submsg.cgi?MSGID=0000000002 no-length",
        "view_submsg.cgi?MSGID=0000000002 status 500",
        "view_submsg.cgi?MSGID=0000000002 stall 20000", // stops sending: the stall limit ends it
        "view_mail?MSGID=0000000002 delay 6000",       // the mail page beyond the text limit
        "view_mail?MSGID=0000000002 close",
    };
    quillo::webmail::HttpOptions quick = quillo::webmail::HttpOptions::forBuild(quillo::webmail::ClientBuild::SpamChecker);
    quick.textTimeLimit = 2s;
    quick.stallLimit = 2s;
    for (const std::string& fault : faults) {
        webmail::testing::Mailbox fresh;
        fresh.account("kid", "pw");
        for (int i = 1; i <= 3; ++i)
            fresh.mail("kid", kInbox, name(i), strangerMail(i));
        route.reset();
        server = std::make_unique<webmail::testing::StandIn>(fresh.folder());
        route = std::make_unique<quillo::testing::ScopedEnv>("QUILLO_CONNECT_TO", server->connectTo());
        server->setFaults(fault);
        fs::remove_all(root.data() / "user");

        // 3 is judged and filed; 2 fails; 1 is not reached. The id stays below both.
        EXPECT_EQ(check("kid", kChildGrade, {}, quick), "") << fault;
        EXPECT_EQ(root.filed("kid").size(), 1u) << fault;
        EXPECT_EQ(server->idsIn("kid", kInbox), (std::vector<std::string>{mailId(1), mailId(2)})) << fault;
        EXPECT_TRUE(reports.errors().empty()) << fault;

        // The next run examines the two again. Their mail pages were asked for, which marked them
        // read on the service, so it takes a check by hand that examines read mails too.
        server->setFaults("");
        options = {true, true, false, true};
        EXPECT_EQ(check("kid", kChildGrade, {}, quick), mailId(2)) << fault;
        options = {};
        EXPECT_EQ(root.filed("kid").size(), 3u) << fault;
        EXPECT_TRUE(server->idsIn("kid", kInbox).empty()) << fault;
        // Every copy is the mail itself, never the failed page.
        for (const std::string& file : root.filed("kid"))
            EXPECT_EQ(quillo::testing::readFile(root.data() / "user" / "kid" / file).rfind("From: ", 0), 0u)
                << fault << " " << file;
    }
}

TEST_F(AccountCheckTest, AChildsMailPassesFromAFriendUnlessABlockedEntryNamesItsSender)
{
    // A mail passes when its address occurs in an entry of either kind; a blocked entry sets it
    // aside only where it names the sender: its whole text or one of its two comma parts equals the
    // address (letter case ignored), or a part beginning with "@" occurs in it.
    root.emails({"friend@family.kr", "teacher@school.example.kr,담임 선생님", "kim@daum.net", "both@twice.example.kr",
                 "news@spam.example.net", "ads@mall.example.com"},
                {"lucky.letter@fortune.example.org", "bigkim@daum.net", "both@twice.example.kr", "@spam.example.net",
                 "ads@mall.example.com,쇼핑몰"});
    struct Case {
        const char* sender;
        bool passes;
    };
    const Case cases[] = {
        {"friend@family.kr", true},
        {"teacher@school.example.kr", true},         // the entry's address before its comma and name
        {"kim@daum.net", true},                      // a friend, inside a blocked entry's text only
        {"im@daum.net", true},                       // inside entries' texts, named by none
        {"bigkim@daum.net", false},                  // the exact blocked address
        {"lucky.letter@fortune.example.org", false}, // blocked only
        {"Lucky.Letter@Fortune.example.org", false}, // letter case ignored
        {"both@twice.example.kr", false},            // a friend and blocked: blocked wins
        {"news@spam.example.net", false},            // a friend, but its domain is blocked
        {"ads@mall.example.com", false},             // named by the part before a blocked entry's comma
        {"", true},                                  // no address: never a blocked sender
        {"stranger@else.example.com", false},
    };
    box.account("kid", "pw");
    int n = 0;
    for (const Case& c : cases) {
        ++n;
        box.mail("kid", kInbox, name(n), textMail("보낸이", c.sender, "제목 " + std::to_string(n), "본문"));
    }
    serve();
    check("kid", kChildGrade);
    ASSERT_EQ(mails.size(), std::size(cases));
    std::vector<std::string> kept;
    n = 0;
    for (const Case& c : cases) {
        ++n;
        EXPECT_EQ(mails[std::size(cases) - n].Email, c.sender);
        if (c.passes)
            kept.push_back(mailId(n));
    }
    EXPECT_EQ(server->idsIn("kid", kInbox), kept);
    EXPECT_EQ(root.filed("kid").size(), std::size(cases) - kept.size());
}

TEST(MailSource, OnlyASourceThatOpensWithAMailsHeaderBlockIsAMail)
{
    struct Case {
        std::string bytes;
        bool mail;
    };
    const Case cases[] = {
        {"From: a@b.kr\r\nSubject: x\r\n\r\nbody\r\n", true},
        {"Received: from x\n\tby y\nSubject: s\n\nbody", true}, // folded field, bare line ends, no From
        {"Return-Path: <a@b.kr>\r\nfrom: a@b.kr\r\n\r\n", true},  // field names in any letter case
        {"From: a@b.kr\r\n" + std::string(60000, 'x') + ": y\r\n\r\n", true},
        {"Subject: only a header", false},                            // no blank line ends the block
        {"From: a@b.kr\r\nSubject: x\r\n", false},
        {"From: a@b.kr\r\nSubject: x\r\n" + std::string(70000, 'x'), false},
        {"Error: the mail is gone\r\n\r\n", false},                // a block without a mail's field
        {"{\"error\":\"mail not found\"}\r\n\r\n", false},
        {"{\"error\":\"mail not found\"}", false},
        {"Subject: x\r\nX-From: a@b.kr\r\n\r\nFrom: a@b.kr\r\n", false}, // From only below the block
        {"", false},
        {"\r\nFrom: a@b.kr\r\n\r\n", false},
        {"<html><body>no mail</body></html>\r\n", false},
        {"<!DOCTYPE html>\r\n<html><head><title>Error: 404</title></head></html>\r\n\r\n", false},
        {"From a@b.kr Mon Dec 14\r\n", false},
        {" From: a@b.kr\r\n\r\n", false},
        {"From: a@b.kr\r\nthis is no field\r\n\r\n", false},
        {std::string("Fr\0m: a\r\n\r\n", 12), false},
        {std::string(70000, 'x'), false},
    };
    quillo::testing::TestRoot root;
    const fs::path file = root.path() / "temp.msg";
    for (const Case& c : cases) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
        EXPECT_EQ(HanmailClass::HasHeaderBlock(file), c.mail) << c.bytes.substr(0, 40);
    }
    EXPECT_FALSE(HanmailClass::HasHeaderBlock(root.path() / "missing.msg"));
}

TEST_F(AccountCheckTest, SpamThatCannotBeFiledStaysOnTheServer)
{
    box.account("kid", "pw");
    box.mail("kid", kInbox, "1", friendMail(1));
    box.mail("kid", kInbox, "2", strangerMail(2));
    box.mail("kid", kInbox, "3", strangerMail(3));
    serve();
    // The account's folder of the set-aside store cannot be made.
    fs::create_directories(root.data() / "user");
    std::ofstream(root.data() / "user" / "kid") << "not a folder";

    EXPECT_EQ(check("kid", kChildGrade), mailId(1)) << "the friend's mail is handled, the spam is not";
    EXPECT_EQ(spamCount, 0);
    EXPECT_EQ(server->idsIn("kid", kInbox), (std::vector<std::string>{mailId(1), mailId(2), mailId(3)}));
    EXPECT_TRUE(deleteBatches().empty() || deleteBatches() == std::vector<int>{0});
    EXPECT_EQ(reports.rows.back().text, "kid 계정검사를 마쳤습니다.");
}

TEST_F(AccountCheckTest, EveryFailingStepTurnsItsRowIntoAFailureAndLosesNothing)
{
    box.account("kid", "pw");
    // Ids by file name: 1 the old mail in the trash, 2 the spam, 3 the friend's mail.
    box.mail("kid", "휴지통", "0", friendMail(0), true);
    box.mail("kid", kInbox, "1", strangerMail(1));
    box.mail("kid", kInbox, "2", friendMail(2));
    serve();
    struct Case {
        const char* fault;
        const char* error; // the failed row's text
    };
    const Case cases[] = {
        {"login.cgi garbage", "로그인 하는데 실패했습니다."},
        {"login.cgi close", "로그인 하는데 실패했습니다."},
        {"login.cgi status 503", "로그인 하는데 실패했습니다."},
        {"/Mail-bin/folder garbage", "편지함 목록을 가져오는데 실패했습니다."},
        {"/Mail-bin/folder cut", "편지함 목록을 가져오는데 실패했습니다."},
        {"mail_list close", "검사할 메일목록을 구성하는데 실패했습니다."},
        {"mail_list status 500", "검사할 메일목록을 구성하는데 실패했습니다."},
        {"HOWTO=delete cut", "스팸메일을 삭제하는데 실패했습니다."},
        {"HOWTO=empty status 500", "휴지통을 삭제하는데 실패했습니다."},
    };
    for (const Case& c : cases) {
        server->setFaults(c.fault);
        EXPECT_EQ(check("kid", kChildGrade), "") << c.fault;
        EXPECT_EQ(reports.errors(), std::vector<std::string>{c.error}) << c.fault;
        EXPECT_EQ(reports.rows.back().result, "실패") << c.fault;
        // Nothing left the server unless its copy was filed first.
        const auto left = server->idsIn("kid", kInbox);
        const bool spamGone = std::find(left.begin(), left.end(), mailId(2)) == left.end();
        EXPECT_TRUE(!spamGone || !root.filed("kid").empty()) << c.fault;
        EXPECT_NE(std::find(left.begin(), left.end(), mailId(3)), left.end()) << c.fault;
    }
}

TEST_F(AccountCheckTest, CrookedPagesEndQuietlyAndTheirUnsafeValuesGoIntoNoRequest)
{
    box.account("kid", "pw");
    box.mail("kid", kInbox, "1", strangerMail(1));
    serve();
    const auto page = [&](const char* name, const std::string& html) { return server->writePage(name, html).string(); };

    // A login reply that names another host fails the login.
    server->setFaults("login.cgi page " + page("login.html", "<a href=\"http://evil.example/x.hanmail.net/Mail-bin/login_f.cgi\">") + "\n");
    EXPECT_EQ(check("kid", kChildGrade), "");
    EXPECT_EQ(reports.errors(), std::vector<std::string>{"로그인 하는데 실패했습니다."});

    // Folder names with control characters, and one without its closing quote, are passed over.
    server->setFaults("/Mail-bin/folder page " +
                      page("folders.html", "name=folder value=\"받은편지보관함\" name=folder value=\"a\x01b\" "
                                           "name=folder value=\"unclosed") +
                      "\n");
    check("kid", kChildGrade);
    EXPECT_EQ(listed(), std::vector<std::string>{mailId(1)});

    // Ids that would change the requests are not listed; the row after them still is.
    const std::string rows =
        "<input name=\"checkid\" value=\"1&HOWTO=empty\"><td title='&quot;a@b.kr&quot; &lt;a&gt;'><b>a</b></td>"
        "<a href=\"/Mail-bin/view_mail?MSGID=x\">s</a>"
        "<input name=\"checkid\" value=\"" + std::string(41, '9') + "\"><td title='&quot;a@b.kr&quot;'><b>a</b></td>"
        "<a href=\"/Mail-bin/view_mail?MSGID=x\">s</a>"
        "<input name=\"checkid\" value=\"0000000001\"><td title='&quot;x@y.kr&quot; &lt;엑스&gt;'><b>엑스</b></td>"
        "<a href=\"/Mail-bin/view_mail?MSGID=1\">제목</a>"
        "<input name=\"checkid\" value=\"0000000000\"> no sender title after this id";
    server->setFaults("mail_list?FOLDER=" + kInboxEncoded + "&mpage=1 page " + page("list.html", rows) + "\n");
    check("kid", kChildGrade);
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].EmailID, mailId(1));
    EXPECT_EQ(mails[0].Email, "x@y.kr");
    EXPECT_EQ(mails[0].Name, "엑스");
    EXPECT_EQ(mails[0].Subject, "제목");
    EXPECT_FALSE(mails[0].Read);

    // A source link that leads elsewhere is not followed: the mail stays, unfiled.
    serve();
    const std::size_t filedBefore = root.filed("kid").size();
    server->setFaults("view_mail page " +
                      page("mail.html", "<a href=\"http://mail.hanmail.net/Mail-bin/view_submsg.cgi@evil.example/x\">") +
                      "\n");
    EXPECT_EQ(check("kid", kChildGrade), "");
    EXPECT_EQ(server->requestCount("view_submsg"), 0);
    EXPECT_EQ(server->requestCount("evil"), 0);
    EXPECT_EQ(root.filed("kid").size(), filedBefore);
    EXPECT_EQ(server->idsIn("kid", kInbox), std::vector<std::string>{mailId(1)});
}

TEST(SenderText, EmailAndNameComeFromTheQuotedPartsOfTheTitle)
{
    struct Case {
        const char* title;
        const char* email;
        const char* name;
    };
    const Case cases[] = {
        {"&quot;kim@daum.net&quot; &lt;김철수&gt;", "kim@daum.net", "김철수"},
        {"&QUOT;kim@daum.net&quot;", "kim@daum.net", ""},
        {"kim@daum.net &lt;김철수&gt;", "", ""},
        {"&quot;unclosed", "", ""},
    };
    for (const Case& c : cases) {
        std::string email = "old", name = "old";
        HanmailClass::GetEmailAndName(c.title, email, name);
        EXPECT_EQ(email, c.email) << c.title;
        EXPECT_EQ(name, c.name) << c.title;
    }
}

} // namespace
