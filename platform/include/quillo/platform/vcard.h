#pragma once
// The desktop's address books, read as vCard files (RFC 6350, and the 2.1 and 3.0 forms that
// phones, mail programs and older desktops still export). This is where the friend import finds
// the people of the parent's address book and their e-mail addresses.
//
// Reading a vCard text:
//   - lines end in CR LF, LF or CR; a line that begins with a blank or a tab continues the line
//     before it (the line break and that one blank are dropped); a quoted-printable value that
//     ends in "=" goes on with the next line, as the 2.1 form writes it;
//   - a content line is [group "."] name *(";" parameter) ":" value; names and parameter names
//     ignore letter case; parameter values may be quoted; the bare parameters of the 2.1 form
//     ("EMAIL;INTERNET;PREF:", "QUOTED-PRINTABLE") count as TYPE or ENCODING values;
//   - values are decoded by their ENCODING (quoted-printable, base64 "B"), then converted from
//     their CHARSET to UTF-8 (without one: UTF-8 when the bytes are UTF-8, else the Korean code
//     page, as Korean Windows programs wrote them); texts of the 3.0 and 4.0 forms are unescaped
//     ("\,", "\;", "\\", "\n");
//   - a UTF-8 byte-order mark is skipped and a UTF-16 file (with its mark) is read too.
//
// A card runs from BEGIN:VCARD to END:VCARD. A card with a line that is no content line, or that
// is cut off (a new BEGIN:VCARD or the end of the text before its END:VCARD), gives nothing: it
// is counted as a problem with the line where it began. Text outside cards is passed over.
// Addresses are cleaned of blanks around them, of a "mailto:" and of angle brackets around them;
// one that is then empty is left out, and one that holds a control character or is longer than
// kMaxEmailBytes is left out as a problem of its card.
#include "quillo/platform/result.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillo::platform::vcard {

// No real address is longer: 64 bytes of local part, "@", 255 bytes of domain.
inline constexpr std::size_t kMaxEmailBytes = 320;

enum class CardKind {
    Individual, // a person (and anything else that is not a group: an organisation, a place)
    Group,      // a contact group or mailing list: KIND:group, Apple's X-ADDRESSBOOKSERVER-KIND,
                // Evolution's X-EVOLUTION-LIST
};

struct Card {
    std::string version;             // "2.1", "3.0", "4.0", or as written; empty when missing
    CardKind kind = CardKind::Individual;
    std::string name;                // FN, else the parts of N that are given; UTF-8
    std::vector<std::string> emails; // the EMAIL values in their order, UTF-8
    std::size_t line = 0;            // the line of its BEGIN:VCARD (1-based)
    std::filesystem::path file;      // the file it was read from (set by the address-book readers)
};

struct Problem {
    std::size_t line = 0; // the line of the card concerned (1-based), 0 for the whole text
    std::string message;  // in plain words, for a log
};

struct ParseResult {
    std::vector<Card> cards;
    std::vector<Problem> problems;
};

ParseResult parse(std::string_view bytes);

// ---- address books ------------------------------------------------------------------------------

// The largest file read; a larger one is a problem of its own.
inline constexpr std::size_t kMaxFileBytes = std::size_t(64) << 20;
// Folders are read this many levels down (the collections of a vCard folder lie one level down).
inline constexpr int kMaxFolderDepth = 3;

struct SourceProblem {
    std::filesystem::path file; // the file (or folder) that could not be read whole
    std::string message;
};

struct AddressBook {
    std::vector<Card> cards;              // every card read, file by file in name order
    std::vector<SourceProblem> problems;  // files that could not be read, or held broken cards
    std::size_t files = 0;                // the vCard files read
};

// Reads one place: a vCard file (read whatever its name), or a folder whose files ending in
// ".vcf" or ".vcard" are read, in name order, with the folders below it down to kMaxFolderDepth
// (names beginning with "." are passed over; linked folders are not followed). An Error when the
// place does not exist or is neither a file nor a folder; a file or folder below it that cannot
// be read is a problem of the book and the rest is read.
Result<AddressBook> readAddressBook(const std::filesystem::path& place);

// Reads every place that exists, in order, into one book; an Error when none exists.
Result<AddressBook> readAddressBooks(const std::vector<std::filesystem::path>& places);

// Where the desktop's address books keep vCard files, in the order they are read:
//   $XDG_DATA_HOME/contacts (~/.local/share/contacts): the vCard folder of the desktop's personal
//     contacts (KDE's, and others that follow the base directories);
//   ~/.contacts: the collections that vdirsyncer and khard keep, one folder each;
//   ~/.kde/share/apps/kabc/std.vcf: the standard address book of the older KDE desktop.
std::vector<std::filesystem::path> defaultAddressBookPlaces();

} // namespace quillo::platform::vcard
