// CompareData and the regular expressions on any pattern and text.
//
// Input: pattern bytes, a zero byte, text bytes (a missing zero byte makes the whole input both).
// Checks, beyond the sanitizers: Find and Search agree, with and without the search's hints, a
// position lies inside the text, the library's result follows from Find, the list rows' comparison
// leaves its texts alone, and the exported comparison gives the same result and hands its buffers
// back as promised: in mode 1, once the search is reached, Data and Text from Offset on lower-cased
// (CompareData's letter case), otherwise both as they were.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "src/letter_case.h"
#include "src/regex.h"
#include "src/text_match.h"
#include "fuzz/fuzz_check.h"

using vnlib::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const char* bytes = reinterpret_cast<const char*>(data);
    const void* zero = std::memchr(bytes, 0, size);
    std::string pattern, text;
    if (zero) {
        std::size_t cut = std::size_t(static_cast<const char*>(zero) - bytes);
        pattern.assign(bytes, cut);
        text.assign(bytes + cut + 1, size - cut - 1);
    } else {
        pattern.assign(bytes, size);
        text = pattern;
    }

    vnlib::RegularExpression re;
    bool compiled = re.Compile(pattern);
    check(compiled == (re.error() == vnlib::RegexError::None));
    std::ptrdiff_t at = re.Find(std::string_view(text));
    check(at >= -1 && at <= std::ptrdiff_t(text.size()));
    check(re.Search(text) == (at >= 0));
    check(compiled || at == -1);
    if (compiled) {
        // A branch that never matches ("a^") leaves the matches as they are but takes away every
        // hint that reading the automaton alone may go without: both ways agree.
        vnlib::RegularExpression plain;
        check(plain.Compile(pattern + "|a^"));
        check(plain.Find(std::string_view(text)) == at);
        check(plain.Search(text) == (at >= 0));
    }

    // CompareData sees NUL-terminated texts: cut both at their first zero byte.
    std::string ctext(text.c_str());
    std::string cpattern(pattern.c_str());
    const std::string keepText = ctext, keepPattern = cpattern;
    for (unsigned offset : {0u, 1u, 3u}) {
        for (int mode = 0; mode <= 5; ++mode) {
            int r = vnlib::compareData(ctext.c_str(), cpattern.c_str(), mode, offset);
            check(ctext == keepText && cpattern == keepPattern);
            std::string lowText = ctext, lowPattern = cpattern;
            check(vnlib::compareDataLowering(lowText.data(), lowPattern.data(), mode, offset) == r);
            const bool searched = mode == 1 && !cpattern.empty() && offset < ctext.size();
            check(lowPattern == (searched ? vnlib::foldCompareCase(cpattern) : cpattern));
            check(lowText == (searched ? ctext.substr(0, offset) + vnlib::foldCompareCase(ctext.substr(offset)) : ctext));
            bool beyond = ctext.size() <= offset;
            if (mode == 3)
                check(r == (beyond ? 1 : 0));
            else if (beyond || cpattern.empty() || mode == 0 || mode == 5)
                check(r == 0);
            else if (mode == 1)
                check(r >= 0 && std::size_t(r) <= ctext.size() - offset);
            else if (mode == 4 && cpattern[0] != '*') {
                vnlib::RegularExpression one;
                bool ok = one.Compile(cpattern);
                check(r == ((ok && one.Find(std::string_view(ctext).substr(offset)) >= 0) ? 1 : 0));
            }
        }
    }
    return 0;
}
