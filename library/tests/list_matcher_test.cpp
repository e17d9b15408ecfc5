// The prepared list matcher against CompareData row by row: random lists in every mode (Korean and
// ASCII, capitals where they fold and where they do not, zero bytes, patterns of the expression
// syntax that do and do not compile) over random addresses and pages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "src/list_matcher.h"
#include "src/text_match.h"

namespace {

using vnlib::ListMatcher;

// QUILLO_LIST_SEED and QUILLO_LIST_ROUNDS run other and longer series by hand.
unsigned fromEnvironment(const char* name, unsigned fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? unsigned(std::strtoul(v, nullptr, 10)) : fallback;
}

class Lists {
public:
    explicit Lists(unsigned seed) : rng_(seed) {}

    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(int percent) { return pick(0, 99) < percent; }

    // Words of addresses and pages: ASCII in both letter cases, Hangul in CP949 (common syllables,
    // and rarer ones whose second byte is an ASCII letter), symbols of the expression syntax.
    std::string word()
    {
        static const char* const words[] = {
            "www.", "http://", "kids", "Kids", "NEWS", "casino", "bet", ".co.kr/", ".com/", "-", "0", "12",
            "\xB0\xA1",         // 가
            "\xC7\xD1\xB1\xDB", // 한글
            "\x8C\x43",         // a syllable whose second byte is "C"
            "\x8C\x63",         // ... and the one whose second byte is "c"
            "\x81\x41\x41",     // a syllable with second byte "A", then a capital "A"
            "c", "C", "a", "?", "/", ".", "$", "^", "\n",
        };
        return words[pick(0, int(std::size(words)) - 1)];
    }

    std::string text(int words)
    {
        std::string t;
        for (int i = 0; i < words; ++i)
            t += word();
        if (chance(3))
            t.insert(std::size_t(pick(0, int(t.size()))), 1, '\0'); // CompareData stops there
        return t;
    }

    // A pattern of the expression syntax: words and operators, often valid, sometimes not.
    std::string expression()
    {
        static const char* const tokens[] = {".", "[a-c]", "[^x]", "[0-9]", "*", "+", "?", "|", "(", ")",
                                             "^", "$", "\\.", "[", "\xB0[\xA1-\xA3]"};
        std::string p;
        const int parts = pick(1, 5);
        for (int i = 0; i < parts; ++i) {
            if (chance(55)) {
                std::string w = word();
                if (w == "\n")
                    w = "x";
                p += w;
            } else {
                p += tokens[pick(0, int(std::size(tokens)) - 1)];
            }
        }
        if (chance(4))
            p = "*" + p; // never matches
        return p;
    }

    std::vector<std::pair<std::string, std::uint8_t>> list(int rows)
    {
        std::vector<std::pair<std::string, std::uint8_t>> out;
        for (int i = 0; i < rows; ++i) {
            int r = pick(0, 99);
            std::uint8_t mode = r < 30 ? 1 : r < 50 ? 2 : r < 55 ? 3 : r < 96 ? 4 : std::uint8_t(pick(0, 1) ? 0 : 7);
            std::string pattern = mode == 4 ? expression() : text(pick(0, 3));
            out.emplace_back(std::move(pattern), mode);
        }
        return out;
    }

private:
    std::mt19937 rng_;
};

std::vector<std::int32_t> rowByRow(const std::vector<std::pair<std::string, std::uint8_t>>& rows, const std::string& text)
{
    std::vector<std::int32_t> out;
    for (std::size_t r = 0; r < rows.size(); ++r)
        if (vnlib::compareData(text.c_str(), rows[r].first.c_str(), rows[r].second, 0) > 0)
            out.push_back(std::int32_t(r));
    return out;
}

ListMatcher prepare(const std::vector<std::pair<std::string, std::uint8_t>>& rows)
{
    std::vector<ListMatcher::Row> view;
    for (const auto& [pattern, mode] : rows)
        view.push_back({pattern, mode});
    return ListMatcher(view);
}

TEST(ListMatcher, GivesTheRowsThatCompareDataMatchesOneByOne)
{
    Lists gen(fromEnvironment("QUILLO_LIST_SEED", 20261214u));
    const int rounds = int(fromEnvironment("QUILLO_LIST_ROUNDS", 60));
    long pairs = 0, matched = 0;
    for (int round = 0; round < rounds; ++round) {
        const auto rows = gen.list(gen.pick(1, 300));
        ListMatcher matcher = prepare(rows);
        for (int t = 0; t < 40; ++t) {
            // Addresses, empty texts now and then, and page-sized texts.
            const int words = gen.chance(5) ? 0 : gen.chance(10) ? gen.pick(200, 2000) : gen.pick(1, 12);
            const std::string text = gen.text(words);
            const auto expected = rowByRow(rows, text);
            std::vector<std::int32_t> got;
            matcher.matches(text, got);
            ASSERT_EQ(got, expected) << "round " << round << " text " << t;
            EXPECT_EQ(matcher.firstMatch(text), expected.empty() ? -1 : expected.front());
            pairs += long(rows.size());
            matched += long(expected.size());
        }
    }
    // The comparison means something only when rows match and miss alike.
    EXPECT_GT(matched, pairs / 20);
    EXPECT_LT(matched, pairs - pairs / 5);
}

// Long texts are read as two streams, the second from the middle: matches across the middle, ones
// begun before it and ended long after, and those at either end must all be found, in random lists
// and in a table of placed matches.
TEST(ListMatcher, LongTextsGiveTheRowsOfTheRowWalk)
{
    Lists gen(fromEnvironment("QUILLO_LIST_SEED", 20261215u));
    for (int round = 0; round < 12; ++round) {
        const auto rows = gen.list(gen.pick(40, 300));
        ListMatcher matcher = prepare(rows);
        for (int t = 0; t < 3; ++t) {
            const std::string text = gen.text(gen.pick(6000, 12000));
            std::vector<std::int32_t> got;
            matcher.matches(text, got);
            ASSERT_EQ(got, rowByRow(rows, text)) << "round " << round << " text " << t;
        }
    }
    // Rows with many first bytes, so that no quick skip applies and the two streams run.
    const std::vector<std::pair<std::string, std::uint8_t>> rows = {
        {"abcdef", 1}, {"start.*finish", 4}, {"q[0-9]+z$", 4}, {"^head", 4}, {"start.*nothing", 4},
        {"#x", 1},     {"~y", 1},            {"zz9", 1},       {"end$", 4},   {"middle$", 4}};
    std::string filler;
    while (filler.size() < 40000)
        filler += "kids news 12 ";
    filler.resize(40000); // the middle is at 20000
    auto placed = [&](std::initializer_list<std::pair<std::size_t, const char*>> words) {
        std::string t = filler;
        for (const auto& [at, word] : words)
            t.replace(at, std::strlen(word), word);
        return t;
    };
    const struct {
        const char* what;
        std::string text;
        std::vector<std::int32_t> expected;
    } cases[] = {
        {"nothing", filler, {}},
        {"across the middle", placed({{19997, "abcdef"}}), {0}},
        {"begun at the start, ended near the end", placed({{0, "head"}, {100, "start"}, {39000, "finish"}}), {1, 3}},
        {"begun just before the middle", placed({{19998, "start"}, {20010, "finish"}}), {1}},
        {"at the end", placed({{39994, "q1234z"}}), {2}},
        {"at the end of the first half only", placed({{19994, "q1234z"}, {19995, "middle"}}), {}},
        {"each quick row once", placed({{5, "#x"}, {20001, "~y"}, {39997, "zz9"}, {39997, "end"}}), {5, 6, 8}},
    };
    ListMatcher matcher = prepare(rows);
    for (const auto& c : cases) {
        std::vector<std::int32_t> got;
        matcher.matches(c.text, got);
        EXPECT_EQ(got, c.expected) << c.what;
        EXPECT_EQ(got, rowByRow(rows, c.text)) << c.what;
    }
}

// The cases that a random series may miss, each with the rows it tells apart.
TEST(ListMatcher, EdgeCasesOfTheCompareModes)
{
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::uint8_t>> rows;
        std::string text;
        std::vector<std::int32_t> expected;
    };
    const Case cases[] = {
        {"substring and equality fold ASCII capitals on both sides",
         {{"KIDS", 1}, {"www.kids.com/", 2}, {"kids", 4}, {"KIDS", 4}},
         "WWW.Kids.com/",
         {0, 1}},
        {"a second byte keeps its case", {{"\x8C\x63", 1}, {"c", 1}, {"\x8C\x43", 2}}, "\x8C\x43", {2}},
        {"a capital after a syllable folds", {{"\x81\x41" "a", 1}}, "\x81\x41" "A", {0}},
        {"an empty text matches only mode 3 rows", {{"", 3}, {"x", 3}, {"a|", 4}, {"", 1}}, "", {0, 1}},
        {"mode 3 needs an empty text", {{"", 3}}, "a", {}},
        {"an empty pattern matches only in mode 3", {{"", 1}, {"", 2}, {"", 4}, {"", 3}}, "abc", {}},
        {"the text ends at its zero byte", {{"bad", 1}, {"ok", 2}, {"ok$", 4}}, std::string("ok\0bad", 6), {1, 2}},
        {"a pattern ends at its zero byte", {{std::string("ok\0zz", 5), 1}}, "look", {0}},
        {"a pattern that begins with * or does not compile never matches", {{"*a", 4}, {"a**", 4}, {"(a", 4}}, "aaa", {}},
        {"other modes never match", {{"a", 0}, {"a", 5}, {"a", 255}}, "a", {}},
        {"anchors hold at the ends of the whole text", {{"^b", 4}, {"a$", 4}, {"^a.*b$", 4}}, "a\nb", {2}},
        {"rows that share their beginning", {{"http://a", 1}, {"http://b", 1}, {"^http://(www\\.)?a", 4}}, "http://www.a", {2}},
        {"the same pattern in several rows", {{"a", 1}, {"a", 1}, {"a", 4}, {"A", 2}}, "A", {0, 1, 3}},
    };
    for (const Case& c : cases) {
        ListMatcher matcher = prepare(c.rows);
        std::vector<std::int32_t> got;
        matcher.matches(c.text, got);
        EXPECT_EQ(got, c.expected) << c.what;
        EXPECT_EQ(got, rowByRow(c.rows, c.text)) << c.what;
    }
}

} // namespace
