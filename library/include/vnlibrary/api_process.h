#pragma once
#include <cstdint>

#include "vnlibrary/export.h"

// Process check and watchdog.
//
// IsExistProcess: 1 when the executable name of a running process contains processName (ASCII
// letter case ignored, the name cut to 255 bytes), else 0; an empty name gives 1 as soon as any
// process runs. A null name gives 0.
VNLIB_EXPORT std::int32_t IsExistProcess(const char* processName);

// StartProcessInspect: starts the library's one watchdog thread, unless one runs already. About every
// 100 ms the watchdog looks for the program <program folder>/<processName> among the running
// processes, by its exact executable, and starts it (without arguments) when it is not running.
// Result 1; 0 for a null name (nothing is started).
VNLIB_EXPORT std::int32_t StartProcessInspect(const char* processName);

// EndProcessInspect: stops a running watchdog and waits for it (at most 10 seconds). Result 1.
VNLIB_EXPORT std::int32_t EndProcessInspect();
