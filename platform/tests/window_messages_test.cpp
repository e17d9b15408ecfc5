#include "quillo/platform/paths.h"
#include "quillo/platform/process.h"
#include "quillo/platform/qt/window_messages.h"
#include "test_root.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace quillo::platform;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr std::uint32_t kQuit = 41024;

fs::path helper(const char* name) { return quillo::testing::testsFolder() / name; }

// Runs the GUI thread's events until the condition holds or the limit passes.
template <typename Pred>
bool pumpUntil(Pred pred, std::chrono::milliseconds limit = 10s)
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (pred())
            return true; // asked once per round: a condition may be true only once (waitpid)
        if (std::chrono::steady_clock::now() >= end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(5ms);
    }
}

// Sends from another thread while the GUI thread keeps handling events.
SendResult sendFromWorker(WindowHandle handle, std::uint32_t message, std::chrono::milliseconds timeout = kMessageSendTimeout)
{
    auto result = std::async(std::launch::async, [=] { return sendWindowMessage(handle, message, timeout); });
    pumpUntil([&] { return result.wait_for(0s) == std::future_status::ready; }, 30s);
    return result.get();
}

std::vector<std::string> readLines(const fs::path& file)
{
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

struct Child {
    pid_t pid = -1;
    ~Child() { stop(); }
    void stop()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            int status = 0;
            ::waitpid(pid, &status, 0);
            pid = -1;
        }
    }
};

int rawConnect(const fs::path& path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class WindowMessages : public ::testing::Test {
protected:
    void SetUp() override { quillo::testing::ensureApplication(); }
    quillo::testing::TestRoot root;
};

} // namespace

TEST(WindowHandleText, OnlyPositiveDecimal31BitNumbersAreHandles)
{
    struct Case {
        const char* text;
        std::optional<WindowHandle> handle;
    } cases[] = {
        {"1", 1},         {" 42 ", 42},         {"2147483647", 2147483647}, {"", std::nullopt},
        {"0", std::nullopt}, {"-5", std::nullopt}, {"2147483648", std::nullopt}, {"12x", std::nullopt},
        {"abc", std::nullopt}, {"1 2", std::nullopt}, {"99999999999", std::nullopt}, {"0x10", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseWindowHandle(c.text), c.handle) << '"' << c.text << '"';
}

TEST_F(WindowMessages, EndpointLivesInAPrivateFolderUnderARandomHandle)
{
    MessageEndpoint a, b;
    ASSERT_TRUE(a.isValid());
    ASSERT_TRUE(b.isValid());
    EXPECT_NE(a.handle(), b.handle());
    EXPECT_GT(a.handle(), 0);
    struct stat st {};
    ASSERT_EQ(::stat(endpointFolder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::exists(endpointFolder() / a.handleText()));
    ASSERT_EQ(::stat((endpointFolder() / a.handleText()).c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    a.close();
    EXPECT_FALSE(fs::exists(endpointFolder() / a.handleText()));
}

TEST_F(WindowMessages, HandlersRunOnTheGuiThread)
{
    MessageEndpoint endpoint;
    ASSERT_TRUE(endpoint.isValid());
    std::vector<std::pair<std::uint32_t, bool>> seen;
    endpoint.setHandler([&](std::uint32_t m) { seen.emplace_back(m, QThread::currentThread() == qApp->thread()); });

    EXPECT_EQ(sendFromWorker(endpoint.handle(), 11027), SendResult::Delivered);
    EXPECT_EQ(sendFromWorker(endpoint.handle(), 31028), SendResult::Delivered);
    // The sender's own thread: the handler runs at once.
    EXPECT_EQ(sendWindowMessage(endpoint.handle(), 1224), SendResult::Delivered);
    EXPECT_EQ(sendWindowMessage(endpoint.handleText(), 11028), SendResult::Delivered);

    using P = std::pair<std::uint32_t, bool>;
    EXPECT_EQ(seen, (std::vector<P>{{11027, true}, {31028, true}, {1224, true}, {11028, true}}));
}

TEST_F(WindowMessages, StaleAndNonNumericHandlesSendNothing)
{
    int calls = 0;
    WindowHandle stale = 0;
    {
        MessageEndpoint gone;
        gone.setHandler([&](std::uint32_t) { ++calls; });
        stale = gone.handle();
    }
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sendWindowMessage(stale, 11027), SendResult::NoWindow);
    EXPECT_EQ(sendWindowMessage(std::to_string(stale), 11027), SendResult::NoWindow);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

    // A socket file left by a program that crashed: nobody listens behind it.
    ensureFolder(endpointFolder(), 0700);
    fs::path left = endpointFolder() / "12345";
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, left.c_str(), sizeof(addr.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd);
    EXPECT_EQ(sendWindowMessage(12345, 11027), SendResult::NoWindow);
    EXPECT_FALSE(isWindowAlive(12345));

    for (const char* text : {"", "abc", "12x", "-7", "0"})
        EXPECT_EQ(sendWindowMessage(std::string_view(text), 11027), SendResult::NoWindow) << text;
    EXPECT_EQ(calls, 0);
}

TEST_F(WindowMessages, TwoProcessesExchangeMessagesThroughPublishedHandles)
{
    MessageEndpoint mine;
    ASSERT_TRUE(mine.isValid());
    ASSERT_TRUE(mine.publishTitle("test side"));
    std::vector<std::uint32_t> replies;
    mine.setHandler([&](std::uint32_t m) { replies.push_back(m); });

    fs::path journal = root.path() / "journal.txt";
    Child child;
    auto pid = startProgram(helper("msg_receiver"),
                            {"--title", "helper side", "--journal", journal.string(), "--reply-title", "test side"},
                            /*reap=*/false);
    ASSERT_TRUE(pid);
    child.pid = *pid;
    std::optional<WindowHandle> peer;
    ASSERT_TRUE(pumpUntil([&] { return (peer = findWindowByTitle("helper side")).has_value(); }));

    // The helper handles the message on its GUI thread and answers with message+1 before it acks.
    EXPECT_EQ(sendFromWorker(*peer, 11025), SendResult::Delivered);
    EXPECT_EQ(readLines(journal), std::vector<std::string>{"11025 gui"});
    EXPECT_EQ(replies, std::vector<std::uint32_t>{11026});

    // The quit message ends the helper.
    EXPECT_EQ(sendFromWorker(*peer, kQuit), SendResult::Delivered);
    int status = 0;
    ASSERT_TRUE(pumpUntil([&] { return ::waitpid(child.pid, &status, WNOHANG) == child.pid; }));
    child.pid = -1;
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_FALSE(findWindowByTitle("helper side")); // its endpoint is gone with it
    EXPECT_EQ(sendWindowMessage(*peer, 11027), SendResult::NoWindow);
}

TEST_F(WindowMessages, ASenderGivesUpOnAReceiverThatHangs)
{
    Child child;
    auto pid = startProgram(helper("msg_receiver"), {"--title", "hanging", "--hang-ms", "60000"}, false);
    ASSERT_TRUE(pid);
    child.pid = *pid;
    std::optional<WindowHandle> peer;
    ASSERT_TRUE(pumpUntil([&] { return (peer = findWindowByTitle("hanging")).has_value(); }));

    auto start = std::chrono::steady_clock::now();
    SendResult result = sendWindowMessage(*peer, 11027);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_NE(result, SendResult::Delivered);
    EXPECT_EQ(result, SendResult::TimedOut);
    EXPECT_LT(took, 30s); // it returns; the limit itself is five seconds
}

TEST_F(WindowMessages, APeerThatWritesNothingBlocksNoOne)
{
    MessageEndpoint endpoint;
    int calls = 0;
    endpoint.setHandler([&](std::uint32_t) { ++calls; });
    fs::path path = endpointFolder() / endpoint.handleText();
    int silent = rawConnect(path);
    ASSERT_GE(silent, 0);
    int partial = rawConnect(path);
    ASSERT_GE(partial, 0);
    ASSERT_EQ(::send(partial, "QMS", 3, MSG_NOSIGNAL), 3);
    int garbage = rawConnect(path);
    ASSERT_EQ(::send(garbage, "XXXXXXXXXXXXXXXX", 16, MSG_NOSIGNAL), 16);

    EXPECT_EQ(sendFromWorker(endpoint.handle(), 31024), SendResult::Delivered);
    EXPECT_EQ(calls, 1); // neither the partial nor the garbage frame ran the handler
    ::close(silent);
    ::close(partial);
    ::close(garbage);
}

TEST_F(WindowMessages, OnePeerThatKeepsConnectingCannotTakeTheEndpoint)
{
    MessageEndpoint endpoint;
    int calls = 0;
    endpoint.setHandler([&](std::uint32_t) { ++calls; });
    const fs::path path = endpointFolder() / endpoint.handleText();

    // Another process of the same user connects far more often than the endpoint takes in all and
    // holds every connection it gets, saying nothing.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    Child hog;
    hog.pid = ::fork();
    ASSERT_GE(hog.pid, 0);
    if (hog.pid == 0) {
        ::close(ready[0]);
        for (int i = 0; i < 200; ++i)
            rawConnect(path);
        (void)!::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    pumpUntil([&] {
        pollfd p {ready[0], POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    }, 30s);
    ::close(ready[0]);

    // The family's messages still get through, while the hog's connections are held.
    for (std::uint32_t message : {11027u, 11028u, 41024u})
        EXPECT_EQ(sendFromWorker(endpoint.handle(), message, 3s), SendResult::Delivered) << message;
    EXPECT_EQ(calls, 3);
}

// Connects to `path` again and again, holding `count` connections: each one the receiver drops is
// made anew at once, at most `reconnects` times in all. Writes a byte to `ready` once all are held.
[[noreturn]] void holdConnections(const fs::path& path, int count, int reconnects, int ready)
{
    std::vector<pollfd> held;
    for (int i = 0; i < count; ++i)
        held.push_back({rawConnect(path), POLLIN, 0});
    (void)!::write(ready, "x", 1);
    while (reconnects > 0 && ::poll(held.data(), held.size(), 1000) >= 0) {
        for (pollfd& p : held) {
            if (p.revents == 0 && p.fd >= 0)
                continue;
            if (p.fd >= 0)
                ::close(p.fd);
            p.fd = rawConnect(path);
            p.revents = 0;
            if (--reconnects == 0)
                break;
        }
    }
    ::pause();
    ::_exit(0);
}

// Starts `holders.size()` processes that each hold `count` connections to `path` (holdConnections),
// and handles events until every one holds them.
bool startHolders(std::vector<Child>& holders, const fs::path& path, int count, int reconnects)
{
    int ready[2];
    if (::pipe(ready) != 0)
        return false;
    for (Child& holder : holders) {
        holder.pid = ::fork();
        if (holder.pid < 0)
            return false;
        if (holder.pid == 0) {
            ::close(ready[0]);
            holdConnections(path, count, reconnects, ready[1]);
        }
    }
    ::close(ready[1]);
    std::size_t readyCount = 0;
    const bool allReady = pumpUntil([&] {
        char c;
        pollfd p {ready[0], POLLIN, 0};
        while (::poll(&p, 1, 0) == 1 && ::read(ready[0], &c, 1) == 1)
            ++readyCount;
        return readyCount == holders.size();
    }, 120s);
    ::close(ready[0]);
    return allReady;
}

// Sends each of `messages` from a worker to an endpoint while `processes` other processes of the
// user each hold `count` idle connections to it (holdConnections): every message is delivered, and
// handled in its order.
void expectDeliveredBesideIdleHolders(int processes, int count, int reconnects,
                                      const std::vector<std::uint32_t>& messages, std::chrono::milliseconds timeout)
{
    MessageEndpoint endpoint;
    std::vector<std::uint32_t> seen;
    endpoint.setHandler([&](std::uint32_t m) { seen.push_back(m); });
    std::vector<Child> holders(static_cast<std::size_t>(processes));
    ASSERT_TRUE(startHolders(holders, endpointFolder() / endpoint.handleText(), count, reconnects));

    int delivered = 0;
    for (std::uint32_t message : messages) {
        const SendResult result = sendFromWorker(endpoint.handle(), message, timeout);
        delivered += result == SendResult::Delivered;
        EXPECT_EQ(result, SendResult::Delivered) << message << ": " << sendResultText(result);
    }
    EXPECT_EQ(delivered, static_cast<int>(messages.size()));
    EXPECT_EQ(seen, messages);
}

// Nine other processes of the user each hold as many idle connections as one process may, and make
// each one the endpoint drops anew: together they would fill the endpoint for good.
TEST_F(WindowMessages, IdleHoldersOfManyProcessesCannotShutOutTheFamily)
{
    expectDeliveredBesideIdleHolders(9, 8, 2000, {11027, 11028, 31024, 41024}, 3s);
}

// Many processes of the user hold one idle connection each and make it anew as soon as the endpoint
// drops it, far more than the endpoint keeps open: the family's connections, whose messages have
// arrived but were not read yet when the next newcomer came, are never the ones that give way.
TEST_F(WindowMessages, ManyIdleHoldersOfOneConnectionEachCannotStarveTheFamily)
{
    expectDeliveredBesideIdleHolders(200, 1, 400, {11027, 11028, 31024, 41024, 11029, 11030, 31025, 31026, 41025}, 5s);
}

// Socket files that killed programs left behind are removed when a program makes its endpoint; a
// live endpoint, a socket just made and other files stay.
TEST_F(WindowMessages, EndpointFilesOfKilledProgramsAreRemovedAtStart)
{
    ASSERT_TRUE(ensureFolder(endpointFolder(), 0700));
    auto bindAt = [](const fs::path& path) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0) << path;
        return fd;
    };
    auto age = [](const fs::path& path) {
        const timespec anHourAgo[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), anHourAgo, AT_SYMLINK_NOFOLLOW), 0) << path;
    };
    const fs::path killed = endpointFolder() / "1111", young = endpointFolder() / "2222",
                   live = endpointFolder() / "3333", other = endpointFolder() / "4444";
    ::close(bindAt(killed));
    age(killed);
    ::close(bindAt(young));
    const int listening = bindAt(live);
    ASSERT_EQ(::listen(listening, 4), 0);
    age(live);
    std::ofstream(other.string()) << "not a socket";
    age(other);

    Child child;
    auto pid = startProgram(helper("msg_receiver"), {"--title", "fresh start"}, false);
    ASSERT_TRUE(pid);
    child.pid = *pid;
    std::optional<WindowHandle> peer;
    ASSERT_TRUE(pumpUntil([&] { return (peer = findWindowByTitle("fresh start")).has_value(); }));

    EXPECT_FALSE(fs::exists(fs::symlink_status(killed)));
    EXPECT_TRUE(fs::is_socket(young));
    EXPECT_TRUE(fs::is_socket(live));
    EXPECT_TRUE(fs::is_regular_file(other));
    struct stat st {};
    ASSERT_EQ(::stat((endpointFolder() / std::to_string(*peer)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ::close(listening);
}

TEST_F(WindowMessages, AHandlerThatThrowsOrClosesItsWindowStillCountsAsHandled)
{
    MessageEndpoint throwing;
    throwing.setHandler([](std::uint32_t) { throw std::runtime_error("inside an action"); });
    EXPECT_EQ(sendFromWorker(throwing.handle(), 81024), SendResult::Delivered);

    auto* closing = new MessageEndpoint;
    WindowHandle handle = closing->handle();
    closing->setHandler([&](std::uint32_t) { delete closing; });
    EXPECT_EQ(sendFromWorker(handle, kQuit), SendResult::Delivered);
    EXPECT_EQ(sendFromWorker(handle, kQuit), SendResult::NoWindow);
}

TEST_F(WindowMessages, WindowsAreFoundByTitleOnlyWhileAlive)
{
    auto* window = new MessageEndpoint;
    ASSERT_TRUE(window->publishTitle("QuilloTrayDialog"));
    EXPECT_EQ(findWindowByTitle("QuilloTrayDialog"), window->handle());
    EXPECT_FALSE(findWindowByTitle("quillotraydialog"));
    EXPECT_FALSE(findWindowByTitle(""));

    MessageEndpoint slashed;
    ASSERT_TRUE(slashed.publishTitle("a/../b"));
    EXPECT_EQ(findWindowByTitle("a/../b"), slashed.handle());
    EXPECT_FALSE(fs::exists(titleFolder().parent_path() / "b"));

    WindowHandle old = window->handle();
    delete window;
    EXPECT_FALSE(findWindowByTitle("QuilloTrayDialog"));

    // A title left behind by a window that died without cleaning up names no live window.
    fs::create_symlink(std::to_string(old), titleFolder() / "Form1");
    EXPECT_FALSE(findWindowByTitle("Form1"));
}

TEST_F(WindowMessages, APeerOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const uid_t other = nobody->pw_uid;

    MessageEndpoint endpoint;
    int calls = 0;
    endpoint.setHandler([&](std::uint32_t) { ++calls; });

    // Open the way to the socket for the other user, so that only the receiver's own check stands
    // in its way: the folders become searchable and the socket writable, and the other user's
    // endpoint folder gets a link to this endpoint under the same handle.
    for (fs::path p = endpointFolder(); p != root.path().parent_path(); p = p.parent_path())
        ::chmod(p.c_str(), 0711);
    fs::path socket = endpointFolder() / endpoint.handleText();
    ::chmod(socket.c_str(), 0777);
    fs::path otherHwnd = root.path() / "run" / std::to_string(other) / "hwnd";
    fs::create_directories(otherHwnd);
    ::chown(otherHwnd.parent_path().c_str(), other, static_cast<gid_t>(-1));
    fs::create_symlink(socket, otherHwnd / endpoint.handleText());

    auto run = [&](std::vector<std::string> args) {
        auto pid = startProgram(helper("msg_send"), args, false);
        EXPECT_TRUE(pid);
        int status = -1;
        pumpUntil([&] { return ::waitpid(*pid, &status, WNOHANG) == *pid; }, 30s);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(run({endpoint.handleText(), "11027", "--uid", std::to_string(other)}), static_cast<int>(SendResult::Refused));
    EXPECT_EQ(calls, 0);
    // The same way in, as this user (root): accepted.
    EXPECT_EQ(run({endpoint.handleText(), "11027"}), static_cast<int>(SendResult::Delivered));
    EXPECT_EQ(calls, 1);
}
