#pragma once
// Matching of a text against a list pattern: the library's CompareData, for use inside the library.
//   condition 1: substring, 2: equality with ASCII letter case ignored, 3: empty text,
//   4: regular expression; any other value never matches.
// Result: 0 no match; otherwise the match's position or 1, as CompareData gives it.
// Texts are CP949 bytes.
namespace vnlib {

// A list row's comparison: neither text is changed (mode 1 folds letter case as it compares).
int compareData(const char* text, const char* data, int condition, unsigned offset);

// The exported comparison: the same result, but in mode 1, once both texts are there, data and
// text from offset on are lower-cased where they stand (CompareData's letter case, letter_case.h)
// before the search, and come back so; texts that end the call early (missing, an empty data, an
// offset at or past the end) and the other modes leave them as they were.
int compareDataLowering(char* text, char* data, int condition, unsigned offset);

} // namespace vnlib
