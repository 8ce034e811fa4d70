/*
 * Builds an in-memory database of two teams and six cyclists, together with the game profile that
 * describes it. The profile marks fkIDteam as a reference that may be empty, and sample_database
 * builds a new database on each call, so a test may change its own.
 */
#pragma once
// The small cyclist/team database that the query and page tests share: a team reference with a label,
// text with case, blanks and UTF-8, a NaN float, flags, lists and numeric-looking codes.
#include <cmath>
#include <cstddef>
#include <string_view>

#include "fixtures/editor_fixtures.hpp"
#include "state/app_state.hpp"
#include "yrx_mrd/model.hpp"

namespace spokewright::testing::query_fixture {

inline constexpr std::string_view kTeamLabel[] = {"gene_sz_name"};
inline constexpr ReferenceDescriptor kCyclistRefs[] = {
    {"fkIDteam", "DYN_team", "IDteam", kTeamLabel, " ", true},
};
inline constexpr ColumnDescriptor kCyclistColumns[] = {{"value_i", "Ability", "Current ability"}};
inline constexpr TableDescriptor kTables[] = {
    {"DYN_team", "Teams", {}, {}},
    {"DYN_cyclist", "Cyclists", kCyclistColumns, kCyclistRefs},
};
inline constexpr GameProfile kProfile{"test", "Test", "T1", {}, kTables, {}};

// Column positions in DYN_cyclist. The order must follow the column list in sample_database,
// because the enumerators convert straight to indices.
enum Col : std::size_t { kId, kName, kTeam, kFloat, kInt, kFlag, kList, kCode };

inline yrx_mrd::MrdDatabase sample_database() {
  yrx_mrd::MrdDatabase db;
  db.tables.push_back(make_table(
      "DYN_team", {int_column("IDteam", {10, 20}), text_column("gene_sz_name", {"Red Lions", "blue Hawks"})}));
  yrx_mrd::MrdColumn flags{yrx_mrd::BooleanValues{{1, 0, 1, 0, 0, 1}}, "flag", 0};
  yrx_mrd::MrdColumn lists{yrx_mrd::IntegerListValues{{{10}, {9}, {}, {1, 2}, {10}, {9}}}, "list", 0};
  // Row 1 holds the empty team reference 0 and row 3 the key 99, which no team has. Rows 0 and 5
  // agree in team, float and integer, so sorting on those columns meets ties.
  db.tables.push_back(make_table(
      "DYN_cyclist", {int_column("IDcyclist", {1, 2, 3, 4, 5, 6}),
                      text_column("gene_sz_name", {"xABy", "alpha", "  ", "\xc3\xa4rger", "Banana", "apple"}),
                      int_column("fkIDteam", {20, 0, 10, 99, 10, 20}),
                      float_column("value_f", {0.1f, 2.5f, std::nanf(""), 3.0f, -1.0f, 0.1f}),
                      int_column("value_i", {3, 0, 7, 5, 6, 3}), flags, lists,
                      text_column("gene_sz_code", {"5", "n/a", "7", "12", "n/b", "3"})}));
  return db;
}

}  // namespace spokewright::testing::query_fixture
