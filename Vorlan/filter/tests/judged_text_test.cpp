#include "judged_text.h"

#include <gtest/gtest.h>

#include <random>

#include "quillo/platform/cp949.h"

namespace vorlan::filter {
namespace {

// Every letter lowers, whatever its script; what is no letter, or no UTF-8, stays.
TEST(JudgedText, LowersEveryLetter)
{
    struct Case {
        const char* what;
        const char* text;
        const char* lowered;
    };
    const Case cases[] = {
        {"ASCII", "WWW.Adult.COM/", "www.adult.com/"},
        {"Latin", "\xC3\x89" "COLE \xC3\x84" "RGER", "\xC3\xA9" "cole \xC3\xA4" "rger"},     // ÉCOLE ÄRGER
        {"Greek and Cyrillic", "\xCE\xA9 \xD0\x94", "\xCF\x89 \xD0\xB4"},                    // Ω Д
        {"fullwidth", "\xEF\xBC\xA1\xEF\xBC\xA2", "\xEF\xBD\x81\xEF\xBD\x82"},                // ＡＢ
        {"beyond the BMP", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                            // 𐐀
        {"Hangul has no case", "\xED\x95\x9C\xEA\xB8\x80", "\xED\x95\x9C\xEA\xB8\x80"},        // 한글
        {"bytes that are no UTF-8 stay", "A\xFF" "B\xC0\x80" "C\xED\xA0\x80", "a\xFF" "b\xC0\x80" "c\xED\xA0\x80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LowerCase(c.text), c.lowered) << c.what;
        EXPECT_EQ(JudgedText(c.text), quillo::platform::utf8ToCp949(c.lowered)) << c.what;
    }
    // Ω, Д and Ａ have small letters in the code page: ω, д, ａ.
    EXPECT_EQ(JudgedText("\xCE\xA9\xD0\x94\xEF\xBC\xA1 \xED\x95\x9C"), "\xA5\xF8\xAC\xD5\xA3\xE1 \xC7\xD1");
}

// The one-pass table conversion is converting the lowered text, on any text.
TEST(JudgedText, IsTheConversionOfTheLoweredText)
{
    std::mt19937 rng(5104);
    auto pick = [&](unsigned lo, unsigned hi) { return std::uniform_int_distribution<unsigned>(lo, hi)(rng); };
    using quillo::platform::utf8Of;
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        for (unsigned i = pick(0, 30); i > 0; --i) {
            switch (pick(0, 4)) {
            case 0: text += char(pick(0, 0x7F)); break;
            case 1: text += utf8Of(pick(0x80, 0x2FFF)); break; // scripts with letter case
            case 2: text += utf8Of(pick(0xAC00, 0xD7A3)); break;
            case 3: text += utf8Of(pick(0x3000, 0x10FFFF)); break;
            default: text += char(pick(0x80, 0xFF)); break;
            }
        }
        ASSERT_EQ(JudgedText(text), quillo::platform::utf8ToCp949(LowerCase(text))) << round;
    }
}

} // namespace
} // namespace vorlan::filter
