// A prepared list against CompareData row by row, on any rows and text.
//
// Input: rows separated by newline bytes, each a mode byte (taken modulo 6) and its pattern; after
// the first zero byte, the text (a missing zero byte makes the text empty). Checks, beyond the
// sanitizers: the prepared list gives exactly the rows for which CompareData gives a match.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "src/list_matcher.h"
#include "src/text_match.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t zero = input.find('\0');
    const std::string list = input.substr(0, zero);
    const std::string text = zero == std::string::npos ? std::string() : input.substr(zero + 1);

    std::vector<std::string> patterns;
    std::vector<std::uint8_t> modes;
    for (std::size_t start = 0; start < list.size() && patterns.size() < 200;) {
        std::size_t end = list.find('\n', start);
        if (end == std::string::npos)
            end = list.size();
        if (end > start) {
            modes.push_back(static_cast<std::uint8_t>(static_cast<unsigned char>(list[start]) % 6));
            patterns.push_back(list.substr(start + 1, end - start - 1));
        }
        start = end + 1;
    }
    std::vector<vnlib::ListMatcher::Row> rows;
    for (std::size_t r = 0; r < patterns.size(); ++r)
        rows.push_back({patterns[r], modes[r]});
    vnlib::ListMatcher matcher(rows);

    std::vector<std::int32_t> got;
    matcher.matches(text, got);
    std::vector<std::int32_t> expected;
    for (std::size_t r = 0; r < patterns.size(); ++r)
        if (vnlib::compareData(text.c_str(), patterns[r].c_str(), modes[r], 0) > 0)
            expected.push_back(std::int32_t(r));
    vnlib::fuzz::check(got == expected);
    return 0;
}
