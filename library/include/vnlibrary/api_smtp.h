#pragma once
// Sending one short mail through an SMTP relay (RFC 5321).
//
// The manager mails the parent's password reminder with SendWarnMail; SendHtmlMail sends the same
// kind of mail as HTML. Each call connects to the relay, runs the whole dialogue (HELO, MAIL FROM,
// RCPT TO, DATA, the message, QUIT) and closes the connection before it returns: no connection
// outlives a call. Texts are zero-terminated bytes, passed through as they stand (the family's
// programs pass ASCII, or CP949 where a text is Korean; a caller that needs another character set
// declares it in the body's own MIME header lines).
//
// Blocking and limits: a call blocks its thread until the relay has answered or a limit is met.
// Connecting waits at most 15 s, each reply line or sent line at most 30 s, and the whole send at
// most 60 s from the connect to the last reply, however slowly the relay dribbles out its lines.
// Call it from a worker thread when a window must stay responsive. Calls from several threads take
// turns (one line client per process): a call first waits for a send of another thread to end.
//
// Faults: no argument and no relay behaviour ends the host program; every failure is the result
// SMTP_NOT_SENT.
#include <cstdint>

#include "vnlibrary/export.h"

namespace vnlib {
// Results of SendWarnMail and SendHtmlMail.
inline constexpr std::int32_t kSmtpSent = 1;    // SMTP_SENT
inline constexpr std::int32_t kSmtpNotSent = 0; // SMTP_NOT_SENT
} // namespace vnlib

// SendWarnMail: one plain-text mail.
//   Arguments:
//   server   the relay's host name or numeric address, IPv4 or IPv6; at most 253 characters.
//   port     the relay's TCP port; only the low 16 bits count (65561 is port 25).
//   from     the envelope sender, sent as "MAIL FROM: <from>" as it stands (no angle brackets are
//            added), and the header line "FROM: <from>".
//   to       the one recipient: "RCPT TO: <to>" and the header line "To: <to>".
//   subject  the header line "SUBJECT: <subject>"; use MIME encoded words for non-ASCII text.
//   body     what follows the three header lines, as it stands: further header lines (such as
//            MIME-Version, Content-Type, Date, Message-ID), then an empty line, then the text. A
//            body that begins with CR LF has no further header lines. Each line of the body travels
//            with CR LF (a lone CR or LF ends a line too), and a line that begins with "." is sent
//            with one more "." in front, so that no line of the body can end the message.
//            None of the six may be null or empty; from, to and subject (and server) may hold no
//            CR or LF; no command, header or body line may pass 998 characters.
//   Result:
//   SMTP_SENT (vnlib::kSmtpSent, 1)
//            the relay took the mail: its greeting and its replies to HELO, MAIL, RCPT and DATA
//            carried a well-formed three-digit code of class 2 or 3, and its reply to the message
//            one of class 2 (RFC 5321 4.2). QUIT is sent afterwards; its reply does not count.
//   SMTP_NOT_SENT (vnlib::kSmtpNotSent, 0)
//            nothing was taken: an argument was missing, empty, held a line break or made a line
//            too long (then nothing was sent at all); or the relay could not be reached, refused a
//            step, answered without a well-formed reply code, closed the connection, or did not
//            finish within a limit. The caller cannot tell these apart.
//   Ownership: every argument is borrowed (read during the call only, never kept, never freed); the
//            library owns its connection and its line buffer; nothing is handed to the caller.
//   Needs:   nothing.
VNLIB_EXPORT std::int32_t SendWarnMail(const char* server, std::int32_t port, const char* from,
                                       const char* to, const char* subject, const char* body);

// SendHtmlMail: one HTML mail.
//   Arguments: as SendWarnMail, with two differences: the envelope sender is the installation's
//            sender address (the setting SmtpSender, sent as "MAIL FROM: <address>" in angle
//            brackets; from fills only the header line "FROM:"), and the header line
//            "Content-Type:text/html" and an empty line come before body, which is the HTML text.
//   Result:  as SendWarnMail; also SMTP_NOT_SENT when no usable sender address is configured.
//   Ownership: as SendWarnMail.
//   Needs:   nothing.
VNLIB_EXPORT std::int32_t SendHtmlMail(const char* server, std::int32_t port, const char* from,
                                       const char* to, const char* subject, const char* body);
