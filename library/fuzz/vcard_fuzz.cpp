// The address book's vCard reader on any bytes.
//
// The input is a vCard file. Checks, beyond the sanitizers: every address handed out is within its
// length limit, holds no control character and is UTF-8; every card and problem names a line of
// the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "quillo/platform/ascii.h"
#include "quillo/platform/cp949.h"
#include "quillo/platform/vcard.h"
#include "fuzz/fuzz_check.h"

namespace vcard = quillo::platform::vcard;

using vnlib::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const vcard::ParseResult parsed = vcard::parse(bytes);
    // A UTF-16 file has at most one line per two bytes; others one per byte.
    const std::size_t lines = size + 1;
    for (const vcard::Card& card : parsed.cards) {
        check(card.line >= 1 && card.line <= lines);
        for (const std::string& email : card.emails) {
            check(!email.empty() && email.size() <= vcard::kMaxEmailBytes);
            check(quillo::platform::isValidUtf8(email));
            for (const char c : email)
                check(!quillo::ascii::isControl(c));
        }
    }
    for (const vcard::Problem& problem : parsed.problems)
        check(problem.line <= lines && !problem.message.empty());
    return 0;
}
