/*
 * Finds the address book and flattens its parsed cards into rows that moveNext walks in order.
 * open reads every place at once, records the files that could not be read whole, then adds rows
 * for each card. A person gives one row per address that converts to CP949, or one empty row if
 * none does. A group gives a row that leaves the current address as it was.
 */
#include "wab/address_book_reader.h"

#include <algorithm>

#include "quillo/platform/cp949.h"
#include "quillo/platform/installation.h"
#include "quillo/platform/registry.h"

namespace fs = std::filesystem;
namespace vcard = quillo::platform::vcard;
namespace registry = quillo::platform::registry;

namespace vnlib::wab {

std::vector<fs::path> addressBookPlaces()
{
    registry::Key key;
    std::string path;
    if (registry::openKey(registry::Hive::Machine, quillo::platform::installation::kWebKey, registry::Access::Query, key) ==
            registry::Outcome::Success &&
        key.getString(kAddressBookPathValue, path, kMaxPathBytes) == registry::Outcome::Success) {
        // Everything from the first NUL on is dropped, so a value holding only NULs falls back to
        // the desktop's places.
        path.erase(std::find(path.begin(), path.end(), '\0'), path.end());
        if (!path.empty())
            return {fs::path(path)};
    }
    return vcard::defaultAddressBookPlaces();
}

std::unique_ptr<AddressBookReader> AddressBookReader::open(const std::vector<fs::path>& places)
{
    quillo::Result<vcard::AddressBook> book = vcard::readAddressBooks(places);
    if (!book)
        return nullptr;
    auto reader = std::unique_ptr<AddressBookReader>(new AddressBookReader);
    for (const vcard::SourceProblem& problem : book->problems)
        reader->addFailed(problem.file);
    for (const vcard::Card& card : book->cards)
        reader->addCard(card);
    return reader;
}

void AddressBookReader::addCard(const vcard::Card& card)
{
    // moveNext steps over this row without touching current_, which keeps the previous person's
    // address, or stays empty when the group comes first.
    if (card.kind == vcard::CardKind::Group) {
        rows_.push_back(Row{false, {}});
        return;
    }
    std::size_t added = 0;
    for (const std::string& email : card.emails) {
        bool ok = true;
        std::string cp949 = quillo::platform::utf8ToCp949(email, &ok);
        if (!ok) {
            addFailed(card.file); // a character the code page has not: the address would be another
            continue;
        }
        rows_.push_back(Row{true, std::move(cp949)});
        ++added;
    }
    // A card whose only address holds an emoji adds no address row, so it gets this empty row, and
    // its file goes to failed_.
    if (added == 0)
        rows_.push_back(Row{true, {}});
}

void AddressBookReader::addFailed(const fs::path& file)
{
    // Each file is kept once: a card file with two unconvertible addresses is counted one time.
    if (std::find(failed_.begin(), failed_.end(), file) == failed_.end())
        failed_.push_back(file);
}

bool AddressBookReader::moveNext()
{
    if (next_ >= rows_.size())
        return false;
    const Row& row = rows_[next_++];
    if (row.person)
        current_ = row.email;
    return true;
}

} // namespace vnlib::wab
