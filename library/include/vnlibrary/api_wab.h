#pragma once
// The address book: the people of the desktop's address book and their e-mail addresses, one row
// at a time, for the manager's friend import. The reader is the library's own state in the loading
// process: LoadWabContent makes it, ClearWabContent lets it go.
//
// The address book is read from the place that the setting AddressBookPath (a string value of the
// Web key "Software\Quillo\Web" in the machine hive) names, a vCard file or a folder of them;
// when it is missing or empty, from the desktop's own places (the contacts folder of the base
// directories, ~/.contacts, the older desktop's std.vcf; see quillo/platform/vcard.h).
//
// Rows: a person with e-mail addresses gives one row for each address, in the card's order; a
// person without one gives one row without an address; a contact group gives one row that is no
// person and leaves the current entry as it was.
#include <cstdint>

#include "vnlibrary/export.h"

// LoadWabContent: reads the address book whole and stands before its first row; a reader left by an
// earlier call is closed first.
//   Arguments:  none.
//   Result:     1 an address book was found (GetWabError tells whether all of it read); 0 none is
//               there, and there is no reader.
//   Ownership:  the library keeps the reader until ClearWabContent or the next LoadWabContent.
//   Needs:      nothing.
VNLIB_EXPORT std::int32_t LoadWabContent();

// MoveNextEmail: goes to the next row, which becomes the current entry.
//   Arguments:  none.
//   Result:     1 a row was read; 0 the end of the rows, or no reader.
//   Ownership:  nothing changes hands.
//   Needs:      LoadWabContent.
VNLIB_EXPORT std::int32_t MoveNextEmail();

// GetWabEmail: the current entry's e-mail address.
//   Arguments:  email, the caller's buffer of size bytes; it gets the address in CP949, cut to
//               size - 1 bytes and ended with a NUL (nothing is written for a size below 1).
//   Result:     n > 0 the length in bytes of the whole address, also when it was cut; 0 no address,
//               no current entry or no reader.
//   Ownership:  email stays the caller's.
//   Needs:      MoveNextEmail.
VNLIB_EXPORT std::int32_t GetWabEmail(char* email, std::int32_t size);

// ClearWabContent: closes the reader and lets go of everything it holds.
//   Arguments:  none.
//   Result:     1 always.
//   Ownership:  the reader is released.
//   Needs:      nothing.
VNLIB_EXPORT std::int32_t ClearWabContent();

// GetWabError: after LoadWabContent, the files (or folders) of the address book that could not be
// read whole: unreadable, too large, or holding broken cards or addresses that do not read. Their
// readable cards still give rows.
//   Arguments:  text, the caller's buffer of size bytes; it gets the path of the first such file in
//               CP949, cut and ended as GetWabEmail cuts (an empty text when there is none).
//   Result:     n how many such files (0 when all read, and without a reader).
//   Ownership:  text stays the caller's.
//   Needs:      LoadWabContent.
VNLIB_EXPORT std::int32_t GetWabError(char* text, std::int32_t size);
