#pragma once
// Process check and watchdog: whether a program runs, and one watchdog thread that keeps a program
// of the program folder running. The watchdog is the library's own state in the loading process;
// no program of the system starts it.
#include <cstdint>

#include "vnlibrary/export.h"

// IsExistProcess(processName)
//   Whether a program runs: the executable name of each running process (from /proc) is compared
//   with processName, ASCII letter case ignored.
//   processName  in: the name or a part of it, cut to 255 bytes; borrowed.
//   returns      1  a running process's executable name contains processName (an empty name: any
//                   process runs)
//                0  none does, or processName is null
VNLIB_EXPORT std::int32_t IsExistProcess(const char* processName);

// StartProcessInspect(processName)
//   Starts the library's one watchdog thread, unless one runs already (then nothing changes, and the
//   running watchdog keeps its own name). About every 100 ms the watchdog looks for the program
//   <program folder>/<processName> among the running processes, by its exact executable, and
//   starts it (without arguments) when it is not running.
//   processName  in: a file name in the program folder; copied, so the caller's text may go.
//   returns      1  the watchdog runs
//                0  processName is null; nothing is started
VNLIB_EXPORT std::int32_t StartProcessInspect(const char* processName);

// EndProcessInspect()
//   Stops a running watchdog and waits for its thread to end (at most 10 seconds).
//   returns      1  always (also when no watchdog ran)
VNLIB_EXPORT std::int32_t EndProcessInspect();
