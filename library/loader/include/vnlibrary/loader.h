#pragma once
// Reaching libVNLibrary.so from a program.
//
// The library is opened from the program folder (quillo::platform::programFolder()) at the first
// call of any function here and stays loaded until the process ends. Opening happens once per
// process, safely from any thread; when the library cannot be opened, or lacks a function, a call
// gives that function's failure value.
//
//   auto* compare = vnlib::loader::symbol<decltype(::CompareData)>("CompareData");
//   std::int32_t r = vnlib::loader::call<decltype(::CompareData)>("CompareData", 0, text, data, 4, 0);
//   std::int32_t r = vnlib::loader::CompareData(text, data, 4, 0);
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

#include "vnlibrary/VNLibrary.h"

namespace vnlib::loader {

// The file name of the library in the program folder.
inline constexpr const char* kLibraryFile = "libVNLibrary.so";

// Whether the library is loaded (it is opened now when it was not tried yet).
bool available();

// Why the library could not be opened (empty when it was).
std::string loadError();

// The address of an exported function, or nullptr.
void* address(const char* name);

// Typed access to an exported function: Sig is its function type, e.g. decltype(::CompareData).
template <class Sig>
Sig* symbol(const char* name)
{
    static_assert(std::is_function_v<Sig>, "symbol<Sig>: Sig is a function type");
    return reinterpret_cast<Sig*>(address(name));
}

// Calls an exported function by name; failure is given when it cannot be reached.
template <class Sig, class R, class... Args>
R call(const char* name, R failure, Args&&... args)
{
    Sig* fn = symbol<Sig>(name);
    if (!fn)
        return failure;
    return static_cast<R>(fn(std::forward<Args>(args)...));
}

// The frame's functions.
std::int32_t InitVorlan(const char* dataDir);
std::int32_t GetFriendEmailMesg(const char* source, char* target, std::int32_t size);
std::int32_t CompareData(char* text, char* data, std::int32_t condition, std::uint32_t offset);

// The mail sender (1 the relay accepted the mail, 0 not).
std::int32_t SendWarnMail(const char* server, std::int32_t port, const char* from, const char* to,
                          const char* subject, const char* body);

// The address book's functions.
std::int32_t LoadWabContent();
std::int32_t MoveNextEmail();
std::int32_t GetWabEmail(char* email, std::int32_t size);
std::int32_t ClearWabContent();
std::int32_t GetWabError(char* text, std::int32_t size);

} // namespace vnlib::loader
