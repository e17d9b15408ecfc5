#pragma once
#include <cstdint>

#include "vnlibrary/export.h"

// The address book: the people of the desktop's address book and their e-mail addresses, one row
// at a time, for the manager's friend import.
//
// The address book is read from the place that the setting AddressBookPath (a string value of the
// Web key "Software\Quillo\Web" in the machine hive) names, a vCard file or a folder of them;
// when it is missing or empty, from the desktop's own places (the contacts folder of the base
// directories, ~/.contacts, the older desktop's std.vcf; see quillo/platform/vcard.h).
//
// Rows: a person with e-mail addresses gives one row for each address, in the card's order; a
// person without one gives one row without an address; a contact group gives one row that is no
// person and leaves the current entry as it was.
//
// LoadWabContent: reads the address book and stands before its first row (a reader left by an
// earlier call is closed first). 1 when an address book was found, 0 when none is there.
VNLIB_EXPORT std::int32_t LoadWabContent();

// MoveNextEmail: goes to the next row. 1 while a row was read, 0 at the end or without a reader.
VNLIB_EXPORT std::int32_t MoveNextEmail();

// GetWabEmail: writes the current entry's address in CP949, cut to size - 1 bytes and ended with a
// NUL (nothing is written for a size below 1). Result: the length in bytes of the whole address,
// also when it was cut; 0 for no address, no current entry or no reader.
VNLIB_EXPORT std::int32_t GetWabEmail(char* email, std::int32_t size);

// ClearWabContent: closes the reader and lets go of everything it holds. Result 1.
VNLIB_EXPORT std::int32_t ClearWabContent();

// GetWabError: after LoadWabContent, how many files (or folders) of the address book could not be
// read whole: unreadable, too large, or holding cards that are broken or addresses that do not
// read; their readable cards still give rows. The path of the first such file goes into text in
// CP949, cut and ended as GetWabEmail cuts (an empty text when there is none). 0 without a reader.
VNLIB_EXPORT std::int32_t GetWabError(char* text, std::int32_t size);
