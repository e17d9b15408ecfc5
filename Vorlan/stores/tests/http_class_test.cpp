// BrisaHttpClass against the real product server stand-in (nerova-server) on loopback: whole
// bodies across chunks, error pages, empty bodies, failures, the reply limit, a second request
// during a wait, release during a wait, and the 15-second limit against a server that never answers.
#include "vorlan/BrisaHttpClass.h"

#include <QCoreApplication>
#include <QTimer>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "nerova_process.h"
#include "test_support.h"
#include "tiny_http_server.h"
#include "vorlan/component.h"

namespace vorlan {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quillo::testing::kPatience;
using quillo::testing::NerovaProcess;
using quillo::testing::TinyServer;


// A site folder for the stand-in: a CP949 text of 5000 bytes with a Hangul syllable across every
// 1024-byte border, a UTF-8 page, an empty file.
class Site {
public:
    Site()
    {
        dir_ = fs::temp_directory_path() / ("http-class-site-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        while (cp949_.size() < 5000) {
            const std::size_t room = 1023 - cp949_.size() % 1024;
            cp949_ += std::string(room, 'a') + "\xC7\xD1"; // 한
            utf8_ += std::string(room, 'a') + "\xED\x95\x9C";
        }
        write("long.txt", cp949_);
        write("page.html", "<p>\xEC\x95\x88\xEB\x85\x95</p>"); // 안녕, sent as UTF-8
        write("empty.txt", "");
    }
    ~Site() { fs::remove_all(dir_); }

    const fs::path& dir() const { return dir_; }
    const std::string& longText() const { return utf8_; }

private:
    void write(const char* name, const std::string& bytes)
    {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }
    fs::path dir_;
    std::string cp949_;
    std::string utf8_;
};

// A loopback port with nobody listening.
int closedPort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

class BrisaHttpClassTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { quillo::testing::ensureApplication(); }
    void SetUp() override
    {
        server = std::make_unique<NerovaProcess>(NerovaProcess::Options{site.dir()});
        ASSERT_TRUE(server->started());
    }
    std::string url(const std::string& path) const { return server->base() + path; }

    Site site;
    std::unique_ptr<NerovaProcess> server;
};

TEST_F(BrisaHttpClassTest, GivesTheBodyOfEveryReplyAndEmptyOnFailure)
{
    auto http = createAs<BrisaHttpClass>("Vorlan.BrisaHttpClass");
    ASSERT_NE(http, nullptr);
    const std::string notFound = http->ExecuteUrl(url("/missing.txt"));
    struct Case {
        std::string url;
        std::string body; // "*" for any non-empty body
    };
    const Case cases[] = {
        {url("/long.txt"), site.longText()},                // several chunks joined, CP949 decoded
        {url("/page.html"), "<p>\xEC\x95\x88\xEB\x85\x95</p>"}, // charset=utf-8 taken as it is
        {url("/empty.txt"), ""},                            // an empty body
        {url("/missing.txt"), "*"},                         // a 404 page is a page
        {"http://127.0.0.1:" + std::to_string(closedPort()) + "/x", ""}, // nobody listens
        {"ftp://127.0.0.1/x", ""},                          // not an address the control takes
        {"", ""},
    };
    for (const Case& c : cases) {
        const std::string body = http->ExecuteUrl(c.url);
        if (c.body == "*")
            EXPECT_FALSE(body.empty()) << c.url;
        else
            EXPECT_EQ(body, c.body) << c.url;
    }
    EXPECT_NE(notFound.find("404"), std::string::npos) << notFound;

    // The reset request: the right word gets the code, a wrong one the server's refusal text.
    EXPECT_EQ(http->ExecuteUrl(url("/nerova/nerova20/quillo/Find.jsp?Command=Hollyvane5827")),
              "[NEROVA]\r\nRS-4821-kq\r\n");
    const std::string refused = http->ExecuteUrl(url("/nerova/nerova20/quillo/Find.jsp?Command=wrong"));
    EXPECT_FALSE(refused.empty());
    EXPECT_EQ(refused.find("[NEROVA]"), std::string::npos);
}

TEST_F(BrisaHttpClassTest, AReplyLargerThanTheLimitGivesEmptyText)
{
    BrisaHttpClass http;
    http.MaxReplyBytes = 4096;
    EXPECT_EQ(http.ExecuteUrl(url("/long.txt")), "") << "5000 bytes over a limit of 4096";
    EXPECT_EQ(http.ExecuteUrl(url("/page.html")), "<p>\xEC\x95\x88\xEB\x85\x95</p>");
    http.MaxReplyBytes = 0;
    EXPECT_EQ(http.ExecuteUrl(url("/long.txt")), site.longText());
}

TEST_F(BrisaHttpClassTest, ASecondRequestDuringTheWaitIsEmptyAndTheFirstGoesOn)
{
    TinyServer silent([](const std::string&) { return TinyServer::kHang; });
    BrisaHttpClass http;
    std::string nested = "not run";
    BrisaHttpClass other; // another object is not busy
    std::string fromOther;
    // While the first request waits (the server holds it), a timer of the caller's window fires:
    // it asks again.
    QTimer caller;
    QObject::connect(&caller, &QTimer::timeout, [&] {
        if (silent.heads().empty())
            return;
        caller.stop();
        nested = http.ExecuteUrl(url("/page.html"));
        fromOther = other.ExecuteUrl(url("/page.html"));
        http.Class_Terminate(); // and the window closes: the waiting request ends at once
    });
    caller.start(10);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(http.ExecuteUrl(silent.base() + "/never"), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, BrisaHttpClass::TimeLimit) << "ended by the release, not the time limit";
    EXPECT_EQ(nested, "");
    EXPECT_EQ(fromOther, "<p>\xEC\x95\x88\xEB\x85\x95</p>");
    EXPECT_TRUE(quillo::testing::waitFor([&] { return silent.hungClientsGone() == 1; }, kPatience)) << "the transfer was cancelled";
    EXPECT_EQ(http.ExecuteUrl(url("/page.html")), "") << "released";
    http.Class_Initialize();
    EXPECT_EQ(http.ExecuteUrl(url("/page.html")), "<p>\xEC\x95\x88\xEB\x85\x95</p>");
}

TEST(BrisaHttpClassLimit, TakesOnlyLimitsThatShortenTheWait)
{
    using std::chrono::milliseconds;
    const struct {
        milliseconds asked;
        bool taken;
    } cases[] = {
        {milliseconds(0), false},   // would wait without end
        {milliseconds(-1), false},  // so would a negative one
        {milliseconds::min(), false},
        {BrisaHttpClass::TimeLimit + milliseconds(1), false},
        {milliseconds::max(), false},
        {milliseconds(1), true},
        {milliseconds(2500), true},
        {BrisaHttpClass::TimeLimit, true},
    };
    milliseconds held = BrisaHttpClass::WaitLimit();
    ASSERT_EQ(held, BrisaHttpClass::TimeLimit);
    for (const auto& c : cases) {
        EXPECT_EQ(BrisaHttpClass::SetWaitLimit(c.asked), c.taken) << c.asked.count();
        if (c.taken)
            held = c.asked;
        EXPECT_EQ(BrisaHttpClass::WaitLimit(), held) << c.asked.count();
    }
    EXPECT_EQ(BrisaHttpClass::WaitLimit(), BrisaHttpClass::TimeLimit);
}

TEST_F(BrisaHttpClassTest, AServerThatNeverAnswersGivesEmptyTextAfterTheLimit)
{
    EXPECT_EQ(BrisaHttpClass::WaitLimit(), BrisaHttpClass::TimeLimit);
    // The limit is shortened here, so that the test need not wait out fifteen seconds.
    struct ShortLimit {
        ShortLimit() { BrisaHttpClass::SetWaitLimit(3s); }
        ~ShortLimit() { BrisaHttpClass::SetWaitLimit(BrisaHttpClass::TimeLimit); }
    } shortLimit;
    TinyServer silent([](const std::string&) { return TinyServer::kHang; });
    BrisaHttpClass http;
    int ticks = 0; // the caller's timers run during the wait
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(500);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(http.ExecuteUrl(silent.base() + "/never"), "");
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(silent.heads().size(), 1u);
    EXPECT_GE(waited, 3s);
    EXPECT_LT(waited, BrisaHttpClass::TimeLimit) << "the shortened limit, not the factory one";
    EXPECT_GE(ticks, 2);
    EXPECT_TRUE(quillo::testing::waitFor([&] { return silent.hungClientsGone() == 1; }, kPatience)) << "the transfer was cancelled";
    // The object serves the next request as usual.
    EXPECT_EQ(http.ExecuteUrl(url("/page.html")), "<p>\xEC\x95\x88\xEB\x85\x95</p>");
}

} // namespace
} // namespace vorlan
