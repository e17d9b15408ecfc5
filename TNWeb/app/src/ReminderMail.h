#pragma once
// The password reminder: one mail with the password in force to the user's stored e-mail
// address, sent on a worker thread so that the window stays responsive while the relay answers.
#include <QObject>
#include <QString>

#include <atomic>
#include <string>
#include <thread>

namespace quillo::manager {

inline constexpr char kReminderSubject[] = "안녕하세요. Quillo 입니다.";

// The mail's body: a blank line, the greeting and the password.
std::string ReminderBody(const std::string& password);

class ReminderMail : public QObject {
    Q_OBJECT

public:
    explicit ReminderMail(QObject* parent = nullptr);
    // Waits for a send that is still running.
    ~ReminderMail() override;

    // Starts sending (texts in UTF-8; they travel in CP949). False when a send is running already.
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
