#pragma once
// The exported functions of libVNLibrary.so, gathered from the header of each area. The rules that
// every export keeps (texts, buffers, results, faults, threads, order of calls) stand at the top of
// api_frame.h; each export's contract stands in its area's header in one form: what it does, then
// Arguments, Result (each value by name), Ownership and Needs.
#include <cstdint>

#include "vnlibrary/api_frame.h"
#include "vnlibrary/api_mail.h"
#include "vnlibrary/api_picture.h"
#include "vnlibrary/api_process.h"
#include "vnlibrary/api_smtp.h"
#include "vnlibrary/api_wab.h"
