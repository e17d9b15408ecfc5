// The exported mail senders.
#include "quillo/platform/installation.h"
#include "smtp/smtp_mail.h"
#include "vnlibrary/api_smtp.h"

namespace {

std::int32_t send(vnlib::smtp::MailKind kind, const char* server, std::int32_t port, const char* from,
                  const char* to, const char* subject, const char* body)
{
    return vnlib::guarded<std::int32_t>(vnlib::kSmtpNotSent, [&]() -> std::int32_t {
        // A null in any text argument gives kSmtpNotSent before anything is composed or sent.
        if (!server || !from || !to || !subject || !body)
            return vnlib::kSmtpNotSent;
        vnlib::smtp::MailRequest request;
        request.kind = kind;
        request.server = server;
        // Only the low 16 bits are kept: 25 stays 25, 65561 becomes 25 and -1 becomes 65535.
        request.port = static_cast<std::uint16_t>(port & 0xFFFF);
        request.from = from;
        request.to = to;
        request.subject = subject;
        request.body = body;
        // Only HTML mail takes its envelope sender from the installation; compose puts it in MAIL
        // FROM and refuses an empty one, while warn mail uses `from` there.
        if (kind == vnlib::smtp::MailKind::Html)
            request.envelopeSender = quillo::platform::installation::smtpSender();
        auto& service = vnlib::smtp::service();
        // Every export uses the one client of service(); the lock keeps concurrent sends from
        // interleaving on it.
        std::lock_guard lock(service.lock);
        return vnlib::smtp::sendMail(service.client, request, vnlib::smtp::exportTimeouts()) ? vnlib::kSmtpSent
                                                                                            : vnlib::kSmtpNotSent;
    });
}

} // namespace

VNLIB_EXPORT std::int32_t SendWarnMail(const char* server, std::int32_t port, const char* from, const char* to,
                                       const char* subject, const char* body)
{
    return send(vnlib::smtp::MailKind::Warn, server, port, from, to, subject, body);
}

VNLIB_EXPORT std::int32_t SendHtmlMail(const char* server, std::int32_t port, const char* from, const char* to,
                                       const char* subject, const char* body)
{
    return send(vnlib::smtp::MailKind::Html, server, port, from, to, subject, body);
}
