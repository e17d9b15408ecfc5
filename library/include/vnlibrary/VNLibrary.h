#pragma once
// The exported functions of libVNLibrary.so, gathered from the header of each area.
//
// Every export follows the same rules:
//   - texts in are NUL-terminated CP949 strings, borrowed for the call only (the library keeps no
//     pointer to them), unless the contract says it writes into them;
//   - texts out go into a buffer that the caller owns and whose size in bytes the caller passes;
//     they are cut to fit and ended with a NUL, as each contract says;
//   - results are 32-bit integers: 1 success, 0 failure, or the small codes a contract names;
//   - a failure inside an export returns its failure value; it never ends the host program.
//
// Each export's contract stands in its area's header in one form:
//   NAME(arguments)
//     what it does.
//     argument   in / out / in-out: what it is, who owns it.
//     returns    each value by name or number: when it is given.
#include <cstdint>

#include "vnlibrary/api_frame.h"
#include "vnlibrary/api_mail.h"
#include "vnlibrary/api_picture.h"
#include "vnlibrary/api_process.h"
#include "vnlibrary/api_smtp.h"
#include "vnlibrary/api_wab.h"
