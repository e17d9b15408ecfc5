/*
 * Builds a password reminder mail, an ASCII subject and a header-plus-base64 UTF-8 body, and sends
 * it with the loader library's SendWarnMail on a worker thread. ComposeReminder joins EncodedWords
 * for the subject, MailDate, a random Message-ID and base64Lines of ReminderText. Send allows one
 * send at a time through sending_ and joins a finished thread before starting another. The relay's
 * answer is queued back to the object's thread, where sending_ is cleared and finished is emitted.
 */
#include "ReminderMail.h"

#include <QMetaObject>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>

#include "quillo/platform/ascii.h"
#include "quillo/platform/base64.h"
#include "quillo/platform/cp949.h"
#include "vnlibrary/loader.h"

namespace quillo::manager {

namespace {

// Bytes of text in one encoded word: 45 bytes make 60 base64 characters, 72 with "=?UTF-8?B?" and "?=".
constexpr std::size_t kWordBytes = 45;
// Characters of a base64 body line.
constexpr std::size_t kBodyLineLength = 76;

bool isContinuationByte(char c)
{
    // UTF-8 continuation bytes have the form 10xxxxxx: 0x95 masks to 0x80 and matches, while the
    // lead byte 0xEC masks to 0xC0 and does not.
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The base64 of the text in lines of kBodyLineLength, separated by CR LF (the sender ends the last).
std::string base64Lines(std::string_view bytes)
{
    const std::string encoded = base64::encode(bytes);
    std::string out;
    // For example, 100 encoded characters give a 76-character line, CR LF, and then the last 24
    // with nothing after them.
    for (std::size_t at = 0; at < encoded.size(); at += kBodyLineLength)
        out += (at ? "\r\n" : "") + encoded.substr(at, kBodyLineLength);
    return out;
}

// The domain of the sender's address when it is a plain host name, else "localhost".
std::string messageIdDomain(std::string_view sender)
{
    // The last '@' is used, and a closing '>' from the "<address>" form is dropped before the host
    // check.
    const std::size_t at = sender.rfind('@');
    std::string_view domain = at == std::string_view::npos ? std::string_view{} : sender.substr(at + 1);
    if (!domain.empty() && domain.back() == '>')
        domain.remove_suffix(1);
    // Any character other than letters, digits, '.' and '-' (a space, a leftover bracket) makes
    // the domain fall back to localhost.
    const bool plain = !domain.empty() && std::all_of(domain.begin(), domain.end(), [](char c) {
        return ascii::isAlnum(c) || c == '.' || c == '-';
    });
    return plain ? std::string(domain) : std::string("localhost");
}

std::string messageId(std::string_view sender, std::time_t now)
{
    std::random_device random;
    // Two random_device draws are combined into one 64-bit value so that two reminders sent in the
    // same second still get different ids.
    const std::uint64_t unique = (static_cast<std::uint64_t>(random()) << 32) ^ random();
    char id[64];
    // The id reads as the seconds, a point, and the value as exactly 16 hex digits, then
    // ".quillo@" and the domain, all inside angle brackets.
    std::snprintf(id, sizeof id, "%lld.%016llx", static_cast<long long>(now), static_cast<unsigned long long>(unique));
    return "<" + std::string(id) + ".quillo@" + messageIdDomain(sender) + ">";
}

} // namespace

std::string ReminderText(const std::string& password)
{
    return std::string(kReminderSubject) + "\r\n귀하의 비밀번호는 " + password + " 입니다.\r\n";
}

std::string EncodedWords(std::string_view utf8)
{
    std::string out;
    while (!utf8.empty()) {
        std::size_t take = std::min(utf8.size(), kWordBytes);
        // The cut is pulled back while it lands on a continuation byte. Example: "A" followed by
        // 3-byte Hangul characters puts a character across bytes 43 to 45, so the cut moves from
        // 45 back to 43.
        while (take < utf8.size() && take > 0 && isContinuationByte(utf8[take]))
            --take;
        // The step-back reaches zero only when it runs into the start of the text, as happens with
        // malformed input; the full 45 bytes are then taken so the loop still advances.
        if (take == 0)
            take = std::min(utf8.size(), kWordBytes);
        if (!out.empty())
            out += ' ';
        out += "=?UTF-8?B?" + base64::encode(utf8.substr(0, take)) + "?=";
        utf8.remove_prefix(take);
    }
    return out;
}

std::string MailDate(std::time_t when)
{
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm local{};
    ::localtime_r(&when, &local);
    // tm_gmtoff is seconds east of UTC: 32400 gives 540 minutes and "+0900", and -12600 gives -210
    // and "-0330".
    const long offsetMinutes = local.tm_gmtoff / 60;
    const long offset = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char text[64];
    // The % 7 and % 12 keep the indexes inside the name tables.
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[local.tm_wday % 7],
                  local.tm_mday, kMonths[local.tm_mon % 12], local.tm_year + 1900, local.tm_hour, local.tm_min,
                  local.tm_sec, offsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
    return text;
}

ReminderMessage ComposeReminder(std::string_view sender, const std::string& password, std::time_t now)
{
    ReminderMessage m;
    m.subject = EncodedWords(kReminderSubject);
    m.body = "MIME-Version: 1.0\r\n"
             "Content-Type: text/plain; charset=UTF-8\r\n"
             "Content-Transfer-Encoding: base64\r\n"
             "Date: " + MailDate(now) + "\r\n"
             "Message-ID: " + messageId(sender, now) + "\r\n"
             "\r\n" + base64Lines(ReminderText(password));
    return m;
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
    // A running send is left alone; the caller only gets false back.
    if (sending_)
        return false;
    // sending_ can already be false while the previous thread is still finishing, so it is joined
    // before worker_ is reassigned.
    if (worker_.joinable())
        worker_.join();
    sending_ = true;
    // The mail is composed here on the caller's thread, with the current time as its Date and
    // Message-ID seconds.
    const ReminderMessage mail = ComposeReminder(sender, password, std::time(nullptr));
    // Only the recipient is converted to CP949 for the library; relay host, sender and mail text
    // go in as they are.
    const std::string toBytes = platform::utf8ToCp949(to);
    // [=] copies relayHost, sender, toBytes and mail into the thread, so the caller's strings may
    // go away once Send returns.
    worker_ = std::thread([=, this] {
        const bool accepted = vnlib::loader::SendWarnMail(relayHost.c_str(), relayPort, sender.c_str(), toBytes.c_str(),
                                                          mail.subject.c_str(), mail.body.c_str()) == vnlib::kSmtpSent;
        // This object outlives the thread (its end waits for it), so the call below is safe.
        QMetaObject::invokeMethod(
            this,
            [this, accepted] {
                sending_ = false;
                // sending_ is cleared before the emit, so a slot connected to finished can start
                // another Send at once.
                emit finished(accepted);
            },
            Qt::QueuedConnection);
    });
    // True means only that the thread started; whether the relay took the mail arrives later
    // through finished.
    return true;
}

} // namespace quillo::manager
