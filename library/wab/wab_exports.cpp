// The exported address-book functions over the one reader of the process.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "mail/mail_text.h"
#include "quillo/platform/cp949.h"
#include "vnlibrary/api_wab.h"
#include "wab/address_book_reader.h"

namespace {

// Only the manager's window thread calls these; the lock keeps a careless caller safe all the same.
std::mutex readerMutex;
std::unique_ptr<vnlib::wab::AddressBookReader> reader;

// Writes text cut to size - 1 bytes and a NUL; gives the length of the whole text. The texts hold
// no NUL (addresses without control characters, paths).
std::int32_t copyOut(const std::string& text, char* out, std::int32_t size)
{
    vnlib::mail::CopyBounded(out, text.c_str(), size);
    return static_cast<std::int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
}

} // namespace

VNLIB_EXPORT std::int32_t LoadWabContent()
{
    return vnlib::guarded<std::int32_t>(0, [] {
        std::lock_guard lock(readerMutex);
        reader.reset();
        reader = vnlib::wab::AddressBookReader::open(vnlib::wab::addressBookPlaces());
        return reader ? 1 : 0;
    });
}

VNLIB_EXPORT std::int32_t MoveNextEmail()
{
    return vnlib::guarded<std::int32_t>(0, [] {
        std::lock_guard lock(readerMutex);
        return reader && reader->moveNext() ? 1 : 0;
    });
}

VNLIB_EXPORT std::int32_t GetWabEmail(char* email, std::int32_t size)
{
    return vnlib::guarded<std::int32_t>(0, [&] {
        std::lock_guard lock(readerMutex);
        return copyOut(reader ? reader->currentEmail() : std::string(), email, size);
    });
}

VNLIB_EXPORT std::int32_t ClearWabContent()
{
    return vnlib::guarded<std::int32_t>(1, [] {
        std::lock_guard lock(readerMutex);
        reader.reset();
        return 1;
    });
}

VNLIB_EXPORT std::int32_t GetWabError(char* text, std::int32_t size)
{
    return vnlib::guarded<std::int32_t>(0, [&] {
        std::lock_guard lock(readerMutex);
        const auto* failed = reader ? &reader->failedSources() : nullptr;
        const std::string first =
            failed && !failed->empty() ? quillo::platform::utf8ToCp949(failed->front().string()) : std::string();
        copyOut(first, text, size);
        return failed ? static_cast<std::int32_t>(failed->size()) : 0;
    });
}
