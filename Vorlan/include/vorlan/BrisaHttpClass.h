#pragma once
// BrisaHttpClass: fetches one web page by HTTP GET and gives its body as text, or an empty text
// when the request failed or no answer came within 15 seconds.
//
//   auto http = vorlan::createAs<vorlan::BrisaHttpClass>("Vorlan.BrisaHttpClass");
//   std::string reply = http->ExecuteUrl("http://" + host + "/nerova/nerova20/quillo/UpdateInfo.jsp");
//
// - The transfer runs on the platform's transfer control (`Trans`), made when the object is made
//   and released when it ends; its cookies are the process's shared cookie jar.
// - While ExecuteUrl waits, the calling thread handles its pending GUI events, so the caller's
//   windows stay responsive. The thread must have a Qt application object and be the thread that
//   made the object. A second ExecuteUrl on the same object during that wait gives an empty text
//   and leaves the first one alone.
// - The body is taken whatever the HTTP status (an error page is a page like any other), read in
//   chunks of 1024 bytes and decoded from the system's code page (or UTF-8 when the reply names
//   that charset) into UTF-8.
// - A transfer error, a refused address (only http and https are fetched), the time limit, a
//   failure while reading, or a body larger than the caller's MaxReplyBytes, all give an empty
//   text; nothing reaches the caller but that.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "vorlan/component.h"

namespace quillo::platform {
class InternetTransfer;
}

namespace vorlan {

class BrisaHttpClass : public Component {
public:
    static constexpr std::string_view ClassId = "{CDB894D9-A549-4A3D-94C3-E6CC04F7B5D7}";
    static constexpr std::string_view InterfaceId = "{F485325D-CC13-469D-8FBC-9B3B98480EAA}";
    static constexpr std::string_view ProgId = "Vorlan.BrisaHttpClass";
    static constexpr std::chrono::seconds TimeLimit{15};
    static constexpr std::size_t ChunkSize = 1024;

    // How long the requests of this process that start from now on wait for their reply: TimeLimit
    // unless it was changed (tests shorten it rather than wait out fifteen seconds).
    static std::chrono::milliseconds WaitLimit();
    // Takes a limit above zero and at most TimeLimit; anything else (zero or less, which would
    // mean no limit, or more than TimeLimit) is refused with false and the limit stays.
    static bool SetWaitLimit(std::chrono::milliseconds limit);

    BrisaHttpClass();
    ~BrisaHttpClass() override;
    BrisaHttpClass(const BrisaHttpClass&) = delete;
    BrisaHttpClass& operator=(const BrisaHttpClass&) = delete;

    std::string_view classId() const override { return ClassId; }
    std::string_view progId() const override { return ProgId; }

    // Makes the transfer control (again, after Class_Terminate). Runs when the object is made.
    void Class_Initialize();
    // Releases the transfer control, cancelling a running transfer. Runs when the object ends;
    // ExecuteUrl gives an empty text until Class_Initialize runs again.
    void Class_Terminate();

    // The body of the reply to a GET of `url`; empty when the request failed or timed out.
    std::string ExecuteUrl(const std::string& url);

    // The largest reply body taken, in bytes; a larger one gives an empty text and is not stored.
    // 0 (the default) takes any body the transfer control takes.
    std::int64_t MaxReplyBytes = 0;

private:
    void onStateChanged(int state);

    std::unique_ptr<quillo::platform::InternetTransfer> trans_; // Trans
    std::string reply_;
    bool error_ = false;
    bool waiting_ = false;
    bool releasePending_ = false; // Class_Terminate ran during a wait
};

} // namespace vorlan
