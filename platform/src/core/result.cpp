#include "quillo/platform/result.h"

#include <cstring>

namespace quillo {

Error Error::fromErrno(std::string what, int err)
{
    char buf[256];
    // GNU strerror_r gives a pointer that may or may not be buf.
    const char* text = ::strerror_r(err, buf, sizeof buf);
    return Error{std::move(what) + ": " + text, err};
}

} // namespace quillo
