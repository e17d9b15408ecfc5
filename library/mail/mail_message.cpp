/*
 * Turns a byte range of a message file into a tree of MimePart objects and reads text back out of
 * that tree. LoadMessage starts LoadPart over the whole range. LoadPart fills the header through
 * ReadHeaderBlock, then either keeps the rest as body bytes or, for a multipart header with a
 * boundary, splits the body at delimiter lines and recurses once per child, down to kMaxPartDepth.
 * DecodeBody undoes a part's transfer encoding, and CollectText and CountNamedParts walk the
 * finished tree children first.
 */
#include "mail/mail_message.h"

#include "quillo/platform/ascii.h"

#include <cassert>
#include <cstring>

#include "mail/mail_charset.h"
#include "mail/mail_decode.h"

namespace vnlib::mail {

MimePart::~MimePart() = default;

// A field is held in pendingName and pendingValue and dispatched only when the next field line or
// the end of the block arrives, so folded continuation lines are joined first. Every line also
// goes to the raw list, in file order.
std::optional<long> ReadHeaderBlock(const MessageStream& stream, long start, long end, MimeHeader& header)
{
    if (start >= end)
        return std::nullopt;
    char line[kLineBufferSize];
    std::string pendingName;
    std::string pendingValue;
    std::optional<long> result;
    long pos = start;
    for (;;) {
        const long next = ReadFileLine(line, kLineBufferSize, stream, pos, end);
        if (next < 0)
            break; // the range ended before a blank line
        pos = next;
        const std::string_view text(line);
        if (text.empty()) {
            result = pos;
            break;
        }
        header.AddRawLine(text);
        // A line starting with a blank continues the previous field, and its trimmed text is
        // appended with no separator: "Subject: a" then " b" gives "ab".
        if (text[0] == ' ' || text[0] == '\t') {
            pendingValue.append(TrimBlanks(text));
            continue;
        }
        const std::size_t colon = text.find(':');
        if (colon == std::string_view::npos || colon > 90)
            continue; // no field
        // A field with an empty value, such as "X-Empty:", is never dispatched, because only a
        // non-empty pending value is flushed.
        if (!pendingValue.empty())
            header.DispatchField(pendingName, pendingValue);
        pendingName.assign(TrimBlanks(text.substr(0, colon)));
        pendingValue.assign(colon + 1 < text.size() ? TrimBlanks(text.substr(colon + 1)) : std::string_view());
    }
    // Flushes the last field whether the loop stopped at the blank line or at the end of the
    // range; in the second case result stays empty.
    if (!pendingValue.empty())
        header.DispatchField(pendingName, pendingValue);
    return result;
}

void ReadPartText(MimePart& part, const MessageStream& stream, long start, std::int32_t length)
{
    part.PartText.clear();
    part.PartTextLength = 0;
    // A non-positive length, or a start outside the stream, leaves the part with empty text and
    // length 0.
    if (length <= 0 || start < 0 || start >= stream.size)
        return;
    // Only bytes that the file holds are read.
    const long available = stream.size - start;
    // With a stream size of 100, start 90 and length 30, available is 10, so only 10 bytes are
    // copied.
    const long n = length < available ? length : available;
    part.PartText.assign(stream.data + start, static_cast<std::size_t>(n));
    part.PartTextLength = static_cast<std::int32_t>(n);
    assert(part.PartText.size() == static_cast<std::size_t>(part.PartTextLength));
}

void AddChild(MimePart& parent, std::unique_ptr<MimePart> child)
{
    if (child)
        parent.Children.push_back(std::move(child));
}

namespace {

// Matches "--" followed by the boundary as a prefix. For boundary "abc", both "--abc" and the
// closing "--abc--" match, while "--ab" does not.
bool isDelimiter(std::string_view line, const std::string& boundary) noexcept
{
    return line.size() > 2 && line[0] == '-' && line[1] == '-' &&
           line.substr(2).compare(0, boundary.size(), boundary) == 0 &&
           line.size() - 2 >= boundary.size();
}

} // namespace

std::unique_ptr<MimePart> LoadPart(const MessageStream& stream, long start, long end, int depth)
{
    auto part = std::make_unique<MimePart>();
    const std::optional<long> body = ReadHeaderBlock(stream, start, end, part->Header);
    // Without a multipart header, everything from the end of the header block to end is the body;
    // a header with no blank line keeps no body.
    if (!part->Header.IsMultipart()) {
        if (body && *body < end)
            ReadPartText(*part, stream, *body, static_cast<std::int32_t>(end - *body));
        return part;
    }
    part->IsMultipart = true;
    const std::string boundary = part->Header.GetBoundary();
    // A multipart part with no boundary, with no blank line after its header, or at kMaxPartDepth
    // keeps neither text nor children.
    if (boundary.empty() || !body || depth >= kMaxPartDepth)
        return part;

    char line[kLineBufferSize];
    long pos = *body;
    bool inChild = false;
    long childStart = 0;
    for (;;) {
        // lineStart is kept so that the delimiter line itself falls outside both the text before
        // it and the child that follows it.
        const long lineStart = pos;
        const long next = ReadFileLine(line, kLineBufferSize, stream, pos, end);
        if (next < 0)
            break;
        pos = next;
        if (!isDelimiter(line, boundary))
            continue;
        // The bytes between the header and the first delimiter become this part's own text. Each
        // later delimiter closes the child that began just after the previous delimiter.
        if (!inChild) {
            ReadPartText(*part, stream, *body, static_cast<std::int32_t>(lineStart - *body));
            inChild = true;
        } else {
            AddChild(*part, LoadPart(stream, childStart, lineStart, depth + 1));
        }
        childStart = next;
    }
    // Whatever follows the last delimiter line, up to where reading stopped, is loaded as one more
    // child.
    if (inChild)
        AddChild(*part, LoadPart(stream, childStart, pos, depth + 1));
    return part;
}

std::unique_ptr<MimePart> LoadMessage(const MessageStream& stream, std::int32_t size)
{
    // Null results only from a null pointer with a non-zero size. A negative size becomes an empty
    // range, which yields a part with an empty header.
    if (stream.data == nullptr && stream.size != 0)
        return nullptr;
    return LoadPart(stream, 0, size < 0 ? 0 : size);
}

std::optional<std::string> DecodeBody(const MimePart& part)
{
    assert(part.PartText.size() == static_cast<std::size_t>(part.PartTextLength));
    if (part.PartTextLength == 0)
        return std::nullopt;
    std::string_view text(part.PartText.data(), static_cast<std::size_t>(part.PartTextLength));
    // Only the bytes before the first NUL are decoded.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos)
        text = text.substr(0, nul);
    const std::string& encoding = part.Header.GetTransferEncoding();
    // Encoding names are compared ignoring case. The header's default of "7bit" lets a part
    // without an encoding field pass through unchanged.
    if (quillo::ascii::equalsIgnoreCase(encoding, "7bit") || quillo::ascii::equalsIgnoreCase(encoding, "8bit"))
        return std::string(text);
    if (quillo::ascii::equalsIgnoreCase(encoding, "quoted-printable"))
        return DecodeQuotedPrintable(text);
    if (quillo::ascii::equalsIgnoreCase(encoding, "base64"))
        return DecodeBase64(text);
    return std::nullopt;
}

void CollectText(const MimePart& part, TextBuffer& buffer)
{
    // Children go first, and a multipart part adds no text of its own, so the leaves' texts land
    // in file order.
    for (const auto& child : part.Children)
        CollectText(*child, buffer);
    if (part.IsMultipart || part.Header.HasName() || part.PartTextLength == 0)
        return;
    std::optional<std::string> decoded = DecodeBody(part);
    // A zero capacity returns here, because the room computation below subtracts 1 from it.
    if (!decoded || buffer.capacity == 0)
        return;
    // The rule words are CP949: a part in another charset is compared in CP949 too.
    BodyToAnsi(*decoded, part.Header.param("charset"));
    std::string_view text(*decoded);
    if (const auto nul = text.find('\0'); nul != std::string_view::npos)
        text = text.substr(0, nul);
    // One byte is always left spare: with a capacity of 10 and 7 bytes held, 2 more bytes fit and
    // the rest of the text is cut.
    const std::size_t room = buffer.capacity - 1 > buffer.text.size() ? buffer.capacity - 1 - buffer.text.size() : 0;
    buffer.text.append(text.substr(0, room));
    assert(buffer.text.size() < buffer.capacity);
}

void CountNamedParts(const MimePart& part, std::int32_t& counter)
{
    // counter is added to, not reset, and the part passed in is counted too when it is named.
    for (const auto& child : part.Children)
        CountNamedParts(*child, counter);
    if (part.Header.HasName())
        ++counter;
}

} // namespace vnlib::mail
