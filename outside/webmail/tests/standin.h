#pragma once
// webmail-server as a process for tests (the client's, the spam checker's and the benchmark), over a
// mailbox that the test writes.
//
//   webmail::testing::Mailbox box;
//   box.account("haneul", "pw", "mail");
//   box.mail("haneul", "받은편지보관함", "0001", textMail("엄마", "mom@hanmail.net", "저녁", "김치찌개"));
//   webmail::testing::StandIn server(box.folder());
//   quillo::testing::ScopedEnv route("QUILLO_CONNECT_TO", server.connectTo());
#include <chrono>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace webmail::testing {

// A mail as UTF-8 text (the stand-in stores it in the Korean code page).
std::string textMail(const std::string& fromName, const std::string& fromAddress, const std::string& subject,
                     const std::string& body, const std::string& date = "Mon, 14 Dec 2026 09:00:00 +0900");

// A mailbox folder in the temporary folder, removed with the object.
class Mailbox {
public:
    Mailbox();
    ~Mailbox();
    Mailbox(const Mailbox&) = delete;
    Mailbox& operator=(const Mailbox&) = delete;

    const std::filesystem::path& folder() const { return folder_; }

    void account(const std::string& id, const std::string& password, const std::string& prefix = "mail");
    // A mail written as UTF-8 text; `name` orders the account's mails (a later name is newer).
    void mail(const std::string& id, const std::string& folderName, const std::string& name, const std::string& text,
              bool read = false);
    // A mail stored byte for byte.
    void rawMail(const std::string& id, const std::string& folderName, const std::string& name,
                 const std::string& bytes, bool read = false);
    void accepted(const std::string& id, const std::vector<std::string>& addresses);

private:
    std::filesystem::path folder_;
};

class StandIn {
public:
    // keepState: the stand-in writes its state file after every change (state() and idsIn() read
    // it). A benchmark that reads no state leaves it off, so that it times the client, not the
    // stand-in's bookkeeping.
    explicit StandIn(const std::filesystem::path& mailbox, const std::vector<std::string>& extraArgs = {},
                     bool keepState = true);
    ~StandIn();
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    bool running() const { return port_ > 0; }
    int port() const { return port_; }
    // QUILLO_CONNECT_TO that routes every host name to the stand-in.
    std::string connectTo() const;
    const std::filesystem::path& folder() const { return dir_; }

    std::string log() const;
    // Waits (up to two seconds) until the log holds `text`.
    bool logHas(const std::string& text) const;
    // Lines "account\tfolder\tid\tread|unread\tfile" (see webmail-server).
    std::string state() const;
    // The ids of one folder of one account, oldest first.
    std::vector<std::string> idsIn(const std::string& account, const std::string& folderName) const;
    // Replaces the fault rules (see faults.h); an empty text clears them.
    void setFaults(const std::string& rules) const;
    // Requests of the log whose target holds `text`.
    int requestCount(const std::string& text) const;
    // Waits (up to five seconds) until the log holds `count` such requests and no more come.
    bool waitForRequests(const std::string& text, int count) const;
    // Writes a page (UTF-8 text, stored in CP949) for a "page" fault rule; its path.
    std::filesystem::path writePage(const std::string& name, const std::string& html) const;

private:
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

} // namespace webmail::testing
