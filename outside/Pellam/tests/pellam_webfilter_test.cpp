// Pellam hosting the web filter, as a process: a private settings store, the starter data in the
// data folder, the product server stand-in on loopback. The family's messages go through their
// real senders; the simulated browser inside Pellam is driven through its control channel; the
// block page it opens is fetched from the product server stand-in.
#include "quillo/messages/FamilyMessages.h"
#include "quillo/platform/paths.h"
#include "quillo/platform/process.h"
#include "quillo/platform/qt/window_messages.h"
#include "quillo/settings/SettingsStore.h"
#include "browser_channel.h"
#include "filter_host_fixture.h"
#include "pellam_test_support.h"
#include "test_root.h"
#include "vorlan/VorlanFilter.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace quillo::messages;
namespace fs = std::filesystem;
namespace settings = quillo::settings;
using namespace std::chrono_literals;

using namespace pellam::testing;
using quillo::testing::readFile;
using quillo::testing::writeFile;

namespace {

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// GET of a path from the server on 127.0.0.1:port; the whole reply (head and body).
std::string httpGet(int port, const std::string& target)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                    "\r\nConnection: close\r\n\r\n";
        if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            char chunk[8192];
            for (ssize_t n; (n = ::read(fd, chunk, sizeof(chunk))) > 0;)
                reply.append(chunk, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    return reply;
}

class PellamWebFilter : public FilterHostFixture {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(FilterHostFixture::SetUp());
        settings::SetStringRegKey(settings::kServerHostName, "127.0.0.1:" + std::to_string(port));
        settings::SetStringRegKey("Option_User_Name", "김엄마");
        settings::SetHiddenStringRegKey("Option_User_Email", "mom+kids@example.com");
    }

    void startPellam()
    {
        ASSERT_NO_FATAL_FAILURE(FilterHostFixture::startPellam());
        ASSERT_TRUE(waitFor([] {
            auto handle = quillo::platform::parseWindowHandle(settings::GetUserHiddenStringRegKey("HWND"));
            return handle && quillo::platform::isWindowAlive(*handle);
        }));
    }

    std::string blockPageStart() const
    {
        return "http://127.0.0.1:" + std::to_string(port) + "/nerova/html/quillo/block.jsp?";
    }
};

} // namespace

// Lists reloaded on MSG_SITE_LISTS_CHANGED, blocking off and on, options reloaded, the block page
// with its encoded values, the visit log written at MSG_QUIT.
TEST_F(PellamWebFilter, TheFilterFollowsTheFamilysMessages)
{
    startPellam();
    const fs::path socket = quillo::platform::runFolder() / "Pellam.browser";
    ASSERT_TRUE(waitFor([&] { return fs::exists(socket); }));
    struct stat info{};
    ASSERT_EQ(::stat(socket.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0u); // the user's own
    BrowserChannel browser;
    ASSERT_TRUE(browser.connect());
    EXPECT_EQ(browser.ask("fly\tto the moon"), (std::vector<std::string>{"error\tunknown command"}));
    EXPECT_EQ(browser.ask("navigate\t99\thttp://a.example/"), (std::vector<std::string>{"error\tno such window"}));
    EXPECT_EQ(browser.ask("open\thttp://a.example/\x01"), (std::vector<std::string>{"error\tbad address"}));
    {
        BrowserChannel hostile; // a line beyond 64 KiB ends its connection, and nothing else
        ASSERT_TRUE(hostile.connect());
        EXPECT_TRUE(hostile.ask("open\thttp://" + std::string(70000, 'x')).empty());
    }
    EXPECT_EQ(browser.ask("windows"), (std::vector<std::string>{"end"}));

    // A site no list names: the window stays.
    const int first = browser.open("http://kids-garden.example/index.html");
    ASSERT_EQ(first, 1);
    // The parent blocks it: on disk only, the running filter does not know yet.
    blockOnDisk("kids-garden.example");
    ASSERT_TRUE(browser.navigate(first, "http://kids-garden.example/play.html"));
    EXPECT_EQ(browser.windows()[first].first, "open");

    // The lists changed: the next visit is blocked, the window closes and one second later the block
    // page opens with the reason and the percent-encoded head and values.
    ChangeMarks marks{.siteLists = true};
    SendChangeMessages(marks);
    const auto blockedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(browser.navigate(first, "http://user:secret@kids-garden.example/play.html"));
    EXPECT_EQ(browser.windows()[first].first, "closed");
    EXPECT_TRUE(browser.opened().empty()); // not at once
    ASSERT_TRUE(waitFor([&] { return browser.opened().size() == 1; }));
    EXPECT_GE(std::chrono::steady_clock::now() - blockedAt, 1000ms);
    const std::string blockPage = browser.opened()[0];
    EXPECT_EQ(blockPage, blockPageStart() +
                             "Name=%EA%B9%80%EC%97%84%EB%A7%88&Email=mom%2Bkids%40example.com"
                             "&Comment=%EC%B0%A8%EB%8B%A8%EC%82%AC%EC%9D%B4%ED%8A%B8%EC%97%90%20%EB%93%B1%EB%A1%9D"
                             "%EB%90%98%EC%96%B4%20%EC%9E%88%EC%8A%B5%EB%8B%88%EB%8B%A4."
                             "&URL=http%3A%2F%2Fkids-garden.example%2F&Reason=1");
    auto windows = browser.windows();
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[2], (std::pair<std::string, std::string>{"open", blockPage})); // not judged itself
    // The page shows the values.
    const std::string page = httpGet(port, blockPage.substr(blockPage.find("/nerova/")));
    EXPECT_NE(page.find(" 200 "), std::string::npos) << page.substr(0, 200);
    for (const char* shown : {"차단사이트에 등록되어 있습니다.", "http://kids-garden.example/", "김엄마", "mom+kids@example.com"})
        EXPECT_NE(page.find(shown), std::string::npos) << shown;
    EXPECT_EQ(page.find("secret"), std::string::npos);

    // Blocking off: the same site stays open, no block page follows.
    EXPECT_EQ(SendSiteBlocking(false), SendResult::Delivered);
    const int second = browser.open("http://kids-garden.example/again.html");
    ASSERT_GT(second, 0);
    std::this_thread::sleep_for(1300ms);
    EXPECT_EQ(browser.windows()[second].first, "open");
    EXPECT_EQ(browser.opened().size(), 1u);

    // Blocking on again: blocked.
    EXPECT_EQ(SendSiteBlocking(true), SendResult::Delivered);
    ASSERT_TRUE(browser.navigate(second, "http://kids-garden.example/third.html"));
    EXPECT_EQ(browser.windows()[second].first, "closed");
    ASSERT_TRUE(waitFor([&] { return browser.opened().size() == 2; }));

    // Options: site blocking switched off in the settings reaches the filter with the message only.
    settings::SetHiddenStringRegKey("OUS", "0");
    const int third = browser.open("http://kids-garden.example/fourth.html");
    EXPECT_EQ(browser.windows()[third].first, "closed"); // the filter has not read it yet
    marks = ChangeMarks{.siteOptions = true};
    SendChangeMessages(marks);
    const int fourth = browser.open("http://kids-garden.example/fifth.html");
    std::this_thread::sleep_for(1300ms);
    EXPECT_EQ(browser.windows()[fourth].first, "open");

    // The end: the filter stops inside MSG_QUIT (visit log and options written), the channel goes.
    EXPECT_EQ(SendQuit(HWND_SITE_BLOCKER), SendResult::Delivered);
    EXPECT_EQ(waitExit(pellam), 0);
    pellam = -1;
    EXPECT_FALSE(fs::exists(socket));
    EXPECT_EQ(settings::GetHiddenStringRegKey("OUO"), "1");
    vorlan::VorlanFilter log;
    bool found = false;
    for (const auto& entry : fs::directory_iterator(quillo::platform::dataFolder())) {
        if (entry.path().filename().string().rfind("log(", 0) != 0)
            continue;
        log.InitNerovaData(entry.path().string());
        log.LoadDataFile();
        log.MoveFirst();
        while (log.GetNextData())
            if (log.Filter_Data == "http://kids-garden.example/" && log.Filter_Flag == 2)
                found = true;
    }
    EXPECT_TRUE(found) << "a blocked visit in the visit log";

    // Every message is in the journal, in order.
    std::vector<std::string> names;
    for (const std::string& line : lines(pellamJournal()))
        names.push_back(line.substr(line.rfind('\t') + 1));
    EXPECT_EQ(names, (std::vector<std::string>{"MSG_SITE_LISTS_CHANGED", "MSG_SITE_BLOCKING_OFF",
                                               "MSG_SITE_BLOCKING_ON", "MSG_SITE_OPTIONS_CHANGED", "MSG_QUIT"}));
}

// A peer that asks and never reads is dropped once it sends more while over 1 MiB of its answers
// wait (its answers go with it); a peer that reads is served as before.
TEST_F(PellamWebFilter, APeerThatNeverReadsIsDroppedAndOthersAreServed)
{
    startPellam();
    ASSERT_TRUE(waitFor([&] { return fs::exists(quillo::platform::runFolder() / "Pellam.browser"); }));
    BrowserChannel reader;
    ASSERT_TRUE(reader.connect());
    ASSERT_EQ(reader.open("http://kids-garden.example/" + std::string(200, 'a')), 1);

    BrowserChannel flood;
    ASSERT_TRUE(flood.connect());
    timeval limit{30, 0};
    ::setsockopt(flood.fd(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    std::string lines;
    while (lines.size() < 64 * 1024)
        lines += "windows\n";
    std::size_t sent = 0;
    int error = 0;
    while (sent < (2u << 20)) { // each line asks for some 250 bytes of answers: 60 MiB in all
        const ssize_t n = ::send(flood.fd(), lines.data(), lines.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            error = errno;
            break;
        }
        sent += static_cast<std::size_t>(n);
    }
    EXPECT_TRUE(error == EPIPE || error == ECONNRESET) << "sent " << sent << " bytes, errno " << error;

    const auto windows = reader.windows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows.at(1).first, "open");
    BrowserChannel later;
    ASSERT_TRUE(later.connect());
    EXPECT_EQ(later.windows().size(), 1u);
}

// A peer that reads is never dropped, however large the answers it asked for: here it sends eight
// commands at once whose answers come to some 2 MiB, and then reads them all.
TEST_F(PellamWebFilter, APeerThatReadsGetsAnswersBeyondOneMiB)
{
    startPellam();
    ASSERT_TRUE(waitFor([&] { return fs::exists(quillo::platform::runFolder() / "Pellam.browser"); }));
    BrowserChannel reader;
    ASSERT_TRUE(reader.connect());
    const std::string path(60 * 1024, 'a');
    for (int id = 1; id <= 4; ++id)
        ASSERT_EQ(reader.open("http://kids-garden.example/" + std::to_string(id) + "/" + path), id);

    constexpr int kAsked = 8;
    std::string lines;
    for (int i = 0; i < kAsked; ++i)
        lines += "windows\n";
    ASSERT_EQ(::send(reader.fd(), lines.data(), lines.size(), MSG_NOSIGNAL), static_cast<ssize_t>(lines.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the answers pile up unread meanwhile
    std::string answers;
    std::size_t ends = 0;
    char chunk[65536];
    while (ends < kAsked) {
        const ssize_t n = ::read(reader.fd(), chunk, sizeof(chunk));
        ASSERT_GT(n, 0) << "dropped after " << answers.size() << " bytes, " << ends << " answers";
        answers.append(chunk, static_cast<std::size_t>(n));
        ends = 0;
        for (auto at = answers.find("\nend\n"); at != std::string::npos; at = answers.find("\nend\n", at + 1))
            ++ends;
    }
    EXPECT_GT(answers.size(), std::size_t(1) << 20);
    const std::string last = "window\t4\topen\thttp://kids-garden.example/4/" + path + "\nend\n";
    EXPECT_EQ(answers.substr(answers.size() - last.size()), last);
    EXPECT_EQ(reader.windows().size(), 4u); // still served
}

// A browser kind Pellam does not know: no filter and no control channel, the reason in the journal;
// the site blocker's own duties go on.
TEST_F(PellamWebFilter, AnUnknownBrowserKindLeavesTheFilterOff)
{
    settings::SetStringRegKey("BrowserKind", "netscape\n4");
    startPellam();
    EXPECT_EQ(SendSiteBlocking(true), SendResult::Delivered);
    EXPECT_FALSE(fs::exists(quillo::platform::runFolder() / "Pellam.browser"));
    EXPECT_EQ(SendQuit(HWND_SITE_BLOCKER), SendResult::Delivered);
    EXPECT_EQ(waitExit(pellam), 0);
    pellam = -1;
    const auto journal = lines(pellamJournal());
    ASSERT_EQ(journal.size(), 3u);
    EXPECT_NE(journal[0].find("\t0\tweb filter not started: unknown browser kind \"netscape?4\""), std::string::npos)
        << journal[0];
    EXPECT_NE(journal[1].find("\tMSG_SITE_BLOCKING_ON"), std::string::npos);
    EXPECT_NE(journal[2].find("\tMSG_QUIT"), std::string::npos);
}

// Damaged lists: the filter starts with what could be read, and the journal tells which list lost
// what, at the start and at a reload.
TEST_F(PellamWebFilter, DamagedListsAreNotedWhenTheFilterStartsAndReloads)
{
    const fs::path data = quillo::platform::dataFolder();
    {
        const std::string site = readFile(data / "website.dat");
        ASSERT_GT(site.size(), 200u);
        ASSERT_TRUE(writeFile(data / "website.dat", site.substr(0, site.size() - 50))); // the last record cut
        ASSERT_TRUE(writeFile(data / "bs.dat", "this is no list\n"));
    }
    startPellam();
    const fs::path socket = quillo::platform::runFolder() / "Pellam.browser";
    ASSERT_TRUE(waitFor([&] { return fs::exists(socket); }));
    EXPECT_EQ(SendSiteListsChanged(), SendResult::Delivered);
    EXPECT_EQ(SendQuit(HWND_SITE_BLOCKER), SendResult::Delivered);
    EXPECT_EQ(waitExit(pellam), 0);
    pellam = -1;

    std::vector<std::string> notes;
    for (const std::string& line : lines(pellamJournal()))
        if (line.find("\t0\tweb filter: ") != std::string::npos)
            notes.push_back(line.substr(line.find("web filter: ")));
    const std::string cut = "web filter: the list " + (data / "website.dat").string() +
                            " is damaged: a record cut short at its end (";
    const std::string garbage =
        "web filter: the list " + (data / "bs.dat").string() + " does not begin as a list; none of its 16 bytes read";
    // Start: both; the reload of the private lists: bs.dat; of the filter lists: website.dat.
    ASSERT_EQ(notes.size(), 4u) << ::testing::PrintToString(notes);
    EXPECT_EQ(notes[0].rfind(cut, 0), 0u) << notes[0];
    EXPECT_EQ(notes[1], garbage);
    EXPECT_EQ(notes[2], garbage);
    EXPECT_EQ(notes[3].rfind(cut, 0), 0u) << notes[3];
}
