/*
 * Checks which game profile is chosen for a database from its table and column names. Each case
 * starts from the four base tables or a variant of them, changes one aspect and compares the id of
 * the detected profile, with "none" for no match. The base tables alone mean yrx-2026, and two
 * further tables turn that into yrx-2025. A second test checks that the answer points into the
 * shared profile list.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "profiles/profile.hpp"

namespace spokewright {
namespace {

using yrx_mrd::MrdDatabase;
using yrx_mrd::MrdTable;

// Builds a table without rows. Every column gets empty integer values, even one with a text name
// such as gene_sz_name, because the cases here differ in names only. Indexes count up from 0 in
// the order given.
MrdTable table(std::string name, std::initializer_list<std::string_view> columns) {
  MrdTable t{std::move(name), {}, 0, 0, 0};
  std::uint32_t index = 0;
  for (std::string_view column : columns) t.columns.push_back({yrx_mrd::IntegerValues{}, std::string(column), index++});
  return t;
}

// The smallest set that is detected as yrx-2026. Cases below replace entries by position (0 is
// DYN_cyclist, 1 is DYN_team, 3 is STA_stage), so the order here must stay.
std::vector<MrdTable> base_tables() {
  return {
      table("DYN_cyclist", {"IDcyclist", "gene_sz_firstname", "gene_sz_lastname"}),
      table("DYN_team", {"IDteam", "gene_sz_name"}),
      table("STA_race", {"IDrace", "gene_sz_race_name"}),
      table("STA_stage", {"IDstage", "fkIDrace"}),
  };
}

// Turns a missing match into "none", so that a null pointer is not followed and a failed check
// prints readable ids.
std::string_view detected_id(const MrdDatabase& database) {
  const GameProfile* profile = detect_profile(database);
  return profile == nullptr ? "none" : profile->id;
}

TEST(DetectProfile, Cases) {
  struct Case {
    std::string_view title;
    MrdDatabase database;
    std::string_view expected;
  };
  std::vector<Case> cases;
  cases.push_back({"no tables", {}, "none"});
  cases.push_back({"base tables only", {base_tables(), 0}, "yrx-2026"});
  {
    auto tables = base_tables();
    tables.push_back(table("STA_cyclist_statut", {}));
    tables.push_back(table("STA_race_pack", {"IDrace_pack"}));
    // These tables satisfy the signature of yrx-2026 too, so yrx-2025 has to be tried first.
    // STA_race_pack has a column here and none in other cases: its presence is enough.
    cases.push_back({"base tables and both extra tables", {tables, 0}, "yrx-2025"});
  }
  {
    auto tables = base_tables();
    tables.insert(tables.begin(), table("STA_race_pack", {}));
    cases.push_back({"only one extra table", {tables, 0}, "yrx-2026"});
  }
  {
    auto tables = base_tables();
    tables.push_back(table("STA_cyclist_statut", {}));
    cases.push_back({"only the other extra table", {tables, 0}, "yrx-2026"});
  }
  {
    auto tables = base_tables();
    // Without fkIDrace the base set is incomplete, and the two extra tables added next can't make
    // up for it.
    tables[3] = table("STA_stage", {"IDstage"});
    tables.push_back(table("STA_cyclist_statut", {}));
    tables.push_back(table("STA_race_pack", {}));
    cases.push_back({"missing required column", {tables, 0}, "none"});
  }
  {
    // Extra tables, extra columns and any column order.
    std::vector<MrdTable> tables = {
        table("STA_country", {"IDcountry"}),
        table("STA_stage", {"gene_i_computed_date", "fkIDrace", "IDstage"}),
        table("STA_race", {"gene_sz_race_name", "IDrace"}),
        table("DYN_team", {"abbreviation", "gene_sz_name", "IDteam"}),
        table("DYN_cyclist", {"gene_sz_lastname", "x", "gene_sz_firstname", "IDcyclist"}),
    };
    cases.push_back({"order and extras do not matter", {tables, 0}, "yrx-2026"});
  }
  {
    auto tables = base_tables();
    tables[0] = table("DYN_cyclist", {"IDcyclist", "gene_sz_FirstName", "gene_sz_lastname"});
    cases.push_back({"column names are case-sensitive", {tables, 0}, "none"});
  }
  {
    auto tables = base_tables();
    tables[1].name = "dyn_team";
    cases.push_back({"table names are case-sensitive", {tables, 0}, "none"});
  }
  {
    auto tables = base_tables();
    tables.push_back(table("STA_cyclist_statut", {}));
    // The lower-case name doesn't count as the second extra table, so the base set decides and the
    // answer is yrx-2026 rather than none.
    tables.push_back(table("sta_race_pack", {}));
    cases.push_back({"extra table name in another case", {tables, 0}, "yrx-2026"});
  }
  {
    auto tables = base_tables();
    // The first table of a name is the one examined. It lacks the name columns, and the complete
    // DYN_cyclist behind it is not used instead.
    tables.insert(tables.begin(), table("DYN_cyclist", {"IDcyclist"}));
    cases.push_back({"only the second DYN_cyclist has the columns", {tables, 0}, "none"});
  }
  {
    auto tables = base_tables();
    tables.push_back(table("DYN_cyclist", {}));
    cases.push_back({"a later table of the same name is ignored", {tables, 0}, "yrx-2026"});
  }
  {
    auto tables = base_tables();
    tables[0] = table("DYN_cyclist", {});
    cases.push_back({"first DYN_cyclist without columns", {tables, 0}, "none"});
  }
  for (const Case& c : cases) EXPECT_EQ(detected_id(c.database), c.expected) << c.title;
}

TEST(DetectProfile, AnswersTheSharedProfileRecords) {
  auto tables = base_tables();
  // The database gets its own copy of the tables, so the additions below don't change it.
  const MrdDatabase database{tables, 0};
  EXPECT_EQ(detect_profile(database), &game_profiles()[1]);
  tables.push_back(table("STA_cyclist_statut", {}));
  tables.push_back(table("STA_race_pack", {}));
  // Comparing addresses shows that the result refers to the shared list and not to the database,
  // which is a temporary here and gone after this statement.
  EXPECT_EQ(detect_profile(MrdDatabase{tables, 0}), &game_profiles()[0]);
}

}  // namespace
}  // namespace spokewright
