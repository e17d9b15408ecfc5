/*
 * Copies and cuts zero-terminated texts, and reads one line at a time from a text in memory, an
 * open file or a MessageStream. Each line reader takes a start offset and returns the offset to
 * pass as the next start, or -1 when it stops, so a caller walks a message by feeding each result
 * back in. The buffer reader drops CRs itself; the two file readers copy up to the first LF, then
 * strip the line end.
 */
#include "mail/mail_text.h"

#include "quillo/platform/ascii.h"

#include <cassert>
#include <cstring>

namespace vnlib::mail {

char* CopyBounded(char* destination, const char* source, long size) noexcept
{
    if (destination == nullptr || size < 1)
        return destination;
    std::size_t n = 0;
    if (source != nullptr) {
        // One byte is kept for the terminator, so a size of 1 writes only the zero byte; memmove
        // lets source and destination overlap.
        const std::size_t limit = static_cast<std::size_t>(size - 1);
        while (n < limit && source[n] != '\0')
            ++n;
        std::memmove(destination, source, n);
    }
    destination[n] = '\0';
    return destination;
}

std::string CutText(const char* text, std::size_t limit)
{
    return text != nullptr ? std::string(text, ::strnlen(text, limit)) : std::string();
}

std::string CutLower(const char* text, std::size_t limit)
{
    std::string s = CutText(text, limit);
    quillo::ascii::lowerInPlace(s);
    return s;
}

long ReadBufferLine(char* destination, long size, const char* text, long start, long length) noexcept
{
    // Any failure empties a writable destination, so no stale line is left in it.
    if (destination == nullptr || text == nullptr || size < 1 || start < 0 || start >= length - 1) {
        if (destination != nullptr && size >= 1)
            destination[0] = '\0';
        return -1;
    }
    long written = 0;
    long i = start;
    for (; i < length; ++i) {
        const char c = text[i];
        if (c == '\n') {
            ++i;
            break;
        }
        if (c == '\r')
            continue;
        // Room is checked only for a byte that will be stored: "ab\r\ncd" read from 0 into size 3
        // gives "ab" and returns 4.
        if (written >= size - 1) {
            destination[0] = '\0';
            return -1; // the line does not fit
        }
        destination[written++] = c;
    }
    destination[written] = '\0';
    return i;
}

namespace {

// Removes the line end as the platform's line read leaves it: the last byte when CR or LF, then the
// byte before it when that is CR or LF.
void stripLineEnd(char* line) noexcept
{
    std::size_t n = std::strlen(line);
    if (n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n')) {
        line[--n] = '\0';
        if (n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n'))
            line[--n] = '\0';
    }
}

} // namespace

long ReadFileLine(char* destination, long size, std::FILE* file, long start, long length) noexcept
{
    if (destination == nullptr || size < 2 || file == nullptr || start < 0 || start >= length - 1)
        return -1;
    // The position is set on every call, so lines may be read in any order.
    if (std::fseek(file, start, SEEK_SET) != 0)
        return -1;
    long n = 0;
    while (n < size - 1) {
        const int c = std::fgetc(file);
        if (c == EOF)
            break;
        destination[n++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    assert(n <= size - 1);
    destination[n] = '\0';
    // n is 0 only at the end of the file.
    if (n == 0 || destination[0] == '\0')
        return -1;
    stripLineEnd(destination);
    return start + n;
}

long ReadFileLine(char* destination, long size, const MessageStream& stream, long start,
                  long length) noexcept
{
    if (destination == nullptr || size < 2 || stream.data == nullptr || start < 0 ||
        start >= length - 1 || start >= stream.size)
        return -1;
    // With start 10, size 8 and 12 bytes held, limit is 2; with no LF among them the result is 12.
    const long available = stream.size - start;
    const long limit = available < size - 1 ? available : size - 1;
    const char* from = stream.data + start;
    const void* lf = std::memchr(from, '\n', static_cast<std::size_t>(limit));
    const long n = lf != nullptr ? static_cast<const char*>(lf) - from + 1 : limit;
    if (n == 0 || from[0] == '\0')
        return -1;
    assert(n <= size - 1);
    std::memcpy(destination, from, static_cast<std::size_t>(n));
    destination[n] = '\0';
    stripLineEnd(destination);
    return start + n;
}

} // namespace vnlib::mail
