#pragma once
// Matching of a text against a list pattern: the library's CompareData, for use inside the library.
//   condition 1: substring, 2: equality with ASCII letter case ignored, 3: empty text,
//   4: regular expression; any other value never matches.
// Result: 0 no match; otherwise the match's position or 1, as CompareData gives it.
// Texts are CP949 bytes; neither text is changed.
namespace vnlib {

int compareData(const char* text, const char* data, int condition, unsigned offset);

} // namespace vnlib
