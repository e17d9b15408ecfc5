#pragma once
// Builds the starter data files from their readable sources with the list stores.
//
// Sources are UTF-8 text, one row a line, cells separated by tabs; blank lines and lines that
// begin with "#" are skipped. Each kind:
//   site         Flag  Condition  Pattern                     (website.dat; Flag 1 block, 2 allow)
//   keyword      Flag  Condition  Weight  Keyword             (webfilter.dat; Flag 3 page text, 5 source)
//   recommended  Flag  Count  Pattern  Name                   (webwhite.dat; Condition 1)
//   black        Address                                      (black.dat; Flag 2, Count 0)
//   rules        Filter Grade Property Word Condition Property2 Word2 Condition2 Process
//                Folder Comment Flag Use Expand Count         (online.dat)
//                and one line "@version<TAB>text" (at most 5 characters)
// A row that the file cannot hold as written (an unknown value, a text longer than its field, a
// repeated row) is an error, and so is a site or keyword source without rows.
#include <optional>
#include <string>
#include <string_view>

namespace quillo::datagen {

enum class Kind { Site, Keyword, Recommended, Black, Rules };

std::optional<Kind> kindFromName(std::string_view name);

// Writes the data file of `kind` from `source`; empty on success, else the reason (with the line).
std::string generate(Kind kind, std::string_view source, const std::string& outputFile);

} // namespace quillo::datagen
