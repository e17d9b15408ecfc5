#pragma once
// A page of the webmail service as the webmail members read it: a text of characters (UTF-16 code
// units, as the service's pages were measured) with 1-based positions held in 16 bits.
//
// Every search ignores the letter case of the ASCII letters only. A position that would lie beyond
// character 32,767 counts as not found, so a marker late in a long page is not found, whatever
// the page holds after it.
#include <string>
#include <string_view>

namespace quillo::webmail {

class PageText {
public:
    // The largest position a member may hold.
    static constexpr int kMaxPosition = 32767;

    PageText() = default;
    // The page as UTF-8 text (the transfer control's text form).
    explicit PageText(std::string_view utf8);

    int length() const { return static_cast<int>(units_.size()); }
    bool empty() const { return units_.empty(); }

    // The 1-based position of `needle` (UTF-8) from position `start` on; 0 when it is not found,
    // found only beyond kMaxPosition, or `start` lies beyond the text. A start below 1 counts as 1.
    int find(std::string_view needle, int start = 1) const;
    // The position of the last `needle` that begins at or before `before`; 0 when none.
    int findLast(std::string_view needle, int before) const;
    // The characters from position `from` up to, not including, position `to`, as UTF-8.
    std::string mid(int from, int to) const;
    // Whether `needle` begins somewhere in [from, to) and ends before `to`.
    bool containsBetween(std::string_view needle, int from, int to) const;

private:
    std::u16string units_;
};

// The two cutters of the webmail members. GetString3Part: Tag from Start, MidTag after it, LastTag
// after that; when all three are found, StartPos is the position just after MidTag and EndPos the
// position of LastTag (the wanted text is mid(StartPos, EndPos)) and the result is true; else false
// and both are left as they were. GetString2Part: the same with Tag and LastTag, StartPos just after
// Tag. A StartPos beyond kMaxPosition counts as not found.
bool GetString3Part(const PageText& src, int start, std::string_view tag, std::string_view midTag,
                    std::string_view lastTag, int& startPos, int& endPos);
bool GetString2Part(const PageText& src, int start, std::string_view tag, std::string_view lastTag, int& startPos,
                    int& endPos);

} // namespace quillo::webmail
