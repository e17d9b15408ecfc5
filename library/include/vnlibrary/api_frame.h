#pragma once
#include <cstdint>

#include "vnlibrary/export.h"

// Frame and text matching.
VNLIB_EXPORT std::int32_t InitVorlan(const char* dataDir);
VNLIB_EXPORT std::int32_t GetFriendEmailMesg(const char* source, char* target, std::int32_t size);
VNLIB_EXPORT std::int32_t CompareData(const char* text, const char* data, std::int32_t condition,
                                      std::uint32_t offset);
