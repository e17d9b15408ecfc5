#include "ReminderMail.h"

#include <QMetaObject>

#include "quillo/platform/cp949.h"
#include "vnlibrary/loader.h"

namespace quillo::manager {

std::string ReminderBody(const std::string& password)
{
    return "\r\n" + std::string(kReminderSubject) + "\r\n귀하의 비밀번호는 " + password + " 입니다.";
}

ReminderMail::ReminderMail(QObject* parent) : QObject(parent) {}

ReminderMail::~ReminderMail()
{
    if (worker_.joinable())
        worker_.join();
}

bool ReminderMail::Send(const std::string& relayHost, int relayPort, const std::string& sender, const std::string& to,
                        const std::string& password)
{
    if (sending_)
        return false;
    if (worker_.joinable())
        worker_.join();
    sending_ = true;
    const std::string subject = platform::utf8ToCp949(kReminderSubject);
    const std::string body = platform::utf8ToCp949(ReminderBody(password));
    const std::string toBytes = platform::utf8ToCp949(to);
    worker_ = std::thread([=, this] {
        const bool accepted = vnlib::loader::SendWarnMail(relayHost.c_str(), relayPort, sender.c_str(), toBytes.c_str(),
                                                          subject.c_str(), body.c_str()) == 1;
        // This object outlives the thread (its end waits for it), so the call below is safe.
        QMetaObject::invokeMethod(
            this,
            [this, accepted] {
                sending_ = false;
                emit finished(accepted);
            },
            Qt::QueuedConnection);
    });
    return true;
}

} // namespace quillo::manager
