#pragma once
// One mail through an SMTP relay: the dialogue of the library's two senders.
#include <cstdint>
#include <mutex>
#include <string>

#include "quillo/platform/result.h"
#include "smtp/smtp_line_client.h"

namespace vnlib::smtp {

enum class MailKind {
    Warn, // plain text; the envelope sender is `from` as given
    Html, // "Content-Type:text/html"; the envelope sender is `envelopeSender` in angle brackets
};

struct MailRequest {
    MailKind kind = MailKind::Warn;
    std::string server;
    std::uint16_t port = 25;
    std::string from;
    std::string to;
    std::string subject;
    std::string body;
    std::string envelopeSender; // Html only
};

// The longest line (without CR LF) that a command, a header line or a body line may take.
inline constexpr std::size_t kMaxLineLength = 998;
// The longest relay name taken.
inline constexpr std::size_t kMaxHostLength = 253;

// The limits of the exported senders. The environment variable QUILLO_SMTP_SEND_LIMIT_MS (a
// count of milliseconds) may shorten the whole send, never lengthen it: tests of the programs that
// send use it to meet the limit without waiting out a minute.
Timeouts exportTimeouts();

// Ok only when the relay accepted the mail: its greeting and its replies to HELO, MAIL, RCPT and
// DATA carried a well-formed three-digit code of class 2 or 3, and its reply to the message one of
// class 2. QUIT is sent afterwards; its reply does not decide. The error tells which step failed
// and what the relay said. No send outlasts `timeouts.whole`.
quillo::Status sendMail(SmtpLineClient& client, const MailRequest& request, const Timeouts& timeouts = {});

// The process's line client, made on first use and kept in the library's slot until it unloads.
// Calls from several threads take turns through its lock.
struct SmtpService {
    std::mutex lock;
    SmtpLineClient client;
};
SmtpService& service();

} // namespace vnlib::smtp
