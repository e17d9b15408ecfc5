#pragma once
// Process check and watchdog: whether a program runs, and one watchdog thread that keeps a program
// of the program folder running. The watchdog is the library's own state in the loading process;
// no program of the system starts it.
#include <cstdint>

#include "vnlibrary/export.h"

// IsExistProcess: whether a program runs. The executable name of each running process (from /proc)
// is compared with processName, ASCII letter case ignored.
//   Arguments:  processName, the name or a part of it, cut to 255 bytes.
//   Result:     1 a running process's executable name contains processName (an empty name: any
//               process runs); 0 none does, or processName is null.
//   Ownership:  processName is read during the call only.
//   Needs:      nothing.
VNLIB_EXPORT std::int32_t IsExistProcess(const char* processName);

// StartProcessInspect: starts the library's one watchdog thread, unless one runs already (then
// nothing changes, and the running watchdog keeps its own name). About every 100 ms the watchdog
// looks for the program <program folder>/<processName> among the running processes, by its exact
// executable, and starts it (without arguments) when it is not running.
//   Arguments:  processName, a file name in the program folder.
//   Result:     1 the watchdog runs; 0 processName is null, and nothing is started.
//   Ownership:  the library copies processName; the thread is the library's until EndProcessInspect.
//   Needs:      nothing.
VNLIB_EXPORT std::int32_t StartProcessInspect(const char* processName);

// EndProcessInspect: stops a running watchdog and waits for its thread to end (at most 10 seconds).
//   Arguments:  none.
//   Result:     1 always (also when no watchdog ran).
//   Ownership:  the thread is ended and released.
//   Needs:      nothing.
VNLIB_EXPORT std::int32_t EndProcessInspect();
