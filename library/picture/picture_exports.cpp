// The exported picture functions.
#include <cstring>
#include <string>

#include "picture/skin_test.h"
#include "quillo/platform/page_cache.h"
#include "vnlibrary/api_picture.h"

VNLIB_EXPORT std::int32_t CheckJpgImage(const char* fileName)
{
    return vnlib::guarded<std::int32_t>(0, [&]() -> std::int32_t {
        if (!fileName)
            return 0;
        return vnlib::picture::checkJpegFile(fileName);
    });
}

VNLIB_EXPORT std::int32_t CheckGifImage(const char* fileName)
{
    return vnlib::guarded<std::int32_t>(0, [&]() -> std::int32_t {
        if (!fileName)
            return 0;
        return vnlib::picture::checkGifFile(fileName);
    });
}

VNLIB_EXPORT std::int32_t FindLocalFile(const char* url, char* fileName, std::int32_t size)
{
    return vnlib::guarded<std::int32_t>(1, [&]() -> std::int32_t {
        if (!url || !fileName || size <= 0)
            return 1;
        const auto cache = quillo::platform::pageCache();
        const auto found = cache ? cache->localFile(url) : std::nullopt;
        if (!found)
            return 1;
        const std::string path = found->string();
        if (path.empty() || path.size() >= static_cast<std::size_t>(size))
            return 1; // a cut path would name another file: leave the buffer as it was
        std::memcpy(fileName, path.c_str(), path.size() + 1);
        return 1;
    });
}
