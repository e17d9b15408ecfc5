#pragma once
// The exported functions of libVNLibrary.so. Texts are NUL-terminated CP949 strings; output texts
// go into caller-owned buffers whose size the caller passes; results are 32-bit integers.
// Each area declares its functions in a header of its own, gathered here.
#include <cstdint>

#include "vnlibrary/api_frame.h"
#if __has_include("vnlibrary/api_mail.h")
#include "vnlibrary/api_mail.h"
#endif
#if __has_include("vnlibrary/api_picture.h")
#include "vnlibrary/api_picture.h"
#endif
#if __has_include("vnlibrary/api_process.h")
#include "vnlibrary/api_process.h"
#endif
#if __has_include("vnlibrary/api_smtp.h")
#include "vnlibrary/api_smtp.h"
#endif
#if __has_include("vnlibrary/api_wab.h")
#include "vnlibrary/api_wab.h"
#endif
