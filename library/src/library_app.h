#pragma once
// The library's application object: one per process that loads the library. It is made when the
// library is loaded and ended when it is unloaded (dlclose, or the end of the process), and it holds
// the library-wide objects:
//
//   SharedExpression      the expression of CompareData               made at load
//   the store lock        the set-aside mail store's lock              made at load
//   AddressBookFile       the address book the reader opens: always "" made at load
//   the SMTP client       (slot SmtpClient)      made by its area on first use, ended at unload
//   MailFilter            (slot MailFilter)      made by InitVorlan, replaced by the next one
//   AddressBookReader     (slot AddressBookReader) made by LoadWabContent
//   WatchdogThread        (slot Watchdog)        made by StartProcessInspect
//
// Unload, in this order: the watchdog is ended (its object's destructor stops it and waits for it,
// at most 10 seconds); the MailFilter with its lists is deleted; then the other objects are released.
// POSIX sockets need no start or shut-down, so the socket steps of the Windows frame have no work.
//
// The areas keep their objects in the slots through set/get/reset; an object's destructor is its
// release. The hosts call the library from one thread; the slots are still locked so that a stray
// second thread cannot corrupt them.
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>
#include <utility>

#include "src/shared_expression.h"

namespace vnlib {

class LibraryApp {
public:
    enum class Slot { Watchdog, MailFilter, AddressBookReader, SmtpClient, Count };

    // The process's instance, made at load.
    static LibraryApp& instance();

    SharedExpression& sharedExpression() noexcept { return *sharedExpression_; }
    std::recursive_mutex& storeLock() noexcept { return *storeLock_; }
    const std::string& addressBookFile() const noexcept { return *addressBookFile_; }

    // Puts object into slot, releasing what the slot held before; returns the object.
    template <class T>
    T& set(Slot slot, std::unique_ptr<T> object)
    {
        T* raw = object.get();
        Held held{object.release(), [](void* p) { delete static_cast<T*>(p); }, &typeid(T)};
        replace(slot, held);
        return *raw;
    }

    // The object in slot, or nullptr when the slot is empty or holds another type.
    template <class T>
    T* get(Slot slot) const
    {
        std::lock_guard lock(slotsMutex_);
        const Held& h = slots_[index(slot)];
        if (!h.object || *h.type != typeid(T))
            return nullptr;
        return static_cast<T*>(h.object);
    }

    // The object in slot, made with its default constructor when the slot is empty.
    template <class T>
    T& getOrMake(Slot slot)
    {
        std::lock_guard lock(makeMutex_);
        if (T* existing = get<T>(slot))
            return *existing;
        return set<T>(slot, std::make_unique<T>());
    }

    // Releases the slot's object (its destructor runs now, outside the slot lock).
    void reset(Slot slot) { replace(slot, Held{}); }

    // Runs the unload steps now; the destructor runs them once more for what is left.
    void unload();

    LibraryApp(const LibraryApp&) = delete;
    LibraryApp& operator=(const LibraryApp&) = delete;

private:
    LibraryApp();
    ~LibraryApp();

    struct Held {
        void* object = nullptr;
        void (*destroy)(void*) = nullptr;
        const std::type_info* type = nullptr;
    };

    static std::size_t index(Slot slot) noexcept { return static_cast<std::size_t>(slot); }
    void replace(Slot slot, Held held);

    mutable std::mutex slotsMutex_;
    std::recursive_mutex makeMutex_;
    Held slots_[static_cast<std::size_t>(Slot::Count)];
    std::unique_ptr<SharedExpression> sharedExpression_;
    std::unique_ptr<std::recursive_mutex> storeLock_;
    std::unique_ptr<std::string> addressBookFile_;
};

} // namespace vnlib
