// The webmail service stand-in: its pages, sessions, paging, deletes and trash over a small mailbox
// (driven directly, request in and reply out), its fault rules, and the program itself (log,
// state file, start-up refusals).
#include "faults.h"
#include "mailbox.h"
#include "service.h"
#include "standin.h"

#include "quillo/platform/cp949.h"
#include "test_support.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using webmail::testing::Mailbox;
using webmail::testing::textMail;

namespace {

const std::string kInboxEncoded = "%B9%DE%C0%BA%C6%ED%C1%F6%BA%B8%B0%FC%C7%D4"; // 받은편지보관함
// Used as orgfolder for a delete that removes mails for good, and as both ORGFOLDER and FOLDER to
// empty the trash.
const std::string kTrashEncoded = "%C8%DE%C1%F6%C5%EB";                          // 휴지통

// One reply as a test sees it: text is the body converted from CP949 for searching with UTF-8
// literals, raw keeps the body bytes for byte-for-byte comparisons, and headers keep the reply's
// order.
struct Page {
    int status = 0;
    std::string text; // UTF-8
    std::string raw;
    std::vector<std::pair<std::string, std::string>> headers;
};

// A browser of one session against the service: it keeps the session cookie.
class Client {
public:
    // Holds a reference only, so the Service must outlive the Client.
    explicit Client(webmail::Service& service) : service_(service) {}

    // Builds the request head by hand, parses it with nerova::parseRequestHead and hands the
    // parsed request straight to Service::handle, so no socket or process is involved; a WMSESSION
    // cookie in the reply replaces the kept one.
    Page get(const std::string& host, const std::string& target)
    {
        // The Host header matters: the service tells the login host from each account's mail host
        // by it, and refuses a session on another account's host.
        std::string head = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
        if (!cookie_.empty())
            head += "Cookie: WMSESSION=" + cookie_ + "\r\n";
        // The extra blank line completes the head for the parser; a nonzero parse status means the
        // test built a bad request, and the target is reported with it.
        const nerova::ParseResult parsed = nerova::parseRequestHead(head + "\r\n");
        EXPECT_EQ(parsed.status, 0) << target;
        const webmail::Reply reply = service_.handle(parsed.request);
        // Only a Set-Cookie whose value starts with "WMSESSION=" counts; the value is cut at the
        // first ';', so "WMSESSION=abc; Domain=hanmail.net" keeps "abc", and with no ';' npos
        // minus 10 is still huge, so substr keeps the rest.
        for (const auto& [name, value] : reply.headers)
            if (name == "Set-Cookie" && value.rfind("WMSESSION=", 0) == 0)
                cookie_ = value.substr(10, value.find(';') - 10);
        return {reply.status, quillo::platform::cp949ToUtf8(reply.body), reply.body, reply.headers};
    }
    // Haneul's prefix "mail" gives the host mail.hanmail.net; mom's "mail2" gives
    // mail2.hanmail.net, so mom's pages go through get.
    Page mail(const std::string& target) { return get("mail.hanmail.net", target); }
    bool login(const std::string& id, const std::string& pw)
    {
        // Success is read from the page, not the status: a good login's page links to login_f.cgi
        // on the account's host.
        const Page p = get("login.hanmail.net", "/Mail-bin/login.cgi?id=" + id + "&pw=" + pw);
        return p.text.find("login_f.cgi") != std::string::npos;
    }
    // Drops the session so later requests go as a browser that never logged in.
    void forget() { cookie_.clear(); }

private:
    webmail::Service& service_;
    std::string cookie_;
};

// Collects the values of the checkid checkboxes in page order, which is the list's order; a value
// with anything but digits is not matched.
std::vector<std::string> idsOnPage(const std::string& page)
{
    std::vector<std::string> ids;
    const std::regex id("name=\"checkid\" value=\"([0-9]+)\"");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), id); it != std::sregex_iterator(); ++it)
        ids.push_back((*it)[1]);
    return ids;
}

using quillo::testing::writeFile;

// One request over a plain socket; the whole reply as it came.
std::string rawGet(int port, const std::string& request)
{
    // Only the loopback address is tried; when connect fails or the send is short, the reply stays
    // empty and the caller gets an empty string.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buf[4096];
        // The loop ends only when recv returns 0 or an error, so it relies on the server closing
        // the connection; the callers' requests send "Connection: close" for that.
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
            reply.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return reply;
}

// A mailbox that fails to load fails the test with its message, and an empty map is returned so
// the Service can still be built.
std::map<std::string, webmail::Account> load(const Mailbox& box)
{
    auto accounts = webmail::loadMailbox(box.folder());
    EXPECT_TRUE(accounts) << accounts.error().message;
    return accounts ? *accounts : std::map<std::string, webmail::Account>{};
}

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Haneul's mails make three list pages; mom has no mails, only three accepted senders for
        // the paging test.
        box.account("haneul", "sky", "mail");
        for (int i = 1; i <= 45; ++i) {
            char name[16];
            // Zero-padded names ("009" before "010") keep name order equal to number order, since
            // a later name is newer and so gets the later id.
            std::snprintf(name, sizeof name, "%03d", i);
            box.mail("haneul", "받은편지보관함", name,
                     textMail("친구" + std::to_string(i), "f" + std::to_string(i) + "@daum.net", "안녕 " + std::to_string(i),
                              "본문"),
                     i % 2 == 0);
        }
        // Named "050", this mail's name comes after every inbox name, so it gets id 0000000046
        // even though it lies in another folder.
        box.mail("haneul", "학교", "050", textMail("선생님", "t@school.kr", "숙제 <b>공지</b> & 'x'", "숙제"));
        box.account("mom", "garden", "mail2");
        box.accepted("mom", {"a@x.kr", "b@x.kr", "c@x.kr"});
    }

    Mailbox box;
};

TEST_F(ServiceTest, LoginSetsASessionThatEveryOtherPageNeedsOnTheAccountsHost)
{
    // An empty ServiceConfig takes the defaults; the list page size they give is 20, as the next
    // test's page sizes show.
    webmail::Service service({}, load(box));
    Client c(service);
    // Without a session cookie every mail page answers 403, and failed logins set no cookie, so it
    // stays 403.
    EXPECT_EQ(c.mail("/Mail-bin/folder").status, 403);
    EXPECT_FALSE(c.login("haneul", "wrong"));
    EXPECT_FALSE(c.login("nobody", "sky"));
    EXPECT_EQ(c.mail("/Mail-bin/folder").status, 403);

    const Page login = c.get("login.hanmail.net", "/Mail-bin/login.cgi?id=haneul&pw=sky");
    EXPECT_NE(login.text.find("http://mail.hanmail.net/Mail-bin/login_f.cgi"), std::string::npos);
    bool cookieForDomain = false;
    for (const auto& [name, value] : login.headers)
        cookieForDomain |= name == "Set-Cookie" && value.find("Domain=hanmail.net") != std::string::npos;
    EXPECT_TRUE(cookieForDomain);

    const Page folders = c.mail("/Mail-bin/folder");
    EXPECT_EQ(folders.status, 200);
    for (const char* name : {"받은편지보관함", "보낸편지보관함", "임시보관함", "스팸편지보관함", "휴지통", "학교"})
        EXPECT_NE(folders.text.find(std::string("name=folder value=\"") + name + "\""), std::string::npos) << name;
    // Pages come in the Korean code page, as the page says.
    EXPECT_EQ(folders.raw, quillo::platform::utf8ToCp949(folders.text));
    // The right session on another account's host, or the login page elsewhere, is refused.
    EXPECT_EQ(c.get("mail2.hanmail.net", "/Mail-bin/folder").status, 404);
    EXPECT_EQ(c.get("mail.hanmail.net", "/Mail-bin/login.cgi?id=haneul&pw=sky").status, 404);

    // A second Client keeps its own cookie, so the two sessions are independent; mom's session on
    // haneul's host gets 404, as haneul's did on mom's.
    Client other(service);
    EXPECT_TRUE(other.login("mom", "garden"));
    EXPECT_EQ(other.get("mail2.hanmail.net", "/Mail-bin/folder").status, 200);
    EXPECT_EQ(other.mail("/Mail-bin/folder").status, 404);
}

TEST_F(ServiceTest, ListPagesShowNewestFirstInPagesWithUnreadSendersInBold)
{
    webmail::Service service({}, load(box));
    Client c(service);
    ASSERT_TRUE(c.login("haneul", "sky"));
    std::vector<std::string> all;
    std::vector<std::size_t> sizes;
    // A fourth page past the last mail is asked for to show that it comes back 200 with no ids
    // rather than an error.
    for (int page = 1; page <= 4; ++page) {
        const Page p = c.mail("/Mail-bin/mail_list?FOLDER=" + kInboxEncoded + "&mpage=" + std::to_string(page));
        ASSERT_EQ(p.status, 200);
        const auto ids = idsOnPage(p.text);
        sizes.push_back(ids.size());
        all.insert(all.end(), ids.begin(), ids.end());
    }
    // 45 mails at 20 a page: 20, 20, the 5 left over, then none.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{20, 20, 5, 0}));
    ASSERT_EQ(all.size(), 45u);
    // Newest first means descending ids; read backwards they must be ascending.
    EXPECT_TRUE(std::is_sorted(all.rbegin(), all.rend()));
    // An id is the mail's running number padded to ten digits: the 45th mail gives "0000000045".
    EXPECT_EQ(all.front(), "0000000045");

    const Page first = c.mail("/Mail-bin/mail_list?FOLDER=" + kInboxEncoded + "&mpage=1");
    // 45 is unread (odd), 44 read.
    EXPECT_NE(first.text.find("title='&quot;f45@daum.net&quot; &lt;친구45&gt;'><b>친구45</b>"), std::string::npos);
    // An even-numbered mail was stored read, so its sender is plain text, not bold; the title
    // attribute escapes quotes and angle brackets.
    EXPECT_NE(first.text.find("title='&quot;f44@daum.net&quot; &lt;친구44&gt;'>친구44</td>"), std::string::npos);
    EXPECT_NE(first.text.find("<a href=\"/Mail-bin/view_mail?MSGID=0000000045\">안녕 45</a>"), std::string::npos);

    // Markup in a subject is escaped, so it can neither end the link nor look unread.
    const Page school = c.mail("/Mail-bin/mail_list?FOLDER=%C7%D0%B1%B3&mpage=1");
    EXPECT_NE(school.text.find("숙제 &lt;b&gt;공지&lt;/b&gt; &amp; &#39;x&#39;</a>"), std::string::npos);
    // A folder the account does not have answers 404.
    EXPECT_EQ(c.mail("/Mail-bin/mail_list?FOLDER=%B0%A1&mpage=1").status, 404);
}

TEST_F(ServiceTest, ReadingAMailMarksItReadAndItsSourceComesByteForByte)
{
    webmail::Service service({}, load(box));
    Client c(service);
    ASSERT_TRUE(c.login("haneul", "sky"));
    const Page page = c.mail("/Mail-bin/view_mail?MSGID=0000000045");
    // The view page links to the raw source with the same MSGID on the account's host.
    EXPECT_NE(page.text.find("http://mail.hanmail.net/Mail-bin/view_submsg.cgi?MSGID=0000000045\""), std::string::npos);
    // Viewing changes the state at once: the state line of 45 now says read.
    EXPECT_NE(service.stateText().find("0000000045\tread"), std::string::npos);
    const Page source = c.mail("/Mail-bin/view_submsg.cgi?MSGID=0000000045");
    // The source is the stored file unchanged, which is the mail text in CP949.
    EXPECT_EQ(source.raw, quillo::platform::utf8ToCp949(textMail("친구45", "f45@daum.net", "안녕 45", "본문")));
    EXPECT_EQ(c.mail("/Mail-bin/view_submsg.cgi?MSGID=0000009999").status, 404);
}

TEST_F(ServiceTest, DeleteMovesIntoTheTrashOneFolderARequestAndEmptyClearsIt)
{
    webmail::Service service({}, load(box));
    Client c(service);
    ASSERT_TRUE(c.login("haneul", "sky"));
    // Finds the state line holding the id between tabs and returns its second field: for
    // "haneul\t휴지통\t0000000001\t…" it gives 휴지통; "gone" when no line holds the id.
    auto folderOf = [&](const std::string& id) {
        std::istringstream in(service.stateText());
        for (std::string line; std::getline(in, line);)
            if (line.find("\t" + id + "\t") != std::string::npos)
                return line.substr(line.find('\t') + 1, line.find('\t', line.find('\t') + 1) - line.find('\t') - 1);
        return std::string("gone");
    };
    // 0000000046 lies in 학교: a delete naming the inbox leaves it alone.
    const Page del = c.mail("/Mail-bin/mail_manage?HOWTO=delete&orgfolder=" + kInboxEncoded +
                            "&CHECKID=0000000001&CHECKID=0000000002&CHECKID=0000000046&");
    EXPECT_EQ(del.status, 200);
    EXPECT_EQ(folderOf("0000000001"), "휴지통");
    EXPECT_EQ(folderOf("0000000002"), "휴지통");
    EXPECT_EQ(folderOf("0000000046"), "학교");

    // Out of the trash a delete removes for good; emptying takes the rest.
    c.mail("/Mail-bin/mail_manage?HOWTO=delete&orgfolder=" + kTrashEncoded + "&CHECKID=0000000001&");
    EXPECT_EQ(folderOf("0000000001"), "gone");
    EXPECT_EQ(folderOf("0000000002"), "휴지통");
    EXPECT_EQ(c.mail("/Mail-bin/mail_manage?HOWTO=empty&ORGFOLDER=" + kTrashEncoded + "&FOLDER=" + kTrashEncoded).status, 200);
    EXPECT_EQ(folderOf("0000000002"), "gone");
    // Emptying is allowed only for the trash, and a HOWTO without the needed parameters gives 400.
    EXPECT_EQ(c.mail("/Mail-bin/mail_manage?HOWTO=empty&ORGFOLDER=" + kInboxEncoded + "&FOLDER=" + kInboxEncoded).status, 400);
    EXPECT_EQ(c.mail("/Mail-bin/mail_manage?HOWTO=move").status, 400);

    c.forget();
    // changes() counts the changes the service made; an unchanged count shows the refused delete
    // moved nothing.
    const unsigned long before = service.changes();
    EXPECT_EQ(c.mail("/Mail-bin/mail_manage?HOWTO=delete&orgfolder=" + kInboxEncoded + "&CHECKID=0000000003&").status, 403);
    EXPECT_EQ(service.changes(), before);
}

TEST_F(ServiceTest, AcceptedSendersComeInPagesWithALinkToTheNext)
{
    webmail::ServiceConfig config;
    // With two senders a page, three senders need two pages, and only the first links to a next
    // one.
    config.acceptedPageSize = 2;
    webmail::Service service(config, load(box));
    Client c(service);
    ASSERT_TRUE(c.login("mom", "garden"));
    const Page one = c.get("mail2.hanmail.net", "/Mail-bin/spam_except?page=1");
    const Page two = c.get("mail2.hanmail.net", "/Mail-bin/spam_except?page=2");
    EXPECT_NE(one.text.find("name=fromchkid value=\"a@x.kr\""), std::string::npos);
    EXPECT_NE(one.text.find("name=fromchkid value=\"b@x.kr\""), std::string::npos);
    EXPECT_NE(one.text.find("spam_except?page=2"), std::string::npos);
    EXPECT_NE(two.text.find("name=fromchkid value=\"c@x.kr\""), std::string::npos);
    EXPECT_EQ(two.text.find("spam_except?page=3"), std::string::npos);
}

TEST(WebmailStandInText, QueryValuesAreReadInTheCodePageAndPasswordsNeverLogged)
{
    EXPECT_EQ(webmail::codePageValue("%C8%DE%C1%F6%C5%EB"), "휴지통");
    // Bytes that also happen to be valid UTF-8 are still read as the code page.
    EXPECT_EQ(webmail::codePageValue("%C7%D0%B1%B3"), "학교");
    // '+' and %20 both give a blank and the control byte %01 is dropped: "a+b%20c%01" gives "a b
    // c".
    EXPECT_EQ(webmail::codePageValue("a+b%20c%01"), "a b c");
    // Only the pw value is masked, the whole of it including an encoded '=', and other parameters
    // stay; the parameter name matches in any letter case, as "PW" shows.
    EXPECT_EQ(webmail::logSafeTarget("/Mail-bin/login.cgi?id=kim&pw=s%3Dcret&x=1"), "/Mail-bin/login.cgi?id=kim&pw=***&x=1");
    EXPECT_EQ(webmail::logSafeTarget("/Mail-bin/login.cgi?PW=abc"), "/Mail-bin/login.cgi?PW=***");
}

// Encoded words in the Q form: "=" and two hexadecimal digits of either case give one byte, "_" a
// blank; an "=" without two digits after it stays as it is.
TEST(WebmailStandInText, HeaderWordsInTheQFormDecodeTheirHexPairs)
{
    struct Case {
        const char* subject;
        const char* decoded;
    } cases[] = {
        {"=?euc-kr?Q?=C7=D0=B1=B3_=c8=DE=c1=f6?=", "학교 휴지"},
        {"=?utf-8?Q?a=3Db_c?=", "a=b c"},
        {"=?utf-8?Q?100=25_=ZZ_=4?=", "100% =ZZ =4"},
    };
    for (const Case& c : cases) {
        // A minimal message: one From line, the Subject under test, the blank line that ends the
        // header, and a one-byte body.
        const std::string message = std::string("From: a@a.kr\r\nSubject: ") + c.subject + "\r\n\r\nx";
        EXPECT_EQ(webmail::summarizeHeader(message).subject, c.decoded) << c.subject;
    }
}

TEST(WebmailStandInMailbox, IdsFollowFileNamesAcrossFoldersAndBadMailboxesAreRefused)
{
    Mailbox box;
    box.account("kim", "pw");
    box.mail("kim", "학교", "b", textMail("가", "a@a.kr", "둘째", "x"));
    box.mail("kim", "받은편지보관함", "a", textMail("나", "b@b.kr", "=?euc-kr?B?x+O29A==?= 첫째", "x"), true);
    box.mail("kim", "받은편지보관함", "c", textMail("다", "c@c.kr", "셋째", "x"));
    auto accounts = webmail::loadMailbox(box.folder());
    ASSERT_TRUE(accounts) << accounts.error().message;
    webmail::Account& kim = accounts->at("kim");
    // Five standard folders come first in a fixed order (inbox at 0, trash at 4), then the
    // account's own folders, so 학교 is at 5.
    ASSERT_EQ(kim.folders.size(), 6u);
    EXPECT_EQ(kim.folders[0].name, "받은편지보관함");
    EXPECT_EQ(kim.folders[4].name, "휴지통");
    EXPECT_EQ(kim.folders[5].name, "학교");
    ASSERT_EQ(kim.folders[0].mails.size(), 2u);
    // Ids follow file names across all folders: "a" (inbox) gets 1, "b" (학교) 2, "c" (inbox) 3.
    EXPECT_EQ(kim.folders[0].mails[0].id, "0000000001");
    EXPECT_TRUE(kim.folders[0].mails[0].read);
    // The encoded word in the subject is decoded, and the plain text after it is kept.
    EXPECT_EQ(kim.folders[0].mails[0].subject, "허락 첫째");
    EXPECT_EQ(kim.folders[5].mails[0].id, "0000000002");
    EXPECT_EQ(kim.folders[0].mails[1].id, "0000000003");
    EXPECT_EQ(kim.folders[0].mails[1].fromAddress, "c@c.kr");

    Mailbox noPassword;
    // An account folder whose account.conf names no password makes the whole load fail with a
    // message saying so.
    writeFile(noPassword.folder() / "x" / "account.conf", "prefix=mail\n");
    const auto unnamed = webmail::loadMailbox(noPassword.folder());
    ASSERT_FALSE(unnamed);
    EXPECT_NE(unnamed.error().message.find("names no password"), std::string::npos);
    Mailbox quoted;
    quoted.account("y", "pw");
    // A folder whose name holds a double quote is refused, and the message names it.
    fs::create_directories(quoted.folder() / "y" / "a\"b");
    const auto unusable = webmail::loadMailbox(quoted.folder());
    ASSERT_FALSE(unusable);
    EXPECT_NE(unusable.error().message.find("a\"b"), std::string::npos);
}

TEST(WebmailStandInFaults, RulesParseAndApplyToTheirFirstRequestsOnly)
{
    std::vector<std::string> errors;
    // Lines take a target text, an action, a number or file where the action needs one, and an
    // optional times=; the comment line is skipped, and the four bad lines (missing number,
    // unknown action, negative number, missing file) go to errors while the rest become rules.
    const auto rules = webmail::parseFaultRules("# comment\n"
                                                "view_submsg delay 1500\n"
                                                "* status 500 times=2\n"
                                                "MSGID=7 cut\n"
                                                "x delay\n"
                                                "y explode\n"
                                                "z stall -5\n"
                                                "login.cgi page /tmp/x.html\n"
                                                "folder page\n",
                                                &errors);
    ASSERT_EQ(rules.size(), 4u);
    EXPECT_EQ(rules[0].action, webmail::FaultAction::Delay);
    EXPECT_EQ(rules[0].number, 1500);
    EXPECT_EQ(rules[1].times, 2);
    EXPECT_EQ(rules[2].action, webmail::FaultAction::Cut);
    EXPECT_EQ(rules[3].action, webmail::FaultAction::Page);
    EXPECT_EQ(rules[3].file, "/tmp/x.html");
    EXPECT_EQ(errors.size(), 4u);

    Mailbox scratch;
    const fs::path file = scratch.folder() / "faults.txt";
    writeFile(file, "folder close times=1\n* garbage times=1\n");
    // Each call to forTarget uses up one of a matching rule's times, in file order: the folder
    // rule answers once, then the "*" rule once, then no rule is left.
    webmail::FaultPlan plan(file);
    EXPECT_EQ(plan.forTarget("/Mail-bin/folder")->action, webmail::FaultAction::Close);
    EXPECT_EQ(plan.forTarget("/Mail-bin/folder")->action, webmail::FaultAction::Garbage);
    EXPECT_FALSE(plan.forTarget("/Mail-bin/folder"));
    // A default-built plan has no rules, so nothing matches.
    EXPECT_FALSE(webmail::FaultPlan().forTarget("/Mail-bin/folder"));
}

TEST(WebmailStandInProgram, LogsEveryRequestWithoutThePasswordAndKeepsTheStateFile)
{
    Mailbox box;
    box.account("kim", "Secret-77");
    box.mail("kim", "받은편지보관함", "1", textMail("가", "a@a.kr", "하나", "x"));
    // Runs the real program over the mailbox; idsIn reads the state file that it writes.
    webmail::testing::StandIn server(box.folder());
    ASSERT_TRUE(server.running());
    EXPECT_EQ(server.idsIn("kim", "받은편지보관함"), std::vector<std::string>{"0000000001"});

    auto get = [&](const std::string& host, const std::string& target, const std::string& cookie) {
        // Through the real socket, which rawGet reads to the end, hence "Connection: close".
        const std::string reply = rawGet(server.port(), "GET " + target + " HTTP/1.1\r\nHost: " + host +
                                                            "\r\nCookie: " + cookie + "\r\nConnection: close\r\n\r\n");
        // Cuts the three-digit status out of a status line such as "HTTP/1.1 200 OK": the first 12
        // bytes, then from byte 9, "200"; a shorter reply gives what came, an empty one "".
        return reply.substr(0, std::min<std::size_t>(reply.size(), 12)).substr(reply.size() >= 12 ? 9 : 0);
    };
    EXPECT_EQ(get("login.hanmail.net", "/Mail-bin/login.cgi?id=kim&pw=Secret-77", ""), "200");
    // A log line is the target with the password masked, then the status.
    EXPECT_TRUE(server.logHas("/Mail-bin/login.cgi?id=kim&pw=*** 200"));
    EXPECT_EQ(server.log().find("Secret-77"), std::string::npos);
    // An unknown session value is refused like a missing one.
    EXPECT_EQ(get("mail.hanmail.net", "/Mail-bin/folder", "WMSESSION=forged"), "403");
    EXPECT_TRUE(server.logHas("/Mail-bin/folder 403"));

    Mailbox missing;
    // A mailbox folder that does not exist makes the program exit with 2, as does a port past
    // 65535.
    const int code = quillo::testing::runToExit({(quillo::testing::builtProgramFolder() / "webmail-server").string(),
                                                 "--port", "0", "--mailbox", (missing.folder() / "none").string(),
                                                 "--log", (missing.folder() / "log").string()});
    EXPECT_EQ(code, 2);
    EXPECT_EQ(quillo::testing::runToExit({(quillo::testing::builtProgramFolder() / "webmail-server").string(), "--port",
                                          "70000"}),
              2);
}

} // namespace
