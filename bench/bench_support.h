#pragma once
// What the benchmark programs share: one private scratch folder for the files a benchmark makes,
// created on first use and removed with everything in it when the program ends.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace quillo::bench {

// The program's scratch folder, a fresh folder "<temp>/<stem>-XXXXXX". The program stops when no
// such folder can be made: it never falls back to a shared folder, which the end would empty.
inline const std::filesystem::path& scratchFolder(const char* stem)
{
    struct Folder {
        explicit Folder(const char* stem)
        {
            std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
            if (::mkdtemp(tmpl.data()) == nullptr) {
                std::perror("mkdtemp");
                std::abort();
            }
            path = tmpl;
        }
        ~Folder()
        {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
        std::filesystem::path path;
    };
    static const Folder folder(stem);
    return folder.path;
}

} // namespace quillo::bench
