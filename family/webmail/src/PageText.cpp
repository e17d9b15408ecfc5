/*
 * Holds a page as UTF-16 code units and searches it by ASCII-case-folded comparison, with
 * positions capped at kMaxPosition. The two cutters chain find calls: each tag is searched after
 * the end of the one before, and LastTag's position becomes EndPos. Tag lengths are counted in the
 * same code units, so non-ASCII tags advance the right distance.
 */
#include "quillo/webmail/PageText.h"

#include <QString>

#include <algorithm>

namespace quillo::webmail {

namespace {

// Only A to Z are folded; letters outside ASCII must match exactly.
char16_t foldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

std::u16string toUnits(std::string_view utf8)
{
    // Invalid UTF-8 becomes replacement characters rather than failing.
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toStdU16String();
}

bool matchesAt(const std::u16string& text, std::size_t at, const std::u16string& needle)
{
    // The bounds check keeps a needle from reading past the end. An empty needle matches at every
    // position, so find with an empty needle returns start.
    if (at + needle.size() > text.size())
        return false;
    for (std::size_t i = 0; i < needle.size(); ++i)
        if (foldAscii(text[at + i]) != foldAscii(needle[i]))
            return false;
    return true;
}

} // namespace

PageText::PageText(std::string_view utf8) : units_(toUnits(utf8)) {}

int PageText::find(std::string_view needle, int start) const
{
    start = std::max(start, 1);
    if (start > length() || start > kMaxPosition)
        return 0;
    const std::u16string n = toUnits(needle);
    // Only start positions up to kMaxPosition are tried. A match beginning at 32,767 is still
    // found even if it runs past that point.
    const std::size_t last = std::min<std::size_t>(units_.size(), kMaxPosition);
    for (std::size_t at = static_cast<std::size_t>(start - 1); at < last; ++at)
        if (matchesAt(units_, at, n))
            return static_cast<int>(at + 1);
    return 0;
}

int PageText::findLast(std::string_view needle, int before) const
{
    const std::u16string n = toUnits(needle);
    // The search starts at the smallest of before, the length and the cap: before 100 in a 50-unit
    // text starts at 50.
    int at = std::min({before, length(), kMaxPosition});
    for (; at >= 1; --at)
        if (matchesAt(units_, static_cast<std::size_t>(at - 1), n))
            return at;
    return 0;
}

std::string PageText::mid(int from, int to) const
{
    from = std::max(from, 1);
    // Out-of-range bounds are clamped: a `to` past the end takes the rest of the text, and mid(3,
    // 3) is empty.
    to = std::min(to, length() + 1);
    if (to <= from)
        return {};
    const std::u16string part = units_.substr(static_cast<std::size_t>(from - 1), static_cast<std::size_t>(to - from));
    return QString::fromStdU16String(part).toStdString();
}

bool PageText::containsBetween(std::string_view needle, int from, int to) const
{
    const int at = find(needle, from);
    // Checking only the first match from `from` is enough, since any later match of the same
    // needle ends later still.
    return at != 0 && at + static_cast<int>(toUnits(needle).size()) <= to;
}

namespace {

// The last step of both cutters: LastTag searched from `from`, the positions set when found.
bool cutUpTo(const PageText& src, int from, std::string_view lastTag, int& startPos, int& endPos)
{
    // StartPos past the cap fails even when LastTag follows.
    if (from > PageText::kMaxPosition)
        return false;
    const int c = src.find(lastTag, from);
    if (c == 0)
        return false;
    startPos = from;
    endPos = c;
    return true;
}

int lengthOf(std::string_view tag) { return PageText(tag).length(); }

} // namespace

bool GetString3Part(const PageText& src, int start, std::string_view tag, std::string_view midTag,
                    std::string_view lastTag, int& startPos, int& endPos)
{
    const int a = src.find(tag, start);
    // In "<a>x<b>hi</b>" with tags "<a>", "<b>", "</b>", Tag is at 1, MidTag is searched from 4
    // and found at 5, and cutUpTo starts at 8. It finds "</b>" at 10, giving mid(8, 10) = "hi".
    const int b = a == 0 ? 0 : src.find(midTag, a + lengthOf(tag));
    return b != 0 && cutUpTo(src, b + lengthOf(midTag), lastTag, startPos, endPos);
}

bool GetString2Part(const PageText& src, int start, std::string_view tag, std::string_view lastTag, int& startPos,
                    int& endPos)
{
    const int a = src.find(tag, start);
    return a != 0 && cutUpTo(src, a + lengthOf(tag), lastTag, startPos, endPos);
}

} // namespace quillo::webmail
