#pragma once
// The fuzzers' own checks: a broken promise stops the run like a sanitizer finding.
#include <cstdlib>

namespace vnlib::fuzz {

inline void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace vnlib::fuzz
