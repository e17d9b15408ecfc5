#pragma once
// The password reminder: one mail with the password in force to the user's stored e-mail
// address, sent on a worker thread so that the window stays responsive while the relay answers.
#include <QObject>
#include <QString>

#include <atomic>
#include <ctime>
#include <string>
#include <string_view>
#include <thread>

namespace quillo::manager {

inline constexpr char kReminderSubject[] = "안녕하세요. Quillo 입니다.";

// The mail's text (UTF-8): the greeting and the password.
std::string ReminderText(const std::string& password);

// The reminder as the library's sender takes it, in plain ASCII: the subject as MIME encoded
// words, and a body that opens with the rest of the header (MIME-Version, Content-Type UTF-8 text
// in base64, Date, Message-ID) and the blank line that ends it. The sender's domain names the
// Message-ID.
struct ReminderMessage {
    std::string subject;
    std::string body;
};
ReminderMessage ComposeReminder(std::string_view sender, const std::string& password, std::time_t now);

// A header value as "=?UTF-8?B?...?=" encoded words, each within the 75 characters a word may
// take, split between whole UTF-8 characters and joined by spaces (which readers drop).
std::string EncodedWords(std::string_view utf8);
// A Date header value for the moment, in local time with its offset ("Mon, 14 Dec 2026 18:26:26 +0900").
std::string MailDate(std::time_t when);

class ReminderMail : public QObject {
    Q_OBJECT

public:
    explicit ReminderMail(QObject* parent = nullptr);
    // Waits for a send that is still running.
    ~ReminderMail() override;

    // Starts sending (texts in UTF-8). False when a send is running already.
    // `finished` follows on this object's thread.
    bool Send(const std::string& relayHost, int relayPort, const std::string& sender, const std::string& to,
              const std::string& password);
    bool isSending() const { return sending_; }

signals:
    void finished(bool accepted);

private:
    std::thread worker_;
    std::atomic<bool> sending_{false};
};

} // namespace quillo::manager
