#pragma once
#include <cstdint>

#include "vnlibrary/export.h"

// Sending one short mail through an SMTP relay.
//
// Server: the relay's host name or numeric address (IPv4 or IPv6); Port: its TCP port (only the low
// 16 bits count). From, To and Subject fill the envelope and the header lines "FROM:", "To:" and
// "SUBJECT:"; Body follows the header lines as it stands (start it with CR LF for the blank line
// that ends the header). Every line of Body is sent with CR LF, and a line that begins with "." is
// sent with one more "." in front.
//
// Result: 1 only when the relay accepted the mail (every reply up to the one after the message was
// good); 0 when an argument is missing or empty, holds a CR or LF where a line would end (From,
// To, Subject), makes a line longer than 998 characters, when the relay cannot be reached, refuses
// a step, closes, or does not answer a whole line in time.
VNLIB_EXPORT std::int32_t SendWarnMail(const char* server, std::int32_t port, const char* from,
                                       const char* to, const char* subject, const char* body);
// The same as an HTML mail ("Content-Type:text/html", a blank line before Body); the envelope
// sender is the installation's sender address (setting SmtpSender), From fills the header line.
VNLIB_EXPORT std::int32_t SendHtmlMail(const char* server, std::int32_t port, const char* from,
                                       const char* to, const char* subject, const char* body);
