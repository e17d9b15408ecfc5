// Regular expressions, CompareData and the frame's small exports.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "src/library_app.h"
#include "src/regex.h"
#include "src/text_match.h"
#include "vnlibrary/VNLibrary.h"

namespace {

using vnlib::RegexError;
using vnlib::RegularExpression;

// CompareData on copies of the two texts (mode 1 lowers the caller's buffers).
int compareCopies(std::string text, std::string data, int mode, unsigned offset)
{
    return CompareData(text.data(), data.data(), mode, offset);
}

// A text as CompareData's letter case sees it, folded from its own first byte on: A to Z lowered,
// except the byte after a lead byte 0x81..0xFE of a double-byte character.
std::string foldReference(std::string_view s)
{
    std::string out;
    bool second = false;
    for (unsigned char c : s) {
        out.push_back(static_cast<char>(!second && c >= 'A' && c <= 'Z' ? c + 32 : c));
        second = !second && c >= 0x81 && c <= 0xFE;
    }
    return out;
}

struct MatchCase {
    const char* pattern;
    std::string text;
    long position; // leftmost match start, or -1
};

class RegexMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(RegexMatch, FindsLeftmostStartAndSearchAgrees)
{
    const MatchCase& c = GetParam();
    RegularExpression re;
    ASSERT_TRUE(re.Compile(c.pattern)) << c.pattern << ": " << vnlib::regexErrorText(re.error());
    EXPECT_EQ(re.Find(std::string_view(c.text)), c.position) << "pattern '" << c.pattern << "' text '" << c.text << "'";
    EXPECT_EQ(re.Search(c.text), c.position >= 0) << "pattern '" << c.pattern << "' text '" << c.text << "'";
}

INSTANTIATE_TEST_SUITE_P(Table, RegexMatch, ::testing::Values(
    MatchCase{"abc", "xxabcxx", 2},
    MatchCase{"abc", "ab", -1},
    MatchCase{"ab*", "a", 0},             // the operator takes the run's last byte only
    MatchCase{"ab*", "bbb", -1},
    MatchCase{"ab*c", "xabbbc", 1},
    MatchCase{"ab+c", "ac", -1},
    MatchCase{"ab+c", "xabbc", 1},
    MatchCase{"ab?c", "ac", 0},
    MatchCase{"ab?c", "abbc", -1},
    MatchCase{"abc?", "zab", 1},
    MatchCase{"a.c", "a\nc", 0},          // "." is any byte, line breaks included
    MatchCase{"a.c", "ac", -1},
    MatchCase{"^ab", "cab", -1},
    MatchCase{"^ab", "abc", 0},
    MatchCase{"b$", "ab", 1},
    MatchCase{"b$", "ab\n", -1},          // "$" is the end of the text, not of a line
    MatchCase{"$", "abc", 3},             // the empty position after the last byte counts
    MatchCase{"^", "abc", 0},
    MatchCase{"^$", "", 0},
    MatchCase{"^$", "a", -1},
    MatchCase{"a^b", "a^b", -1},          // "^" is the start anywhere in a pattern
    MatchCase{"a\\^b", "a^b", 0},
    MatchCase{"^?a", "ba", 1},
    MatchCase{"a|b", "xb", 1},
    MatchCase{"a|", "", 0},               // an empty branch matches the empty text
    MatchCase{"a|", "xyz", 0},
    MatchCase{"|", "q", 0},
    MatchCase{"()", "q", 0},
    MatchCase{"(ab)+", "xababy", 1},
    MatchCase{"(a|b)*c", "abac", 0},
    MatchCase{"x(a*)?y", "xy", 0},
    MatchCase{"(a*)?b", "aab", 0},
    MatchCase{"(x|^)y", "axy", 1},        // "^" inside a group does not anchor the expression
    MatchCase{"(x|^)y", "yq", 0},
    MatchCase{"(^a|b)c", "zbc", 1},
    MatchCase{"(a|ab)(c|bcd)(d*)", "abcd", 0},
    MatchCase{"[]a]", "]", 0},
    MatchCase{"[]a]", "b", -1},
    MatchCase{"[^a]", "", -1},            // a complement set never matches the end
    MatchCase{"[^a]", "a", -1},
    MatchCase{"[^a]", "ab", 1},
    MatchCase{"a[^b]", "a", -1},
    MatchCase{"[a-]", "-", 0},
    MatchCase{"[-a]", "-", 0},
    MatchCase{"[^-a]", "-a_", 2},
    MatchCase{"[a-c]", "xb", 1},
    MatchCase{"[a-c-e]", "d", 0},         // a range starts at the byte right before its "-"
    MatchCase{"[]-a]", "_", 0},
    MatchCase{"[\\]", "\\", 0},          // "\" is an ordinary member inside a set
    MatchCase{"[.*]", "x*", 1},
    MatchCase{"\\.", "a.b", 1},
    MatchCase{"a\\*", "a*", 0},
    MatchCase{"\\**x", "**x", 0},
    MatchCase{"\\\\", "\\", 0},
    MatchCase{"\xB0\xA1", "x\xB0\xA1y", 1},   // a double-byte literal is its two bytes
    MatchCase{"\xB0\xA1", "\xB0\xB0\xA1", 1}, // ... also in the middle of other characters
    MatchCase{"\xA1\xB0", "\xB0\xA1\xB0\xA1", 1},
    MatchCase{"[\x80-\xff]", "a\xc7", 1},     // ends compared as signed bytes
    MatchCase{"[\xf0-\x10]", "\x05", 0},
    MatchCase{"[\xf0-\x10]", "\xf5", 0},
    MatchCase{"[\xf0-\x10]", " \x7f\xa0", -1},
    MatchCase{".", "\xff", 0},
    MatchCase{"(a)(b)(c)(d)(e)(f)(g)(h)(i)", "xabcdefghi", 1},
    MatchCase{"((((((((a))))))))", "a", 0}),
    [](const ::testing::TestParamInfo<MatchCase>& info) { return "case" + std::to_string(info.index); });

// Letters as classes of both cases ("[Cc]"): every match holds a run of single bytes and of such
// pairs, which a search looks for before it reads the text with its automaton. Texts are longer than
// the 16 bytes read at a time so that a match falls at a block's edge, in the tail after the last
// block, and behind many near misses.
std::string times(std::string_view s, std::size_t n)
{
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += s;
    return out;
}
const std::string kPad(37, 'x');              // a match after it starts in the third block
const std::string kMisses = "Casin0 CASIN kasino caSIn-o CaXinO cas-no "; // near misses of "casino"
// 30 times "[Qq]", and a text in which almost every place looks like its start and end: the quick
// scan gives up and the automaton reads on.
const std::string kThirtyQ = times("[Qq]", 30);
const std::string kThirtyQBang = kThirtyQ + "!";
const std::string kQuarrel = times("qqqqqqqqqqqqqqqqqqqZ", 5000);

INSTANTIATE_TEST_SUITE_P(CaselessRuns, RegexMatch, ::testing::Values(
    MatchCase{"[Cc][Aa][Ss][Ii][Nn][Oo]", "Play CASINO now", 5},
    MatchCase{"[Cc][Aa][Ss][Ii][Nn][Oo]", "cAsInO", 0},
    MatchCase{"[Cc][Aa][Ss][Ii][Nn][Oo]", "casin", -1},
    MatchCase{"[Cc][Aa][Ss][Ii][Nn][Oo]", kPad + "CaSiNo casino", 37},
    MatchCase{"[Cc][Aa][Ss][Ii][Nn][Oo]", std::string(15, '-') + "casino" + kPad, 15}, // across a block's edge
    MatchCase{"[Cc][Aa][Ss][Ii][Nn][Oo]", kPad + "casinO", 37},                          // the last place there is
    MatchCase{"[Cc][Aa][Ss][Ii][Nn][Oo]", kPad + "casiN", -1},
    MatchCase{"[Cc][Aa][Ss][Ii][Nn][Oo]", kMisses + kMisses + "CAsino", 84},
    MatchCase{"[Cc][Aa][Ss][Ii][Nn][Oo]", kMisses + kMisses + kMisses, -1},
    MatchCase{"[Cc][Aa][Ss][Ii][Nn][Oo]", std::string(100, 'C') + "ASINO", 99},
    MatchCase{"[Cc][Aa][Ss][Ii][Nn][Oo][Bb][Oo][Nn][Uu][Ss]", kPad + "casino bonus CASINObonus", 50},
    MatchCase{"[Cc][Aa][Ss][Ii][Nn][Oo][Bb][Oo][Nn][Uu][Ss]", times("Casino Bonus casinos ", 4), -1},
    MatchCase{"[Cc]asino", kPad + "CASINO Casino", 44},             // "a" to "o" stay exact
    MatchCase{"[Cc][a][Ss]", "cAs CaS", 4},                         // a one-byte set is exact
    MatchCase{"[@`][Aa]", "Ba `A", 3},                              // any pair that differs in 0x20 alone
    MatchCase{"[Cd][Aa][Ss]", "cas Cas das", 4},                    // not such a pair
    MatchCase{"[CcK][Aa][Ss][Ee]", "kASE KASE", 5},
    MatchCase{"[\xC3\xE3][\xC4\xE4]x", "\xC3\xD4x \xE3\xC4x", 4},  // bytes above 0x7F, as bytes
    MatchCase{"[Cc][Aa][Ss][Ee]s?", "The CASES", 4},
    MatchCase{"a+[Cc][Aa][Ss][Ee]", "bbaaaCASE", 2},                // the run may begin anywhere after the start
    MatchCase{"[0-9][0-9]?[Cc][Aa][Ss][Ee]", kPad + "x CASE 12case", 44}, // a later run holds the match
    MatchCase{"^[Cc][Aa][Ss][Ee]", "Case", 0},
    MatchCase{"^[Cc][Aa][Ss][Ee]", " Case", -1},
    MatchCase{"[Cc][Aa][Ss][Ee]$", "case Case", 5},
    MatchCase{"[Cc][Aa][Ss][Ee]$", "Case case ", -1},
    MatchCase{"([Cc][Aa][Ss][Ee]|[Bb][Oo][Xx])", kPad + "BOX case", 37},
    MatchCase{kThirtyQ.c_str(), kQuarrel + times("Q", 30), 100000},
    MatchCase{kThirtyQ.c_str(), kQuarrel + times("Q", 29), -1},
    MatchCase{kThirtyQBang.c_str(), kQuarrel + times("q", 30) + "!", 100000}),
    [](const ::testing::TestParamInfo<MatchCase>& info) { return "case" + std::to_string(info.index); });

struct FailCase {
    const char* pattern;
    RegexError error;
};

class RegexCompileFailure : public ::testing::TestWithParam<FailCase> {};

TEST_P(RegexCompileFailure, FailsAndThenMatchesNothing)
{
    const FailCase& c = GetParam();
    RegularExpression re;
    ASSERT_TRUE(re.Compile("a"));
    ASSERT_EQ(re.Find("a"), 0);
    EXPECT_FALSE(re.Compile(c.pattern)) << (c.pattern ? c.pattern : "(null)");
    EXPECT_EQ(re.error(), c.error) << (c.pattern ? c.pattern : "(null)") << ": " << vnlib::regexErrorText(re.error());
    EXPECT_FALSE(re.compiled());
    EXPECT_EQ(re.Find("a"), -1); // nothing of the earlier pattern is left
    EXPECT_FALSE(re.Search("a"));
}

INSTANTIATE_TEST_SUITE_P(Table, RegexCompileFailure, ::testing::Values(
    FailCase{nullptr, RegexError::MissingPattern},
    FailCase{"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", RegexError::TooManyGroups},
    FailCase{"((((((((((a))))))))))", RegexError::TooManyGroups},
    FailCase{"a)", RegexError::UnmatchedParen},
    FailCase{")", RegexError::UnmatchedParen},
    FailCase{"(a", RegexError::UnmatchedParen},
    FailCase{"(a|b", RegexError::UnmatchedParen},
    FailCase{"((a)", RegexError::UnmatchedParen},
    FailCase{"*a", RegexError::NothingToRepeat},
    FailCase{"a|+b", RegexError::NothingToRepeat},
    FailCase{"(?a)", RegexError::NothingToRepeat},
    FailCase{"+", RegexError::NothingToRepeat},
    FailCase{"a(*b)", RegexError::NothingToRepeat},
    FailCase{"a**", RegexError::NestedRepeat},
    FailCase{"a+?", RegexError::NestedRepeat},
    FailCase{"a?*", RegexError::NestedRepeat},
    FailCase{"[ab]*+", RegexError::NestedRepeat},
    FailCase{"(a*)*", RegexError::EmptyOperand},
    FailCase{"(a*)+", RegexError::EmptyOperand},
    FailCase{"^*", RegexError::EmptyOperand},
    FailCase{"$+", RegexError::EmptyOperand},
    FailCase{"(a|)*", RegexError::EmptyOperand},
    FailCase{"(^)+", RegexError::EmptyOperand},
    FailCase{"(a?b?)*", RegexError::EmptyOperand},
    FailCase{"()*", RegexError::EmptyOperand},
    FailCase{"[abc", RegexError::UnmatchedBracket},
    FailCase{"[", RegexError::UnmatchedBracket},
    FailCase{"[]", RegexError::UnmatchedBracket},
    FailCase{"[^]", RegexError::UnmatchedBracket},
    FailCase{"[a-", RegexError::UnmatchedBracket},
    FailCase{"[z-a]", RegexError::InvalidRange},
    FailCase{"[a-\x80]", RegexError::InvalidRange}, // ASCII up to a byte at or above 0x80
    FailCase{"a\\", RegexError::TrailingBackslash},
    FailCase{"\\", RegexError::TrailingBackslash}),
    [](const ::testing::TestParamInfo<FailCase>& info) { return "case" + std::to_string(info.index); });

TEST(RegexCompile, AcceptsWhatThePatternRulesAllow)
{
    for (const char* p : {"(a*)?", "^?", "$?", "", "a|", "|", "()", "()?", "(|)", "(a+)*", "(^a)*", "[a-a]",
                          "[\x80-a]", "a+b*c?", "(a)(b)(c)(d)(e)(f)(g)(h)(i)"}) {
        RegularExpression re;
        EXPECT_TRUE(re.Compile(p)) << p << ": " << vnlib::regexErrorText(re.error());
    }
}

TEST(RegexCompile, NothingMatchesBeforeAnyCompile)
{
    RegularExpression re;
    EXPECT_EQ(re.Find(""), -1);
    EXPECT_EQ(re.Find(static_cast<const char*>(nullptr)), -1);
    EXPECT_FALSE(re.Search("abc"));
}

TEST(RegexLongInput, PathologicalPatternsOnSixHundredKilobytes)
{
    const std::string as(600 * 1024, 'a');
    struct Case {
        const char* pattern;
        std::string text;
        long position;
    } cases[] = {
        {"(a+)+b", as, -1},
        {"(a+)+b", as + "b", 0},
        {"(a|aa)+c", as, -1},
        {"(a|a)+$", as, 0},
        {"(.*a)(.*a)(.*a)(.*a)(.*a)(.*a)(.*a)(.*a)(.*a)b", as, -1},
        {"(.*a)(.*a)(.*a)(.*a)(.*a)(.*a)(.*a)(.*a)(.*a)b", "b" + as + "b", 0},
        {"a(.*a)(.*a)(.*a)(.*a)(.*a)(.*a)(.*a)(.*a)(.*a)b", "b" + as + "b", 1},
        {"a*a*a*a*a*a*a*a*a*a*a*a*ab", as, -1},
        {"(a?a?a?a?a?a?a?a?a?a?)aaaaaaaaaax", as, -1},
        {"x", as + "x", long(as.size())},
        {"[^a]", as, -1},
        {"^a*$", as, 0},
    };
    for (const Case& c : cases) {
        RegularExpression re;
        ASSERT_TRUE(re.Compile(c.pattern)) << c.pattern;
        EXPECT_EQ(re.Find(std::string_view(c.text)), c.position) << c.pattern;
        EXPECT_EQ(re.Search(c.text), c.position >= 0) << c.pattern;
    }
    // "(a*)*b" is refused at compile time, so it cannot run away either.
    EXPECT_EQ(vnlib::compareData(as.c_str(), "(a*)*b", 4, 0), 0);
    EXPECT_EQ(vnlib::compareData((as + "b").c_str(), "(a+)+b", 4, 0), 1);
}

TEST(RegexLongInput, HugeAlternationAndLongLiteralPattern)
{
    std::string alternation;
    for (int i = 0; i < 100000; ++i)
        alternation += "ab|";
    alternation += "x";
    RegularExpression re;
    ASSERT_TRUE(re.Compile(alternation));
    EXPECT_EQ(re.Find("zzzzx"), 4);
    EXPECT_EQ(re.Find("zzzzy"), -1);

    std::string literal(50000, 'q');
    literal += "end";
    ASSERT_TRUE(re.Compile(literal));
    std::string text(600 * 1024, 'q');
    EXPECT_FALSE(re.Search(text));
    text += "end";
    EXPECT_TRUE(re.Search(text));
    EXPECT_EQ(re.Find(std::string_view(text)), long(text.size() - literal.size()));
}

TEST(RegexLongInput, ManyStatesStillFinish)
{
    // Sets of states that keep changing (the DFA cache fills and starts again) stay correct.
    std::string pattern = "(a|b)*a";
    for (int i = 0; i < 14; ++i)
        pattern += "[ab]";
    pattern += "c";
    std::string text;
    unsigned x = 12345;
    for (int i = 0; i < 200000; ++i) {
        x = x * 1103515245u + 12345u;
        text += (x >> 16) & 1 ? 'a' : 'b';
    }
    RegularExpression re;
    ASSERT_TRUE(re.Compile(pattern));
    EXPECT_FALSE(re.Search(text));
    EXPECT_EQ(re.Find(std::string_view(text)), -1);
    std::string hit = text + "a" + std::string(14, 'b') + "c";
    EXPECT_TRUE(re.Search(hit));
    EXPECT_EQ(re.Find(std::string_view(hit)), 0);
}

// ---- CompareData -----------------------------------------------------------------------------

TEST(CompareData, SubstringGivesPositionFromOffsetAndLowersBothTexts)
{
    char text[] = "abcdef";
    char data[] = "CD";
    EXPECT_EQ(CompareData(text, data, 1, 0), 3);
    EXPECT_STREQ(data, "cd"); // the caller's Data comes back lower-cased
    EXPECT_STREQ(text, "abcdef");
    EXPECT_EQ(CompareData(text, data, 1, 2), 1);
    EXPECT_EQ(compareCopies("ab", "cd", 1, 0), 0);
    EXPECT_EQ(compareCopies("abcabc", "BC", 1, 0), 2);
    EXPECT_EQ(compareCopies("abcabc", "BC", 1, 2), 3);
    // Only A-Z fold: bytes of double-byte characters compare exactly.
    EXPECT_EQ(compareCopies("\xC1\xE1", "\xE1", 1, 0), 2);
    EXPECT_EQ(compareCopies("\xC1", "\xE1", 1, 0), 0);
    EXPECT_EQ(compareCopies("x\xB0\xA1Y", "\xB0\xA1y", 1, 0), 2);
}

// Mode 1 lowers Data and Text from Offset on in place, found or not; a call that ends before the
// search, and every other mode, leaves both buffers as they were.
TEST(CompareData, OnlyASubstringSearchLowersTheCallersBuffers)
{
    struct Case {
        const char* text;
        const char* data;
        int mode;
        unsigned offset;
        int result;
        const char* textAfter;
        const char* dataAfter;
    };
    const Case cases[] = {
        {"ABCDEF", "cd", 1, 0, 3, "abcdef", "cd"},
        {"ABCDEF", "CD", 1, 2, 1, "ABcdef", "cd"},       // Text before Offset keeps its case
        {"ABCDEF", "XY", 1, 0, 0, "abcdef", "xy"},       // lowered when nothing is found too
        {"AB\x8C\x43" "D", "\x8C\x43" "d", 1, 0, 3, "ab\x8C\x43" "d", "\x8C\x43" "d"}, // second bytes keep theirs
        {"ABCDEF", "CD", 1, 6, 0, "ABCDEF", "CD"},       // Offset at the end: no search
        {"ABCDEF", "CD", 1, 9, 0, "ABCDEF", "CD"},
        {"ABCDEF", "", 1, 0, 0, "ABCDEF", ""},            // an empty Data: no search
        {"ABCDEF", "abcdef", 2, 0, 1, "ABCDEF", "abcdef"},
        {"ABCDEF", "X", 3, 6, 1, "ABCDEF", "X"},
        {"ABCDEF", "C", 4, 0, 1, "ABCDEF", "C"},
        {"ABCDEF", "c", 4, 0, 0, "ABCDEF", "c"},          // expressions keep letter case
        {"ABCDEF", "CD", 0, 0, 0, "ABCDEF", "CD"},
        {"ABCDEF", "CD", 5, 0, 0, "ABCDEF", "CD"},
    };
    for (const Case& c : cases) {
        std::string text = c.text, data = c.data;
        EXPECT_EQ(CompareData(text.data(), data.data(), c.mode, c.offset), c.result) << c.text << " " << c.data;
        EXPECT_EQ(text, c.textAfter) << c.text << " " << c.data << " mode " << c.mode;
        EXPECT_EQ(data, c.dataAfter) << c.text << " " << c.data << " mode " << c.mode;
    }
    // Long texts: every block of the quick fold (letters, double-byte characters, both, neither)
    // and its seams, against the byte-by-byte fold.
    std::mt19937 rng(11);
    const std::string alphabet = "aAzZ@[`{ -\x81\xB0\xFE\xFF\x80\x41";
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        const int kind = int(rng() % 4); // 0: any bytes, 1: ASCII, 2: lead bytes, 3: runs of each
        const std::size_t length = 1 + rng() % (kind == 3 ? 80 : 400);
        for (std::size_t k = 0; k < length; ++k) {
            if (kind == 1)
                text.push_back(alphabet[rng() % 10]);
            else if (kind == 2)
                text.push_back(rng() % 4 ? '\xB0' : 'C');
            else if (kind == 3)
                text.append(std::string(1 + rng() % 20, alphabet[rng() % alphabet.size()]));
            else
                text.push_back(alphabet[rng() % alphabet.size()]);
        }
        const std::string original = text;
        const unsigned offset = rng() % 5;
        std::string data = "Q";
        const int r = CompareData(text.data(), data.data(), 1, offset);
        if (offset < original.size()) {
            EXPECT_EQ(text, original.substr(0, offset) + foldReference(original.substr(offset))) << i;
            const std::size_t k = foldReference(original.substr(offset)).find('q');
            EXPECT_EQ(r, k == std::string::npos ? 0 : int(k + 1)) << i;
            EXPECT_EQ(data, "q");
        } else {
            EXPECT_EQ(text, original) << i;
            EXPECT_EQ(r, 0);
        }
    }
}

TEST(CompareData, OffsetAtOrBeyondTheEnd)
{
    for (unsigned offset : {6u, 7u, 0xFFFFFFFFu}) {
        EXPECT_EQ(compareCopies("abcdef", "f", 1, offset), 0) << offset;
        EXPECT_EQ(compareCopies("abcdef", "abcdef", 2, offset), 0) << offset;
        EXPECT_EQ(compareCopies("abcdef", "f", 4, offset), 0) << offset;
        EXPECT_EQ(compareCopies("abcdef", "", 3, offset), 1) << offset;
        EXPECT_EQ(compareCopies("abcdef", "x", 3, offset), 1) << offset;
    }
    EXPECT_EQ(compareCopies("abcdef", "f", 1, 5), 1);
    EXPECT_EQ(compareCopies("abcdef", "", 3, 5), 0);
}

TEST(CompareData, EmptyTextsAndModes)
{
    EXPECT_EQ(compareCopies("", "", 3, 0), 1);
    EXPECT_EQ(compareCopies("a", "", 3, 0), 0);
    for (int mode : {1, 2, 4}) {
        EXPECT_EQ(compareCopies("abc", "", mode, 0), 0) << mode;
        EXPECT_EQ(compareCopies("", "", mode, 0), 0) << mode;
    }
    char a[] = "a";
    EXPECT_EQ(CompareData(nullptr, a, 1, 0), 0);
    EXPECT_EQ(CompareData(a, nullptr, 1, 0), 0);
    EXPECT_EQ(CompareData(nullptr, nullptr, 3, 0), 0);
    EXPECT_EQ(compareCopies("abc", "abc", 0, 0), 0);
    EXPECT_EQ(compareCopies("abc", "abc", 5, 0), 0);
    EXPECT_EQ(compareCopies("abc", "abc", 255, 0), 0);
    // An 8-bit argument: only the low byte of the slot counts.
    EXPECT_EQ(compareCopies("abc", "b$", 0x104, 0), 0);
    EXPECT_EQ(compareCopies("abc", "c$", 0x104, 0), 1);
    EXPECT_EQ(compareCopies("abc", "abc", 0x7FFFFF02, 0), 1);
    EXPECT_EQ(vnlib::compareData("abc", "c$", 0x104, 0), 0); // inside the library modes are whole
}

TEST(CompareData, EqualityIgnoresAsciiCaseOnly)
{
    EXPECT_EQ(compareCopies("ABC", "abc", 2, 0), 1);
    EXPECT_EQ(compareCopies("xxABC", "abc", 2, 2), 1);
    EXPECT_EQ(compareCopies("ABC", "abcd", 2, 0), 0);
    EXPECT_EQ(compareCopies("a\xB0\xA1", "A\xB0\xA1", 2, 0), 1);
    EXPECT_EQ(compareCopies("a\xB0\xA1", "a\xB0\xA2", 2, 0), 0); // differ in a double-byte character
    EXPECT_EQ(compareCopies("\xC1", "\xE1", 2, 0), 0);
}

// Second bytes of double-byte characters may be ASCII letters (CP949 0x8C 0x63 and 0x8C 0x43 are
// two different Hangul syllables): they belong to their character and keep their case. The texts
// fold from their own first byte on, Text from Offset on; the search itself is over bytes.
TEST(CompareData, SecondBytesOfDoubleByteCharactersKeepTheirCase)
{
    struct Case {
        const char* what;
        std::string text;
        std::string data;
        int mode;
        unsigned offset;
        int result;
    };
    const std::string a(600 * 1024, 'a');
    const std::string needle = std::string(1000, 'a') + "\x81" "b";
    const Case cases[] = {
        {"two syllables differing in a second byte's case", "\x8C\x43", "\x8C\x63", 2, 0, 0},
        {"the same syllable", "\x8C\x63", "\x8C\x63", 2, 0, 1},
        {"a letter before the syllable still folds", "A\x8C\x43", "a\x8C\x43", 2, 0, 1},
        {"Offset on a second byte: that byte begins the text", "\x8C\x43", "c", 2, 1, 1},
        {"substring: other syllable", "\x8C\x43", "\x8C\x63", 1, 0, 0},
        {"substring: letters around the syllable fold", "x\x8C\x43y", "\x8C\x43Y", 1, 0, 2},
        {"a second byte is not the letter", "\x81\x41", "a", 1, 0, 0},
        {"... nor its capital, since the pattern folds", "\x81\x41", "A", 1, 0, 0},
        {"a letter after the syllable is one", "\x81\x41" "A", "a", 1, 0, 3},
        {"Offset on a second byte", "\x81\x41", "a", 1, 1, 1},
        {"pattern begins inside a character", "\x81\x81" "C", "\x81" "c", 1, 0, 2},
        {"... but its second byte keeps its case", "\x81" "C", "\x81" "c", 1, 0, 0},
        {"after an even run of lead bytes a letter folds", std::string(2000, '\xB0') + "C", "c", 1, 0, 2001},
        {"after an odd run it is a second byte", std::string(2001, '\xB0') + "C", "c", 1, 0, 0},
        {"a skip to a lead byte after an even run: its letter is a second byte",
         std::string(2000, '\xB0') + "\xC1" "C", "\xC1" "c", 1, 0, 0},
        {"... after an odd run the lead byte is a second byte and the letter folds",
         std::string(2001, '\xB0') + "\xC1" "C", "\xC1" "c", 1, 0, 2002},
        {"long scan: second byte at the end does not fold", a + "\x81" "B", needle, 1, 0, 0},
        {"long scan: found", a + "\x81" "b", needle, 1, 0, int(a.size()) - 999},
        {"long scan from an Offset", "\x81" + a + "\x81" "b", needle, 1, 1, int(a.size()) - 999},
    };
    for (const Case& c : cases) {
        std::string text = c.text, data = c.data;
        EXPECT_EQ(CompareData(text.data(), data.data(), c.mode, c.offset), c.result) << c.what;
        EXPECT_EQ(vnlib::compareData(c.text.c_str(), c.data.c_str(), c.mode, c.offset), c.result) << c.what;
        const bool lowers = c.mode == 1 && c.offset < c.text.size();
        EXPECT_EQ(text, lowers ? c.text.substr(0, c.offset) + foldReference(c.text.substr(c.offset)) : c.text) << c.what;
        EXPECT_EQ(data, lowers ? foldReference(c.data) : c.data) << c.what;
    }
}

// Random texts of letters, lead bytes and other bytes against a plain reference: fold each text
// from its own start (Text from Offset), then search the bytes.
TEST(CompareData, SubstringAndEqualityAgreeWithAFoldThenSearchReference)
{
    const auto foldCopy = foldReference;
    std::mt19937 rng(7);
    auto randomText = [&](std::size_t length, std::string_view alphabet) {
        std::string s;
        for (std::size_t i = 0; i < length; ++i)
            s.push_back(alphabet[rng() % alphabet.size()]);
        return s;
    };
    const std::string alphabet = "aAcC-\x81\xB0\xFE\xFF";
    for (int i = 0; i < 20000; ++i) {
        const std::string text = randomText(rng() % 12, alphabet);
        const std::string data = randomText(1 + rng() % 4, alphabet);
        const unsigned offset = rng() % 4;
        int substring = 0, equal = 0;
        if (offset < text.size()) {
            const std::string t = foldCopy(std::string_view(text).substr(offset));
            const std::size_t k = t.find(foldCopy(data));
            substring = k == std::string::npos ? 0 : int(k + 1);
            equal = t == foldCopy(data) ? 1 : 0;
        }
        EXPECT_EQ(compareCopies(text, data.c_str(), 1, offset), substring) << i;
        EXPECT_EQ(compareCopies(text, data.c_str(), 2, offset), equal) << i;
    }
    // Long texts with long near misses: the scan falls back to its linear search mid-way.
    for (int i = 0; i < 40; ++i) {
        std::string text;
        for (int k = 0; k < 20000; ++k) {
            unsigned r = rng() % 100;
            text.push_back(r < 96 ? 'a' : r < 98 ? '\x81' : 'A');
        }
        const std::string data = std::string(150 + rng() % 100, 'a') + randomText(2, "aA\x81");
        const unsigned offset = rng() % 3;
        const std::size_t k = foldCopy(std::string_view(text).substr(offset)).find(foldCopy(data));
        EXPECT_EQ(compareCopies(text, data.c_str(), 1, offset), k == std::string::npos ? 0 : int(k + 1)) << i;
    }
}

TEST(CompareData, RegularExpressionMode)
{
    EXPECT_EQ(compareCopies("abc", "*abc", 4, 0), 0);
    EXPECT_EQ(compareCopies("aaa", "a", 4, 0), 1);
    EXPECT_EQ(compareCopies("aaa", "a**", 4, 0), 0); // right after a pattern that matched
    EXPECT_EQ(compareCopies("cab", "^ab", 4, 0), 0);
    EXPECT_EQ(compareCopies("cab", "^ab", 4, 1), 1); // "^" is the start of the text from Offset on
    EXPECT_EQ(compareCopies("ab", "b$", 4, 0), 1);
    EXPECT_EQ(compareCopies("", "a|", 4, 0), 0);     // an empty text matches only in mode 3
    EXPECT_EQ(compareCopies("q", "a|", 4, 0), 1);
    EXPECT_EQ(compareCopies("aab", "(a*)*b", 4, 0), 0);
    EXPECT_EQ(compareCopies("aab", "(a*)?b", 4, 0), 1);
    EXPECT_EQ(compareCopies("]", "[]a]", 4, 0), 1);
    EXPECT_EQ(compareCopies("-", "[a-]", 4, 0), 1);
    EXPECT_EQ(compareCopies("b", "[z-a]", 4, 0), 0);
    EXPECT_EQ(compareCopies("WWW.SITE.COM/", "site", 4, 0), 0); // mode 4 keeps letter case
    EXPECT_EQ(compareCopies("abcdefghi", "(a)(b)(c)(d)(e)(f)(g)(h)(i)", 4, 0), 1);
    EXPECT_EQ(compareCopies("abcdefghij", "(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", 4, 0), 0);
    // Each call compiles its own pattern: a cached failure or success never leaks into the next.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(compareCopies("xay", "a", 4, 0), 1);
        EXPECT_EQ(compareCopies("xay", "a+?", 4, 0), 0);
        EXPECT_EQ(compareCopies("xay", "b", 4, 0), 0);
    }
    RegularExpression through;
    ASSERT_TRUE(through.Compile("a|"));
    EXPECT_EQ(through.Find(""), 0);
}

TEST(CompareData, LongTextsFinish)
{
    std::string text(600 * 1024, 'a');
    std::string needle(1000, 'a');
    needle += 'b';
    EXPECT_EQ(compareCopies(text, needle.c_str(), 1, 0), 0);
    std::string hit = text + needle;
    EXPECT_EQ(compareCopies(hit, needle.c_str(), 1, 0), int(text.size() + 1));
    std::string upperNeedle(1000, 'A');
    upperNeedle += 'B';
    EXPECT_EQ(compareCopies(hit, upperNeedle.c_str(), 1, 0), int(text.size() + 1));
    EXPECT_EQ(compareCopies(hit, upperNeedle.c_str(), 1, 1), int(text.size()));
    EXPECT_EQ(compareCopies(hit, "(a|aa)+b$", 4, 0), 1);
    EXPECT_EQ(compareCopies(text, "(a|aa)+b", 4, 0), 0);
    EXPECT_EQ(compareCopies(text, text, 2, 0), 1);
}

TEST(SharedExpression, CacheKeepsResultsAndStaysBounded)
{
    vnlib::SharedExpression shared;
    shared.setCacheLimits(4, std::size_t(1) << 20);
    const char* patterns[] = {"a", "b+", "(c", "^d", "e$", "f|g"};
    const char* texts[] = {"xa", "bb", "(c", "dq", "qe", "g"};
    const int expected[] = {1, 1, -1, 1, 1, 1};
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(shared.compileAndSearch(patterns[i], texts[i]), expected[i]) << patterns[i];
    auto stats = shared.stats();
    EXPECT_LE(stats.entries, 4u);
    EXPECT_EQ(stats.hits + stats.misses, 18u);

    shared.setCacheLimits(0, 0); // compile on every call, as without a cache
    EXPECT_EQ(shared.compileAndSearch("b+", "abb"), 1);
    EXPECT_EQ(shared.stats().entries, 0u);
    EXPECT_FALSE(shared.Compile("a**"));
    EXPECT_EQ(shared.Find("a"), -1);
    EXPECT_TRUE(shared.Compile("a"));
    EXPECT_EQ(shared.Find("ba"), 1);
}

// ---- The frame ----------------------------------------------------------------------------------

TEST(GetFriendEmailMesg, CopiesIntoTheCallersBuffer)
{
    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(GetFriendEmailMesg("abcdef", buffer, 4), 1);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(buffer[4], '#');

    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(GetFriendEmailMesg("abcdef", buffer, 1), 1);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], '#');

    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(GetFriendEmailMesg("abcdef", buffer, 0), 1); // nothing written
    EXPECT_EQ(GetFriendEmailMesg("abcdef", buffer, -5), 1);
    EXPECT_EQ(buffer[0], '#');

    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(GetFriendEmailMesg("ab", buffer, 10), 1);
    EXPECT_STREQ(buffer, "ab");
    for (int i = 2; i < 10; ++i)
        EXPECT_EQ(buffer[i], '\0') << i; // NULs up to byte Size - 1
    EXPECT_EQ(buffer[10], '#');

    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(GetFriendEmailMesg("\xB0\xA1" "b", buffer, 3), 1);
    EXPECT_STREQ(buffer, "\xB0\xA1");

    EXPECT_EQ(GetFriendEmailMesg("abc", nullptr, 4), 0);
    EXPECT_EQ(GetFriendEmailMesg(nullptr, buffer, 4), 0);
    EXPECT_EQ(buffer[0], '\xB0'); // a refused call writes nothing
}

struct Recorder {
    static std::vector<std::string>& log()
    {
        static std::vector<std::string> entries;
        return entries;
    }
    explicit Recorder(std::string name = "?") : name_(std::move(name)) {}
    ~Recorder() { log().push_back(name_); }
    std::string name_;
};

TEST(LibraryApp, SlotsHoldAndReleaseObjectsInUnloadOrder)
{
    using Slot = vnlib::LibraryApp::Slot;
    auto& app = vnlib::LibraryApp::instance();
    EXPECT_EQ(app.addressBookFile(), "");

    // The unload releases the watchdog first, then the classifier, then the rest.
    app.set(Slot::SmtpClient, std::make_unique<Recorder>("smtp"));
    app.set(Slot::AddressBookReader, std::make_unique<Recorder>("wab"));
    app.set(Slot::MailFilter, std::make_unique<Recorder>("mailfilter"));
    app.set(Slot::Watchdog, std::make_unique<Recorder>("watchdog"));
    Recorder::log().clear();
    app.unload();
    EXPECT_EQ(Recorder::log(), (std::vector<std::string>{"watchdog", "mailfilter", "wab", "smtp"}));
    EXPECT_EQ(app.get<Recorder>(Slot::MailFilter), nullptr);

    // A new object replaces and releases the old one; the type must match to be handed out.
    Recorder::log().clear();
    app.set(Slot::MailFilter, std::make_unique<Recorder>("first"));
    app.set(Slot::MailFilter, std::make_unique<Recorder>("second"));
    EXPECT_EQ(Recorder::log(), std::vector<std::string>{"first"});
    ASSERT_NE(app.get<Recorder>(Slot::MailFilter), nullptr);
    EXPECT_EQ(app.get<Recorder>(Slot::MailFilter)->name_, "second");
    EXPECT_EQ(app.get<std::string>(Slot::MailFilter), nullptr);
    app.reset(Slot::MailFilter);
    EXPECT_EQ(Recorder::log(), (std::vector<std::string>{"first", "second"}));

    Recorder& made = app.getOrMake<Recorder>(Slot::SmtpClient);
    EXPECT_EQ(&made, &app.getOrMake<Recorder>(Slot::SmtpClient));
    app.reset(Slot::SmtpClient);

    std::lock_guard lock(app.storeLock());
    std::lock_guard again(app.storeLock()); // the owning thread may take it several times
}

} // namespace
