#pragma once
// The library's frame and its text matching: the exports every host may call first.
//
// libVNLibrary.so is the family's one library of plain C functions. A host (the manager, the web
// filter's host, the spam checker, the viewer) opens it from its program folder at its first call
// and keeps it open (vnlibrary/loader.h); every function is found by its plain name, and only the
// names listed in library/VNLibrary.exports are seen from outside.
//
// Rules that hold for every export of the library, this header's and the other api_*.h:
//   Texts      NUL-terminated CP949 bytes (the hosts convert their own strings before the call). A
//              text argument is owned by the caller; the library reads it during the call only and
//              keeps no pointer to it.
//   Buffers    An output text goes into a buffer that the caller owns and sizes; its size is passed
//              with it. The library writes nothing past that size.
//   Numbers    Results are 32-bit integers. An argument that the interface calls 8-bit takes a full
//              32-bit slot of which only the low byte counts.
//   Faults     A fault inside an export (out of memory, a broken file) gives that export's failure
//              value; it never reaches the host.
//   Threads    Each host calls from one thread; the library-wide objects are not made for calls at
//              the same time. The picture functions (api_picture.h) may be called from several.
//   Order      InitVorlan comes before the mail list, check and filing functions (api_mail.h).
//              CompareData, GetFriendEmailMesg, the picture, process, mail-sending and
//              address-book functions need no InitVorlan.
//
// Each export of every api_*.h header is given in one form: what it does, then
//   Arguments:  each argument, in, out or in/out, and who owns it;
//   Result:     each value by name;
//   Ownership:  what the call keeps or changes beyond its result;
//   Needs:      what must come first.
#include <cstdint>

#include "vnlibrary/export.h"

namespace vnlib {
// Compare modes: CompareData's Condition, the Condition of a list row or an online rule. Any other
// value never matches.
inline constexpr std::uint8_t kCompareSubstring = 1;  // the pattern occurs in the text
inline constexpr std::uint8_t kCompareEqual = 2;      // text and pattern equal, ASCII letter case ignored
inline constexpr std::uint8_t kCompareEmpty = 3;      // the text is empty (the pattern is not consulted)
inline constexpr std::uint8_t kCompareExpression = 4; // the pattern, a regular expression, matches somewhere

// CompareData's results other than a position.
inline constexpr std::int32_t kCompareNoMatch = 0; // no match, and every failure
inline constexpr std::int32_t kCompareMatched = 1; // a match in modes 2, 3 and 4

// The frame's results.
inline constexpr std::int32_t kFrameDone = 1;   // the call did its work
inline constexpr std::int32_t kFrameFailed = 0; // a missing argument, or a fault
} // namespace vnlib

// ---- InitVorlan ----------------------------------------------------------------------------------
// Makes the mail classifier anew for a data folder: a classifier made by an earlier call is
// released with its lists, a new one with empty lists is made, and its folder <dataDir>/user/ is
// created on disk (a folder that exists, or one that cannot be made, is passed over).
//   Arguments:
//   dataDir   in   text, the data folder (the Windows folder followed by "/sysdata").
//   Result:
//   kFrameDone     in every case, a missing data folder included.
//   Ownership: the library makes and keeps its classifier and its lists; the folder named above.
//   Needs:     nothing.
VNLIB_EXPORT std::int32_t InitVorlan(const char* dataDir);

// ---- GetFriendEmailMesg --------------------------------------------------------------------------
// Copies a text into the caller's buffer: at most size - 1 bytes of source, then NULs up to and
// including byte size - 1.
//   Arguments:
//   source    in    text to copy.
//   target    out   the caller's buffer of size bytes.
//   size      in    the buffer's size in bytes; 0 or less: nothing is written.
//   Result:
//   kFrameDone     copied, or nothing to write (size 0 or less).
//   kFrameFailed   source or target missing (size above 0), or a fault; target is not written.
//   Ownership: both buffers stay the caller's; the library keeps nothing.
//   Needs:     nothing.
VNLIB_EXPORT std::int32_t GetFriendEmailMesg(const char* source, char* target, std::int32_t size);

// ---- CompareData ---------------------------------------------------------------------------------
// Compares a text, from a byte position on, with one list row's pattern in the row's compare mode.
//   Arguments:
//   text       in/out  text to compare, owned by the caller; read from byte offset on; in mode 1
//                      lowered in place from offset on (below).
//   data       in/out  the row's pattern, owned by the caller; in mode 1 lowered in place (below).
//   condition  in      8-bit compare mode: kCompareSubstring, kCompareEqual, kCompareEmpty or
//                      kCompareExpression; any other value never matches.
//   offset     in      unsigned byte position in text where the comparison begins.
//   Result:
//   kCompareNoMatch   no match; also a missing text or data, an empty data outside mode 3, an
//                     offset at or past the text's end outside mode 3, another mode, a pattern
//                     that begins with "*" or does not compile (mode 4), and a fault.
//   1 or more         mode 1: the 1-based position, counted from offset, where data first occurs.
//   kCompareMatched   mode 2: text from offset on equals data, ASCII letter case ignored;
//                     mode 3: nothing of text remains from offset on (data is not read);
//                     mode 4: the expression data matches somewhere in text from offset on.
//   Ownership: in mode 1, once text and data are there, data is not empty and offset lies inside text,
// data and the bytes of text from offset on come back lower-cased (A to Z only, and never the byte
// after a CP949 lead byte), whether data is found or not. Nothing else changes in the caller's
// texts. Mode 4 compiles into the library's one shared expression, which keeps a cache of compiled
// patterns; nothing of one call's pattern affects the next call's result.
//   Needs:     nothing.
VNLIB_EXPORT std::int32_t CompareData(char* text, char* data, std::int32_t condition, std::uint32_t offset);
