// Spam check benchmarks over the webmail stand-in, with the real library.
//
// ChildCheck/N: one check of a child's account holding N mails from strangers (2 to 20 KB of Korean
// text; N = 250, 1,000 and 4,000): the list pages (50 rows a page), every mail's page and source
// downloaded and filed in the set-aside store, the delete requests (ten ids each) and the trash. In
// turns with it, one plain libcurl handle that keeps its connection fetches the same pages: the
// login, the folder page, the list pages, each mail's page and source into a file, the deletes and
// the trash. Each turn runs over a fresh stand-in (not timed). Reported: ms_per_mail of the check
// (and cpu_ms_per_mail, the process's processor time in it), ratio_check_to_curl, and the shares of
// the check's time in the client's transfers (http_share) and in the library (judge_share); the summary
// at the end prints the time per mail at each N and its growth over the smallest N.
//
// ParentCheck: a parent's account of 1,000 mails: 400 decided on sender and subject
// (advertisements, black-listed senders), 600 downloaded and judged by the lists and rules.
// Reported: mails per second, http_share (the time inside the client's transfers over the check's
// time) and judge_share (the time in the library's judging).
//
// FetchSources: the sources of 200 mails downloaded into a file one after the other, in turns
// through the webmail client (the transfer control, the program's events handled while it waits)
// and through the plain libcurl handle. ratio_client_to_curl is the client's time over the plain
// handle's.
//
// QUILLO_SPAM_BENCH_MAILS=N makes every mailbox N mails (one child size, at most N sources): the
// start-up check of the test suite runs over a small mailbox.
#include <benchmark/benchmark.h>

#include "HanmailClass.h"
#include "MailJudge.h"
#include "bench_support.h"
#include "quillo/platform/paths.h"
#include "quillo/webmail/HanmailHttp.h"
#include "quillo/webmail/WebmailText.h"
#include "standin.h"
#include "vorlan/TNWEmail.h"
#include "vorlan/TNWFilter.h"

#include <QCoreApplication>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qospam::HanmailClass;
using webmail::testing::textMail;

constexpr int kDefaultMails = 1000;
constexpr int kDefaultSources = 200;
constexpr int kChildSizes[] = {250, 1000, 4000};
constexpr int kMaxMails = 4000;
constexpr int kPageRows = 50; // 4,000 mails stay within the check's 100 list pages

// The mails of the given mailbox size, or of the one size the environment asks for.
int givenMails()
{
    static const int given = [] {
        const char* text = std::getenv("QUILLO_SPAM_BENCH_MAILS");
        const int n = text ? std::atoi(text) : 0;
        return n >= 1 && n <= kMaxMails ? n : 0;
    }();
    return given;
}
int mailCount() { return givenMails() ? givenMails() : kDefaultMails; }
std::vector<int> childSizes()
{
    if (givenMails())
        return {givenMails()};
    return {std::begin(kChildSizes), std::end(kChildSizes)};
}

int sourceCount() { return std::min(kDefaultSources, mailCount()); }
const char* const kInbox = "받은편지보관함";

const char* const kWords[] = {"안녕하세요", "회의", "자료", "첨부", "가족", "사진", "주말", "일정", "학교", "숙제",
                              "도서관", "저녁", "meeting", "report", "photo", "schedule", "please", "thanks"};

std::string body(std::mt19937& rng)
{
    std::uniform_int_distribution<int> size(2000, 20000), pick(0, static_cast<int>(std::size(kWords)) - 1);
    const int bytes = size(rng);
    std::string text;
    while (static_cast<int>(text.size()) < bytes) {
        text += kWords[pick(rng)];
        text += text.size() % 70 < 8 ? "\r\n" : " ";
    }
    return text;
}

std::string id(int n)
{
    char text[16];
    std::snprintf(text, sizeof text, "%05d", n);
    return text;
}

class SpamQueue : public qospam::SpamReports {
public:
    void ShowCurrentAccount(const std::string&) override {}
    void ShowSpamInfo(const std::string&) override {}
    void ShowErrorInfo(const std::string& text) override { errors.push_back(text); }
    void ShowResultInfo(const std::string&) override {}
    void ShowDownload(bool) override {}
    void DownloadProgress(std::int32_t, std::int32_t) override {}
    std::vector<std::string> errors;
};

// The library's judge, timed.
class TimedJudge : public qospam::MailJudge {
public:
    int CheckFilteringSubject(const std::string& n, const std::string& e, const std::string& s) override
    {
        const auto start = Clock::now();
        const int r = judge_.CheckFilteringSubject(n, e, s);
        spent += Clock::now() - start;
        return r;
    }
    int CheckFilteringEmail(const fs::path& f, const std::string& i, bool p) override
    {
        const auto start = Clock::now();
        const int r = judge_.CheckFilteringEmail(f, i, p);
        spent += Clock::now() - start;
        return r;
    }
    bool SendSpamFolder(const fs::path& f, const std::string& folder) override
    {
        const auto start = Clock::now();
        const bool r = judge_.SendSpamFolder(f, folder);
        spent += Clock::now() - start;
        return r;
    }
    std::chrono::nanoseconds spent{0};

private:
    qospam::LibraryJudge judge_;
};

std::string strangerMail(std::mt19937& rng, int i)
{
    return textMail("모르는사람" + std::to_string(i), "sender" + std::to_string(i) + "@mail.example.com",
                    "안녕하세요 " + std::to_string(i), body(rng));
}

// The mailboxes (each written once when first used), the root and the library's lists.
struct World {
    fs::path data;
    vorlan::TNWEmail emails;
    std::map<int, std::unique_ptr<webmail::testing::Mailbox>> children; // "kid": N strangers' mails
    std::unique_ptr<webmail::testing::Mailbox> parent;                  // "mom"

    World()
    {
        const fs::path root = quillo::bench::scratchFolder("quillo-spam-bench") / "root";
        ::setenv("QUILLO_ROOT", root.c_str(), 1);
        data = root / "windows" / "sysdata";
        fs::create_directories(data);
        for (const char* file : {"black.dat", "online.dat"})
            fs::copy_file(quillo::platform::programFolder() / "data" / file, data / file);
        emails.InitNerovaEmail((data / "email.dat").string());
        emails.AddEmailData("mom.kim@hanmail.net", 1, 0);
        if (!emails.SaveEmailFile())
            std::abort();
    }

    const webmail::testing::Mailbox& child(int mails)
    {
        auto& box = children[mails];
        if (!box) {
            box = std::make_unique<webmail::testing::Mailbox>();
            std::mt19937 rng(2026);
            box->account("kid", "pw", "mail");
            for (int i = 1; i <= mails; ++i)
                box->mail("kid", kInbox, id(i), strangerMail(rng, i));
        }
        return *box;
    }

    const webmail::testing::Mailbox& mom()
    {
        if (!parent) {
            parent = std::make_unique<webmail::testing::Mailbox>();
            std::mt19937 rng(2027);
            parent->account("mom", "pw", "mail2");
            for (int i = 1; i <= mailCount(); ++i) {
                std::string subject = "소식 " + std::to_string(i);
                std::string from = "news" + std::to_string(i) + "@letters.example.kr";
                if (i % 10 < 3)
                    subject = "(광고) 특가 " + std::to_string(i); // 30 %: a rule on the subject
                else if (i % 10 == 3)
                    from = "vip" + std::to_string(i) + "@bigwin-casino.biz"; // 10 %: the black list
                parent->mail("mom", kInbox, id(i), textMail("보낸이", from, subject, body(rng)));
            }
        }
        return *parent;
    }

    void pushLists()
    {
        qospam::InitLibrary(data);
        vorlan::TNWEmail black;
        vorlan::TNWFilter rules;
        black.InitNerovaEmail((data / "black.dat").string());
        rules.InitNerovaFilter((data / "online.dat").string());
        qospam::LoadAndPushLists(black, rules, emails);
    }
};

World& world()
{
    static World w; // its mailboxes and scratch files go at the end
    return w;
}

// A stand-in over a mailbox, with the rows a list page holds here and without a state file, and the
// family's hosts routed to it.
std::unique_ptr<webmail::testing::StandIn> serve(const webmail::testing::Mailbox& box)
{
    auto server = std::make_unique<webmail::testing::StandIn>(
        box.folder(), std::vector<std::string>{"--page-size", std::to_string(kPageRows)}, false);
    ::setenv("QUILLO_CONNECT_TO", server->connectTo().c_str(), 1);
    return server;
}

struct CheckTimes {
    double total = 0, cpu = 0, http = 0, judge = 0;
    int spam = 0;
    bool listedAll = false;
};

// Gives the check an empty set-aside store. The last check's store is moved out of the way, not
// deleted: thousands of files deleted just before a check would make every file it creates slower
// on file systems that look past recently freed ones (ext4 without a journal), which a family's
// check never meets. The scratch folder goes at the end.
void emptyStore(World& w)
{
    static int stores = 0;
    std::error_code ec;
    fs::rename(w.data / "user", w.data.parent_path() / ("checked-store-" + std::to_string(++stores)), ec);
}

// One check of the account over a fresh stand-in (its start is not timed), the set-aside store
// emptied first.
CheckTimes checkOnce(const webmail::testing::Mailbox& box, const std::string& account, std::uint8_t grade, int mails)
{
    World& w = world();
    emptyStore(w);
    const auto server = serve(box);
    w.pushLists();
    SpamQueue reports;
    TimedJudge judge;
    qospam::CheckOptions options;
    quillo::webmail::HanmailHttp http(quillo::webmail::ClientBuild::SpamChecker);
    HanmailClass check(http, reports, judge, w.emails, options, w.data / "temp.msg", w.data);
    const auto start = Clock::now();
    const std::clock_t cpuStart = std::clock();
    check.StartBrisaHanmail(account, "pw", grade, {});
    CheckTimes t;
    t.total = std::chrono::duration<double>(Clock::now() - start).count();
    t.cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    t.http = std::chrono::duration<double>(http.TransferTime()).count();
    t.judge = std::chrono::duration<double>(judge.spent).count();
    t.spam = check.SpamCount;
    t.listedAll = reports.errors.empty() && check.Mails.size() == static_cast<std::size_t>(mails);
    return t;
}

// Before the first timing: the library loaded with its lists, the client's first connection made.
void warmUp()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    World& w = world();
    w.pushLists();
    webmail::testing::Mailbox box;
    box.account("kid", "pw", "mail");
    const auto server = serve(box);
    quillo::webmail::HanmailHttp http(quillo::webmail::ClientBuild::SpamChecker);
    quillo::webmail::WebmailSession session(http);
    session.LoginHanmail("kid", "pw");
    http.ExecuteUrlToBuffer(session.MailPageUrl("/Mail-bin/folder"));
}

// --- sources fetched by the client and by a plain libcurl handle --------------------------------------

std::size_t toFile(char* data, std::size_t size, std::size_t count, void* fd)
{
    const std::size_t n = size * count;
    return ::write(*static_cast<int*>(fd), data, n) == static_cast<ssize_t>(n) ? n : 0;
}

std::string sourcePath(int n)
{
    char path[96];
    std::snprintf(path, sizeof path, "/Mail-bin/view_submsg.cgi?MSGID=%010d", n);
    return path;
}

// One libcurl handle, logged in once, that keeps its connection from one download to the next.
class PlainCurl {
public:
    explicit PlainCurl(const webmail::testing::StandIn& server)
        : curl_(curl_easy_init()), route_(curl_slist_append(nullptr, server.connectTo().c_str()))
    {
        curl_easy_setopt(curl_, CURLOPT_CONNECT_TO, route_);
        curl_easy_setopt(curl_, CURLOPT_PROXY, "");
        curl_easy_setopt(curl_, CURLOPT_COOKIEFILE, "");
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &toFile);
        toNull("http://login.hanmail.net/Mail-bin/login.cgi?id=kid&pw=pw");
    }

    // The pages a check of the child's account asks for, in its order: the folder page, the list
    // pages up to the first empty one, each mail's page and its source (into a file), the deletes
    // of ten ids each, and the trash.
    bool fetchCheckPages(int mails, const fs::path& file)
    {
        const std::string host = "http://mail.hanmail.net";
        const std::string inbox = quillo::webmail::URLEncode(kInbox);
        bool whole = toNull(host + "/Mail-bin/folder");
        for (int page = 1; page <= (mails + kPageRows - 1) / kPageRows + 1; ++page)
            whole &= toNull(host + "/Mail-bin/mail_list?FOLDER=" + inbox + "&mpage=" + std::to_string(page));
        for (int i = mails; i >= 1; --i) {
            char mailId[16];
            std::snprintf(mailId, sizeof mailId, "%010d", i);
            whole &= toNull(host + "/Mail-bin/view_mail?MSGID=" + mailId);
            whole &= toFileAt(host + sourcePath(i), file);
        }
        std::string ids;
        for (int i = mails; i >= 1; --i) {
            char checkId[32];
            std::snprintf(checkId, sizeof checkId, "CHECKID=%010d&", i);
            ids += checkId;
            if ((mails - i + 1) % 10 == 0 || i == 1) {
                whole &= toNull(host + "/Mail-bin/mail_manage?HOWTO=delete&orgfolder=" + inbox + "&" + ids);
                ids.clear();
            }
        }
        return whole & toNull(host + "/Mail-bin/mail_manage?HOWTO=empty&ORGFOLDER=%C8%DE%C1%F6%C5%EB&FOLDER=%C8%DE%C1%F6%C5%EB");
    }
    ~PlainCurl()
    {
        curl_slist_free_all(route_);
        curl_easy_cleanup(curl_);
    }
    PlainCurl(const PlainCurl&) = delete;
    PlainCurl& operator=(const PlainCurl&) = delete;

    bool fetch(const fs::path& file)
    {
        bool whole = true;
        for (int i = 1; i <= sourceCount(); ++i)
            whole &= toFileAt("http://mail.hanmail.net" + sourcePath(i), file);
        return whole;
    }

private:
    bool perform(const std::string& url, int fd)
    {
        curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &fd);
        long status = 0;
        const bool done = curl_easy_perform(curl_) == CURLE_OK;
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
        return done && status == 200;
    }
    bool toNull(const std::string& url)
    {
        const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        const bool done = perform(url, fd);
        ::close(fd);
        return done;
    }
    bool toFileAt(const std::string& url, const fs::path& file)
    {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const bool done = perform(url, fd);
        ::close(fd);
        return done;
    }

    CURL* curl_;
    curl_slist* route_;
};

void FetchSources(benchmark::State& state)
{
    warmUp();
    World& w = world();
    const auto server = serve(w.child(mailCount()));
    const fs::path file = w.data / "source.msg";
    quillo::webmail::HanmailHttp http(quillo::webmail::ClientBuild::SpamChecker);
    quillo::webmail::WebmailSession session(http);
    PlainCurl curl(*server);
    if (!session.LoginHanmail("kid", "pw")) {
        state.SkipWithError("the client's login failed");
        return;
    }
    bool whole = true;
    quillo::bench::timeInTurns(
        state, {{"client",
                 [&] {
                     for (int i = 1; i <= sourceCount(); ++i)
                         whole &= !http.ExecuteUrlToFile(session.MailPageUrl(sourcePath(i)), file.string()).empty();
                 }},
                {"curl", [&] { whole &= curl.fetch(file); }}});
    if (!whole)
        state.SkipWithError("a download failed");
    state.SetItemsProcessed(state.iterations() * sourceCount() * 2);
    state.counters["sources"] = sourceCount();
}

// The time per mail of each child's check, for the summary.
std::map<int, double> childMsPerMail;

void ChildCheck(benchmark::State& state)
{
    const int mails = static_cast<int>(state.range(0));
    World& w = world();
    const webmail::testing::Mailbox& box = w.child(mails);
    warmUp();
    double check = 0, cpu = 0, curl = 0, http = 0, judge = 0;
    bool whole = true;
    for (auto _ : state) {
        const CheckTimes t = checkOnce(box, "kid", qospam::kChildGrade, mails);
        http += t.http;
        judge += t.judge;
        whole &= t.listedAll && t.spam == mails;
        const auto server = serve(box);
        PlainCurl plain(*server);
        const auto start = Clock::now();
        whole &= plain.fetchCheckPages(mails, w.data / "source.msg");
        const double c = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(t.total);
        check += t.total;
        cpu += t.cpu;
        curl += c;
    }
    if (!whole) {
        state.SkipWithError("the check or the plain fetch did not go through every mail");
        return;
    }
    const double perMail = check * 1000 / static_cast<double>(state.iterations()) / mails;
    childMsPerMail[mails] = perMail;
    state.SetItemsProcessed(state.iterations() * mails);
    state.counters["ms_per_mail"] = perMail;
    state.counters["cpu_ms_per_mail"] = cpu * 1000 / static_cast<double>(state.iterations()) / mails;
    state.counters["curl_ms_per_mail"] = curl * 1000 / static_cast<double>(state.iterations()) / mails;
    state.counters["ratio_check_to_curl"] = check / curl;
    state.counters["http_share"] = http / check;
    state.counters["judge_share"] = judge / check;
}

void ParentCheck(benchmark::State& state)
{
    World& w = world();
    const webmail::testing::Mailbox& box = w.mom();
    warmUp();
    CheckTimes sum;
    bool whole = true;
    for (auto _ : state) {
        const CheckTimes t = checkOnce(box, "mom", qospam::kParentGrade, mailCount());
        whole &= t.listedAll;
        state.SetIterationTime(t.total);
        sum.total += t.total;
        sum.http += t.http;
        sum.judge += t.judge;
        sum.spam += t.spam;
    }
    if (!whole) {
        state.SkipWithError("the check did not list every mail");
        return;
    }
    state.SetItemsProcessed(state.iterations() * mailCount());
    state.counters["http_share"] = sum.http / sum.total;
    state.counters["judge_share"] = sum.judge / sum.total;
    state.counters["spam_per_check"] = static_cast<double>(sum.spam) / static_cast<double>(state.iterations());
}

void registerChecks()
{
    // One iteration checks a whole mailbox (seconds of work): the least time gives one or a few.
    // The first check's costs (the library's lists, the first connection) are paid by warmUp().
    for (int mails : childSizes())
        benchmark::RegisterBenchmark("ChildCheck", ChildCheck)
            ->Arg(mails)
            ->UseManualTime()
            ->MinWarmUpTime(0)
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("ParentCheck", ParentCheck)->UseManualTime()->MinWarmUpTime(0)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("FetchSources", FetchSources)->UseManualTime()->Unit(benchmark::kMillisecond);
}

// The time per mail of the child's checks, and its growth over the smallest mailbox.
void printSummary()
{
    if (childMsPerMail.empty())
        return;
    const double base = childMsPerMail.begin()->second;
    std::printf("\nchild check, time per mail:\n");
    for (const auto& [mails, ms] : childMsPerMail)
        std::printf("  %5d mails: %7.2f ms  (x%.2f of %d mails)\n", mails, ms, ms / base, childMsPerMail.begin()->first);
}

} // namespace

int main(int argc, char** argv)
{
    // Run by hand from <build>/bench, the programs and the library lie in <build>/bin.
    if (!std::getenv("QUILLO_PROGRAM_DIR")) {
        const fs::path bin = fs::canonical("/proc/self/exe").parent_path().parent_path() / "bin";
        ::setenv("QUILLO_PROGRAM_DIR", bin.c_str(), 1);
    }
    QCoreApplication app(argc, argv);
    registerChecks();
    const int result = quillo::bench::runBenchmarks(argc, argv);
    printSummary();
    return result;
}
