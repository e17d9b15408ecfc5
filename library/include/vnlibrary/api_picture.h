#pragma once
#include <cstdint>

#include "vnlibrary/export.h"

// Skin-tone picture test and the page-picture lookup.
//
// CheckJpgImage / CheckGifImage: 0 when the file cannot be decoded, has 10,000 pixels or fewer,
// or is not skin-heavy; 1 when skin-heavy with at most 30,000 pixels; 2 when skin-heavy and larger.
// Pictures of more than 40 megapixels are not decoded (0).
VNLIB_EXPORT std::int32_t CheckJpgImage(const char* fileName);
VNLIB_EXPORT std::int32_t CheckGifImage(const char* fileName);

// Looks the picture address up in the browser's page-picture store. When it is stored and its
// full path with the terminating NUL fits into size bytes, the path is copied into fileName;
// otherwise fileName is left untouched. Result: always 1.
VNLIB_EXPORT std::int32_t FindLocalFile(const char* url, char* fileName, std::int32_t size);
