// Spam check benchmarks over the webmail stand-in, with the real library.
//
// AccountCheck/child: one check of a child's account holding 1,000 mails from strangers (2 to 20 KB
// of Korean text): 50 list pages, every mail's page and source downloaded and filed in the
// set-aside store, 100 delete requests and the trash. AccountCheck/parent: a parent's account of
// 1,000 mails: 400 decided on sender and subject (advertisements, black-listed senders), 600
// downloaded and judged by the lists and rules. Each iteration checks the account afresh (a new
// stand-in over the same mailbox, not timed; one warm-up before the first). Reported: mails per
// second (items_per_second), http_share (the time inside the client's transfers over the check's
// time) and judge_share (the time in the library's judging and filing); what is left is reading
// the pages.
//
// FetchSources: the sources of 200 mails downloaded into a file one after the other, in turns
// through the webmail client (the transfer control, the program's events handled while it waits)
// and through one plain libcurl handle that keeps its connection. ratio_client_to_curl is the
// client's time over the plain handle's.
//
// QUILLO_SPAM_BENCH_MAILS=N makes the mailboxes N mails each (and at most N sources): the
// start-up check of the test suite runs over a small mailbox, the default run over 1,000.
#include <benchmark/benchmark.h>

#include "HanmailClass.h"
#include "MailJudge.h"
#include "bench_support.h"
#include "quillo/platform/paths.h"
#include "quillo/webmail/HanmailHttp.h"
#include "standin.h"
#include "vorlan/TNWEmail.h"
#include "vorlan/TNWFilter.h"

#include <QCoreApplication>

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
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

// The mails in each account's mailbox.
int mailCount()
{
    static const int count = [] {
        const char* given = std::getenv("QUILLO_SPAM_BENCH_MAILS");
        const int n = given ? std::atoi(given) : kDefaultMails;
        return n >= 1 && n <= kDefaultMails ? n : kDefaultMails;
    }();
    return count;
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

// The mailbox (written once), the root and the library's lists.
struct World {
    webmail::testing::Mailbox box;
    fs::path data;
    vorlan::TNWEmail emails;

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

        std::mt19937 rng(2026);
        box.account("kid", "pw", "mail");
        box.account("mom", "pw", "mail2");
        for (int i = 1; i <= mailCount(); ++i) {
            box.mail("kid", kInbox, id(i),
                     textMail("모르는사람" + std::to_string(i), "sender" + std::to_string(i) + "@mail.example.com",
                              "안녕하세요 " + std::to_string(i), body(rng)));
            std::string subject = "소식 " + std::to_string(i);
            std::string from = "news" + std::to_string(i) + "@letters.example.kr";
            if (i % 10 < 3)
                subject = "(광고) 특가 " + std::to_string(i); // 30 %: a rule on the subject
            else if (i % 10 == 3)
                from = "vip" + std::to_string(i) + "@bigwin-casino.biz"; // 10 %: the black list
            box.mail("mom", kInbox, id(i), textMail("보낸이", from, subject, body(rng)));
        }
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
    static World* w = new World;
    return *w;
}

struct CheckTimes {
    double total = 0, http = 0, judge = 0;
    int spam = 0;
};

// One check of the account over a fresh stand-in; the stand-in's start is not timed.
CheckTimes checkOnce(benchmark::State* state, const std::string& account, std::uint8_t grade)
{
    World& w = world();
    if (state)
        state->PauseTiming();
    fs::remove_all(w.data / "user");
    webmail::testing::StandIn server(w.box.folder());
    ::setenv("QUILLO_CONNECT_TO", server.connectTo().c_str(), 1);
    w.pushLists();
    SpamQueue reports;
    TimedJudge judge;
    qospam::CheckOptions options;
    quillo::webmail::HanmailHttp http(quillo::webmail::ClientBuild::SpamChecker);
    HanmailClass check(http, reports, judge, w.emails, options, w.data / "temp.msg", w.data);
    if (state)
        state->ResumeTiming();
    const auto start = Clock::now();
    check.StartBrisaHanmail(account, "pw", grade, {});
    const auto total = Clock::now() - start;
    if (state)
        state->PauseTiming();
    const bool listedAll = reports.errors.empty() && check.Mails.size() == static_cast<std::size_t>(mailCount());
    CheckTimes t;
    t.total = std::chrono::duration<double>(total).count();
    t.http = std::chrono::duration<double>(http.TransferTime()).count();
    t.judge = std::chrono::duration<double>(judge.spent).count();
    t.spam = check.SpamCount;
    if (!state)
        return t;
    // A run that failed ends here: the benchmark's timer may not be touched once an error is set.
    if (!listedAll)
        state->SkipWithError("the check did not list every mail");
    else
        state->ResumeTiming();
    return t;
}

// Before the first timing: the library loaded with its lists, the mailbox's files read once, the
// client's first connection made.
void warmUp()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    World& w = world();
    w.pushLists();
    webmail::testing::StandIn server(w.box.folder());
    ::setenv("QUILLO_CONNECT_TO", server.connectTo().c_str(), 1);
    quillo::webmail::HanmailHttp http(quillo::webmail::ClientBuild::SpamChecker);
    quillo::webmail::WebmailSession session(http);
    session.LoginHanmail("kid", "pw");
    http.ExecuteUrlToBuffer(session.MailPageUrl("/Mail-bin/folder"));
}

void AccountCheck(benchmark::State& state)
{
    const bool child = state.range(0) == 0;
    const std::string account = child ? "kid" : "mom";
    const std::uint8_t grade = child ? qospam::kChildGrade : qospam::kParentGrade;
    warmUp();
    CheckTimes sum;
    for (auto _ : state) {
        const CheckTimes t = checkOnce(&state, account, grade);
        sum.total += t.total;
        sum.http += t.http;
        sum.judge += t.judge;
        sum.spam += t.spam;
    }
    state.SetItemsProcessed(state.iterations() * mailCount());
    state.counters["http_share"] = sum.http / sum.total;
    state.counters["judge_share"] = sum.judge / sum.total;
    state.counters["spam_per_check"] = static_cast<double>(sum.spam) / static_cast<double>(state.iterations());
    state.SetLabel(child ? "child: every mail downloaded and filed" : "parent: lists and rules");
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
        int sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &sink);
        curl_easy_setopt(curl_, CURLOPT_URL, "http://login.hanmail.net/Mail-bin/login.cgi?id=kid&pw=pw");
        curl_easy_perform(curl_);
        ::close(sink);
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
        for (int i = 1; i <= sourceCount(); ++i) {
            int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const std::string url = "http://mail.hanmail.net" + sourcePath(i);
            curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
            curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &fd);
            whole &= curl_easy_perform(curl_) == CURLE_OK;
            ::close(fd);
        }
        return whole;
    }

private:
    CURL* curl_;
    curl_slist* route_;
};

void FetchSources(benchmark::State& state)
{
    warmUp();
    World& w = world();
    webmail::testing::StandIn server(w.box.folder());
    ::setenv("QUILLO_CONNECT_TO", server.connectTo().c_str(), 1);
    const fs::path file = w.data / "source.msg";
    quillo::webmail::HanmailHttp http(quillo::webmail::ClientBuild::SpamChecker);
    quillo::webmail::WebmailSession session(http);
    PlainCurl curl(server);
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

// One iteration checks the whole mailbox (seconds of work): the least time gives one or a few. The
// first check's costs (the library's lists, the first connection) are paid by warmUp() beforehand,
// so no whole check is spent on warming up.
BENCHMARK(AccountCheck)->Arg(0)->Arg(1)->UseRealTime()->MinWarmUpTime(0)->Unit(benchmark::kMillisecond);
BENCHMARK(FetchSources)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Run by hand from <build>/bench, the programs and the library lie in <build>/bin.
    if (!std::getenv("QUILLO_PROGRAM_DIR")) {
        const fs::path bin = fs::canonical("/proc/self/exe").parent_path().parent_path() / "bin";
        ::setenv("QUILLO_PROGRAM_DIR", bin.c_str(), 1);
    }
    QCoreApplication app(argc, argv);
    return quillo::bench::runBenchmarks(argc, argv);
}
