// nerova-server as a process on loopback, fetched with the Internet Transfer control and, for the
// requests no client of the system would send, with raw sockets.
#include "http.h"
#include "site.h"

#include "quillo/platform/paths.h"
#include "quillo/platform/qt/internet_transfer.h"
#include "test_support.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using quillo::platform::InternetTransfer;
using namespace std::chrono_literals;

namespace {

using quillo::testing::ensureApplication;
using quillo::testing::readFile;

// The build's program folder, with nerova-server and its content folder.
fs::path programs() { return quillo::testing::builtProgramFolder(); }

// Writes through the shared helper and then sets the mode; reset files use 0600 because the server
// refuses one that others can read.
void writeFile(const fs::path& p, const std::string& text, mode_t mode = 0644)
{
    quillo::testing::writeFile(p, text);
    ::chmod(p.c_str(), mode);
}

// The word and code written into each reset file, which replies and logs are checked against.
const char* kAccessWord = "Hollyvane5827";
const char* kResetCode = "RS-4821-kq";

// A private folder with a reset file; the server runs from the program folder.
class NerovaServer {
public:
    // Starts nerova-server on port 0 in a folder of its own and waits for the port file. An empty
    // content means the program folder's site; withReset adds --reset-file, and extra follows the
    // other arguments.
    explicit NerovaServer(fs::path content = {}, bool withReset = true, std::vector<std::string> extra = {})
    {
        // The pid and a per-process counter keep folders of parallel test processes and of several
        // servers apart, e.g. nerova-test-<pid>-1 then -2. Removing first clears a leftover folder
        // of a reused pid.
        dir_ = fs::temp_directory_path() / ("nerova-test-" + std::to_string(::getpid()) + "-" + std::to_string(++count_));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        content_ = content.empty() ? programs() / "nerova" : content;
        writeFile(dir_ / "reset.conf", std::string("# test\naccess=") + kAccessWord + "\ncode=" + kResetCode + "\n", 0600);
        std::vector<std::string> args = {(programs() / "nerova-server").string(),
                                         "--port", "0", "--content", content_.string(), "--log",
                                         (dir_ / "requests.log").string(), "--port-file", (dir_ / "port").string()};
        if (withReset) {
            args.push_back("--reset-file");
            args.push_back((dir_ / "reset.conf").string());
        }
        args.insert(args.end(), extra.begin(), extra.end());
        // A refused start leaves port_ at 0, which the callers' port assertions then report.
        exitCode_ = start(args);
        if (exitCode_ >= 0)
            return;
        // The port file is what tells the tests which port the server took for --port 0.
        quillo::testing::waitFor([&] {
            std::string text = readFile(dir_ / "port");
            if (text.empty())
                return false;
            port_ = std::atoi(text.c_str());
            return true;
        });
    }

    // Reaps the process with a blocking waitpid before deleting the folder it writes its log and
    // output into.
    ~NerovaServer()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        fs::remove_all(dir_);
    }

    // Starts the program; when it ends within a moment (a refused start), gives its exit code, else -1.
    int start(const std::vector<std::string>& args)
    {
        // The program's stdout and stderr go to files in the folder so tests can read them later.
        pid_ = quillo::testing::spawnProgram(args, dir_ / "stdout.txt", dir_ / "stderr.txt");
        EXPECT_GT(pid_, 0) << args[0];
        // A failed spawn counts as a refused start with code 127, so the constructor does not wait
        // for a port.
        if (pid_ <= 0) {
            pid_ = -1;
            return 127;
        }
        std::optional<int> code;
        // Polls for up to 500 ms until the process has exited or written its port file. A server
        // still running after that gives -1, and the constructor goes on waiting for the port.
        quillo::testing::waitFor(
            [&] { return (code = quillo::testing::waitForExit(pid_, 0ms)) || fs::exists(dir_ / "port"); }, 500ms);
        if (!code)
            return -1;
        // The exited process is already reaped, so pid_ is cleared to keep the destructor from
        // signalling it.
        pid_ = -1;
        return *code;
    }

    int port() const { return port_; }
    int exitCode() const { return exitCode_; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string log() const { return readFile(dir_ / "requests.log"); }
    // The log line is written right after the reply went out: wait a moment for it.
    bool logHas(const std::string& text) const
    {
        return quillo::testing::waitFor([&] { return log().find(text) != std::string::npos; }, 2s);
    }
    std::string stdoutText() const { return readFile(dir_ / "stdout.txt"); }
    std::string stderrText() const { return readFile(dir_ / "stderr.txt"); }
    const fs::path& dir() const { return dir_; }

private:
    // Shared by every server the process starts; only the constructor increments it.
    static inline int count_ = 0;
    fs::path dir_;
    fs::path content_;
    pid_t pid_ = -1;
    int port_ = 0;
    int exitCode_ = -1;
};

// state is the last state the control reported; contentLength and contentType are header text,
// empty when the header is absent.
struct Reply {
    int state = 0;
    int status = 0;
    std::string body;
    std::string contentLength;
    std::string contentType;
};

// Fetches url with the control and waits up to 15 s. op selects the method; an empty op gives the
// request that the log checks record as GET.
Reply fetch(const std::string& url, const std::string& op = {})
{
    ensureApplication();
    InternetTransfer t;
    Reply r;
    QObject::connect(&t, &InternetTransfer::StateChanged, [&](int state) {
        r.state = state;
        // Only the completed state carries status, headers and body; earlier states just update
        // r.state.
        if (state != InternetTransfer::icResponseCompleted)
            return;
        r.status = t.ResponseCode();
        r.contentLength = t.GetHeader("Content-length");
        r.contentType = t.GetHeader("Content-Type");
        // Reads the body in 2048-byte chunks until an empty chunk comes back.
        for (std::string c; !(c = t.GetChunk(2048, InternetTransfer::icByteArray)).empty();)
            r.body += c;
    });
    EXPECT_TRUE(t.Execute(url, op)) << url;
    EXPECT_EQ(t.WaitUntilDone(15s), InternetTransfer::WaitResult::Done) << url;
    return r;
}

// Number of complete responses (head and Content-Length body) at the start of raw.
int completeReplies(const std::string& raw)
{
    // For "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 ..." the first head ends at the
    // blank line, and pos moves past the two body bytes to the next head.
    int count = 0;
    std::size_t pos = 0;
    while (true) {
        std::size_t end = raw.find("\r\n\r\n", pos);
        if (end == std::string::npos)
            return count;
        std::string head = raw.substr(pos, end - pos);
        // The header is matched with this exact spelling, and 18 is the length of the searched
        // text. A head without it counts as having no body.
        std::size_t cl = head.find("\r\nContent-Length: ");
        std::size_t length = cl == std::string::npos ? 0 : std::stoul(head.substr(cl + 18));
        // Stops at a body not fully received yet. A HEAD reply, whose Content-Length describes a
        // body that is never sent, is therefore never counted.
        if (raw.size() < end + 4 + length)
            return count;
        ++count;
        pos = end + 4 + length;
    }
}

// A connection from the given loopback address (every 127.x.y.z is this machine); -1 when it fails.
int connectFrom(int port, const char* source = "127.0.0.1")
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from {};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding the source address first makes the server see this client address, which the
    // per-address tests rely on; the system picks the source port.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads what has come within `limit`, up to `replies` whole replies or the server's close.
std::string readReplies(int fd, int replies, std::chrono::milliseconds limit = 5s)
{
    std::string out;
    const auto end = std::chrono::steady_clock::now() + limit;
    char buf[4096];
    // Polls in 50 ms slices so the deadline is checked even while nothing arrives. A recv of 0 or
    // less means the server closed or the read failed.
    while (std::chrono::steady_clock::now() < end && completeReplies(out) < replies) {
        pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// Sends raw bytes and reads until the server closes, `replies` complete responses have come, or
// 5 s have passed.
std::string rawRequest(int port, const std::string& bytes, bool halfClose = false, int replies = 1)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A refused connection returns empty text, which statusOf reads as 0.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return {};
    }
    std::size_t off = 0;
    // Loops because send may take only part of the bytes. MSG_NOSIGNAL turns a write to a closed
    // connection into an error instead of SIGPIPE.
    while (off < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        off += static_cast<std::size_t>(n);
    }
    // Closing the sending side shows the server an end of input, like a client that stops
    // mid-head.
    if (halfClose)
        ::shutdown(fd, SHUT_WR);
    std::string out;
    auto limit = std::chrono::steady_clock::now() + 5s;
    char buf[4096];
    while (std::chrono::steady_clock::now() < limit && completeReplies(out) < replies) {
        pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

// Runs the program to its end (at most 5 s) and gives its exit code; -1 while it still ran (the
// start was not refused).
int runToExit(const std::vector<std::string>& args, const fs::path& output)
{
    return quillo::testing::runToExit(args, output, 5s);
}

// Reads the number after "HTTP/1.1 ", e.g. "HTTP/1.1 404 Not Found" gives 404. Text of 12 bytes or
// fewer, or with another start, gives 0.
int statusOf(const std::string& raw)
{
    return raw.size() > 12 && raw.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(raw.c_str() + 9) : 0;
}

// Keeps the piece after the last CRLF even when it is empty. "a\r\nb\r\n" gives "a", "b" and "",
// and empty text gives one empty line, so element 0 always exists.
std::vector<std::string> crlfLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t at = text.find("\r\n", pos);
        lines.push_back(text.substr(pos, at == std::string::npos ? std::string::npos : at - pos));
        if (at == std::string::npos)
            break;
        pos = at + 2;
    }
    return lines;
}

class NerovaServerTest : public ::testing::Test {
protected:
    // The server member has already started when SetUp runs. A route left in QUILLO_CONNECT_TO is
    // removed so fetches reach the server directly, and a failed start stops the test with the
    // server's stderr.
    void SetUp() override
    {
        ensureApplication();
        ::unsetenv("QUILLO_CONNECT_TO");
        ASSERT_GT(server.port(), 0) << server.stderrText();
    }
    NerovaServer server;
};

TEST_F(NerovaServerTest, AnswersEveryPathOfTheProductSite)
{
    const fs::path content = programs() / "nerova";
    struct Case {
        std::string path;
        int status;
        std::string contains;
        std::string type;
    } cases[] = {
        {"/nerova/nerova20/quillo/UpdateInfo.jsp", 200, "[NEROVA]\r\nMEMBER_NOTICE=", "text/plain"},
        {"/nerova/nerova20/quillo/notice.html", 200, "Quillo 공지사항", "text/html"},
        {"/nerova/nerova20/quillo/update/update.dat", 200, "[NEROVA]\r\n", "text/plain"},
        {"/nerova/nerova20/quillo/update/QuilloNotes.txt", 200, "", "text/plain"},
        {std::string("/nerova/nerova20/quillo/Find.jsp?Command=") + kAccessWord, 200,
         std::string("[NEROVA]\r\n") + kResetCode + "\r\n", "text/plain"},
        {"/nerova/html/help/singo.jsp?Name=Kim&Email=kim@example.com", 200, "value=\"kim@example.com\"", "text/html"},
        {"/nerova/html/help/singo.jsp", 200, "유해사이트 신고", "text/html"},
        {"/nerova/html/help/spamreport.jsp", 200, "스팸메일 신고", "text/html"},
        {"/nerova/html/quillo/help.jsp", 200, "Quillo 도움말", "text/html"},
        {"/", 200, "Quillo 가족 안심 서비스", "text/html"},
        {"/nerova/html/quillo/block.jsp?Name=Kim&Email=k@x.kr&Comment=c&URL=www.bad.com&Reason=1", 200,
         "<td class=\"url\">www.bad.com</td>", "text/html"},
        {"/nerova/html/help/singo_1.jsp?url=http://www.good.co.kr", 200, "http://www.good.co.kr", "text/html"},
        {"/nerova/html/style.css", 200, "#cee4ff", "text/css"},
        {"/nerova/nerova20/quillo/nothing.html", 404, "", "text/html"},
        {"/nerova/nerova20/quillo/Find.jsp?Command=hollyvane5827", 403, "", "text/plain"},
    };
    // Each case checks the status, a piece of the body, the start of Content-Type, and that
    // Content-Length equals the bytes received; an empty contains always matches.
    for (const auto& c : cases) {
        Reply r = fetch(server.base() + c.path);
        EXPECT_EQ(r.state, InternetTransfer::icResponseCompleted) << c.path;
        EXPECT_EQ(r.status, c.status) << c.path;
        EXPECT_NE(r.body.find(c.contains), std::string::npos) << c.path << "\n" << r.body.substr(0, 400);
        EXPECT_EQ(r.contentType.rfind(c.type, 0), 0u) << c.path << ": " << r.contentType;
        EXPECT_EQ(r.contentLength, std::to_string(r.body.size())) << c.path;
        // The path is cut before "Command=" because the log masks the access word. For paths
        // without it, find gives npos and the whole path is kept.
        EXPECT_TRUE(server.logHas(" GET " + c.path.substr(0, c.path.find("Command=")))) << c.path;
    }
    // Files come back byte for byte.
    EXPECT_EQ(fetch(server.base() + "/nerova/nerova20/quillo/update/QuilloNotes.txt").body,
              readFile(content / "nerova/nerova20/quillo/update/QuilloNotes.txt"));
    // update.dat must also arrive unchanged, with its CRLF line ends intact.
    EXPECT_EQ(fetch(server.base() + "/nerova/nerova20/quillo/update/update.dat").body,
              readFile(content / "nerova/nerova20/quillo/update/update.dat"));
}

TEST_F(NerovaServerTest, UpdateInformationAndUpdateListAgreeOnTheStamp)
{
    // Read as the manager reads the update information, and as the updater reads the list.
    auto info = crlfLines(fetch(server.base() + "/nerova/nerova20/quillo/UpdateInfo.jsp").body);
    ASSERT_GE(info.size(), 4u);
    EXPECT_EQ(info[0], "[NEROVA]");
    ASSERT_EQ(info[1].substr(0, 13), "MEMBER_NOTICE");
    ASSERT_EQ(info[3].substr(0, 6), "QUILLO");
    // "MEMBER_NOTICE=" is 14 characters, so "MEMBER_NOTICE=7" leaves the notice id "7".
    std::string noticeId = info[1].substr(14);
    std::string stamp = info[3].substr(8);
    EXPECT_EQ(noticeId, "7");
    EXPECT_EQ(stamp, "20261201");

    auto list = crlfLines(fetch(server.base() + "/nerova/nerova20/quillo/update/update.dat").body);
    ASSERT_GE(list.size(), 3u);
    EXPECT_EQ(list[0], "[NEROVA]");
    // The list's second line must repeat the stamp from the fourth line of the update information.
    EXPECT_EQ(list[1], stamp);
    // Every entry names a file that the update folder serves, with a published digest.
    std::string digests = fetch(server.base() + "/nerova/nerova20/quillo/update/update.sha256").body;
    int entries = 0;
    for (std::size_t i = 2; i < list.size(); ++i) {
        if (list[i].empty() || list[i].rfind("//", 0) == 0)
            continue;
        // The name is the text before the first slash, the same rule listedNames uses when it
        // builds the digest list.
        std::string name = list[i].substr(0, list[i].find('/'));
        ++entries;
        EXPECT_EQ(fetch(server.base() + "/nerova/nerova20/quillo/update/" + name).status, 200) << name;
        // Digest lines are "<hex>  <name>", so the two spaces anchor the name.
        EXPECT_NE(digests.find("  " + name), std::string::npos) << name;
    }
    EXPECT_GT(entries, 0);
}

TEST_F(NerovaServerTest, HeadGivesTheContentLengthWithoutABody)
{
    // The content folder is programs()/"nerova", so the served path lies one "nerova" deeper on
    // disk.
    const fs::path file = programs() / "nerova/nerova/nerova20/quillo/update/QuilloNotes.txt";
    Reply r = fetch(server.base() + "/nerova/nerova20/quillo/update/QuilloNotes.txt", "HEAD");
    EXPECT_EQ(r.state, InternetTransfer::icResponseCompleted);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.contentLength, std::to_string(fs::file_size(file)));
    EXPECT_EQ(r.body, "");
    // A HEAD reply is logged with 0 bytes sent.
    EXPECT_TRUE(server.logHas(" HEAD /nerova/nerova20/quillo/update/QuilloNotes.txt 200 0\n"));

    // completeReplies never counts a HEAD reply as complete, so this call ends when the server
    // closes the HTTP/1.0 connection, or after 5 s.
    std::string raw = rawRequest(server.port(), "HEAD /nerova/nerova20/quillo/notice.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ(statusOf(raw), 200);
    EXPECT_EQ(raw.substr(raw.find("\r\n\r\n") + 4), "");
}

TEST_F(NerovaServerTest, BadRequestsGetTheirStatusAndNothingLeavesTheContentFolder)
{
    struct Case {
        std::string request;
        int status;
    } cases[] = {
        {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 405},
        {"DELETE /index.html HTTP/1.1\r\nHost: x\r\n\r\n", 405},
        {"GET / HTTP/1.1\r\n\r\n", 400},                       // no Host
        {"GET /\r\n\r\n", 400},                                 // HTTP/0.9 style
        {"GET / HTTP/1.1 extra\r\nHost: x\r\n\r\n", 400},
        {"GET nohost HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"GET / HTTP/2.0\r\nHost: x\r\n\r\n", 505},
        {"GET / HTTP/1.1\r\nHost: x\r\nBad Header\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", 400},
        // Lengths that disagree: one server on the way could read a body where another reads the next request.
        {"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nContent-Length: 5\r\n\r\nhello", 400},
        {"GET / HTTP/1.1\r\nHost: x\r\nContent-length: 0\r\nContent-Length: 00\r\n\r\n", 400},
        {"GET /../../../../etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"GET /nerova/../../etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"GET /nerova/..%2f..%2fetc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"GET /nerova\\..\\..\\etc\\passwd HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"GET /index.html%00.jsp HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"GET /.hidden HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"GET http://evil.example/../etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
        {"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(17000, 'b') + "\r\n\r\n", 431},
    };
    // Every refusal must close the connection, and none may carry the "root:" text of /etc/passwd.
    for (const auto& c : cases) {
        std::string raw = rawRequest(server.port(), c.request);
        EXPECT_EQ(statusOf(raw), c.status) << c.request.substr(0, 80) << "\n" << raw.substr(0, 200);
        EXPECT_EQ(raw.find("root:"), std::string::npos);
        EXPECT_NE(raw.find("Connection: close"), std::string::npos);
    }
    // A 405 reply names the allowed methods.
    EXPECT_NE(rawRequest(server.port(), "POST / HTTP/1.1\r\nHost: x\r\n\r\n").find("Allow: GET, HEAD"), std::string::npos);
    // Garbage and a client that stops in the middle of a head do not stop the server.
    rawRequest(server.port(), std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15));
    // The half close ends input in the middle of the Host header name.
    rawRequest(server.port(), "GET / HTTP/1.1\r\nHo", true);
    EXPECT_EQ(fetch(server.base() + "/").status, 200);
}

TEST(NerovaServerLinks, SymbolicLinksOutOfTheContentFolderAreRefused)
{
    ensureApplication();
    // Builds a content folder and a sibling "-secret" folder outside it, with one link leading out
    // and one link to a file inside.
    fs::path content = fs::temp_directory_path() / ("nerova-links-" + std::to_string(::getpid()));
    fs::remove_all(content);
    fs::create_directories(content / "inside");
    fs::create_directories(content.string() + "-secret");
    writeFile(content.string() + "-secret/secret.txt", "top secret");
    writeFile(content / "inside" / "page.html", "<p>inside</p>");
    fs::create_symlink(content.string() + "-secret", content / "out");
    fs::create_symlink(content / "inside" / "page.html", content / "alias.html");
    {
        // The server lives in this block so it stops before its folders are removed.
        NerovaServer server(content);
        ASSERT_GT(server.port(), 0) << server.stderrText();
        Reply outside = fetch(server.base() + "/out/secret.txt");
        // The link that leads out of the content folder gets 404 and none of the file's text,
        // while a link that stays inside is served.
        EXPECT_EQ(outside.status, 404);
        EXPECT_EQ(outside.body.find("top secret"), std::string::npos);
        EXPECT_EQ(fetch(server.base() + "/alias.html").body, "<p>inside</p>");
        // A folder without its final slash is sent to the folder's address.
        std::string raw = rawRequest(server.port(), "GET /inside HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(statusOf(raw), 301);
        EXPECT_NE(raw.find("Location: /inside/\r\n"), std::string::npos);
        // No notice id and no update list: the update information is unavailable, not made up.
        EXPECT_EQ(fetch(server.base() + "/nerova/nerova20/quillo/UpdateInfo.jsp").status, 503);
    }
    fs::remove_all(content);
    fs::remove_all(content.string() + "-secret");
}

TEST_F(NerovaServerTest, BlockPageShowsItsQueryEscapedAndKoreanInEitherEncoding)
{
    const std::string name = "\xED\x99\x8D\xEA\xB8\xB8\xEB\x8F\x99";   // 홍길동
    const std::string comment = "\xEC\xB0\xA8\xEB\x8B\xA8\xEC\x82\xAC\xEC\x9D\xB4\xED\x8A\xB8"; // 차단사이트
    struct Case {
        std::string query;
        std::vector<std::string> shown;
        std::vector<std::string> absent;
    } cases[] = {
        // CP949 percent-encoding, as the family's programs send it.
        {"Name=%C8%AB%B1%E6%B5%BF&Email=hong@example.com&Comment=%C2%F7%B4%DC%BB%E7%C0%CC%C6%AE&URL=www.bad.com&Reason=1",
         {name, "hong@example.com", comment, "www.bad.com", "차단사이트 목록에 등록된 사이트입니다."},
         {}},
        // UTF-8 percent-encoding, as a browser sends it.
        {"Name=%ED%99%8D%EA%B8%B8%EB%8F%99&Email=&Comment=a+b&URL=www.x.com&Reason=2",
         {name, "<td>a b</td>", "유해한 단어가 포함된 페이지입니다."},
         {}},
        // Markup in every value comes back as text.
        {"Name=<b>kim</b>&Email=\"q\"@x&Comment=<script>alert(1)</script>&URL=javascript:alert('x')&Reason=<i>",
         {"&lt;b&gt;kim&lt;/b&gt;", "&quot;q&quot;@x", "&lt;script&gt;alert(1)&lt;/script&gt;",
          "javascript:alert(&#39;x&#39;)", "&lt;i&gt;"},
         {"<script>", "<b>kim", "<i>"}},
        // A value with "&" splits into further keys, as the block action sends it unencoded.
        {"Name=Tom & Jerry&Email=&Comment=x&URL=www.y.com&Reason=4",
         {"<td>Tom </td>", "허락된 사이트만"},
         {"Jerry"}},
    };
    // Every case must come back as UTF-8, whatever encoding its query used.
    for (const auto& c : cases) {
        Reply r = fetch(server.base() + "/nerova/html/quillo/block.jsp?" + c.query);
        EXPECT_EQ(r.status, 200) << c.query;
        EXPECT_NE(r.contentType.find("charset=utf-8"), std::string::npos);
        for (const auto& s : c.shown)
            EXPECT_NE(r.body.find(s), std::string::npos) << c.query << " should show " << s;
        for (const auto& s : c.absent)
            EXPECT_EQ(r.body.find(s), std::string::npos) << c.query << " should not hold " << s;
    }
    // The control sends Korean text of an address in the code page; the page shows it right.
    Reply direct = fetch(server.base() + "/nerova/html/quillo/block.jsp?Name=" + name + "&URL=www.z.com&Reason=5");
    EXPECT_NE(direct.body.find(">" + name), std::string::npos);
    // The report link carries the values percent-encoded in UTF-8.
    EXPECT_NE(direct.body.find("singo.jsp?Name=%ED%99%8D%EA%B8%B8%EB%8F%99&amp;Email=&amp;URL=www.z.com"),
              std::string::npos);
}

TEST_F(NerovaServerTest, ReportFormLeadsToTheResultPageTheWebFilterWatches)
{
    std::string raw = rawRequest(server.port(), "GET /nerova/html/help/singo.jsp?send=1&Name=Kim&URL=www.good.co.kr%2Fkids%2F&kind=2 "
                                                "HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(statusOf(raw), 303);
    EXPECT_NE(raw.find("\r\nLocation: /nerova/html/help/singo_1.jsp?kind=2&url=http://www.good.co.kr/kids/\r\n"),
              std::string::npos)
        << raw;
    // Nothing in the reported address can end the query or the header line.
    raw = rawRequest(server.port(), "GET /nerova/html/help/singo.jsp?send=1&URL=http://a.com/%0D%0ASet-Cookie:x%26y%23z "
                                    "HTTP/1.1\r\nHost: x\r\n\r\n");
    // Without kind the redirect carries kind=1. CR, LF, "&" and "#" stay percent-escaped, so
    // neither the query nor the header line ends inside the address.
    EXPECT_NE(raw.find("Location: /nerova/html/help/singo_1.jsp?kind=1&url=http://a.com/%0D%0ASet-Cookie:x%26y%23z\r\n"),
              std::string::npos)
        << raw;
    // A decoded CR LF would have started a header line of its own.
    EXPECT_EQ(raw.find("\r\nSet-Cookie"), std::string::npos);
    // Without an address the form comes back with its message.
    Reply again = fetch(server.base() + "/nerova/html/help/singo.jsp?send=1&Name=Kim&URL=");
    // An empty URL gives the form again with 200 instead of a redirect.
    EXPECT_EQ(again.status, 200);
    EXPECT_NE(again.body.find("신고할 사이트 주소를 입력해 주세요."), std::string::npos);
    // The result page shows the reported site.
    Reply result = fetch(server.base() + "/nerova/html/help/singo_1.jsp?kind=2&url=http://www.good.co.kr/kids/");
    EXPECT_NE(result.body.find("http://www.good.co.kr/kids/"), std::string::npos);
    EXPECT_NE(result.body.find("잘못된 차단 신고"), std::string::npos);
}

TEST_F(NerovaServerTest, ResetCodeGoesOnlyToTheAccessWordAndNeverIntoTheLog)
{
    Reply right = fetch(server.base() + "/nerova/nerova20/quillo/Find.jsp?Command=" + kAccessWord);
    auto lines = crlfLines(right.body);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "[NEROVA]");
    EXPECT_EQ(lines[1], kResetCode);
    // A word one character short, one character long, in another letter case, empty, or unrelated
    // gets 403, without the code and without the [NEROVA] head.
    for (std::string word : {"", "Hollyvane582", "Hollyvane58270", "hollyvane5827", "x"}) {
        Reply wrong = fetch(server.base() + "/nerova/nerova20/quillo/Find.jsp?Command=" + word);
        EXPECT_EQ(wrong.status, 403) << word;
        EXPECT_EQ(wrong.body.find(kResetCode), std::string::npos);
        EXPECT_NE(crlfLines(wrong.body)[0], "[NEROVA]");
    }
    // A request with no Command at all is refused and still logged.
    EXPECT_EQ(fetch(server.base() + "/nerova/nerova20/quillo/Find.jsp").status, 403);
    EXPECT_TRUE(server.logHas("GET /nerova/nerova20/quillo/Find.jsp 403"));
    std::string log = server.log();
    EXPECT_EQ(log.find(kAccessWord), std::string::npos);
    EXPECT_EQ(log.find(kResetCode), std::string::npos);
    // An accepted request is logged with its value replaced by "***".
    EXPECT_NE(log.find("GET /nerova/nerova20/quillo/Find.jsp?Command=*** 200"), std::string::npos);
    EXPECT_EQ(server.stderrText().find(kAccessWord), std::string::npos);

    // Without reset settings there is no reset at all.
    NerovaServer bare({}, false);
    // A server started without --reset-file answers 503, even to the right word.
    ASSERT_GT(bare.port(), 0);
    EXPECT_EQ(fetch(bare.base() + "/nerova/nerova20/quillo/Find.jsp?Command=" + kAccessWord).status, 503);
}

TEST(NerovaServerStart, RefusesAResetFileOthersCanReadAndBadArguments)
{
    ensureApplication();
    // A running server provides the folder for the test files and holds the port used in the last
    // case.
    NerovaServer probe({}, false);
    ASSERT_GT(probe.port(), 0);
    fs::path open = probe.dir() / "open.conf";
    writeFile(open, "access=a\ncode=b\n", 0644);
    fs::path bin = programs() / "nerova-server";
    fs::path content = programs() / "nerova";
    fs::path log = probe.dir() / "other.log";
    struct Case {
        std::vector<std::string> args;
    } cases[] = {
        {{"--port", "0", "--content", content.string(), "--log", log.string(), "--reset-file", open.string()}},
        {{"--port", "70000", "--content", content.string(), "--log", log.string()}},
        {{"--port", "0", "--content", (probe.dir() / "none").string(), "--log", log.string()}},
        {{"--port", "0", "--log", log.string()}},
        {{"--port", std::to_string(probe.port()), "--content", content.string(), "--log", log.string()}},
    };
    // The cases are a reset file with mode 0644, port 70000 (above 65535), a missing content
    // folder, no --content, and a port already in use. Each must exit non-zero within 5 s rather
    // than keep running and give -1.
    for (const auto& c : cases) {
        std::vector<std::string> args = {bin.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The message shows the port argument and, when present, the reset file path.
        EXPECT_GT(runToExit(args, probe.dir() / "refused.txt"), 0) << c.args[1] << " " << (c.args.size() > 7 ? c.args[7] : "");
    }
}

TEST_F(NerovaServerTest, LogsEveryRequestAndPrintsItsPort)
{
    // The server prints its address with the port it chose.
    EXPECT_NE(server.stdoutText().find("listening on http://127.0.0.1:" + std::to_string(server.port()) + "/"),
              std::string::npos);
    fetch(server.base() + "/nerova/html/quillo/help.jsp?from=manager");
    fetch(server.base() + "/missing.html");
    rawRequest(server.port(), "PUT /x HTTP/1.1\r\nHost: x\r\n\r\n");
    // A target with an escaped line feed is logged as sent, with the escape intact, so one request
    // stays one log line.
    rawRequest(server.port(), "GET /a%0Ab HTTP/1.1\r\nHost: x\r\n\r\n");
    // time, client, method, target, status, bytes
    for (std::string line : {" GET /nerova/html/quillo/help.jsp?from=manager 200 ", " GET /missing.html 404 ",
                             " PUT /x 405 ", " GET /a%0Ab 404 "})
        EXPECT_TRUE(server.logHas(line)) << line << "\n" << server.log();
    std::string log = server.log();
    std::istringstream in(log);
    std::string first;
    std::getline(in, first);
    // Positions 4, 10 and 23 must hold "-", "T" and "Z", the shape of an ISO 8601 UTC time with
    // three fraction digits.
    EXPECT_EQ(first.size() > 24 && first[4] == '-' && first[10] == 'T' && first[23] == 'Z', true) << first;
    EXPECT_NE(first.find(" 127.0.0.1:"), std::string::npos);
    // stderr carries the same lines.
    EXPECT_NE(server.stderrText().find(" GET /missing.html 404 "), std::string::npos);
}

TEST_F(NerovaServerTest, ServesClientsConcurrentlyAndKeepsConnectionsAlive)
{
    // Idle connections that never send a request do not hold up others. One address may hold 16
    // connections at once: four idle ones and twelve clients fill that, and no more.
    std::vector<int> idle;
    // Each idle connection sends an unfinished head, so the server keeps waiting on it.
    for (int i = 0; i < 4; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(server.port()));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::send(fd, "GET / HT", 8, MSG_NOSIGNAL);
        idle.push_back(fd);
    }
    std::vector<std::thread> clients;
    std::atomic<int> good{0};
    for (int i = 0; i < 12; ++i)
        clients.emplace_back([&, i] {
            std::string raw = rawRequest(server.port(), "GET /nerova/html/quillo/help.jsp?c=" + std::to_string(i)
                                                            + " HTTP/1.0\r\n\r\n");
            if (statusOf(raw) == 200 && raw.find("Quillo 도움말") != std::string::npos)
                ++good;
        });
    for (auto& t : clients)
        t.join();
    // All twelve must be served while the four idle connections stay open.
    EXPECT_EQ(good.load(), 12);
    for (int fd : idle)
        ::close(fd);

    // Two requests on one connection (HTTP/1.1 keeps it open unless told otherwise).
    std::string raw = rawRequest(server.port(), "GET /nerova/nerova20/quillo/notice.id HTTP/1.1\r\nHost: x\r\n\r\n"
                                                "GET /nerova/nerova20/quillo/notice.id HTTP/1.1\r\nHost: x\r\n"
                                                "Connection: close\r\n\r\n",
                                 false, 2);
    // The notice id body "7\n" must follow two separate heads, which shows the connection stayed
    // open for the second request.
    std::size_t first = raw.find("\r\n\r\n7\n");
    ASSERT_NE(first, std::string::npos) << raw;
    EXPECT_NE(raw.find("\r\n\r\n7\n", first + 1), std::string::npos) << raw;
    // The first reply keeps the connection open; the second, which asked to close, says so.
    EXPECT_NE(raw.find("Connection: keep-alive"), std::string::npos);
    EXPECT_NE(raw.find("Connection: close"), std::string::npos);
}

TEST_F(NerovaServerTest, MadeUpHostNameReachesTheServerThroughConnectTo)
{
    // The route maps the made-up host and port 80 to the test server's port. It is removed right
    // after the fetch so no later fetch is rerouted.
    std::string route = "nerova.quillo.test:80:127.0.0.1:" + std::to_string(server.port());
    ::setenv("QUILLO_CONNECT_TO", route.c_str(), 1);
    Reply r = fetch("http://nerova.quillo.test/nerova/nerova20/quillo/UpdateInfo.jsp");
    ::unsetenv("QUILLO_CONNECT_TO");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.rfind("[NEROVA]\r\n", 0), 0u);
}

TEST_F(NerovaServerTest, ResetWordIsMatchedOnTheQueryAsSentAndMaskedHoweverItsKeyIsSpelt)
{
    const std::string find = server.base() + "/nerova/nerova20/quillo/Find.jsp?";
    const struct {
        std::string query;
        int status;
    } cases[] = {
        {std::string("Command=") + kAccessWord, 200},
        {"Command=%48ollyvane5827", 200},               // an escape is the byte it stands for
        {"Command=Holly%00vane5827", 400},              // a NUL in the value, read past before
        {"Command=Hollyvane5827%00", 400},
        {"Comm%00and=Hollyvane5827", 400},              // a NUL in the key
        {"Command=Hollyvane%0A5827", 400},
        {"Command=%09Hollyvane5827", 400},
        {"x=%01&Command=Hollyvane5827", 400},           // any key or value of the query
        {"command=Hollyvane5827", 403},                 // the key as the reset program sends it, no other
        {"COMM%41ND=Hollyvane5827", 403},
        {"Command=Hollyvane5827+", 403},
        {"Command+=Hollyvane5827", 403},
    };
    // A NUL or control byte in any key or value refuses the whole query with 400. A key that only
    // resembles "Command" (by letter case, an escape, or a "+" that decodes to a space) gets 403.
    // Only 200 replies may hold the code.
    for (const auto& c : cases) {
        const Reply r = fetch(find + c.query);
        EXPECT_EQ(r.status, c.status) << c.query;
        EXPECT_EQ(r.body.find(kResetCode) != std::string::npos, c.status == 200) << c.query;
    }
    // Even a key that is not the reset key has its value masked in the log.
    EXPECT_TRUE(server.logHas("Find.jsp?Command+=*** 403"));
    // Whatever the key's spelling, the word never reaches the log or stderr.
    const std::string log = server.log();
    for (std::string spelt : {"Hollyvane", "ollyvane5827", "vane5827", "Holly"})
        EXPECT_EQ(log.find(spelt), std::string::npos) << spelt << "\n" << log;
    EXPECT_EQ(server.stderrText().find("vane5827"), std::string::npos);
}

TEST_F(NerovaServerTest, FolderRedirectStaysOnThisHost)
{
    // Leading slashes collapse, so the Location starts with a single "/" and cannot be read as
    // "//host".
    for (const std::string path : {"/nerova", "//nerova", "///nerova"}) {
        const std::string raw = rawRequest(server.port(), "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(statusOf(raw), 301) << path;
        EXPECT_NE(raw.find("\r\nLocation: /nerova/\r\n"), std::string::npos) << path << "\n" << raw.substr(0, 300);
    }
}

TEST_F(NerovaServerTest, SlowClientsOfOneAddressLeaveRoomForOthers)
{
    // One address holds sixteen connections that never finish their head ...
    std::vector<int> slow;
    // Sixteen is the per-address limit that ServesClientsConcurrentlyAndKeepsConnectionsAlive also
    // names.
    for (int i = 0; i < 16; ++i) {
        const int fd = connectFrom(server.port());
        ASSERT_GE(fd, 0);
        ::send(fd, "GET / HT", 8, MSG_NOSIGNAL);
        slow.push_back(fd);
    }
    // ... a seventeenth from it is turned away at once ...
    ASSERT_TRUE(quillo::testing::waitFor([&] {
        // Retried for up to 5 s, because the server may not yet hold all sixteen when a try
        // arrives; each try opens and closes its own connection.
        const int fd = connectFrom(server.port());
        ::send(fd, "GET / HTTP/1.0\r\n\r\n", 18, MSG_NOSIGNAL);
        const int status = statusOf(readReplies(fd, 1));
        ::close(fd);
        return status == 503;
    }, 5s));
    // ... while another client is served.
    const int other = connectFrom(server.port(), "127.0.0.2");
    ASSERT_GE(other, 0) << "127.0.0.2 is not on the loopback interface";
    const std::string request = "GET /nerova/nerova20/quillo/notice.id HTTP/1.0\r\n\r\n";
    ::send(other, request.data(), request.size(), MSG_NOSIGNAL);
    EXPECT_EQ(statusOf(readReplies(other, 1)), 200);
    ::close(other);
    for (int fd : slow)
        ::close(fd);
    // The turned-away connection is logged with its 503.
    EXPECT_TRUE(server.logHas(" 503 "));
}

// Clients from many loopback addresses that each hold connections they never use: half of them
// kept alive after one request, half slow to send their head. Each connection the server ends is
// made anew at once (at most `reconnects` times in all) until `stop`.
class ConnectionFlood {
public:
    // Opens every connection before the thread starts, so afterwards only the thread touches held_
    // and reconnects_.
    ConnectionFlood(int port, int clients, int reconnects) : port_(port), reconnects_(reconnects)
    {
        for (int i = 0; i < clients; ++i)
            held_.push_back({connect(i), POLLIN, 0});
        thread_ = std::thread([this] { run(); });
    }
    ~ConnectionFlood()
    {
        // The thread is joined before the descriptors are closed, so it never polls a closed one.
        stop_ = true;
        thread_.join();
        for (const pollfd& p : held_)
            if (p.fd >= 0)
                ::close(p.fd);
    }

private:
    int connect(int client)
    {
        // Client i uses 127.0.1.(1 + i % 50). With 200 clients each of the 50 addresses carries
        // four; e.g. clients 1, 51, 101 and 151 share 127.0.1.2.
        const std::string source = "127.0.1." + std::to_string(1 + client % 50);
        const int fd = connectFrom(port_, source.c_str());
        if (fd < 0)
            return -1;
        // Even clients send a full request and keep the connection after the answer; odd ones stop
        // inside the Host header.
        const std::string bytes = client % 2 == 0
                                      ? "GET /nerova/nerova20/quillo/notice.id HTTP/1.1\r\nHost: x\r\n\r\n"
                                      : "GET /nerova/nerova20/quillo/notice.id HTTP/1.1\r\nHo";
        ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        return fd;
    }
    void run()
    {
        char buf[4096];
        // The loop ends on stop_ or a poll error; poll ignores entries whose fd is negative.
        while (!stop_ && ::poll(held_.data(), held_.size(), 50) >= 0) {
            for (std::size_t i = 0; i < held_.size(); ++i) {
                pollfd& p = held_[i];
                // A live connection with nothing to report is left alone.
                if (p.fd >= 0 && p.revents == 0)
                    continue;
                // A failed or empty read, an error event, or an entry left at -1 by a failed
                // connect all fall through and are replaced.
                if (p.fd >= 0 && ::recv(p.fd, buf, sizeof buf, MSG_DONTWAIT) > 0)
                    continue; // the answer to the first request: the connection is kept
                if (p.fd >= 0)
                    ::close(p.fd);
                // Each replacement uses up one reconnect, including a retried failed connect on
                // every pass. At zero the entry stays at -1.
                p.fd = reconnects_-- > 0 ? connect(static_cast<int>(i)) : -1;
                p.revents = 0;
            }
        }
    }

    int port_;
    int reconnects_;
    std::vector<pollfd> held_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(NerovaServerTest, IdleAndSlowClientsOfManyAddressesGiveWayToNormalRequests)
{
    const int probe = connectFrom(server.port(), "127.0.1.50");
    ASSERT_GE(probe, 0) << "127.0.1.50 is not on the loopback interface";
    ::close(probe);
    // 200 connections across 50 addresses, renewed up to 3000 times in all.
    ConnectionFlood flood(server.port(), 200, 3000);
    // The server is full once it turns clients away or ends held connections for newcomers.
    ASSERT_TRUE(quillo::testing::waitFor([&] { return server.log().find(" 503 ") != std::string::npos; }, 10s));

    int served = 0;
    std::vector<int> statuses;
    for (int i = 0; i < 18; ++i) {
        const std::string raw =
            rawRequest(server.port(), "GET /nerova/nerova20/quillo/notice.id?n=" + std::to_string(i) + " HTTP/1.0\r\n\r\n");
        statuses.push_back(statusOf(raw));
        served += statuses.back() == 200 ? 1 : 0;
    }
    EXPECT_EQ(served, 18) << ::testing::PrintToString(statuses);
}

TEST(NerovaServerLife, KeptAliveConnectionEndsAfterItsLifeHoweverOftenItAsks)
{
    ensureApplication();
    // The extra arguments set the connection life to 2.
    NerovaServer server({}, true, {"--connection-life", "2"});
    ASSERT_GT(server.port(), 0) << server.stderrText();
    const int fd = connectFrom(server.port());
    ASSERT_GE(fd, 0);
    // A request every half second, each well within the idle wait: the server still ends the
    // connection once its life is over (without it, a hundred requests would keep it for 50 s).
    const std::string request = "GET /nerova/nerova20/quillo/notice.id HTTP/1.1\r\nHost: x\r\n\r\n";
    const auto start = std::chrono::steady_clock::now();
    int replies = 0;
    bool ended = false;
    // Each pass sends one request, waits up to 3 s for the answer and sleeps 500 ms. A short send,
    // no answer in time, or a close ends the loop.
    while (!ended && std::chrono::steady_clock::now() - start < 20s) {
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
            ended = true;
            break;
        }
        pollfd p {fd, POLLIN, 0};
        char buf[4096];
        ssize_t n = ::poll(&p, 1, 3000) == 1 ? ::recv(fd, buf, sizeof buf, 0) : -1;
        if (n <= 0)
            ended = true;
        else
            replies += completeReplies(std::string(buf, static_cast<std::size_t>(n)));
        std::this_thread::sleep_for(500ms);
    }
    ::close(fd);
    EXPECT_TRUE(ended);
    // At most 40 passes fit into the 20 s limit, so fewer than 40 replies shows the server ended
    // the connection first. At least 2 shows the connection was kept between requests.
    EXPECT_GE(replies, 2);
    EXPECT_LT(replies, 40);
}

// The request parser and helpers, fed directly.
TEST(NerovaHttp, ParsesRequestHeadsAndRefusesMalformedOnes)
{
    // Status 0 means the head parsed; "Close" in any letter case turns keep-alive off.
    auto ok = nerova::parseRequestHead("GET /a/b?x=1&y=%41 HTTP/1.1\r\nHost: h\r\nConnection: Close\r\n\r\n");
    ASSERT_EQ(ok.status, 0);
    EXPECT_EQ(ok.request.method, "GET");
    EXPECT_EQ(ok.request.path, "/a/b");
    EXPECT_EQ(ok.request.query, "x=1&y=%41");
    EXPECT_FALSE(ok.request.keepAlive);
    // Two equal Content-Length headers are accepted, unlike the differing pair refused in the
    // raw-request test.
    EXPECT_EQ(nerova::parseRequestHead("GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nContent-Length: 0\r\n\r\n").status, 0);
    // Bare LF line ends are accepted, and an HTTP/1.0 request is not kept alive.
    auto http10 = nerova::parseRequestHead("HEAD / HTTP/1.0\n\n");
    ASSERT_EQ(http10.status, 0);
    EXPECT_FALSE(http10.request.keepAlive);

    // Random bytes never crash the parser and never parse into a request with a bad target.
    std::srand(7);
    // The fixed seed makes the 3000 heads the same on every run. Each head is "GET /" followed by
    // 0 to 199 random bytes.
    for (int i = 0; i < 3000; ++i) {
        std::string junk = "GET /";
        int n = std::rand() % 200;
        for (int k = 0; k < n; ++k)
            junk.push_back(static_cast<char>(std::rand() % 256));
        junk += "\r\n\r\n";
        auto r = nerova::parseRequestHead(junk);
        if (r.status == 0) {
            // Any head the parser accepts must have a target that starts with "/".
            EXPECT_EQ(r.request.target.front(), '/');
        }
    }
}

TEST(NerovaHttp, QueryValuesDecodeFromUtf8OrCp949AndTemplatesEscapeThem)
{
    // CP949 percent-escapes come out as UTF-8, and UTF-8 escapes pass unchanged.
    EXPECT_EQ(nerova::queryValueText("%C8%AB%B1%E6%B5%BF"), "\xED\x99\x8D\xEA\xB8\xB8\xEB\x8F\x99");
    EXPECT_EQ(nerova::queryValueText("%ED%99%8D"), "\xED\x99\x8D");
    // "+" and %20 become spaces, malformed escapes stay literal, and NUL and control bytes are
    // dropped.
    EXPECT_EQ(nerova::queryValueText("a+b%20c%zz%4"), "a b c%zz%4");
    EXPECT_EQ(nerova::queryValueText("x%00y%07z"), "xyz");
    // Lookup ignores letter case and the first match wins, so "NAME" finds "a". A key without "="
    // has an empty value; a missing key has none.
    auto q = nerova::parseQuery("Name=a&name=b&Empty=&Flag&=v");
    EXPECT_EQ(nerova::queryValue(q, "Name"), "a");
    EXPECT_EQ(nerova::queryValue(q, "NAME"), "a");
    EXPECT_EQ(nerova::queryValue(q, "Empty"), "");
    EXPECT_EQ(nerova::queryValue(q, "Flag"), "");
    EXPECT_FALSE(nerova::queryValue(q, "None").has_value());

    std::vector<std::pair<std::string, std::string>> values = {{"A", "<x&y>"}, {"K", "2"}, {"E", ""}};
    EXPECT_EQ(nerova::renderTemplate("[{{A}}][{{A|url}}][{{Missing}}]", values), "[&lt;x&amp;y&gt;][%3Cx%26y%3E][]");
    // {{#E}} hides its inside because E is empty, {{^E}} shows it, and the K=2 test picks "two".
    EXPECT_EQ(nerova::renderTemplate("{{#E}}no{{/E}}{{^E}}yes{{/E}}{{#K=2}}two{{/K=2}}{{^K=2}}other{{/K=2}}", values),
              "yestwo");
    EXPECT_EQ(nerova::renderTemplate("open {{ never closed", values), "open {{ never closed");
    // Every Command value is masked, whatever its letter case.
    EXPECT_EQ(nerova::logSafeTarget("/Find.jsp?a=1&Command=secret&command=again"), "/Find.jsp?a=1&Command=***&command=***");
    // Spellings close to Command (escaped, with a NUL, or padded with "+") are masked too.
    for (const char* key : {"COMMAND", "Comm%00and", "C%6Fmmand", "+Command+", "Com%0Amand", "Command"})
        EXPECT_EQ(nerova::logSafeTarget(std::string("/Find.jsp?") + key + "=secret"), std::string("/Find.jsp?") + key + "=***");
    // Only the key itself counts, not a longer key that starts with it.
    EXPECT_FALSE(nerova::isSecretQueryKey("Commands"));
    // The exact parser refuses a NUL where queryValueText drops it, yet it still decodes "+" and
    // escapes.
    EXPECT_EQ(nerova::parseQueryExact("a=%00"), std::nullopt);
    EXPECT_EQ(nerova::parseQueryExact("Command=a+b%41"),
              (std::optional<std::vector<std::pair<std::string, std::string>>>{{{"Command", "a bA"}}}));
    // Spaces, control bytes and high bytes in a logged target are written as \xHH in upper-case
    // hex.
    EXPECT_EQ(nerova::logSafeTarget("/x y\x01\xff"), "/x\\x20y\\x01\\xFF");
}

} // namespace
