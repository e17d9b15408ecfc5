#include "test_root.h"

#include <cstdlib>
#include <unistd.h>

namespace quillo::testing {

TestRoot::TestRoot()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "quillo-test-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    path_ = made ? std::filesystem::path(made) : std::filesystem::temp_directory_path() / "quillo-test";
    if (const char* prev = std::getenv("QUILLO_ROOT")) {
        hadPrevious_ = true;
        previous_ = prev;
    }
    ::setenv("QUILLO_ROOT", path_.c_str(), 1);
}

TestRoot::~TestRoot()
{
    if (hadPrevious_)
        ::setenv("QUILLO_ROOT", previous_.c_str(), 1);
    else
        ::unsetenv("QUILLO_ROOT");
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

} // namespace quillo::testing
