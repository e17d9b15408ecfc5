// Hostile update lists: the server list, the installed list and the digest list are read without
// a crash, and every entry of a list that is taken lands below the program folder or the Windows
// folder.
#include "UpdateLists.h"
#include "UpdateTrust.h"

#include "quillo/platform/cp949.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string text = quillo::platform::cp949ToUtf8(bytes);
    const std::filesystem::path programs = "/programs/bin";
    const std::filesystem::path windows = "/root/windows";
    if (auto list = tnwupdate::readServerList(text)) {
        for (const auto& entry : list->entries) {
            const std::string target = tnwupdate::targetPath(entry, programs, windows).lexically_normal().string();
            if (target.rfind(programs.string() + "/", 0) != 0 && target.rfind(windows.string() + "/", 0) != 0)
                std::abort(); // a name or folder left the program's folders
        }
        auto installed = tnwupdate::readInstalledList(text);
        tnwupdate::markFetches(list->entries, installed, installed);
    }
    (void)tnwupdate::readDigestList(text);
    (void)tnwupdate::SignedDigests::open(bytes, bytes.substr(0, 90), "cAdw6rF4FHxeC/5v/+9G14sDuweK+7v7+JcSBojTtmE=");
    return 0;
}
