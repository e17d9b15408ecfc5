// The exported picture functions.
#include <cstring>
#include <string>

#include "picture/skin_test.h"
#include "quillo/platform/page_cache.h"
#include "vnlibrary/api_picture.h"

// A null name gets the not-skin verdict without opening anything; otherwise the verdict is
// checkJpegFile's.
VNLIB_EXPORT std::int32_t CheckJpgImage(const char* fileName)
{
    return vnlib::guarded<std::int32_t>(vnlib::kPictureNotSkin, [&]() -> std::int32_t {
        if (!fileName)
            return vnlib::kPictureNotSkin;
        return vnlib::picture::checkJpegFile(fileName);
    });
}

VNLIB_EXPORT std::int32_t CheckGifImage(const char* fileName)
{
    return vnlib::guarded<std::int32_t>(vnlib::kPictureNotSkin, [&]() -> std::int32_t {
        // The same for GIF files, through checkGifFile.
        if (!fileName)
            return vnlib::kPictureNotSkin;
        return vnlib::picture::checkGifFile(fileName);
    });
}

VNLIB_EXPORT std::int32_t FindLocalFile(const char* url, char* fileName, std::int32_t size)
{
    return vnlib::guarded<std::int32_t>(vnlib::kFindLocalFileDone, [&]() -> std::int32_t {
        // Every return in this lambda is kFindLocalFileDone, so the caller learns of a found file
        // only from the buffer. The buffer is written only when the whole path and its terminator
        // fit.
        if (!url || !fileName || size <= 0)
            return vnlib::kFindLocalFileDone;
        const auto cache = quillo::platform::pageCache();
        const auto found = cache ? cache->localFile(url) : std::nullopt;
        if (!found)
            return vnlib::kFindLocalFileDone;
        const std::string path = found->string();
        // A cut path would name another file: the buffer is left as it was.
        if (path.empty() || path.size() >= static_cast<std::size_t>(size))
            return vnlib::kFindLocalFileDone;
        // Copies the terminator too: with size 10, a path of 9 characters fits exactly and one of
        // 10 is refused above.
        std::memcpy(fileName, path.c_str(), path.size() + 1);
        return vnlib::kFindLocalFileDone;
    });
}
