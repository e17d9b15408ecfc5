#include "quillo/platform/qt/internet_transfer.h"

#include "quillo/platform/ascii.h"
#include "quillo/platform/cp949.h"
#include "quillo/platform/url.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace quillo::platform {

namespace {

constexpr std::size_t kMemoryBody = 4 * 1024 * 1024; // beyond this the body spills into a temporary file
constexpr std::size_t kMaxHead = 256 * 1024;
constexpr long kConnectTimeoutSeconds = 60;

// One cookie jar (and DNS cache) for every transfer of the process.
struct SharedCurl {
    CURLSH* share = nullptr;
    std::mutex locks[CURL_LOCK_DATA_LAST];

    SharedCurl()
    {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        share = curl_share_init();
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &SharedCurl::lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &SharedCurl::unlock);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user)
    {
        static_cast<SharedCurl*>(user)->locks[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user)
    {
        static_cast<SharedCurl*>(user)->locks[data].unlock();
    }

    static SharedCurl& instance()
    {
        // Never destroyed: transfers of detached objects may still use it while the process ends.
        static SharedCurl* shared = new SharedCurl;
        return *shared;
    }
};

// The address as bytes on the wire: texts are held as UTF-8 and go out in the system's code page
// (CP949); bytes that may not stand in an address are percent-encoded, as a browser does.
std::string wireUrl(const std::string& url)
{
    bool ascii = std::all_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    std::string bytes = (!ascii && isValidUtf8(url)) ? utf8ToCp949(url) : url;
    return percentEncode(bytes, [](unsigned char c) {
        return c <= 0x20 || c >= 0x7F || std::string_view("\"<>\\^`{|}").find(static_cast<char>(c)) != std::string_view::npos;
    });
}

// QUILLO_CONNECT_TO: entries separated by ';' or ','.
curl_slist* connectToList()
{
    const char* env = std::getenv("QUILLO_CONNECT_TO");
    if (!env || !*env)
        return nullptr;
    curl_slist* list = nullptr;
    std::string all(env);
    std::size_t pos = 0;
    while (pos <= all.size()) {
        std::size_t sep = all.find_first_of(";,", pos);
        std::string entry = all.substr(pos, sep == std::string::npos ? std::string::npos : sep - pos);
        entry.erase(0, entry.find_first_not_of(" \t"));
        entry.erase(entry.find_last_not_of(" \t") + 1);
        if (!entry.empty())
            list = curl_slist_append(list, entry.c_str());
        if (sep == std::string::npos)
            break;
        pos = sep + 1;
    }
    return list;
}

} // namespace

struct InternetTransfer::Job {
    std::string url;
    bool head = false;
    std::int64_t maxBody = InternetTransfer::kMaxBody;
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    std::thread thread;
    // The curl handle: the last transfer's when it ended (its open connection comes with it), else
    // made by run(). Only the worker uses it until `done`; a cancelled job keeps it to the end.
    CURL* curl = nullptr;

    // Written by the worker; read by the control's thread only after `done`.
    bool ok = false;
    std::string error;
    long status = 0;
    std::string headBlock;
    std::string memBody;
    std::FILE* spill = nullptr;
    std::int64_t bodySize = 0;
    std::int64_t readPos = 0;
    bool tooLarge = false;
    std::atomic<std::int64_t> received{0}; // body bytes so far, readable while the transfer runs

    ~Job()
    {
        if (thread.joinable())
            thread.join();
        if (curl)
            curl_easy_cleanup(curl);
        if (spill)
            std::fclose(spill);
    }

    static int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        return static_cast<Job*>(user)->cancel.load() ? 1 : 0;
    }

    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user)
    {
        Job* job = static_cast<Job*>(user);
        std::size_t n = size * count;
        if (job->cancel.load())
            return 0;
        std::string_view line(data, n);
        if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
            job->headBlock.clear(); // a new response (after an interim 1xx one)
            job->memBody.clear();
            job->bodySize = 0;
            job->received = 0;
        }
        if (job->headBlock.size() + n > kMaxHead) {
            job->tooLarge = true;
            return 0;
        }
        job->headBlock.append(line);
        std::string lower = ascii::lower(line);
        if (lower.rfind("content-length:", 0) == 0) {
            long long announced = std::atoll(lower.c_str() + 15);
            if (announced > job->maxBody) {
                job->tooLarge = true;
                return 0;
            }
        }
        return n;
    }

    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user)
    {
        Job* job = static_cast<Job*>(user);
        std::size_t n = size * count;
        if (job->cancel.load())
            return 0;
        if (job->bodySize + static_cast<std::int64_t>(n) > job->maxBody) {
            job->tooLarge = true;
            return 0;
        }
        if (!job->spill && job->memBody.size() + n > kMemoryBody) {
            job->spill = std::tmpfile();
            if (!job->spill || std::fwrite(job->memBody.data(), 1, job->memBody.size(), job->spill) != job->memBody.size())
                return 0;
            job->memBody.clear();
            job->memBody.shrink_to_fit();
        }
        if (job->spill) {
            if (std::fwrite(data, 1, n, job->spill) != n)
                return 0;
        } else {
            job->memBody.append(data, n);
        }
        job->bodySize += static_cast<std::int64_t>(n);
        job->received = job->bodySize;
        return n;
    }

    void run()
    {
        SharedCurl& shared = SharedCurl::instance();
        if (curl)
            curl_easy_reset(curl); // every option anew; the open connection stays
        else
            curl = curl_easy_init();
        if (!curl) {
            error = "cannot start a transfer";
            return;
        }
        curl_slist* connectTo = connectToList();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_SHARE, shared.share);
        curl_easy_setopt(curl, CURLOPT_COOKIEFILE, ""); // cookie engine on, jar in memory
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
        curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, "Quillo");
        curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Job::progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Job::onHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Job::onBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
        if (head)
            curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
        if (connectTo) {
            curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connectTo);
            curl_easy_setopt(curl, CURLOPT_PROXY, "");
        }
        char errorBuffer[CURL_ERROR_SIZE] = {0};
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);

        CURLcode rc = curl_easy_perform(curl);
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        // The handle outlives this transfer: it keeps no pointer into what is freed here.
        curl_easy_setopt(curl, CURLOPT_CONNECT_TO, nullptr);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
        curl_slist_free_all(connectTo);

        ok = rc == CURLE_OK;
        if (!ok) {
            if (tooLarge)
                error = "response too large";
            else if (cancel.load())
                error = "cancelled";
            else
                error = errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc);
            memBody.clear();
            bodySize = 0;
        }
    }

    // Up to `size` bytes of the body from the read position.
    std::string read(std::size_t size)
    {
        std::int64_t left = bodySize - readPos;
        std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(size)));
        if (n == 0)
            return {};
        std::string out;
        if (spill) {
            out.resize(n);
            if (fseeko(spill, static_cast<off_t>(readPos), SEEK_SET) != 0)
                return {};
            n = std::fread(out.data(), 1, n, spill);
            out.resize(n);
        } else {
            out = memBody.substr(static_cast<std::size_t>(readPos), n);
        }
        readPos += static_cast<std::int64_t>(n);
        return out;
    }

    bool atEnd() const { return readPos >= bodySize; }
};

InternetTransfer::InternetTransfer(QObject* parent) : QObject(parent) {}

InternetTransfer::~InternetTransfer()
{
    // Threads end promptly once told to cancel (curl asks the progress callback several times a second).
    if (job_)
        job_->cancel = true;
    for (auto& old : retired_)
        old->cancel = true;
    job_.reset();
    retired_.clear();
}

bool InternetTransfer::Execute(const std::string& url, const std::string& operation)
{
    if (executing_)
        return false;
    std::string op = ascii::lower(operation);
    if (!op.empty() && op != "get" && op != "head")
        return false;
    std::string lowerUrl = ascii::lower(url.substr(0, 8));
    if (lowerUrl.rfind("http://", 0) != 0 && lowerUrl.rfind("https://", 0) != 0)
        return false;
    std::string wire = wireUrl(url);
    CURLU* parsed = curl_url();
    bool good = parsed && curl_url_set(parsed, CURLUPART_URL, wire.c_str(), 0) == CURLUE_OK;
    curl_url_cleanup(parsed);
    if (!good)
        return false;

    // Reap cancelled transfers whose threads have ended.
    retired_.erase(std::remove_if(retired_.begin(), retired_.end(), [](const auto& j) { return j->done.load(); }),
                   retired_.end());

    auto job = std::make_shared<Job>();
    if (job_) {
        if (!job_->done.load()) {
            retired_.push_back(job_);
        } else {
            // The ended transfer's handle goes on with its connection, which the server may have
            // kept open: the next transfer to the same place needs no new connection.
            job->curl = job_->curl;
            job_->curl = nullptr;
        }
        job_.reset();
    }
    job->url = wire;
    job->head = op == "head";
    job->maxBody = bodyLimit_;
    job_ = job;
    pendingLead_.clear();
    std::uint64_t generation = ++generation_;
    executing_ = true;
    QPointer<InternetTransfer> self(this);
    Job* raw = job.get();
    job->thread = std::thread([raw, self, generation] {
        raw->run();
        raw->done = true;
        // The control's thread takes over; the call is dropped when the control is gone by then.
        // The control outlives this thread (its destructor joins it), so `self` is still alive here.
        QMetaObject::invokeMethod(
            self.data(),
            [self, generation] {
                if (self)
                    self->finish(generation);
            },
            Qt::QueuedConnection);
    });
    return true;
}

void InternetTransfer::finish(std::uint64_t generation)
{
    if (generation != generation_ || !executing_ || !job_)
        return;
    if (job_->thread.joinable())
        job_->thread.join();
    int state = job_->ok ? icResponseCompleted : icError;
    emit StateChanged(state);
    if (generation == generation_)
        executing_ = false;
}

void InternetTransfer::SetBodyLimit(std::int64_t bytes)
{
    bodyLimit_ = (bytes >= 1 && bytes <= kMaxBody) ? bytes : kMaxBody;
}

bool InternetTransfer::StillExecuting() const { return executing_; }

void InternetTransfer::Cancel()
{
    if (job_) {
        job_->cancel = true;
        if (!job_->done.load())
            retired_.push_back(job_);
        job_.reset();
    }
    ++generation_;
    executing_ = false;
    pendingLead_.clear();
}

std::string InternetTransfer::GetChunk(std::size_t size, DataType type)
{
    if (!job_ || !job_->done.load() || !job_->ok || size == 0)
        return {};
    if (type == icByteArray) {
        std::string out = pendingLead_ + job_->read(size > pendingLead_.size() ? size - pendingLead_.size() : 1);
        pendingLead_.clear();
        return out;
    }

    bool utf8 = ascii::lower(GetHeader("Content-Type")).find("charset=utf-8") != std::string::npos;
    std::string raw = pendingLead_ + job_->read(size > pendingLead_.size() ? size - pendingLead_.size() : 1);
    pendingLead_.clear();
    if (raw.empty())
        return {};
    // Hold back a character cut in two at the chunk's end; it leads the next chunk.
    auto incompleteTail = [&](const std::string& s) -> std::size_t {
        if (utf8) {
            for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
                unsigned char c = static_cast<unsigned char>(s[s.size() - back]);
                if ((c & 0xC0) == 0x80)
                    continue;
                std::size_t need = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
                return need > back ? back : 0;
            }
            return 0;
        }
        std::size_t i = 0;
        while (i < s.size()) {
            unsigned char c = static_cast<unsigned char>(s[i]);
            if (c >= 0x81 && c <= 0xFE) {
                if (i + 1 == s.size())
                    return 1;
                i += 2;
            } else {
                ++i;
            }
        }
        return 0;
    };
    std::size_t tail = job_->atEnd() ? 0 : incompleteTail(raw);
    while (tail == raw.size() && !job_->atEnd()) {
        // The chunk holds only the start of one character: finish that character.
        raw += job_->read(1);
        tail = job_->atEnd() ? 0 : incompleteTail(raw);
    }
    pendingLead_ = raw.substr(raw.size() - tail);
    raw.resize(raw.size() - tail);
    return utf8 ? raw : cp949ToUtf8(raw);
}

std::string InternetTransfer::GetHeader(const std::string& name) const
{
    if (!job_ || !job_->done.load())
        return {};
    if (name.empty())
        return job_->headBlock;
    std::string wanted = ascii::lower(name) + ":";
    std::string value;
    std::size_t pos = 0;
    const std::string& block = job_->headBlock;
    while (pos < block.size()) {
        std::size_t nl = block.find('\n', pos);
        std::string line = block.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (ascii::lower(line.substr(0, wanted.size())) == wanted) {
            value = line.substr(wanted.size());
            value.erase(0, value.find_first_not_of(" \t"));
            value.erase(value.find_last_not_of(" \t") + 1);
            return value;
        }
        if (nl == std::string::npos)
            break;
        pos = nl + 1;
    }
    return {};
}

std::int64_t InternetTransfer::BodyBytesSoFar() const { return job_ ? job_->received.load() : 0; }

int InternetTransfer::ResponseCode() const
{
    return job_ && job_->done.load() && job_->ok ? static_cast<int>(job_->status) : 0;
}

std::string InternetTransfer::LastError() const
{
    return job_ && job_->done.load() ? job_->error : std::string();
}

InternetTransfer::WaitResult InternetTransfer::WaitUntilDone(std::chrono::milliseconds limit,
                                                             const std::function<bool()>& stop)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    // A ticking timer keeps the event wait short, so the limit and the stop test are looked at often.
    QTimer ticker;
    ticker.start(10);
    while (executing_) {
        if (stop && stop()) {
            Cancel();
            return WaitResult::Cancelled;
        }
        if (limit.count() > 0 && Clock::now() - start >= limit) {
            Cancel();
            return WaitResult::TimedOut;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return WaitResult::Done;
}

} // namespace quillo::platform
