/*
 * Opens libVNLibrary.so on first use and looks up its exported functions by name, keeping each
 * address found. library() builds one Library that holds the handle, the reason an open failed,
 * and a mutex-guarded table of names already looked up. available and loadError read that state,
 * address fills the table, and each wrapper goes through call<>, so a missing library or function
 * gives 0.
 */
#include "vnlibrary/loader.h"

#include <dlfcn.h>

#include <mutex>
#include <string>
#include <unordered_map>

#include "quillo/platform/paths.h"

namespace vnlib::loader {

namespace {

struct Library {
    void* handle = nullptr;
    std::string error;
    std::mutex mutex; // guards the table of looked-up names
    std::unordered_map<std::string, void*> symbols;
};

Library& library()
{
    // Opened once; never closed, so every function found stays valid until the process ends.
    static Library* lib = [] {
        auto* l = new Library;
        try {
            std::string path = (quillo::platform::programFolder() / kLibraryFile).string();
            // RTLD_NOW resolves the library's undefined symbols at open time, so a missing
            // dependency surfaces here as the open error rather than at a later call; RTLD_LOCAL
            // keeps its symbols from resolving those of libraries loaded later.
            l->handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!l->handle) {
                const char* why = ::dlerror();
                // dlerror can give null; the message then names the path that was tried.
                l->error = why ? why : ("cannot open " + path);
            }
        } catch (const std::exception& e) {
            // When the path cannot be built, handle stays null, so every later call gives its
            // failure value.
            l->error = e.what();
        }
        return l;
    }();
    return *lib;
}

} // namespace

bool available() { return library().handle != nullptr; }

std::string loadError() { return library().error; }

void* address(const char* name)
{
    if (!name)
        return nullptr;
    Library& lib = library();
    if (!lib.handle)
        return nullptr;
    try {
        std::lock_guard lock(lib.mutex);
        auto it = lib.symbols.find(name);
        if (it != lib.symbols.end())
            return it->second;
        void* fn = ::dlsym(lib.handle, name);
        // A null result is stored too, so a name the library lacks is not looked up again.
        lib.symbols.emplace(name, fn);
        return fn;
    } catch (...) {
        // An exception from taking the lock or growing the table is treated as a function the
        // library lacks.
        return nullptr;
    }
}

std::int32_t InitVorlan(const char* dataDir)
{
    return call<decltype(::InitVorlan)>("InitVorlan", std::int32_t{0}, dataDir);
}

std::int32_t GetFriendEmailMesg(const char* source, char* target, std::int32_t size)
{
    return call<decltype(::GetFriendEmailMesg)>("GetFriendEmailMesg", std::int32_t{0}, source, target, size);
}

std::int32_t CompareData(char* text, char* data, std::int32_t condition, std::uint32_t offset)
{
    return call<decltype(::CompareData)>("CompareData", std::int32_t{0}, text, data, condition, offset);
}

std::int32_t SendWarnMail(const char* server, std::int32_t port, const char* from, const char* to,
                          const char* subject, const char* body)
{
    return call<decltype(::SendWarnMail)>("SendWarnMail", std::int32_t{0}, server, port, from, to, subject, body);
}

std::int32_t LoadWabContent() { return call<decltype(::LoadWabContent)>("LoadWabContent", std::int32_t{0}); }

std::int32_t MoveNextEmail() { return call<decltype(::MoveNextEmail)>("MoveNextEmail", std::int32_t{0}); }

std::int32_t GetWabEmail(char* email, std::int32_t size)
{
    return call<decltype(::GetWabEmail)>("GetWabEmail", std::int32_t{0}, email, size);
}

std::int32_t ClearWabContent() { return call<decltype(::ClearWabContent)>("ClearWabContent", std::int32_t{0}); }

std::int32_t GetWabError(char* text, std::int32_t size)
{
    return call<decltype(::GetWabError)>("GetWabError", std::int32_t{0}, text, size);
}

} // namespace vnlib::loader
