#pragma once
// The reader behind the address-book exports: the desktop's address book read whole at opening
// (quillo/platform/vcard.h), then walked row by row.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "quillo/platform/vcard.h"

namespace vnlib::wab {

// The setting that names the address book: a string value of the Web key in the machine hive.
inline constexpr const char* kAddressBookPathValue = "AddressBookPath";
// The longest path the setting holds.
inline constexpr std::size_t kMaxPathBytes = 4096;

// Where the address book is read: the place that the setting names, else the desktop's places.
std::vector<std::filesystem::path> addressBookPlaces();

class AddressBookReader {
public:
    // Reads the address book at `places`; nothing when none of them exists.
    static std::unique_ptr<AddressBookReader> open(const std::vector<std::filesystem::path>& places);

    // Goes to the next row; false at the end. A row that is no person leaves the current entry.
    bool moveNext();
    // The current entry's address in CP949: empty before the first person and for a person
    // without an address.
    const std::string& currentEmail() const { return current_; }

    // The files that could not be read whole, in the order met.
    const std::vector<std::filesystem::path>& failedSources() const { return failed_; }

private:
    struct Row {
        bool person = true;
        std::string email; // CP949
    };
    void addCard(const quillo::platform::vcard::Card& card);
    void addFailed(const std::filesystem::path& file);

    std::vector<Row> rows_;
    std::size_t next_ = 0;
    std::string current_;
    std::vector<std::filesystem::path> failed_;
};

} // namespace vnlib::wab
