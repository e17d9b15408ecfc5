#include "test_root.h"

#include "quillo/platform/installation.h"
#include "quillo/platform/registry.h"

#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace quillo::testing {

TestRoot::TestRoot(Start start)
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "quillo-test-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    path_ = made ? std::filesystem::path(made) : std::filesystem::temp_directory_path() / "quillo-test";
    if (const char* prev = std::getenv("QUILLO_ROOT")) {
        hadPrevious_ = true;
        previous_ = prev;
    }
    ::setenv("QUILLO_ROOT", path_.c_str(), 1);
    if (start == Start::Bare)
        return;
    makeInstallationKey();
    makeMachineHive();
}

// The machine hive as the set-up leaves it, reduced to the mark that tells it from a hive made
// anew after a removal (the value "Installed" of the Web key, as the settings store names it).
void TestRoot::makeMachineHive()
{
    namespace reg = quillo::platform::registry;
    reg::Key web;
    if (reg::createKey(reg::Hive::Machine, quillo::platform::installation::kWebKey, web) == reg::Outcome::Success)
        web.setString("Installed", "1");
}

// What the set-up does for a root: its installation key (keys/install.key, 32 random bytes).
void TestRoot::makeInstallationKey()
{
    const std::filesystem::path folder = path_ / "keys";
    ::mkdir(folder.c_str(), 0700);
    std::random_device random;
    unsigned char key[32];
    for (unsigned char& b : key)
        b = static_cast<unsigned char>(random());
    const int fd = ::open((folder / "install.key").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        (void)!::write(fd, key, sizeof key);
        ::close(fd);
    }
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
