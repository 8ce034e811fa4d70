/*
 * Turns raw table and column names into display text, asking the profile's descriptors first and
 * deriving a name only where they have none. Deriving strips known prefixes, splits the rest into
 * words and folds their case. split_name_words already runs expand_name_word, so the later steps
 * see "characteristics" where the raw name had "charac". Table names capitalize each word; derived
 * column names capitalize only the first.
 */
#include "profiles/display_names.hpp"

#include <algorithm>
#include <array>

#include "text/case.hpp"

namespace spokewright {

namespace {

bool is_small(char c) { return c >= 'a' && c <= 'z'; }
bool is_capital(char c) { return c >= 'A' && c <= 'Z'; }

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

template <std::size_t N>
bool is_one_of(std::string_view word, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

constexpr std::array<std::string_view, 9> kAcronyms = {"id", "tt", "gc", "wc", "ec", "xp", "ttt", "itt", "u23"};
constexpr std::array<std::string_view, 11> kCategoryWords = {
    "gene", "race", "value", "limit", "finan", "charac", "jersey", "fitness", "current", "prerace", "regulation"};
constexpr std::array<std::string_view, 8> kTypeMarkers = {"i", "f", "b", "sz", "ilist", "flist", "strid", "bitfield"};
constexpr std::array<std::string_view, 2> kDroppedWords = {"nb", "fk"};

std::string join(const std::vector<std::string>& words, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out.append(separator);
    out.append(words[i]);
  }
  return out;
}

// Cuts at every "_", keeping empty parts.
std::vector<std::string_view> cut_at_underscores(std::string_view name) {
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t cut = name.find('_');
    parts.push_back(name.substr(0, cut));
    if (cut == std::string_view::npos) break;
    name.remove_prefix(cut + 1);
  }
  return parts;
}

// Peels a column name from the left, then humanizes the rest: "limit_i_fooBar" loses "limit"
// (which sets the closing word) and "i", splits into "foo" and "Bar", and becomes "Foo bar
// potential".
std::string derived_column_name(std::string_view column) {
  std::vector<std::string_view> parts = cut_at_underscores(column);
  std::string_view closing;
  if (is_one_of(parts.front(), kCategoryWords)) {
    if (parts.front() == "charac") closing = "rating";
    if (parts.front() == "limit") closing = "potential";
    parts.erase(parts.begin());
  }
  // Looks at one part only, after the category word is gone, and folds case where the category
  // test does not. The list may already be empty: plain "charac" ends up as "Rating".
  if (!parts.empty() && is_one_of(ascii_lowercase(parts.front()), kTypeMarkers)) parts.erase(parts.begin());

  std::string rest;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) rest.push_back('_');
    rest.append(parts[i]);
  }
  std::string_view body = rest;
  // Catches a key behind a category word; names that begin with "fkID" were handled by
  // column_display_name before this call.
  if (starts_with(body, "fkID")) body.remove_prefix(4);

  std::vector<std::string> words = split_name_words(body);
  std::erase_if(words, [](const std::string& word) { return is_one_of(ascii_lowercase(word), kDroppedWords); });
  if (!closing.empty()) words.emplace_back(closing);
  if (!words.empty()) return humanize_name(words);
  // Nothing is left: show the raw words rather than an empty name.
  return join(split_name_words(column), " ");
}

}  // namespace

std::vector<std::string> split_name_words(std::string_view name) {
  std::vector<std::string> words;
  for (std::string_view segment : cut_at_underscores(name)) {
    if (segment.empty()) continue;
    std::size_t start = 0;
    for (std::size_t i = 1; i < segment.size(); ++i) {
      // Only a capital right after a small letter cuts, so "CONSTANT" stays whole and "YearBegin"
      // gives "Year" and "Begin". A capital after a digit does not cut.
      if (is_capital(segment[i]) && is_small(segment[i - 1])) {
        words.push_back(expand_name_word(segment.substr(start, i - start)));
        start = i;
      }
    }
    words.push_back(expand_name_word(segment.substr(start)));
  }
  return words;
}

// Matches whole words in any case; a word that is not listed keeps its spelling, and humanize_word
// folds it later. "rider type" stays one entry although it holds a blank.
std::string expand_name_word(std::string_view word) {
  const std::string folded = ascii_lowercase(word);
  if (folded == "charac") return "characteristics";
  if (folded == "distrib") return "distribution";
  if (folded == "ridertype") return "rider type";
  if (folded == "cyclist") return "cyclist";
  return std::string(word);
}

std::string humanize_word(std::string_view word, bool capitalize) {
  std::string folded = ascii_lowercase(word);
  if (is_one_of(folded, kAcronyms)) return ascii_uppercase(folded);
  if (capitalize && !folded.empty()) folded[0] = ascii_upper(folded[0]);
  return folded;
}

std::string humanize_name(const std::vector<std::string>& words) {
  std::vector<std::string> shown;
  shown.reserve(words.size());
  for (const std::string& word : words) shown.push_back(humanize_word(word, false));
  std::string out = join(shown, " ");
  if (!out.empty()) out[0] = ascii_upper(out[0]);
  return out;
}

std::string table_display_name(const GameProfile& profile, std::string_view table) {
  if (const TableDescriptor* descriptor = find_table_descriptor(profile, table)) {
    return std::string(descriptor->display_name);
  }
  std::string_view rest = table;
  if (starts_with(rest, "DYN_") || starts_with(rest, "STA_") || starts_with(rest, "GAM_")) rest.remove_prefix(4);
  std::vector<std::string> words = split_name_words(rest);
  for (std::string& word : words) word = humanize_word(word, true);
  return join(words, " ");
}

// The order of the tests matters: the descriptor wins over each rule, even the one for "CONSTANT".
// By the rules, "fkIDprevTeam" becomes "Prev team" and "IDrace" becomes "Race ID".
std::string column_display_name(const GameProfile& profile, std::string_view table, std::string_view column) {
  if (const ColumnDescriptor* descriptor = find_column_descriptor(profile, table, column)) {
    return std::string(descriptor->display_name);
  }
  if (column == "CONSTANT") return "Constant";
  if (starts_with(column, "fkID")) return humanize_name(split_name_words(column.substr(4)));
  if (starts_with(column, "ID")) {
    std::vector<std::string> words = split_name_words(column.substr(2));
    words.emplace_back("ID");
    return humanize_name(words);
  }
  return derived_column_name(column);
}

}  // namespace spokewright
