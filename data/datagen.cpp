/*
 * Turns a tab-separated text source into one of five list files: site, keyword and recommended
 * lists through VorlanFilter, the mail black list through TNWEmail, and filter rules through
 * TNWFilter. generate splits the source into numbered lines, passes each line to the builder for
 * its kind, and calls the store's save only after every line has been accepted. Each builder
 * checks cell count, numbers and texts before adding a row. Any failed check throws a Failure
 * carrying the line number, which generate returns as its message, so the first bad line ends the
 * run before any save.
 */
#include "datagen.h"

#include "quillo/platform/numbers.h"

#include <limits>
#include <vector>

#include "vorlan/TNWEmail.h"
#include "vorlan/TNWFilter.h"
#include "vorlan/VorlanFilter.h"
#include "vorlan/text_field.h"
#include "vnlibrary/api_frame.h"
#include "vnlibrary/api_mail.h"

namespace quillo::datagen {

namespace {

struct Line {
    int number;
    std::vector<std::string> cells;
};

std::vector<Line> splitSource(std::string_view source)
{
    std::vector<Line> lines;
    int number = 0;
    std::size_t start = 0;
    // The bound is <= so that a last line without a newline, or the empty text after a final
    // newline, is still visited once; the break below ends the loop there.
    while (start <= source.size()) {
        std::size_t end = source.find('\n', start);
        if (end == std::string_view::npos)
            end = source.size();
        std::string_view text = source.substr(start, end - start);
        ++number;
        // A trailing carriage return is dropped, so CRLF sources give the same cells as LF ones.
        if (!text.empty() && text.back() == '\r')
            text.remove_suffix(1);
        if (!text.empty() && text.front() != '#' && text.find_first_not_of(" \t") != std::string_view::npos) {
            Line line{number, {}};
            std::size_t from = 0;
            // Only tabs separate cells and nothing is trimmed, so "a\t\tb" gives three cells, the
            // middle one empty.
            for (;;) {
                std::size_t tab = text.find('\t', from);
                line.cells.emplace_back(text.substr(from, tab == std::string_view::npos ? text.npos : tab - from));
                if (tab == std::string_view::npos)
                    break;
                from = tab + 1;
            }
            lines.push_back(std::move(line));
        }
        if (end == source.size())
            break;
        start = end + 1;
    }
    return lines;
}

struct Failure {
    std::string text;
};

[[noreturn]] void fail(const Line& line, const std::string& why)
{
    throw Failure{"line " + std::to_string(line.number) + ": " + why};
}

// Both bounds are inclusive and the cell number in messages is one-based. Every caller checks the
// count with cells() first, since at() would throw std::out_of_range rather than a Failure.
long long number(const Line& line, std::size_t cell, long long low, long long high)
{
    const std::string& s = line.cells.at(cell);
    const std::optional<long long> v = quillo::parseInteger<long long>(s);
    if (!v)
        fail(line, "cell " + std::to_string(cell + 1) + " is not a number: \"" + s + "\"");
    if (*v < low || *v > high)
        fail(line, "cell " + std::to_string(cell + 1) + " is out of range: " + s);
    return *v;
}

// A text that its field holds whole.
const std::string& text(const Line& line, std::size_t cell, std::size_t units, bool required)
{
    // Decoding to UTF-16 and encoding back must give the same bytes, which refuses invalid UTF-8.
    // The limit is then counted in UTF-16 units, so a limit of 60 admits 60 Hangul syllables, 180
    // bytes in UTF-8.
    const std::string& s = line.cells.at(cell);
    const std::u16string wide = vorlan::toUtf16(s);
    if (vorlan::toUtf8(wide) != s)
        fail(line, "cell " + std::to_string(cell + 1) + " is not valid UTF-8");
    if (wide.size() > units)
        fail(line, "cell " + std::to_string(cell + 1) + " is longer than " + std::to_string(units) + " characters");
    if (wide.find(u'\r') != std::u16string::npos || wide.find(u'\x0D0D') != std::u16string::npos)
        fail(line, "cell " + std::to_string(cell + 1) + " holds a character that ends a field");
    if (required && vorlan::isBlankText(wide))
        fail(line, "cell " + std::to_string(cell + 1) + " is empty");
    return s;
}

// Patterns are matched against lower-cased addresses and pages.
const std::string& pattern(const Line& line, std::size_t cell, std::size_t units, long long condition)
{
    // Patterns are always required, so front() below never meets an empty string. Only ASCII
    // capitals are refused; other scripts pass unchanged.
    const std::string& s = text(line, cell, units, true);
    for (char c : s)
        if (c >= 'A' && c <= 'Z')
            fail(line, "pattern \"" + s + "\" holds capital letters and can never match");
    if (condition == vnlib::kCompareExpression && s.front() == '*')
        fail(line, "regular expression \"" + s + "\" begins with \"*\"");
    return s;
}

void cells(const Line& line, std::size_t count)
{
    if (line.cells.size() != count)
        fail(line, "expected " + std::to_string(count) + " cells, found " + std::to_string(line.cells.size()));
}

// Two outcomes fail the line: a negative index means the list has no room, and an unchanged size
// after the add means the store kept no new row for this text.
void addFilterRow(vorlan::VorlanFilter& list, const Line& line, const std::string& data, const std::string& data2,
                  long long flag, long long condition, long long count)
{
    const auto before = list.GetFilterSize();
    const auto at = list.AddFilterData(data, data2, static_cast<std::uint8_t>(flag),
                                       static_cast<std::uint8_t>(condition), static_cast<std::int32_t>(count));
    if (at < 0)
        fail(line, "the list is full");
    if (list.GetFilterSize() == before)
        fail(line, "\"" + data + "\" repeats an earlier row of the same Flag");
}

void site(vorlan::VorlanFilter& list, const Line& line)
{
    cells(line, 3);
    // Site rows always carry Count 0; any compare mode from substring to regular expression is
    // allowed.
    long long flag = number(line, 0, vorlan::rowflag::kSiteBlock, vorlan::rowflag::kSiteAllow);
    long long condition = number(line, 1, vnlib::kCompareSubstring, vnlib::kCompareExpression);
    addFilterRow(list, line, pattern(line, 2, 60, condition), "", flag, condition, 0);
}

void keyword(vorlan::VorlanFilter& list, const Line& line)
{
    cells(line, 4);
    long long flag = number(line, 0, vorlan::rowflag::kKeywordText, vorlan::rowflag::kKeywordSource);
    // The range check admits every value from the text Flag to the source Flag; this test then
    // keeps only those two.
    if (flag != vorlan::rowflag::kKeywordText && flag != vorlan::rowflag::kKeywordSource)
        fail(line, "Flag 4 rows never count; use 3 (page text) or 5 (page source)");
    long long condition = number(line, 1, vnlib::kCompareSubstring, vnlib::kCompareExpression);
    // The weight may be any 16-bit signed value, negatives included, although it is stored in a
    // 32-bit Count.
    long long weight = number(line, 2, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max());
    addFilterRow(list, line, pattern(line, 3, 60, condition), "", flag, condition, weight);
}

void recommended(vorlan::VorlanFilter& list, const Line& line)
{
    cells(line, 4);
    long long flag = number(line, 0, vorlan::rowflag::kSiteBlock, vorlan::rowflag::kSiteAllow);
    // A recommended row's second cell is its Count, between the on and off values. Its site is
    // always compared as a substring, and its description, up to 25 units, is required only for
    // allow rows.
    long long count = number(line, 1, vorlan::kRecommendedOn, vorlan::kRecommendedOff);
    const std::string& site = pattern(line, 2, 60, vnlib::kCompareSubstring);
    addFilterRow(list, line, site, text(line, 3, 25, flag == vorlan::rowflag::kSiteAllow), flag,
                 vnlib::kCompareSubstring, count);
}

void black(vorlan::TNWEmail& list, const Line& line)
{
    cells(line, 1);
    const std::string& address = pattern(line, 0, 50, vnlib::kCompareSubstring);
    // Any text holding '@' passes, whether a full address or "@" with a domain alone.
    if (address.find('@') == std::string::npos)
        fail(line, "\"" + address + "\" is neither an address nor \"@\" and a domain");
    const auto before = list.RowCount();
    if (list.AddEmailData(address, vnlib::kEmailBlackList, 0) < 0)
        fail(line, "the list is full");
    if (list.RowCount() == before)
        fail(line, "\"" + address + "\" repeats an earlier row");
}

// Only -1 and 0 are accepted, so a set value is stored as -1.
std::int16_t boolean(const Line& line, std::size_t cell)
{
    long long v = number(line, cell, -1, 0);
    return static_cast<std::int16_t>(v);
}

void rule(vorlan::TNWFilter& rules, const Line& line)
{
    // A "@version" line is recognised before the count check because it has 2 cells, not 15. A
    // later one replaces an earlier one.
    if (!line.cells.empty() && line.cells[0] == "@version") {
        cells(line, 2);
        rules.Filter_Version = text(line, 1, 5, true);
        return;
    }
    cells(line, 15);
    auto u8 = [&](std::size_t cell) { return static_cast<std::uint8_t>(number(line, cell, 0, 255)); };
    const std::uint8_t filter = u8(0), grade = u8(1);
    const std::string& property = text(line, 2, 20, true);
    const std::string& word = text(line, 3, 60, true);
    const std::uint8_t condition = u8(4);
    const std::string& property2 = text(line, 5, 20, false);
    const std::string& word2 = text(line, 6, 60, false);
    const std::uint8_t condition2 = u8(7), process = u8(8);
    const std::string& folder = text(line, 9, 30, true);
    const std::string& comment = text(line, 10, 20, false);
    const std::int16_t flag = boolean(line, 11), use = boolean(line, 12), expand = boolean(line, 13);
    const auto count = static_cast<std::int32_t>(number(line, 14, 0, std::numeric_limits<std::int32_t>::max()));
    // Joining both lists with a comma lets one loop check them together, so "1,12" passes, "1;2"
    // fails, and an empty second list passes.
    for (char c : property + "," + property2)
        if (c != ',' && (c < '0' || c > '9'))
            fail(line, "field numbers are digits separated by commas");
    // With expand set (-1), the second test needs a field list of its own.
    if (expand != 0 && property2.empty())
        fail(line, "a second test without fields never holds");
    if (rules.CheckSameInsertFilter(filter, word, property, property2, word2, expand, condition, condition2))
        fail(line, "the rule repeats an earlier rule");
    if (rules.AddFilterData(filter, grade, property, word, condition, property2, word2, condition2, process, folder,
                            comment, flag, use, expand, count) < 0)
        fail(line, "the list is full");
}

} // namespace

std::optional<Kind> kindFromName(std::string_view name)
{
    if (name == "site")
        return Kind::Site;
    if (name == "keyword")
        return Kind::Keyword;
    if (name == "recommended")
        return Kind::Recommended;
    if (name == "black")
        return Kind::Black;
    if (name == "rules")
        return Kind::Rules;
    return std::nullopt;
}

// Returns an empty string on success; otherwise the first failure: a line's message, a store's
// LastError or a whole-source check.
std::string generate(Kind kind, std::string_view source, const std::string& outputFile)
{
    try {
        const std::vector<Line> lines = splitSource(source);
        switch (kind) {
        case Kind::Site:
        case Kind::Keyword:
        case Kind::Recommended: {
            vorlan::VorlanFilter list;
            list.InitNerovaData(outputFile);
            for (const Line& line : lines) {
                if (kind == Kind::Site)
                    site(list, line);
                else if (kind == Kind::Keyword)
                    keyword(list, line);
                else
                    recommended(list, line);
            }
            // Only recommended lists may be empty; an empty site or keyword list is refused before
            // saving.
            if (list.GetFilterSize() == 0 && kind != Kind::Recommended)
                return "the source holds no rows; an empty site or keyword list blocks every page";
            if (!list.SaveDataFile())
                return list.LastError();
            return {};
        }
        case Kind::Black: {
            vorlan::TNWEmail list;
            list.InitNerovaEmail(outputFile);
            for (const Line& line : lines)
                black(list, line);
            if (!list.SaveEmailFile())
                return list.LastError();
            return {};
        }
        case Kind::Rules: {
            vorlan::TNWFilter rules;
            rules.InitNerovaFilter(outputFile);
            for (const Line& line : lines)
                rule(rules, line);
            // The version is checked after all rule lines, so "@version" may stand anywhere in the
            // source.
            if (rules.Filter_Version.empty())
                return "the rules have no \"@version\" line";
            if (!rules.SaveFilterFile())
                return rules.LastError();
            return {};
        }
        }
        // Reached only for a value outside the named kinds, since every case above returns.
        return "unknown kind";
    } catch (const Failure& f) {
        return f.text;
    }
}

} // namespace quillo::datagen
