/*
 * Checks the names shown to users for raw table and column names. A name described in the profile
 * wins; otherwise one is derived by removing prefixes and markers, splitting the rest into words,
 * expanding known words and fixing their case. The first tests run whole names through both ways,
 * and the last one pins down the helpers that do the splitting, expanding and casing.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "profiles/display_names.hpp"

namespace spokewright {
namespace {

// The profiles share one table list, so the descriptors used here are the same for yrx-2025.
const GameProfile& profile() { return game_profiles()[1]; }

struct NameCase {
  std::string_view raw;
  std::string_view shown;
};

// Columns of a table that the profile does not describe get their derived names.
TEST(DisplayNames, DerivedColumnNames) {
  // Traced example: charac_i_medium_mountain loses the category word charac, which adds "rating"
  // at the end, and the marker i, leaving "Medium mountain rating". With limit the ending is
  // "potential". A category word counts only at the front, so peak_value keeps its value. If
  // nothing remains, the raw name is shown with spaces, as in "value nb", but a bare fkID gives an
  // empty name.
  const NameCase cases[] = {
      {"IDcyclist", "Cyclist ID"},
      {"fkIDteam_ridertype_distrib", "Team rider type distribution"},
      {"fkIDinvitation_state_WC_ITT", "Invitation state WC ITT"},
      {"fkID_iconic_region", "Iconic region"},
      {"charac_i_medium_mountain", "Medium mountain rating"},
      {"limit_i_medium_mountain", "Medium mountain potential"},
      {"gene_i_nb_total_victory", "Total victory"},
      {"gene_i_nb_race_u23", "Race U23"},
      {"value_f_FIT", "Fit"},
      {"value_f_ridertype_importance", "Rider type importance"},
      {"value_i_offsetLeapYear", "Offset leap year"},
      {"gene_bitfield_group", "Group"},
      {"jersey_sz_abbreviation", "Abbreviation"},
      {"regulation_TTT", "TTT"},
      {"peak_value", "Peak value"},
      {"mo_weight", "Mo weight"},
      {"iYearBegin", "I year begin"},
      {"CONSTANT", "Constant"},
      // Category words and prefixes are case-sensitive; type markers and nb/fk are not.
      {"Gene_sz_name", "Gene sz name"},
      {"value_F_x", "X"},
      {"gene_i_NB_race", "Race"},
      {"fkid_team", "Fkid team"},
      {"Constant", "Constant"},
      {"IdTeam", "ID team"},  // not the ID prefix, but the word id is an acronym
      // Only the first part is tested for a category word, then the new first part for a marker.
      {"value_f_current_ability", "Current ability"},
      {"i_value_x", "Value x"},
      {"value_value_x", "Value x"},
      // Names whose words all vanish.
      {"charac", "Rating"},
      {"limit", "Potential"},
      {"gene", "gene"},
      {"value_nb", "value nb"},
      {"value_fk", "value fk"},
      {"fkID", ""},
      {"ID", "ID"},
      {"IDrace_class", "Race class ID"},
      {"current_i_gc_rank", "GC rank"},
      {"value_i_xp_points", "XP points"},
      {"gene_sz_charac_distrib", "Characteristics distribution"},
      {"value_f_Cyclist_weight", "Cyclist weight"},
      {"gene_i_fkIDteam", "Team"},
      {"race_i_itt_tt_ttt", "ITT TT TTT"},
      {"\xC3\xA9tape_sz_nom", "\xC3\xA9tape sz nom"},  // a non-ASCII first letter stays small
      {"gene__x", "X"},
  };
  for (const NameCase& c : cases) {
    // STA_country is in the profile without any column descriptors and STA_not_profiled is not in
    // it at all. Both have to end in the same derived name.
    EXPECT_EQ(column_display_name(profile(), "STA_country", c.raw), c.shown) << c.raw;
    EXPECT_EQ(column_display_name(profile(), "STA_not_profiled", c.raw), c.shown) << c.raw;
  }
}

TEST(DisplayNames, DerivedTableNames) {
  // The prefix up to the underscore is dropped only in capitals, so dyn_team keeps it as a word.
  // Unlike in column names, each word starts with a capital, but an expanded "rider type" counts
  // as one word and becomes "Rider type". The trailing x in several names keeps them from matching
  // a described table, whose own name would win.
  const NameCase cases[] = {
      {"DYN_cyclist_peak_detail_x", "Cyclist Peak Detail X"},
      {"STA_team_ridertype_distrib_cat_x", "Team Rider type Distribution Cat X"},
      {"STA_cyclist_statut", "Cyclist Statut"},
      {"STA_race_pack", "Race Pack"},
      {"DYN_team_race_x", "Team Race X"},
      {"GAM_xp_gc_table", "XP GC Table"},
      {"DYN_", ""},
      {"DYN", "Dyn"},
      {"dyn_team", "Dyn Team"},
      {"STA_u23_rankingTable", "U23 Ranking Table"},
      {"GAM__cyclist", "Cyclist"},
      {"STA_\xC3\xA9quipe", "\xC3\xA9quipe"},
  };
  for (const NameCase& c : cases) EXPECT_EQ(table_display_name(profile(), c.raw), c.shown) << c.raw;
}

TEST(DisplayNames, DescriptorsWin) {
  EXPECT_EQ(table_display_name(profile(), "DYN_cyclist_peak_detail"), "Cyclist Peak Detail");
  // Derivation would give "Team Rider type Distribution Cat" here, so this shows that the
  // descriptor is used.
  EXPECT_EQ(table_display_name(profile(), "STA_team_ridertype_distrib_cat"), "Team Rider Strategy Categories");
  EXPECT_EQ(table_display_name(profile(), "DYN_team_race"), "Race Team Entries");
  EXPECT_EQ(table_display_name(profile(), "DYN_palmares_team"), "Team Palmar\u00e8s");
  EXPECT_EQ(column_display_name(profile(), "STA_division", "CONSTANT"), "Division");
  // The same column name is described differently in two tables, so the table has to be part of
  // the lookup.
  EXPECT_EQ(column_display_name(profile(), "STA_race", "CONSTANT"), "Stable key");
  EXPECT_EQ(column_display_name(profile(), "DYN_team", "value_f_ridertype_importance"), "Rider-type importance");
  EXPECT_EQ(column_display_name(profile(), "DYN_cyclist", "charac_i_plain"), "Flat");
  // The same raw name elsewhere gets its derived name.
  EXPECT_EQ(column_display_name(profile(), "STA_country", "charac_i_plain"), "Plain rating");
  EXPECT_EQ(column_display_name(profile(), "DYN_cyclist", "gene_sz_nickname"), "Nickname");
  EXPECT_EQ(column_display_name(profile(), "STA_country", "IDcountry"), "Country ID");
  EXPECT_EQ(column_display_name(profile(), "STA_country", "gene_sz_flag"), "Flag");
}

TEST(DisplayNames, WordHelpers) {
  // Words end at underscores and where a small letter meets a capital. In fkIDrace the only such
  // place is between k and I; the change from capitals to a small letter doesn't split, so IDrace
  // stays whole.
  EXPECT_EQ(split_name_words("fkIDrace"), (std::vector<std::string>{"fk", "IDrace"}));
  EXPECT_EQ(split_name_words("iYearBegin"), (std::vector<std::string>{"i", "Year", "Begin"}));
  EXPECT_EQ(split_name_words("u23_FIT"), (std::vector<std::string>{"u23", "FIT"}));
  EXPECT_EQ(split_name_words("__a__bC_"), (std::vector<std::string>{"a", "b", "C"}));
  EXPECT_EQ(split_name_words("a1B"), (std::vector<std::string>{"a1B"}));  // a digit does not end a word
  EXPECT_EQ(split_name_words("RiderType"), (std::vector<std::string>{"Rider", "Type"}));
  // Splitting also expands known words, and an expansion with a space in it remains a single
  // entry.
  EXPECT_EQ(split_name_words("RIDERTYPE_Distrib"), (std::vector<std::string>{"rider type", "distribution"}));
  EXPECT_EQ(split_name_words(""), (std::vector<std::string>{}));

  // Known words are found in any letter case and come back in small letters, while an unknown word
  // is returned exactly as given.
  EXPECT_EQ(expand_name_word("CHARAC"), "characteristics");
  EXPECT_EQ(expand_name_word("Cyclist"), "cyclist");
  EXPECT_EQ(expand_name_word("Other"), "Other");

  // The flag asks for a capital first letter; the other letters become small. Acronyms ignore it
  // and are all capitals either way.
  EXPECT_EQ(humanize_word("gc", false), "GC");
  EXPECT_EQ(humanize_word("Itt", true), "ITT");
  EXPECT_EQ(humanize_word("YEAR", true), "Year");
  EXPECT_EQ(humanize_word("YEAR", false), "year");
  EXPECT_EQ(humanize_word("rider type", true), "Rider type");
  EXPECT_EQ(humanize_word("1st", true), "1st");
  EXPECT_EQ(humanize_word("", true), "");

  EXPECT_EQ(humanize_name({}), "");
  EXPECT_EQ(humanize_name({"team", "ID"}), "Team ID");
  EXPECT_EQ(humanize_name({"u23", "race"}), "U23 race");
  // Only ASCII letters change case. The two bytes of the accented capital pass through untouched,
  // while the X, not being the first word, becomes small.
  EXPECT_EQ(humanize_name({"\xC3\x89tape", "X"}), "\xC3\x89tape x");
}

}  // namespace
}  // namespace spokewright
