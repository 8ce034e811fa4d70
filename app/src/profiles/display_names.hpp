#pragma once
// Display names of tables and columns: the profile's own name where it has one, else a name derived from
// the raw name by the game's naming habits (DYN_/STA_/GAM_ prefixes, fkID/ID keys, category words and
// type markers, camel case). Pure functions; the rules fold ASCII letters only.
#include <string>
#include <string_view>
#include <vector>

#include "profiles/profile.hpp"

namespace spokewright {

std::string table_display_name(const GameProfile& profile, std::string_view table);
std::string column_display_name(const GameProfile& profile, std::string_view table, std::string_view column);

// The words of a raw name: cut at "_", then before a capital that follows a small letter; each word
// goes through expand_name_word.
std::vector<std::string> split_name_words(std::string_view name);
// A word with the known abbreviations written out ("charac" -> "characteristics", ...).
std::string expand_name_word(std::string_view word);
// One word in display case: the known acronyms (ID, TT, GC, U23 ...) upper case, others lower case with
// an optional capital first letter.
std::string humanize_word(std::string_view word, bool capitalize);
// Sentence case: words lower case (acronyms excepted), joined with blanks, first letter capital.
std::string humanize_name(const std::vector<std::string>& words);

}  // namespace spokewright
