#pragma once
// Marks the library's exported functions and keeps every fault inside them.
#include <exception>

// The library's code is built with hidden symbols; its functions are seen from outside. Which of
// them libVNLibrary.so exports is its list, library/VNLibrary.exports.
#define VNLIB_EXPORT extern "C" __attribute__((visibility("default")))

namespace vnlib {

// Runs the body of an exported function; any exception gives the function's failure value.
template <class R, class F>
R guarded(R failure, F&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        return failure;
    }
}

// An 8-bit argument takes a full 32-bit slot; only its low byte counts.
inline unsigned char lowByte(int value) noexcept { return static_cast<unsigned char>(value & 0xFF); }

} // namespace vnlib
