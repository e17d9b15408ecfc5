// The mail senders against a real relay (aiosmtpd) and against scripted relays that misbehave.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "quillo/platform/cp949.h"
#include "quillo/platform/installation.h"
#include "quillo/platform/registry.h"
#include "smtp/smtp_mail.h"
#include "smtp_relay.h"
#include "test_root.h"
#include "vnlibrary/loader.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quillo::testing::AiosmtpdRelay;
using vnlib::smtp::SmtpLineClient;

// Subjects and bodies are compared byte for byte with what the relay stored, so every literal the
// tests send or expect goes through the same UTF-8 to CP949 conversion here.
std::string cp949(const char* utf8)
{
    return quillo::platform::utf8ToCp949(utf8);
}

// A relay that answers from a script, for the ways a relay can go wrong. replies[0] is sent on
// connect, then one reply for each line received; between a "DATA" whose reply begins with "3" and
// the "." line the message lines are only recorded. kClose ends the connection right after the
// reply before it, kStall answers nothing more, kDribble sends a continuation line "250-wait"
// every 50 ms until the client goes. Replies are sent as they stand (a missing line end included).
class ScriptedRelay {
public:
    // These markers are matched against script entries by their text, so a script entry spelled
    // like one is never sent. kClose, kStall and kDribble never advance the script position, so
    // whatever follows them in a script is never used.
    static constexpr const char* kClose = "<close>";
    static constexpr const char* kStall = "<stall>";
    static constexpr const char* kDribble = "<dribble>";

    // The port in the zeroed address is 0, so the kernel picks a free loopback port, which
    // getsockname reads back. The thread starts last, once listen_ and port_ hold their final
    // values.
    explicit ScriptedRelay(std::vector<std::string> replies) : replies_(std::move(replies))
    {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 4);
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    // Every loop in the relay thread checks stop_ at least after each 50 ms poll, so join returns
    // soon after this flag is set. The listening socket is closed only after the join, so the
    // thread never polls a closed descriptor.
    ~ScriptedRelay()
    {
        stop_ = true;
        thread_.join();
        ::close(listen_);
    }

    int port() const { return port_; }
    // Both counters are atomics written by the relay thread and read by the test thread while a
    // send is under way.
    int connections() const { return connections_; }
    int dribbled() const { return dribbled_; }
    // Returns a copy taken under the lock, so the caller can keep reading it while serve() appends
    // more lines.
    std::vector<std::string> received() const
    {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    // The 50 ms wait caps how long run() and serve() go without seeing stop_.
    bool readable(int fd)
    {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 50) > 0;
    }

    // Connections are served one at a time: a second client waits in the backlog of 4 until
    // serve() returns.
    void run()
    {
        while (!stop_) {
            if (!readable(listen_))
                continue;
            const int fd = ::accept(listen_, nullptr, nullptr);
            if (fd < 0)
                continue;
            ++connections_;
            serve(fd);
            ::close(fd);
        }
    }

    // False when the connection is to end.
    bool reply(int fd, std::size_t& next, bool& stalled)
    {
        // Once stalled, each later line from the client is recorded but gets no answer while the
        // connection stays open. The client then meets only its own timeout.
        if (stalled)
            return true;
        // Running past the script also ends the connection. With kGoodRelay, for example, "221
        // bye" is entry 6; after it next is 7, so any further line closes.
        if (next >= replies_.size() || replies_[next] == kClose)
            return false;
        if (replies_[next] == kStall) {
            stalled = true;
            return true;
        }
        // The dribble lasts until the client goes or the relay stops. Returning false then ends
        // the connection.
        if (replies_[next] == kDribble) {
            dribble(fd);
            return false;
        }
        const std::string& r = replies_[next++];
        // MSG_NOSIGNAL keeps a client that has already closed from raising SIGPIPE in the test
        // process. A short send ends the connection.
        if (::send(fd, r.data(), r.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(r.size()))
            return false;
        // This looks one entry ahead so that a kClose closes right after this reply, without
        // waiting for another client line. In "closes after taking the mail", "250 e" is sent and
        // the connection drops before QUIT is read. In the ReadLine test, the single reply is sent
        // and then the relay closes at once.
        return next >= replies_.size() || replies_[next] != kClose; // a close right after this reply

    }

    // Continuation lines until the client closes (or the relay ends).
    void dribble(int fd)
    {
        // sizeof counts the terminating NUL, so the minus one sends only the ten visible bytes.
        static constexpr char kLine[] = "250-wait\r\n";
        while (!stop_) {
            if (::send(fd, kLine, sizeof kLine - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof kLine - 1))
                return;
            ++dribbled_;
            pollfd p{fd, POLLIN, 0};
            // Client input is read and thrown away. The 50 ms poll paces the lines at about one
            // each 50 ms, and a recv of zero or less means the client left.
            if (::poll(&p, 1, 50) > 0) {
                char chunk[256];
                if (::recv(fd, chunk, sizeof chunk, 0) <= 0)
                    return;
            }
        }
    }

    void serve(int fd)
    {
        std::size_t next = 0;
        bool stalled = false;
        bool inData = false;
        std::string pending;
        // The greeting, replies[0], goes out before anything is read.
        if (!reply(fd, next, stalled))
            return;
        while (!stop_) {
            if (!readable(fd))
                continue;
            char chunk[4096];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            // Zero means the client closed; a negative value is an error. Either way the
            // connection ends.
            if (n <= 0)
                return;
            // pending keeps partial lines across recv calls. Lines are split only at CRLF, so a
            // bare CR or LF from the client stays inside a recorded line.
            pending.append(chunk, static_cast<std::size_t>(n));
            for (std::size_t end; (end = pending.find("\r\n")) != std::string::npos;) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 2);
                {
                    // Every line is recorded in arrival order, message lines included. The tests
                    // count these lines to see how far a client got.
                    std::lock_guard lock(mutex_);
                    received_.push_back(line);
                }
                // Inside the message, only the lone "." line gets a reply.
                if (inData && line != ".")
                    continue;
                // Message mode starts only when the reply about to go out for DATA begins with
                // '3'. A "354 d" enters it; a "554 no" does not, so the next line is answered as a
                // command. The size check keeps the lookup inside the script.
                const bool enteringData = !inData && line == "DATA" && next < replies_.size() &&
                                          replies_[next].rfind('3', 0) == 0;
                // This is recomputed for every answered line, so the "." line that ends a message
                // turns message mode off again.
                inData = enteringData;
                if (!reply(fd, next, stalled))
                    return;
            }
        }
    }

    // replies_ is only read once the thread runs. received_ is guarded by mutex_, and the flags
    // and counters are atomics shared with the test thread.
    std::vector<std::string> replies_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::atomic<int> dribbled_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> received_;
    std::thread thread_;
};

// Seven replies in order: the greeting, then HELO, MAIL FROM, RCPT TO, DATA (whose 354 opens the
// message), the final "." and QUIT.
const std::vector<std::string> kGoodRelay{"220 relay ready\r\n", "250 hello\r\n", "250 sender ok\r\n",
                                          "250 recipient ok\r\n", "354 go ahead\r\n", "250 queued\r\n",
                                          "221 bye\r\n"};

// The body starts with a line end, which the good dialogue shows arriving as the empty line after
// the headers.
vnlib::smtp::MailRequest request(int port)
{
    vnlib::smtp::MailRequest r;
    r.server = "127.0.0.1";
    r.port = static_cast<std::uint16_t>(port);
    r.from = "quillo@nerova.co.kr";
    r.to = "parent@example.org";
    r.subject = "hello";
    r.body = "\r\nline one";
    return r;
}

// Each test gets a fresh root, and the aiosmtpd relay keeps its files in a folder inside it.
class SmtpTest : public ::testing::Test {
protected:
    quillo::testing::TestRoot root_;
    fs::path relayFolder() const { return root_.path() / "relay"; }
};

TEST_F(SmtpTest, WarnMailReachesARealRelayWithItsEnvelopeHeadersAndDotStuffedBody)
{
    AiosmtpdRelay relay(relayFolder());
    ASSERT_GT(relay.port(), 0) << relay.errors();

    // The body holds a dotted line, a lone "." and a line of two dots. The stored content, with
    // transparency dots removed, must show each of them as sent.
    const std::string subject = cp949("안녕하세요. Quillo 입니다.");
    const std::string body = "\r\n" + cp949("귀하의 비밀번호는 6179 입니다.") + "\r\n.hidden\r\n.\r\n..two\r\nlast";
    // Only the low 16 bits of the port count.
    ASSERT_EQ(1, vnlib::loader::SendWarnMail("127.0.0.1", relay.port() + 65536, "quillo@nerova.co.kr",
                                             "parent@example.org", subject.c_str(), body.c_str()))
        << vnlib::loader::loadError();

    // The relay numbers stored mails from 1, and their envelope holds the HELO name, the sender
    // and the recipients.
    const auto mail = relay.mail(1);
    ASSERT_TRUE(mail);
    EXPECT_EQ("localhost", mail->helo);
    EXPECT_EQ("quillo@nerova.co.kr", mail->sender);
    EXPECT_EQ(std::vector<std::string>{"parent@example.org"}, mail->recipients);
    // A body line "." did not end the message: every dotted line arrives whole.
    EXPECT_EQ("FROM: quillo@nerova.co.kr\r\nTo: parent@example.org\r\nSUBJECT: " + subject + "\r\n\r\n" +
                  cp949("귀하의 비밀번호는 6179 입니다.") + "\r\n.hidden\r\n.\r\n..two\r\nlast\r\n",
              mail->content);
}

// Bare LF and bare CR in the body each become CRLF, so "\r.\r" yields a "." line that is
// dot-stuffed rather than ending the message. No second mail shows that "MAIL FROM: x" never ran
// as a command.
TEST_F(SmtpTest, BareLineEndsOfTheBodyTravelAsLinesAndCannotSmuggleAMessageEnd)
{
    AiosmtpdRelay relay(relayFolder());
    ASSERT_GT(relay.port(), 0) << relay.errors();
    ASSERT_EQ(1, vnlib::loader::SendWarnMail("localhost", relay.port(), "a@b.example", "c@d.example", "s",
                                             "\nfirst\n.\nMAIL FROM: x\r.\rend"));
    const auto mail = relay.mail(1);
    ASSERT_TRUE(mail);
    EXPECT_EQ("FROM: a@b.example\r\nTo: c@d.example\r\nSUBJECT: s\r\n\r\nfirst\r\n.\r\nMAIL FROM: x\r\n.\r\nend\r\n",
              mail->content);
    EXPECT_FALSE(relay.mail(2));
}

// The sender name stored under the installation key becomes the envelope sender. The From header
// keeps the address the call passed.
TEST_F(SmtpTest, HtmlMailUsesTheConfiguredEnvelopeSenderAndAContentType)
{
    namespace registry = quillo::platform::registry;
    namespace installation = quillo::platform::installation;
    registry::Key key;
    ASSERT_EQ(registry::Outcome::Success, registry::createKey(registry::Hive::Machine, installation::kWebKey, key));
    ASSERT_EQ(registry::Outcome::Success, key.setString(installation::kSmtpSenderName, "notice@family.example"));
    AiosmtpdRelay relay(relayFolder());
    ASSERT_GT(relay.port(), 0) << relay.errors();
    ASSERT_EQ(1, vnlib::loader::call<decltype(::SendHtmlMail)>("SendHtmlMail", 0, "127.0.0.1", relay.port(),
                                                               "Quillo <q@nerova.co.kr>", "kid@example.org",
                                                               "news", "<b>hi</b>"));
    const auto mail = relay.mail(1);
    ASSERT_TRUE(mail);
    EXPECT_EQ("notice@family.example", mail->sender);
    EXPECT_EQ("FROM: Quillo <q@nerova.co.kr>\r\nTo: kid@example.org\r\nContent-Type:text/html\r\nSUBJECT: news\r\n"
              "\r\n<b>hi</b>\r\n",
              mail->content);
}

// Port 0 means relay.py did not start, which happens where the IPv6 loopback cannot be bound.
TEST_F(SmtpTest, ARelayOverIpv6IsReached)
{
    AiosmtpdRelay relay(relayFolder(), {"--host", "::1"});
    if (relay.port() == 0)
        GTEST_SKIP() << "no IPv6 loopback here: " << relay.errors();
    EXPECT_EQ(1, vnlib::loader::SendWarnMail("::1", relay.port(), "a@b.example", "c@d.example", "s", "\r\nx"));
    EXPECT_TRUE(relay.mail(1));
}

// aiosmtpd refuses the recipient: one connection, nothing stored.
TEST_F(SmtpTest, ARefusedRecipientIsAFailureAndNoDataFollows)
{
    AiosmtpdRelay relay(relayFolder(), {"--reject-recipient"});
    ASSERT_GT(relay.port(), 0) << relay.errors();
    EXPECT_EQ(0, vnlib::loader::SendWarnMail("127.0.0.1", relay.port(), "a@b.example", "c@d.example", "s", "\r\nx"));
    EXPECT_EQ(1, relay.sessions());
    EXPECT_FALSE(relay.mail(1));

    // After the 550 to RCPT the client sends nothing more. Exactly three lines arrive (HELO, MAIL
    // FROM, RCPT TO), with neither DATA nor QUIT.
    ScriptedRelay scripted({"220 hi\r\n", "250 hello\r\n", "250 ok\r\n", "550 no such user\r\n", "221 bye\r\n"});
    EXPECT_FALSE(vnlib::smtp::sendMail(vnlib::smtp::service().client, request(scripted.port())));
    const auto lines = scripted.received();
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("RCPT TO: parent@example.org", lines[2]);
}

// Each of these cases is refused before any connection is made, which connections() == 0 confirms.
TEST_F(SmtpTest, UnsafeOrMissingArgumentsSendNothing)
{
    ScriptedRelay relay(kGoodRelay);
    const std::string longLine(999, 'x');
    struct Case {
        const char* name;
        const char* server;
        const char* from;
        const char* to;
        const char* subject;
        const char* body;
    } cases[] = {
        {"no server", nullptr, "a@b", "c@d", "s", "b"},
        {"empty subject", "127.0.0.1", "a@b", "c@d", "", "b"},
        {"empty body", "127.0.0.1", "a@b", "c@d", "s", ""},
        {"no recipient", "127.0.0.1", "a@b", nullptr, "s", "b"},
        {"CR in the recipient", "127.0.0.1", "a@b", "c@d\rRCPT TO: e@f", "s", "b"},
        {"LF in the sender", "127.0.0.1", "a@b\nRCPT TO: e@f", "c@d", "s", "b"},
        {"header in the subject", "127.0.0.1", "a@b", "c@d", "s\r\nBcc: e@f", "b"},
        {"a body line past 998", "127.0.0.1", "a@b", "c@d", "s", longLine.c_str()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(0, vnlib::loader::SendWarnMail(c.server, relay.port(), c.from, c.to, c.subject, c.body)) << c.name;
    // This host name is 254 characters long and is still refused without connecting.
    const std::string longHost(254, 'a');
    EXPECT_EQ(0, vnlib::loader::SendWarnMail(longHost.c_str(), relay.port(), "a@b", "c@d", "s", "b"));
    EXPECT_EQ(0, relay.connections());
    // Nothing listens on a closed port.
    EXPECT_EQ(0, vnlib::loader::SendWarnMail("127.0.0.1", 1, "a@b", "c@d", "s", "b"));
    // The .invalid top-level domain never resolves, so this fails at name lookup.
    EXPECT_EQ(0, vnlib::loader::SendWarnMail("no-such-host.invalid", relay.port(), "a@b", "c@d", "s", "b"));
}

TEST_F(SmtpTest, RelaysThatStallCloseOrRefuseEndTheDialogueWithAFailure)
{
    const vnlib::smtp::Timeouts quick{2000ms, 300ms};
    const std::string longGreeting = "220 " + std::string(1500, 'w') + "\r\n";
    struct Case {
        const char* name;
        std::vector<std::string> replies;
        bool accepted;
    } cases[] = {
        {"a good relay", kGoodRelay, true},
        {"a multi-line greeting", {"220-first\r\n220-second\r\n220 third\r\n", "250 a\r\n", "250 b\r\n",
                                   "250 c\r\n", "354 d\r\n", "250 e\r\n", "221 f\r\n"}, true},
        {"an over-long greeting line", {longGreeting, "250 a\r\n", "250 b\r\n", "250 c\r\n", "354 d\r\n",
                                        "250 e\r\n", "221 f\r\n"}, true},
        {"closes after taking the mail", {"220 a\r\n", "250 a\r\n", "250 b\r\n", "250 c\r\n", "354 d\r\n",
                                          "250 e\r\n", ScriptedRelay::kClose}, true},
        {"never greets", {ScriptedRelay::kStall}, false},
        {"greets without a line end", {"220 ready", ScriptedRelay::kStall}, false},
        {"stalls after HELO", {"220 a\r\n", ScriptedRelay::kStall}, false},
        {"closes after HELO", {"220 a\r\n", "250 a\r\n", ScriptedRelay::kClose}, false},
        {"refuses DATA", {"220 a\r\n", "250 a\r\n", "250 b\r\n", "250 c\r\n", "554 no\r\n"}, false},
        {"refuses the message", {"220 a\r\n", "250 a\r\n", "250 b\r\n", "250 c\r\n", "354 d\r\n", "451 later\r\n"},
         false},
        {"stalls after the message", {"220 a\r\n", "250 a\r\n", "250 b\r\n", "250 c\r\n", "354 d\r\n",
                                      ScriptedRelay::kStall}, false},
        {"an empty reply", {"220 a\r\n", "\r\n"}, false},
        {"refuses in its greeting", {"554 go away\r\n"}, false},
    };
    // Each case gets a fresh relay and client. The client must end up disconnected whether the
    // dialogue succeeded or failed.
    for (const Case& c : cases) {
        ScriptedRelay relay(c.replies);
        SmtpLineClient client;
        const quillo::Status s = vnlib::smtp::sendMail(client, request(relay.port()), quick);
        EXPECT_EQ(c.accepted, s.ok()) << c.name << ": " << (s.ok() ? "" : s.error().message);
        EXPECT_FALSE(client.connected()) << c.name;
    }
}

// Each case's reply answers the final "." of the message. Success needs a three-digit code
// starting with 2 whose second digit is at most 5, followed by a space, a hyphen or the line end,
// with the same code on every line of a multi-line reply.
TEST_F(SmtpTest, OnlyAWellFormedCompletionCodeAfterTheMessageIsSuccess)
{
    const vnlib::smtp::Timeouts quick{2000ms, 300ms};
    struct Case {
        const char* reply; // the relay's answer to the message's final "."
        bool accepted;
    } cases[] = {
        {"250 queued\r\n", true},
        {"250\r\n", true},
        {"251 forwarded\r\n", true},
        {"250-first\r\n250 second\r\n", true},
        {"354 go ahead\r\n", false},     // the invitation again, not a completion
        {"2\r\n", false},
        {"2zz\r\n", false},
        {"29999\r\n", false},
        {"25 ok\r\n", false},
        {"250ok\r\n", false},
        {"2a0 ok\r\n", false},
        {"260 ok\r\n", false},           // second digit past 5
        {"250-first\r\n550 second\r\n", false},
        {"250-first\r\n251 second\r\n", false}, // one reply, two codes
        {"450 later\r\n", false},
        {" 250 ok\r\n", false},
    };
    for (const Case& c : cases) {
        ScriptedRelay relay({"220 a\r\n", "250 a\r\n", "250 b\r\n", "250 c\r\n", "354 d\r\n", c.reply,
                             "221 f\r\n"});
        SmtpLineClient client;
        const quillo::Status s = vnlib::smtp::sendMail(client, request(relay.port()), quick);
        EXPECT_EQ(c.accepted, s.ok()) << c.reply << (s.ok() ? "" : s.error().message);
    }
    // The exports answer the same way.
    ScriptedRelay bad({"220 a\r\n", "250 a\r\n", "250 b\r\n", "250 c\r\n", "354 d\r\n", "354 again\r\n"});
    EXPECT_EQ(0, vnlib::loader::SendWarnMail("127.0.0.1", bad.port(), "a@b", "c@d", "s", "\r\nx"));
    ScriptedRelay badHtml({"220 a\r\n", "250 a\r\n", "250 b\r\n", "250 c\r\n", "354 d\r\n", "2zz\r\n"});
    EXPECT_EQ(0, vnlib::loader::call<decltype(::SendHtmlMail)>("SendHtmlMail", 0, "127.0.0.1", badHtml.port(), "a@b",
                                                               "c@d", "s", "x"));
}

// linesSent counts what reached the relay before the malformed reply. For example, "220 a" then
// "2zz" leaves only HELO, so the count is 1; a malformed greeting gets no line at all.
TEST_F(SmtpTest, MalformedRepliesBeforeTheMessageEndTheDialogue)
{
    const vnlib::smtp::Timeouts quick{2000ms, 300ms};
    struct Case {
        std::vector<std::string> replies;
        std::size_t linesSent; // what reached the relay before the client gave up
    } cases[] = {
        {{"2\r\n"}, 0},
        {{"220ready\r\n"}, 0},
        {{"220 a\r\n", "2zz\r\n"}, 1},
        {{"220 a\r\n", "250 a\r\n", "25\r\n"}, 2},
        {{"220 a\r\n", "250 a\r\n", "250 b\r\n", "29999\r\n"}, 3},
        {{"220 a\r\n", "250 a\r\n", "250 b\r\n", "250 c\r\n", "3\r\n"}, 4},
    };
    for (const Case& c : cases) {
        ScriptedRelay relay(c.replies);
        SmtpLineClient client;
        EXPECT_FALSE(vnlib::smtp::sendMail(client, request(relay.port()), quick)) << c.replies.back();
        EXPECT_EQ(c.linesSent, relay.received().size()) << c.replies.back();
    }
}

TEST_F(SmtpTest, ARelayThatDribblesContinuationLinesCannotHoldASendPastItsLimit)
{
    // Every line comes well within the per-line limit; only the limit of the whole send ends it.
    const vnlib::smtp::Timeouts dribbleLimits{2000ms, 5000ms, 400ms};
    // Lines arrive about every 50 ms and the whole send is limited to 400 ms, so only a handful
    // arrive before the cut. 50 leaves wide room.
    for (const std::vector<std::string>& replies :
         {std::vector<std::string>{ScriptedRelay::kDribble},
          std::vector<std::string>{"220 a\r\n", "250 a\r\n", "250 b\r\n", "250 c\r\n", "354 d\r\n",
                                   ScriptedRelay::kDribble}}) {
        ScriptedRelay relay(replies);
        SmtpLineClient client;
        const quillo::Status s = vnlib::smtp::sendMail(client, request(relay.port()), dribbleLimits);
        ASSERT_FALSE(s);
        EXPECT_NE(std::string::npos, s.error().message.find("in time")) << s.error().message;
        EXPECT_FALSE(client.connected());
        // A reply may run to 100 lines; the limit cut this one off long before.
        EXPECT_LT(relay.dribbled(), 50);
    }
    // The exports keep a limit too, which the environment may only shorten.
    ScriptedRelay relay({ScriptedRelay::kDribble});
    // The environment may shorten the exports' limit of the whole send.
    ASSERT_EQ(0, ::setenv("QUILLO_SMTP_SEND_LIMIT_MS", "400", 1));
    EXPECT_EQ(0, vnlib::loader::SendWarnMail("127.0.0.1", relay.port(), "a@b", "c@d", "s", "\r\nx"));
    ::unsetenv("QUILLO_SMTP_SEND_LIMIT_MS");
    EXPECT_LT(relay.dribbled(), 50);
    // 60000 ms is the exports' limit with the variable unset. A larger value such as 600000 leaves
    // it there.
    EXPECT_EQ(std::chrono::milliseconds(60000), vnlib::smtp::exportTimeouts().whole);
    ASSERT_EQ(0, ::setenv("QUILLO_SMTP_SEND_LIMIT_MS", "600000", 1));
    EXPECT_EQ(std::chrono::milliseconds(60000), vnlib::smtp::exportTimeouts().whole);
    ::unsetenv("QUILLO_SMTP_SEND_LIMIT_MS");
}

// Body lines follow the headers after the empty line. ".dot" arrives dot-stuffed as "..dot", then
// the lone "." ends the message and QUIT follows.
TEST_F(SmtpTest, TheGoodDialogueSendsEachLineInOrder)
{
    ScriptedRelay relay(kGoodRelay);
    SmtpLineClient client;
    auto r = request(relay.port());
    r.body = "\r\n.dot\r\nplain";
    ASSERT_TRUE(vnlib::smtp::sendMail(client, r));
    EXPECT_EQ((std::vector<std::string>{"HELO localhost", "MAIL FROM: quillo@nerova.co.kr",
                                        "RCPT TO: parent@example.org", "DATA", "FROM: quillo@nerova.co.kr",
                                        "To: parent@example.org", "SUBJECT: hello", "", "..dot", "plain", ".",
                                        "QUIT"}),
              relay.received());
}

TEST_F(SmtpTest, ReadLineHandsOutLinesThroughItsBuffer)
{
    const std::string longLine(1500, 'L');
    // The whole text goes out as one reply and the relay closes right after it. This exercises
    // line splitting inside one buffer and a final line with no end.
    ScriptedRelay relay({"one\r\n\r\na\rb\r\nbare\n" + longLine + "\r\ntail", ScriptedRelay::kClose});
    SmtpLineClient client;
    const vnlib::smtp::Timeouts quick{2000ms, 2000ms};
    ASSERT_EQ(SmtpLineClient::kConnected,
              client.connect("127.0.0.1", static_cast<std::uint16_t>(relay.port()), quick));
    // With a 1000-byte destination, at most 999 characters fit before the terminator. The
    // 1500-character line therefore comes out as 999 and then 501.
    char line[1000];
    const std::vector<std::pair<int, std::string>> expected{
        {3, "one"}, {0, ""}, {3, "a\rb"}, {4, "bare"}, {999, std::string(999, 'L')}, {501, std::string(501, 'L')},
        {-1, ""}, // "tail" never gets its line end: the relay closes
    };
    // CRLF and a bare LF both end a line, while a bare CR stays inside it ("a\rb"). -1 marks the
    // close with "tail" still unended.
    for (const auto& [length, text] : expected) {
        const int n = client.ReadLine(line, sizeof line);
        ASSERT_EQ(length, n);
        if (n >= 0) {
            EXPECT_EQ(text, std::string(line, static_cast<std::size_t>(n)));
        }
    }
    // A small destination takes its size - 1 characters, the rest comes next.
    ScriptedRelay second({"abcdef\r\n", ScriptedRelay::kClose});
    // The same client object connects again once the first relay has closed.
    ASSERT_EQ(SmtpLineClient::kConnected, client.connect("127.0.0.1", static_cast<std::uint16_t>(second.port())));
    char small[4];
    EXPECT_EQ(3, client.ReadLine(small, sizeof small));
    EXPECT_STREQ("abc", small);
    // The cut is reported here, and the next ReadLine continues with the rest of the same line.
    EXPECT_TRUE(client.lastLineWasCut());
    EXPECT_EQ(3, client.ReadLine(small, sizeof small));
    EXPECT_STREQ("def", small);
}

} // namespace
