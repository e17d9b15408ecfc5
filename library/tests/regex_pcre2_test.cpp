// The library's regular expressions against PCRE2 on random patterns of the syntax both share.
//
// Patterns are made as small trees and written twice: in the library's syntax, and in PCRE2's with
// the same meaning (non-capturing groups, byte sets written out member by member, anchors in groups
// so that "^?" stays legal, "." matching every byte, "$" only at the very end).
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <gtest/gtest.h>

#include <bitset>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "src/regex.h"

namespace {

class Generator {
public:
    // caseless: letters also as classes of both cases ("[Aa]") and as capitals, and longer texts
    // that hold capitals.
    explicit Generator(std::uint32_t seed, bool caseless = false) : rng_(seed), caseless_(caseless) {}

    // One pattern in both syntaxes.
    void pattern(std::string& ours, std::string& pcre)
    {
        groups_ = 0;
        expression(0, ours, pcre);
    }

    std::string text()
    {
        static const char alphabet[] = {'a', 'b', 'c', '\n', '.', '*', '\xB0', '-'};
        std::string t;
        int length = pick(0, caseless_ ? 40 : 12);
        for (int i = 0; i < length; ++i) {
            char c = alphabet[pick(0, chance(70) ? 2 : 7)];
            if (caseless_ && c >= 'a' && c <= 'c' && chance(40))
                c = static_cast<char>(c - 'a' + 'A');
            t += c;
        }
        return t;
    }

private:
    std::mt19937 rng_;
    bool caseless_ = false;
    int groups_ = 0;

    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(int percent) { return pick(0, 99) < percent; }

    static std::string hex(unsigned char c)
    {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
        return buf;
    }

    void expression(int depth, std::string& ours, std::string& pcre)
    {
        int branches = chance(70) ? 1 : pick(2, 3);
        for (int i = 0; i < branches; ++i) {
            if (i) {
                ours += '|';
                pcre += '|';
            }
            int pieces = pick(depth == 0 ? 1 : 0, 4);
            for (int k = 0; k < pieces; ++k)
                piece(depth, ours, pcre);
        }
    }

    void piece(int depth, std::string& ours, std::string& pcre)
    {
        atom(depth, ours, pcre);
        int r = pick(0, 99);
        const char* op = r < 15 ? "*" : r < 25 ? "+" : r < 35 ? "?" : "";
        ours += op;
        pcre += op;
    }

    void atom(int depth, std::string& ours, std::string& pcre)
    {
        int r = pick(0, 99);
        if (r < 45) {
            char c = "abc"[pick(0, 2)];
            const char upper = static_cast<char>(c - 'a' + 'A');
            if (caseless_ && chance(60)) {
                ours += std::string("[") + upper + c + "]";
                pcre += "[" + hex(static_cast<unsigned char>(upper)) + hex(static_cast<unsigned char>(c)) + "]";
                return;
            }
            if (caseless_ && chance(20))
                c = upper;
            ours += c;
            pcre += c;
        } else if (r < 52) {
            ours += '.';
            pcre += '.';
        } else if (r < 64) {
            byteSet(ours, pcre);
        } else if (r < 76 && depth < 3 && groups_ < 9) {
            ++groups_;
            ours += '(';
            pcre += "(?:";
            expression(depth + 1, ours, pcre);
            ours += ')';
            pcre += ')';
        } else if (r < 82) {
            ours += '^';
            pcre += "(?:^)";
        } else if (r < 88) {
            ours += '$';
            pcre += "(?:$)";
        } else if (r < 94) {
            char c = ".*-"[pick(0, 2)];
            ours += '\\';
            ours += c;
            pcre += hex(static_cast<unsigned char>(c));
        } else {
            ours += '\xB0';
            pcre += hex(0xB0);
        }
    }

    void byteSet(std::string& ours, std::string& pcre)
    {
        std::bitset<256> members;
        bool complement = chance(30);
        ours += '[';
        if (complement)
            ours += '^';
        int first = pick(0, 99);
        if (first < 10) {
            ours += ']'; // "]" or "-" right after "[" or "[^" is a member
            members.set(']');
        } else if (first < 25) {
            ours += '-';
            members.set('-');
        }
        int items = pick(1, 3);
        for (int i = 0; i < items; ++i) {
            unsigned char a = static_cast<unsigned char>("abcx"[pick(0, 3)]);
            if (chance(35)) {
                unsigned char b = static_cast<unsigned char>(a + pick(0, 2));
                ours += static_cast<char>(a);
                ours += '-';
                ours += static_cast<char>(b);
                for (unsigned v = a; v <= b; ++v)
                    members.set(v);
            } else {
                ours += static_cast<char>(a);
                members.set(a);
            }
        }
        if (chance(10)) {
            ours += '.';
            members.set('.');
        }
        ours += ']';
        pcre += complement ? "[^" : "[";
        for (unsigned v = 0; v < 256; ++v)
            if (members.test(v))
                pcre += hex(static_cast<unsigned char>(v));
        pcre += ']';
    }
};

struct Pcre {
    pcre2_code* code = nullptr;
    pcre2_match_data* data = nullptr;
    ~Pcre()
    {
        if (data)
            pcre2_match_data_free(data);
        if (code)
            pcre2_code_free(code);
    }
};

// QUILLO_REGEX_SEED and QUILLO_REGEX_ROUNDS run other and longer series by hand.
unsigned fromEnvironment(const char* name, unsigned fallback)
{
    const char* v = std::getenv(name);
    return v && *v ? unsigned(std::strtoul(v, nullptr, 10)) : fallback;
}

// One series: rounds random patterns, each against eight random texts.
void compareSeries(Generator& gen, int rounds)
{
    int compared = 0, refused = 0, matched = 0;
    for (int n = 0; n < rounds; ++n) {
        std::string ours, pcre;
        gen.pattern(ours, pcre);
        vnlib::RegularExpression re;
        if (!re.Compile(ours)) {
            ++refused; // "(a*)*", "a**" and the like: no shared meaning to compare
            continue;
        }
        Pcre p;
        int err = 0;
        PCRE2_SIZE errOffset = 0;
        p.code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pcre.data()), pcre.size(),
                               PCRE2_DOTALL | PCRE2_DOLLAR_ENDONLY, &err, &errOffset, nullptr);
        ASSERT_NE(p.code, nullptr) << "PCRE2 refused " << pcre << " (ours " << ours << ")";
        p.data = pcre2_match_data_create_from_pattern(p.code, nullptr);
        for (int t = 0; t < 8; ++t) {
            std::string text = gen.text();
            int rc = pcre2_match(p.code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, p.data, nullptr);
            ASSERT_TRUE(rc >= 0 || rc == PCRE2_ERROR_NOMATCH) << "PCRE2 error " << rc << " on " << pcre;
            long expected = rc >= 0 ? long(pcre2_get_ovector_pointer(p.data)[0]) : -1;
            ASSERT_EQ(re.Find(std::string_view(text)), expected)
                << "pattern '" << ours << "' (PCRE2 '" << pcre << "') text '" << text << "'";
            ASSERT_EQ(re.Search(text), expected >= 0)
                << "pattern '" << ours << "' (PCRE2 '" << pcre << "') text '" << text << "'";
            ++compared;
            matched += expected >= 0;
        }
    }
    // The comparison means something only when most patterns compile and both outcomes occur.
    EXPECT_GT(compared, rounds * 8 / 2);
    EXPECT_GT(matched, compared / 10);
    EXPECT_GT(compared - matched, compared / 10);
    EXPECT_GT(refused, 0);
}

TEST(RegexAgainstPcre2, RandomPatternsOfTheCommonSyntax)
{
    Generator gen(fromEnvironment("QUILLO_REGEX_SEED", 20240611u));
    compareSeries(gen, int(fromEnvironment("QUILLO_REGEX_ROUNDS", 4000)));
}

// Letters of either case, as classes ("[Cc][Aa]") and as capitals, in texts long enough to be read
// 16 bytes at a time.
TEST(RegexAgainstPcre2, RandomCaselessClasses)
{
    Generator gen(fromEnvironment("QUILLO_REGEX_SEED", 20240611u) + 1, true);
    compareSeries(gen, int(fromEnvironment("QUILLO_REGEX_ROUNDS", 4000)));
}

} // namespace
