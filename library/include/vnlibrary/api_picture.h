#pragma once
#include <cstdint>

#include "vnlibrary/export.h"

// Skin-tone picture test and the page-picture lookup.
//
// CheckJpgImage / CheckGifImage: 0 when the file cannot be decoded, has 10,000 pixels or fewer,
// or is not skin-heavy; 1 when skin-heavy with at most 30,000 pixels; 2 when skin-heavy and larger.
// A JPEG picture of more than 40 megapixels is decoded at the least reduced scale (1/2, 1/4 or 1/8)
// that brings it within 40 megapixels and judged at that size (its pixel count for the result is
// the reduced one); a GIF image of more than 40 megapixels is not decoded (0). Files whose decoding
// would cost too much are refused (0): JPEG files of more than 8,000,000 blocks of 8 x 8 samples,
// progressive ones of more than 1,250,000 blocks, more than 100 scans, or scans passing over more
// than 16,000,000 blocks in all.
VNLIB_EXPORT std::int32_t CheckJpgImage(const char* fileName);
VNLIB_EXPORT std::int32_t CheckGifImage(const char* fileName);

// Looks the picture address up in the browser's page-picture store. When it is stored and its
// full path with the terminating NUL fits into size bytes, the path is copied into fileName;
// otherwise fileName is left untouched. Result: always 1.
VNLIB_EXPORT std::int32_t FindLocalFile(const char* url, char* fileName, std::int32_t size);
