#pragma once
// Small helpers on zero-terminated byte texts: bounded copies, cut texts and the two line readers
// that take a message apart (letter case: quillo/platform/ascii.h). A byte is a character; no character set is known here.
#include <cstdio>
#include <string>
#include <string_view>

namespace vnlib::mail {

// Copies the first min(strlen(source), size - 1) bytes and a zero byte; never writes past size.
// A size below 1 writes nothing. Returns destination.
char* CopyBounded(char* destination, const char* source, long size) noexcept;

// The first min(strlen(text), limit) bytes of text (empty for a null text); CutLower lower-cases
// their ASCII letters.
std::string CutText(const char* text, std::size_t limit);
std::string CutLower(const char* text, std::size_t limit);

// One line of a text in memory, from start (CR left out anywhere, LF ends the line) into
// destination. Result: the offset just behind the LF (or the text's length for a last line
// without LF), or -1 when fewer than two characters are left, size < 1, or the line does not fit.
long ReadBufferLine(char* destination, long size, const char* text, long start, long length) noexcept;

// A message file held in memory: the bytes of the file, read through positions like a stream.
struct MessageStream {
    const char* data = nullptr;
    long size = 0; // bytes held (the file's size, or the prefix that was read)
};

// One line of a file from start, limited by length (the end of the range being read): at most
// size - 1 bytes up to and including the first LF; the line end (CR/LF, LF, CR) is removed and the
// text ends at its first zero byte. Result: the position after the bytes read, or -1 when
// start >= length - 1, nothing could be read, or the first byte is a zero byte.
long ReadFileLine(char* destination, long size, std::FILE* file, long start, long length) noexcept;
long ReadFileLine(char* destination, long size, const MessageStream& stream, long start,
                  long length) noexcept;

// Leading and trailing bytes that trim accepts removed; a text made only of them is kept as it is.
template <class Pred>
std::string_view TrimWith(std::string_view text, Pred trim) noexcept
{
    std::size_t b = 0;
    std::size_t e = text.size();
    while (b < e && trim(text[b]))
        ++b;
    while (e > b && trim(text[e - 1]))
        --e;
    if (b == e)
        return text;
    return text.substr(b, e - b);
}

// Leading and trailing blanks and tabs removed; a text made only of them is kept as it is.
inline std::string_view TrimBlanks(std::string_view text) noexcept
{
    return TrimWith(text, [](char c) { return c == ' ' || c == '\t'; });
}

} // namespace vnlib::mail
