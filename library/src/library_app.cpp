#include "src/library_app.h"

#include <cstdint>
#include <cstring>

#include "vnlibrary/api_frame.h"

namespace vnlib {

LibraryApp& LibraryApp::instance()
{
    static LibraryApp app;
    return app;
}

LibraryApp::LibraryApp()
    : sharedExpression_(std::make_unique<SharedExpression>()),
      storeLock_(std::make_unique<std::recursive_mutex>()),
      addressBookFile_(std::make_unique<std::string>())
{
}

LibraryApp::~LibraryApp()
{
    unload();
    addressBookFile_.reset();
    storeLock_.reset();
    sharedExpression_.reset();
}

void LibraryApp::replace(Slot slot, Held held)
{
    Held old;
    {
        std::lock_guard lock(slotsMutex_);
        old = slots_[index(slot)];
        slots_[index(slot)] = held;
    }
    if (old.object)
        old.destroy(old.object);
}

void LibraryApp::unload()
{
    reset(Slot::Watchdog);          // stops a running watchdog and waits for it
    reset(Slot::MailFilter);        // the classifier with its lists and rule expression
    reset(Slot::AddressBookReader);
    reset(Slot::SmtpClient);
}

namespace {

// The library is loaded: make the application object and its objects now, not at the first call.
__attribute__((constructor)) void libraryLoaded()
{
    try {
        LibraryApp::instance();
    } catch (...) {
        // Out of memory this early: the first call will try again.
    }
}

} // namespace

} // namespace vnlib

VNLIB_EXPORT std::int32_t GetFriendEmailMesg(const char* source, char* target, std::int32_t size)
{
    return vnlib::guarded<std::int32_t>(vnlib::kFrameFailed, [&]() -> std::int32_t {
        if (size <= 0)
            return vnlib::kFrameDone; // nothing is written
        if (!target || !source)
            return vnlib::kFrameFailed;
        std::size_t room = static_cast<std::size_t>(size) - 1;
        std::size_t length = ::strnlen(source, room);
        std::memcpy(target, source, length);
        std::memset(target + length, 0, static_cast<std::size_t>(size) - length);
        return vnlib::kFrameDone;
    });
}
