#include "vorlan/BrisaHttpClass.h"

#include <QObject>

#include <atomic>

#include "quillo/platform/qt/internet_transfer.h"

namespace vorlan {

using quillo::platform::InternetTransfer;

namespace {
std::atomic<std::chrono::milliseconds::rep> g_waitLimitMs{
    std::chrono::duration_cast<std::chrono::milliseconds>(BrisaHttpClass::TimeLimit).count()};
} // namespace

std::chrono::milliseconds BrisaHttpClass::WaitLimit() { return std::chrono::milliseconds(g_waitLimitMs.load()); }

bool BrisaHttpClass::SetWaitLimit(std::chrono::milliseconds limit)
{
    if (limit <= std::chrono::milliseconds::zero() || limit > TimeLimit)
        return false;
    g_waitLimitMs = limit.count();
    return true;
}

BrisaHttpClass::BrisaHttpClass() { Class_Initialize(); }

BrisaHttpClass::~BrisaHttpClass() { Class_Terminate(); }

void BrisaHttpClass::Class_Initialize()
{
    releasePending_ = false;
    if (trans_)
        return; // the control of this object exists already (also while a request waits on it)
    trans_ = std::make_unique<InternetTransfer>();
    QObject::connect(trans_.get(), &InternetTransfer::StateChanged, [this](int state) { onStateChanged(state); });
}

void BrisaHttpClass::Class_Terminate()
{
    if (!trans_)
        return;
    if (waiting_) {
        // Called from an event handled during our own wait: end the transfer now; the waiting
        // ExecuteUrl sees it stop, gives an empty text and releases the control itself.
        trans_->Cancel();
        error_ = true;
        releasePending_ = true;
        return;
    }
    trans_.reset();
}

std::string BrisaHttpClass::ExecuteUrl(const std::string& url)
{
    if (waiting_ || !trans_)
        return {}; // busy with an earlier request of this object, or released
    try {
        error_ = false;
        reply_.clear();
        trans_->SetBodyLimit(MaxReplyBytes > 0 ? MaxReplyBytes : InternetTransfer::kMaxBody);
        if (!trans_->Execute(url))
            return {};
        waiting_ = true;
        const InternetTransfer::WaitResult waited = trans_->WaitUntilDone(WaitLimit());
        waiting_ = false;
        if (waited != InternetTransfer::WaitResult::Done)
            error_ = true; // the control was cancelled by the wait
    } catch (...) {
        waiting_ = false;
        if (trans_)
            trans_->Cancel();
        error_ = true;
    }
    std::string body = error_ ? std::string() : std::move(reply_);
    reply_.clear();
    if (releasePending_) {
        releasePending_ = false;
        trans_.reset();
    }
    return body;
}

void BrisaHttpClass::onStateChanged(int state)
{
    try {
        if (state == InternetTransfer::icResponseCompleted) {
            for (;;) {
                std::string chunk = trans_->GetChunk(ChunkSize, InternetTransfer::icString);
                if (chunk.empty())
                    break;
                reply_ += chunk;
            }
        } else if (state == InternetTransfer::icError) {
            error_ = true;
            trans_->Cancel();
        }
    } catch (...) {
        error_ = true;
        trans_->Cancel();
    }
}

} // namespace vorlan
