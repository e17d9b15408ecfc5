// The webmail client against the webmail service stand-in: login and its session cookie, text and
// file transfers with their time limits, faults of the service, cancel and download progress.
#include "quillo/webmail/HanmailHttp.h"
#include "quillo/webmail/WebmailSession.h"

#include "standin.h"
#include "test_root.h"
#include "test_support.h"

#include "quillo/platform/cp949.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace quillo::webmail;
using Clock = std::chrono::steady_clock;
using webmail::testing::Mailbox;
using webmail::testing::textMail;

namespace {

class WebmailClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        quillo::testing::ensureApplication();
        box.account("김하늘", "하늘&pw=1 2", "mail");
        box.account("mom", "garden", "mail2");
        box.mail("김하늘", "받은편지보관함", "0001", textMail("엄마", "mom@hanmail.net", "저녁", big()));
        server = std::make_unique<webmail::testing::StandIn>(box.folder());
        ASSERT_TRUE(server->running());
        route = std::make_unique<quillo::testing::ScopedEnv>("QUILLO_CONNECT_TO", server->connectTo());
        file = root.path() / "temp.msg";
    }

    // A body of several 1 KB chunks.
    static std::string big()
    {
        std::string body;
        for (int i = 0; i < 120; ++i)
            body += "안녕하세요 가족 여러분, 줄 " + std::to_string(i) + "\r\n";
        return body;
    }

    std::string sourceUrl(const WebmailSession& s) const { return s.MailPageUrl("/Mail-bin/view_submsg.cgi?MSGID=0000000001"); }
    std::string sourceBytes() const
    {
        return quillo::platform::utf8ToCp949(textMail("엄마", "mom@hanmail.net", "저녁", big()));
    }

    quillo::testing::TestRoot root;
    Mailbox box;
    std::unique_ptr<webmail::testing::StandIn> server;
    std::unique_ptr<quillo::testing::ScopedEnv> route;
    fs::path file;
};

TEST_F(WebmailClientTest, LoginSendsTheCodePageAndItsCookieReachesTheLaterPages)
{
    HanmailHttp http(ClientBuild::Manager);
    WebmailSession session(http);
    // Without a login the service refuses the page: the reply counts as failed.
    session.HostPrefix = "mail";
    EXPECT_EQ(http.ExecuteUrlToBuffer(session.MailPageUrl("/Mail-bin/folder")), "");
    EXPECT_NE(http.FailureReason().find("403"), std::string::npos);

    session.HostPrefix.clear();
    EXPECT_FALSE(session.LoginHanmail("김하늘", "wrong"));
    EXPECT_EQ(session.HostPrefix, "");
    EXPECT_FALSE(session.LoginHanmail("김하늘", "😀"));
    ASSERT_TRUE(session.LoginHanmail("김하늘", "하늘&pw=1 2"));
    EXPECT_EQ(session.HostPrefix, "mail");
    const std::string folders = http.ExecuteUrlToBuffer(session.MailPageUrl("/Mail-bin/folder"));
    EXPECT_NE(folders.find("name=folder value=\"휴지통\""), std::string::npos);
    // The id went out in the code page, the password never reached the log.
    EXPECT_TRUE(server->logHas("id=%B1%E8%C7%CF%B4%C3&pw=*** 200"));
    EXPECT_EQ(server->log().find("%C7%CF%B4%C3%26pw"), std::string::npos);

    WebmailSession parent(http);
    ASSERT_TRUE(parent.LoginHanmail("mom", "garden"));
    EXPECT_EQ(parent.HostPrefix, "mail2");
}

TEST_F(WebmailClientTest, TheTwoBuildsDifferInTheirTextLimitAndProgressOnly)
{
    EXPECT_EQ(HttpOptions::forBuild(ClientBuild::Manager).textTimeLimit, 15s);
    EXPECT_FALSE(HttpOptions::forBuild(ClientBuild::Manager).reportProgress);
    EXPECT_EQ(HttpOptions::forBuild(ClientBuild::SpamChecker).textTimeLimit, 30s);
    EXPECT_TRUE(HttpOptions::forBuild(ClientBuild::SpamChecker).reportProgress);
    EXPECT_EQ(HttpOptions::forBuild(ClientBuild::SpamChecker).stallLimit,
              HttpOptions::forBuild(ClientBuild::Manager).stallLimit);
}

TEST_F(WebmailClientTest, ATextReplyIsGivenUpOnceTheWholeSecondsExceedTheLimit)
{
    HttpOptions options;
    options.textTimeLimit = 2s;
    HanmailHttp http(options);
    WebmailSession session(http);
    ASSERT_TRUE(session.LoginHanmail("mom", "garden"));
    const std::string url = session.MailPageUrl("/Mail-bin/folder");

    // 2.1 seconds are two whole seconds: still taken.
    server->setFaults("folder delay 2100 times=1\n");
    EXPECT_NE(http.ExecuteUrlToBuffer(url), "");

    server->setFaults("folder delay 8000 times=1\n");
    const auto start = Clock::now();
    EXPECT_EQ(http.ExecuteUrlToBuffer(url), "");
    const auto took = Clock::now() - start;
    EXPECT_TRUE(http.Failed());
    EXPECT_NE(http.FailureReason().find("2 seconds"), std::string::npos) << http.FailureReason();
    EXPECT_GE(took, 3s);
    EXPECT_LT(took, 7s);
}

TEST_F(WebmailClientTest, AFileTransferSucceedsOnlyWithTheWholeAnnouncedBody)
{
    HttpOptions options = HttpOptions::forBuild(ClientBuild::SpamChecker);
    options.stallLimit = 2s;
    HanmailHttp http(options);
    WebmailSession session(http);
    ASSERT_TRUE(session.LoginHanmail("김하늘", "하늘&pw=1 2"));
    struct Case {
        const char* fault; // empty: none
        bool ok;
    };
    const Case cases[] = {
        {"", true},
        {"view_submsg cut", false},          // the connection closes halfway
        {"view_submsg wrong-length", false}, // the body is shorter than its Content-length
        {"view_submsg no-length", false},    // no Content-length at all
        {"view_submsg status 500", false},   // an error page is no mail
        {"view_submsg status 404", false},
        {"view_submsg close", false},
        {"view_submsg stall 20000", false},  // no byte for longer than the stall limit
        {"view_submsg delay 400", true},     // slow, but within the stall limit
    };
    for (const Case& c : cases) {
        server->setFaults(c.fault);
        // A longer file from before is replaced, never written over in part.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(20000, 'Z');
        const auto start = Clock::now();
        const std::string result = http.ExecuteUrlToFile(sourceUrl(session), file.string());
        EXPECT_EQ(result, c.ok ? file.string() : "") << c.fault << ": " << http.FailureReason();
        EXPECT_LT(Clock::now() - start, 15s) << c.fault;
        if (c.ok) {
            EXPECT_TRUE(quillo::testing::readFile(file) == sourceBytes()) << c.fault;
            EXPECT_EQ(http.ContentLength(), static_cast<std::int32_t>(sourceBytes().size()));
        }
        EXPECT_EQ(quillo::testing::readFile(file).find('Z'), std::string::npos) << c.fault;
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    server->setFaults("");

    // A file that cannot be opened: no request is made.
    const int before = server->requestCount("view_submsg");
    EXPECT_EQ(http.ExecuteUrlToFile(sourceUrl(session), (root.path() / "missing" / "temp.msg").string()), "");
    EXPECT_EQ(server->requestCount("view_submsg"), before);
}

TEST_F(WebmailClientTest, ProgressAndCancelReachTheBodyOfAFileTransfer)
{
    HanmailHttp spam(ClientBuild::SpamChecker);
    WebmailSession session(spam);
    ASSERT_TRUE(session.LoginHanmail("김하늘", "하늘&pw=1 2"));
    std::vector<std::pair<std::int32_t, std::int32_t>> reports;
    spam.DownloadProgress = [&](std::int32_t length, std::int32_t received) { reports.emplace_back(length, received); };
    ASSERT_EQ(spam.ExecuteUrlToFile(sourceUrl(session), file.string()), file.string());
    const auto size = static_cast<std::int32_t>(sourceBytes().size());
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.front(), std::make_pair(size, 1024));
    EXPECT_EQ(reports.back(), std::make_pair(size, size));

    // A cancel while the body is written ends the transfer; the file keeps what was written.
    reports.clear();
    spam.DownloadProgress = [&](std::int32_t length, std::int32_t received) {
        reports.emplace_back(length, received);
        session.CancelSpamFilter();
    };
    EXPECT_EQ(spam.ExecuteUrlToFile(sourceUrl(session), file.string()), "");
    EXPECT_TRUE(spam.Cancelled());
    EXPECT_TRUE(session.StopRequested);
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_EQ(quillo::testing::readFile(file).size(), 1024u);

    // The manager's build reports nothing.
    HanmailHttp manager(ClientBuild::Manager);
    bool called = false;
    manager.DownloadProgress = [&](std::int32_t, std::int32_t) { called = true; };
    EXPECT_EQ(manager.ExecuteUrlToFile(sourceUrl(session), file.string()), file.string());
    EXPECT_FALSE(called);
}

TEST_F(WebmailClientTest, ACancelFromTheWindowEndsTheRunningTransferAtOnce)
{
    HanmailHttp http(ClientBuild::SpamChecker);
    WebmailSession session(http);
    ASSERT_TRUE(session.LoginHanmail("mom", "garden"));
    server->setFaults("folder delay 20000\n");
    // The button's handler runs while the transfer waits.
    QTimer::singleShot(300, [&] { session.CancelSpamFilter(); });
    const auto start = Clock::now();
    EXPECT_EQ(http.ExecuteUrlToBuffer(session.MailPageUrl("/Mail-bin/folder")), "");
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_TRUE(http.Cancelled());
    EXPECT_FALSE(session.StillExecuting());
    // The next transfer clears the cancel.
    server->setFaults("");
    EXPECT_NE(http.ExecuteUrlToBuffer(session.MailPageUrl("/Mail-bin/folder")), "");
    EXPECT_FALSE(http.Cancelled());
}

} // namespace
