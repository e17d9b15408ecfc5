/*
 * Works out the program's folders from environment variables, the user database and /proc, and
 * makes folders with an exact mode. The root comes from QUILLO_ROOT or else the XDG data folder,
 * and the windows, registry, keys and per-user run folders sit below it. runFolder creates its
 * folder on each call, so callers can use it at once.
 */
#include "quillo/platform/paths.h"

#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace quillo::platform {

namespace {
std::string envOr(const char* name, const std::string& fallback)
{
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : fallback;
}
} // namespace

fs::path rootFolder()
{
    if (const char* r = std::getenv("QUILLO_ROOT"); r && *r)
        return fs::path(r);
    std::string home = envOr("HOME", "/tmp");
    return fs::path(envOr("XDG_DATA_HOME", home + "/.local/share")) / "quillo";
}

fs::path homeFolder()
{
    // HOME counts only when it is absolute; otherwise the password entry's home is used, and an
    // empty path when neither exists.
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return {};
}

fs::path userDataFolder()
{
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        return xdg;
    const fs::path home = homeFolder();
    return home.empty() ? home : home / ".local" / "share";
}

fs::path windowsFolder() { return rootFolder() / "windows"; }
fs::path dataFolder() { return windowsFolder() / "sysdata"; }
fs::path registryFolder() { return rootFolder() / "registry"; }
fs::path keysFolder() { return rootFolder() / "keys"; }

fs::path runFolder()
{
    fs::path run = rootFolder() / "run" / std::to_string(::getuid());
    ensureFolder(run, 0700);
    return run;
}

fs::path programFolder()
{
    if (const char* p = std::getenv("QUILLO_PROGRAM_DIR"); p && *p)
        return fs::path(p);
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return fs::current_path(ec);
    return exe.parent_path();
}

bool ensureFolder(const fs::path& folder, unsigned mode)
{
    std::error_code ec;
    if (fs::is_directory(folder, ec))
        return true;
    // Parents are made first, recursively, each with 0700 whatever mode the leaf gets; comparing
    // with the parent stops the recursion at the root.
    if (folder.has_parent_path() && folder.parent_path() != folder)
        ensureFolder(folder.parent_path(), 0700); // a folder made on the way is private too
    if (::mkdir(folder.c_str(), static_cast<mode_t>(mode)) == 0) {
        ::chmod(folder.c_str(), static_cast<mode_t>(mode)); // the umask must not widen or narrow it
        return true;
    }
    // mkdir can fail because the folder appeared meanwhile, so success means the folder exists
    // now.
    return fs::is_directory(folder, ec);
}

} // namespace quillo::platform
