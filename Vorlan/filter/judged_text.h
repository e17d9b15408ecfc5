#pragma once
// Texts as the judges see them. The rules lower-case the address, its head, the page's text and its
// source before matching; "lower-cased" means every letter of the text, as the text's own letter
// case goes (Ä to ä, Ω to ω, the fullwidth Ａ to ａ), not only A to Z. The lists' rows compare with
// the library's own letter-case rule on top of that, which CompareData keeps.
#include <string>
#include <string_view>

namespace vorlan::filter {

// Every letter of UTF-8 text lower-cased (the simple, one-character mappings of Unicode); bytes
// that are not UTF-8 stay as they are.
std::string LowerCase(std::string_view utf8);

// The text lower-cased and in the code page (CP949), ready to be matched against the lists:
// the same as converting LowerCase(utf8), at the speed of one table look-up a character.
std::string JudgedText(std::string_view utf8);
// The same into out, whose room is used again (utf8 must not lie in out).
void JudgedText(std::string_view utf8, std::string& out);

} // namespace vorlan::filter
