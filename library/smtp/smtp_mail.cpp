#include "smtp/smtp_mail.h"

#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "quillo/platform/ascii.h"
#include "quillo/platform/numbers.h"
#include "src/library_app.h"

namespace vnlib::smtp {

namespace {

// Replies longer than this many lines end the dialogue (a relay that never finishes a reply).
constexpr int kMaxReplyLines = 100;

bool hasLineEnd(std::string_view text)
{
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// The body's lines: it is split at CR LF, and at a lone CR or LF too, so that every line reaches
// the relay with CR LF and the transparency rule sees every line start.
std::vector<std::string> bodyLines(std::string_view body)
{
    std::vector<std::string> lines;
    std::string current;
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(std::move(current));
            current.clear();
            if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n')
                ++i;
        } else {
            current += c;
        }
    }
    lines.push_back(std::move(current));
    return lines;
}

struct Dialogue {
    std::vector<std::string> commands; // up to DATA
    std::vector<std::string> message;  // the message lines, "." included
};

quillo::Result<Dialogue> compose(const MailRequest& r)
{
    if (r.server.empty() || r.from.empty() || r.to.empty() || r.subject.empty() || r.body.empty())
        return quillo::fail("a relay, sender, recipient, subject and body are all needed");
    if (r.server.size() > kMaxHostLength)
        return quillo::fail("the relay's name is too long");
    if (hasLineEnd(r.server) || hasLineEnd(r.from) || hasLineEnd(r.to) || hasLineEnd(r.subject))
        return quillo::fail("a line break in the relay, sender, recipient or subject");
    Dialogue d;
    if (r.kind == MailKind::Html) {
        if (r.envelopeSender.empty() || hasLineEnd(r.envelopeSender))
            return quillo::fail("no usable envelope sender is configured");
        d.commands = {"HELO localhost", "MAIL FROM: <" + r.envelopeSender + ">", "RCPT TO: " + r.to, "DATA"};
        d.message = {"FROM: " + r.from, "To: " + r.to, "Content-Type:text/html", "SUBJECT: " + r.subject, ""};
    } else {
        d.commands = {"HELO localhost", "MAIL FROM: " + r.from, "RCPT TO: " + r.to, "DATA"};
        d.message = {"FROM: " + r.from, "To: " + r.to, "SUBJECT: " + r.subject};
    }
    for (std::string& line : bodyLines(r.body)) {
        if (!line.empty() && line.front() == '.')
            line.insert(line.begin(), '.');
        d.message.push_back(std::move(line));
    }
    d.message.emplace_back(".");
    for (const auto* lines : {&d.commands, &d.message})
        for (const std::string& line : *lines)
            if (line.size() > kMaxLineLength)
                return quillo::fail("a line of the mail is longer than 998 characters");
    return d;
}

// What a step's reply must say for the dialogue to go on.
enum class Expect {
    Positive,   // 2xx, or 3xx (the "354" that invites the message)
    Completion, // 2xx only: the relay has taken the message
};

// One line of a reply: a three-digit code (first digit 2 to 5, second 0 to 5) followed by the
// line's end, a space, or "-" for a line that more lines of the same reply follow.
struct ReplyLine {
    int code = 0;
    bool continues = false;
};

std::optional<ReplyLine> parseReplyLine(std::string_view text)
{
    if (text.size() < 3 || !quillo::ascii::isDigit(text[0]) || !quillo::ascii::isDigit(text[1]) ||
        !quillo::ascii::isDigit(text[2]))
        return std::nullopt;
    if (text[0] < '2' || text[0] > '5' || text[1] > '5')
        return std::nullopt;
    if (text.size() > 3 && text[3] != ' ' && text[3] != '-')
        return std::nullopt;
    return ReplyLine{(text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0'), text.size() > 3 && text[3] == '-'};
}

bool replyMeets(int code, Expect expect)
{
    const int kind = code / 100;
    return kind == 2 || (kind == 3 && expect == Expect::Positive);
}

quillo::Status relaySaid(std::string_view step, std::string_view text, std::string_view why = {})
{
    return quillo::fail(std::string(step) + ": the relay answered \"" + std::string(text.substr(0, 200)) + "\"" +
                        std::string(why));
}

// Reads one whole reply (its continuation lines included, all with the same code) and judges
// its code against what the step expects.
quillo::Status readReply(SmtpLineClient& client, std::string_view step, Expect expect = Expect::Positive)
{
    char line[SmtpLineClient::kBufferSize];
    std::optional<int> firstCode;
    for (int count = 0; count < kMaxReplyLines; ++count) {
        const int n = client.ReadLine(line, sizeof line);
        if (n < 0)
            return quillo::fail(std::string(step) + ": the relay closed or did not answer in time");
        // The rest of a line too long for the buffer belongs to the same reply line.
        bool cut = client.lastLineWasCut();
        char rest[SmtpLineClient::kBufferSize];
        while (cut) {
            if (client.ReadLine(rest, sizeof rest) < 0)
                return quillo::fail(std::string(step) + ": the relay closed or did not answer in time");
            cut = client.lastLineWasCut();
        }
        const std::string_view text(line, static_cast<std::size_t>(n));
        const std::optional<ReplyLine> reply = parseReplyLine(text);
        if (!reply)
            return relaySaid(step, text, " (no reply code)");
        if (firstCode && *firstCode != reply->code)
            return relaySaid(step, text, " (another code within one reply)");
        firstCode = reply->code;
        if (reply->continues)
            continue;
        if (!replyMeets(reply->code, expect))
            return relaySaid(step, text);
        return {};
    }
    return quillo::fail(std::string(step) + ": the relay's reply does not end");
}

quillo::Status runDialogue(SmtpLineClient& client, const Dialogue& d)
{
    if (auto s = readReply(client, "greeting"); !s)
        return s;
    for (const std::string& command : d.commands) {
        const std::string_view step = std::string_view(command).substr(0, command.find(':'));
        if (!client.WriteLine(command))
            return quillo::fail(std::string(step) + ": the command could not be sent");
        if (auto s = readReply(client, step); !s)
            return s;
    }
    for (const std::string& line : d.message)
        if (!client.WriteLine(line))
            return quillo::fail("message: the mail could not be sent");
    if (auto s = readReply(client, "message", Expect::Completion); !s)
        return s;
    // The relay has taken the mail; how it answers QUIT changes nothing.
    if (client.WriteLine("QUIT"))
        (void)readReply(client, "QUIT");
    return {};
}

} // namespace

Timeouts exportTimeouts()
{
    Timeouts timeouts;
    if (const char* limit = std::getenv("QUILLO_SMTP_SEND_LIMIT_MS"))
        if (const auto ms = quillo::parseInteger<std::int64_t>(limit); ms && *ms > 0 && *ms < timeouts.whole.count())
            timeouts.whole = std::chrono::milliseconds(*ms);
    return timeouts;
}

quillo::Status sendMail(SmtpLineClient& client, const MailRequest& request, const Timeouts& timeouts)
{
    auto dialogue = compose(request);
    if (!dialogue)
        return dialogue.error();
    const int connected = client.connect(request.server, request.port, timeouts);
    if (connected == SmtpLineClient::kNoSocket)
        return quillo::fail("no socket could be made");
    if (connected != SmtpLineClient::kConnected)
        return quillo::fail("the relay " + request.server + ":" + std::to_string(request.port) + " cannot be reached");
    quillo::Status outcome = runDialogue(client, *dialogue);
    client.close();
    return outcome;
}

SmtpService& service()
{
    return LibraryApp::instance().getOrMake<SmtpService>(LibraryApp::Slot::SmtpClient);
}

} // namespace vnlib::smtp
