/*
 * Exercises the health checks of an editor database from raw scan to finished report. Small
 * in-memory databases go through scan_database_health, and the resulting issues are compared by id
 * string, detail text or single fields. Report tests feed such a scan into build_health_baseline
 * and hand the counts to build_health_report, which separates known issues from new ones and
 * decides whether saving is allowed. The last test takes the same path through an open session in
 * AppState. The profile below is shared by many of the cases, so a change to its links or tables
 * shifts their expected ids and counts.
 */
#include "editor/health.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fixtures/editor_fixtures.hpp"
#include "fixtures/profile_fixtures.hpp"

namespace spokewright {
namespace {

using namespace spokewright::testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using yrx_mrd::MrdDatabase;

constexpr std::string_view kName[] = {"gene_sz_name"};
// The closing true lets the field be empty, so a cyclist with fkIDteam 0 passes, while 77 is
// reported because no team has that key.
constexpr ReferenceDescriptor kCyclistRefs[] = {
    {"fkIDteam", "DYN_team", "IDteam", kName, " ", true},
};
constexpr ReferenceDescriptor kTeamRefs[] = {
    {"fkIDdivision", "STA_division", "IDdivision", kName, " ", false},
};
// Gives one team column a display name. IssueFields expects an issue on this column to say "Team
// name" when the profile is passed and the raw "gene_sz_name" when it is not.
constexpr ColumnDescriptor kTeamColumns[] = {{"gene_sz_name", "Team name", ""}};
constexpr TableDescriptor kTables[] = {
    {"DYN_cyclist", "Cyclists", {}, kCyclistRefs},
    {"DYN_team", "Teams", kTeamColumns, kTeamRefs},
};
constexpr LinkedRecordDescriptor kTeamLinks[] = {
    {"Palmares", "DYN_palmares", "IDteam", "fkIDteam", {}, false},         // keyed by the team: checked
    {"Division", "STA_division", "fkIDdivision", "IDdivision", {}, true},  // a foreign key: not read backwards
};
// The sponsors link has no declared reference behind it, so a bad value there is reported as
// broken_workspace_reference, whereas a bad roster value appears once, as broken_reference.
constexpr CollectionDescriptor kTeamCollections[] = {
    {"roster", "Roster", "DYN_cyclist", "IDteam", "fkIDteam", {}},  // same link as the declared reference
    {"sponsors", "Sponsors", "DYN_sponsor", "IDteam", "fkIDteam", {}},
};
constexpr WorkspaceDescriptor kWorkspaces[] = {
    {"teams", "Teams", "", "DYN_team", {}, {}, {}, kTeamLinks, kTeamCollections, {}},
};
constexpr GameProfile kProfile{"test", "Test", "T1", {}, kTables, kWorkspaces};

// A clean database: every reference and workspace link resolves; division 3 is used by no team.
MrdDatabase clean_database() {
  // The order of tables and columns matters: the tests edit them by position and the expected ids
  // contain those positions. The tables are 0 cyclists, 1 teams, 2 divisions, 3 palmares and 4
  // sponsors.
  MrdDatabase db;
  db.tables.push_back(
      make_table("DYN_cyclist", {int_column("IDcyclist", {1, 2, 3}), int_column("fkIDteam", {10, 0, 20})}));
  db.tables.push_back(make_table("DYN_team", {int_column("IDteam", {10, 20}), text_column("gene_sz_name", {"A", "B"}),
                                              int_column("fkIDdivision", {1, 1})}));
  db.tables.push_back(
      make_table("STA_division", {int_column("IDdivision", {1, 2, 3}), text_column("gene_sz_name", {"x", "y", "z"})}));
  db.tables.push_back(make_table("DYN_palmares", {int_column("IDpalmares", {1, 2}), int_column("fkIDteam", {10, 20})}));
  db.tables.push_back(make_table("DYN_sponsor", {int_column("IDsponsor", {1}), int_column("fkIDteam", {20})}));
  return db;
}

// Keeps scan order and repeats, so a comparison with the result also checks the order of the
// issues and how often an id occurs.
std::vector<std::string> ids_of(const std::vector<HealthIssue>& issues) {
  std::vector<std::string> ids;
  for (const auto& issue : issues) ids.push_back(issue.id);
  return ids;
}

TEST(HealthScan, CleanDatabaseAndEmptyDatabase) {
  HealthScan scan = scan_database_health(clean_database(), &kProfile);
  // A free agent ("0") passes: the roster link is the declared reference, which allows empty.
  // Division 3 is unused: the foreign-key linked record does not require every division to be used.
  EXPECT_THAT(ids_of(scan.issues), IsEmpty());
  // 3 cyclist teams + 2 team divisions + 2 palmares rows + 1 sponsor; the roster link is counted once.
  EXPECT_EQ(scan.checked_references, 8u);

  // With no tables at all, the links named by the profile raise nothing, and the report still
  // permits saving.
  HealthReport report = build_health_report(MrdDatabase{}, &kProfile, {}, false);
  EXPECT_TRUE(report.can_save);
  EXPECT_EQ(report.total_issues, 0u);
  // References are known only through the profile, so without one the same database yields none to
  // check.
  EXPECT_EQ(scan_database_health(clean_database(), nullptr).checked_references, 0u);
}

TEST(HealthScan, EachIssueKind) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The ids are compared for every case. An empty details list means that the texts are not
  // compared, not that none are expected.
  struct Case {
    const char* name;
    MrdDatabase db;
    std::vector<std::string> ids;
    std::vector<std::string> details;
  };
  std::vector<Case> cases;
  {
    MrdDatabase db;
    // An id is made of code, table index, column index and value, without the row. The finite 1 in
    // row 1 leaves no trace.
    db.tables.push_back(make_table("T", {float_column("value_f", {nan, 1, inf, -inf})}));
    cases.push_back({"floats",
                     db,
                     {"non_finite_number:0:0:NaN", "non_finite_number:0:0:inf", "non_finite_number:0:0:-inf"},
                     {"value_f contains a non-finite number.", "value_f contains a non-finite number.",
                      "value_f contains a non-finite number."}});
  }
  {
    MrdDatabase db;
    // The id carries the text of the whole list, so the two NaN entries of row 0 share one issue,
    // and the finite list in row 1 gives none.
    db.tables.push_back(make_table("T", {float_list_column("value_l", {{1, nan, nan, 0.5f}, {1, 2}, {-inf}})}));
    cases.push_back({"float lists: one issue per list",
                     db,
                     {"non_finite_number:0:0:[1.0, NaN, NaN, 0.5]", "non_finite_number:0:0:[-inf]"},
                     {"value_l contains a non-finite number.", "value_l contains a non-finite number."}});
  }
  {
    MrdDatabase db;
    // Values are compared untrimmed: " 5" differs from "5", which leaves rows 2 and 3 as the two
    // duplicates of row 0. A value of blanks alone still counts as missing, like the empty one.
    // Details count rows from 1, so row index 0 reads "row 1", and both duplicates point to that
    // first holder.
    db.tables.push_back(make_table("T", {text_column("IDx", {"5", " 5", "5", "5", "", "  ", "6"})}));
    cases.push_back({"identifiers",
                     db,
                     {"duplicate_primary_id:0:0:5", "duplicate_primary_id:0:0:5",
                      "missing_primary_id:0:0:", "missing_primary_id:0:0:"},
                     {"IDx value 5 is already used by row 1.", "IDx value 5 is already used by row 1.", "IDx is empty.",
                      "IDx is empty."}});
  }
  // These names come close to "IDx" but do not mark an identifier column: the repeated "5" and the
  // empty value would otherwise give one duplicate and one missing issue. The match is
  // case-sensitive, and a lone "I" is not enough.
  for (const char* name : {"Idx", "idx", "I"}) {
    MrdDatabase db;
    db.tables.push_back(make_table("T", {text_column(name, {"5", "5", ""})}));
    cases.push_back({name, db, {}, {}});
  }
  {
    MrdDatabase db;
    db.tables.push_back(make_table("T", {int_column("IDx", {1, 1}), int_column("b", {1, 2})}));
    // The value is removed after make_table has set the row count, so the table still declares 2
    // rows while the column holds 1. The row left without an identifier is not reported as missing
    // as well.
    std::get<yrx_mrd::IntegerValues>(db.tables[0].columns[0].values).values.pop_back();
    cases.push_back({"short identifier column: fatal, no identifier checks",
                     db,
                     {"column_length:0:0:1"},
                     {"IDx contains 1 values but the table declares 2 rows."}});
  }
  {
    MrdDatabase db = clean_database();
    // Changes the team of the cyclist in row 2 from 20 to 77, while the teams are 10 and 20. The
    // roster link covers the same column but adds no second issue.
    std::get<yrx_mrd::IntegerValues>(db.tables[0].columns[1].values).values[2] = 77;
    cases.push_back({"broken reference",
                     db,
                     {"broken_reference:0:1:77"},
                     {"fkIDteam value 77 does not identify a record in DYN_team."}});
  }
  {
    MrdDatabase db = clean_database();
    // The palmares row 1 and the sponsor row 0 both pointed to team 20. Neither column is a
    // declared reference, so the workspace links alone find the faults.
    std::get<yrx_mrd::IntegerValues>(db.tables[3].columns[1].values).values[1] = 30;
    std::get<yrx_mrd::IntegerValues>(db.tables[4].columns[1].values).values[0] = 40;
    cases.push_back({"broken workspace links",
                     db,
                     {"broken_workspace_reference:3:1:30", "broken_workspace_reference:4:1:40"},
                     {"fkIDteam value 30 does not identify a record in DYN_team.",
                      "fkIDteam value 40 does not identify a record in DYN_team."}});
  }
  {
    MrdDatabase db = clean_database();
    // With no divisions left, both teams point to nothing. The Division link joins the same two
    // columns, yet no broken_workspace_reference is expected from it.
    db.tables[2] = make_table("STA_division", {int_column("IDdivision", {}), text_column("gene_sz_name", {})});
    db.tables[1].columns[2] = int_column("fkIDdivision", {1, 2});
    cases.push_back({"foreign-key linked record: only the declared reference speaks",
                     db,
                     {"broken_reference:1:2:1", "broken_reference:1:2:2"},
                     {"fkIDdivision value 1 does not identify a record in STA_division.",
                      "fkIDdivision value 2 does not identify a record in STA_division."}});
  }
  {
    MrdDatabase db = clean_database();
    // Of the cyclist teams 10, 0 and 20, the 0 still passes as empty even though the parent has no
    // rows. That leaves two broken cyclists, two palmares rows and one sponsor, five issues in
    // all.
    db.tables[1] = make_table(
        "DYN_team", {int_column("IDteam", {}), text_column("gene_sz_name", {}), int_column("fkIDdivision", {})});
    cases.push_back({"parent without rows: every child row is broken",
                     db,
                     {"broken_reference:0:1:10", "broken_reference:0:1:20", "broken_workspace_reference:3:1:10",
                      "broken_workspace_reference:3:1:20", "broken_workspace_reference:4:1:20"},
                     {}});
  }
  for (const Case& c : cases) {
    // The cases built on table "T" run with this profile too, which shows that the value and
    // length checks also cover tables the profile does not describe, and that described tables may
    // be absent without an issue.
    HealthScan scan = scan_database_health(c.db, &kProfile);
    EXPECT_EQ(ids_of(scan.issues), c.ids) << c.name;
    if (c.details.empty()) continue;
    std::vector<std::string> details;
    for (const auto& issue : scan.issues) details.push_back(issue.detail);
    EXPECT_EQ(details, c.details) << c.name;
  }
}

TEST(HealthScan, IssueFields) {
  MrdDatabase db = clean_database();
  // Division keys run from 1 to 3, so 9 breaks the reference of the team in row 0. It must still
  // be found although another column of the same table has a fatal length fault.
  std::get<yrx_mrd::IntegerValues>(db.tables[1].columns[2].values).values[0] = 9;
  db.tables[1].columns[1] = text_column("gene_sz_name", {"A"});  // one value too few
  HealthScan scan = scan_database_health(db, &kProfile);
  ASSERT_EQ(scan.issues.size(), 2u);
  const HealthIssue& length = scan.issues[0];
  EXPECT_EQ(length.code, "column_length");
  EXPECT_TRUE(length.fatal);
  // A wrong length concerns the column as a whole, so the issue has a column index but no row.
  EXPECT_FALSE(length.row_index.has_value());
  EXPECT_EQ(length.column_index, 1u);
  EXPECT_EQ(length.table_name, "Teams");
  EXPECT_EQ(length.column_name, "Team name");
  EXPECT_EQ(length.title, "Inconsistent column length");
  EXPECT_EQ(length.severity, IssueSeverity::kError);
  const HealthIssue& broken = scan.issues[1];
  EXPECT_EQ(broken.title, "Broken relationship");
  EXPECT_EQ(broken.row_index, 0u);
  EXPECT_FALSE(broken.fatal);
  // A scan has no baseline to compare with, so the flag stays false here; the report is what sets
  // it.
  EXPECT_FALSE(broken.introduced);

  // Without a profile the broken division goes unseen and only the length issue remains, under its
  // raw names.
  HealthScan raw = scan_database_health(db, nullptr);
  ASSERT_EQ(raw.issues.size(), 1u);
  EXPECT_EQ(raw.issues[0].table_name, "DYN_team");
  EXPECT_EQ(raw.issues[0].column_name, "gene_sz_name");
}

// The edition profiles themselves: a division that no team uses and a free agent are no faults.
TEST(HealthScan, UnusedSettingsRowsAndFreeAgentsInEachProfile) {
  for (const GameProfile& profile : game_profiles()) {
    MrdDatabase db = fixtures::build_profile_database(profile, {.cyclists = 30, .seed = 5});
    // Returns a reference into db, so writes through it change the database that is scanned later.
    // It throws on a missing column because the fatal ASSERT macros cannot be used in a function
    // that returns a value.
    auto column = [&](std::string_view table, std::string_view name) -> std::vector<std::int32_t>& {
      for (auto& t : db.tables)
        if (t.name == table)
          for (auto& c : t.columns)
            if (c.name == name) return std::get<yrx_mrd::IntegerValues>(c.values).values;
      throw std::runtime_error("fixture lacks a column");
    };
    auto& divisions = column("DYN_team", "fkIDdivision");
    std::fill(divisions.begin(), divisions.end(), divisions.front());  // every team in one division
    // Guards the premise of the test: with a single division, none would be left unused and the
    // clean result would prove nothing.
    ASSERT_GT(column("STA_division", "IDdivision").size(), 1u);
    column("DYN_cyclist", "fkIDteam").front() = 0;  // a free agent
    HealthScan scan = scan_database_health(db, &profile);
    EXPECT_THAT(ids_of(scan.issues), IsEmpty()) << profile.id;
  }
}

// The first row owns the id and each further row is one duplicate, so copies equals the number of
// issues: duplicates(3) makes four rows and three issues.
MrdDatabase duplicates(int copies) {
  std::vector<std::int32_t> ids(static_cast<std::size_t>(copies + 1), 5);
  MrdDatabase db;
  db.tables.push_back(make_table("T", {int_column("IDt", ids)}));
  return db;
}

TEST(HealthReport, BaselineMarksOnlyTheSurplusAsIntroduced) {
  // A baseline counts issues by id. As the id holds no row, the three duplicates fall together
  // under one key with the count 3.
  const HealthBaseline baseline = build_health_baseline(scan_database_health(duplicates(3), nullptr).issues);
  EXPECT_EQ(baseline.at("duplicate_primary_id:0:0:5"), 3u);

  // Four issues against a known three leave one new. The total error count still includes the
  // known ones, but the new one is what blocks saving.
  HealthReport report = build_health_report(duplicates(4), nullptr, baseline, true);
  ASSERT_EQ(report.issues.size(), 4u);
  EXPECT_TRUE(report.issues[0].introduced);  // the last in scan order, sorted first
  EXPECT_EQ(report.issues[0].row_index, 4u);
  EXPECT_EQ(report.new_error_count, 1u);
  EXPECT_EQ(report.error_count, 4u);
  EXPECT_EQ(report.warning_count, 0u);
  EXPECT_FALSE(report.can_save);
  EXPECT_TRUE(report.companion_present);

  // The count equals the baseline, so nothing is new and saving is allowed although three errors
  // remain.
  report = build_health_report(duplicates(3), nullptr, baseline, false);
  EXPECT_TRUE(report.can_save);
  EXPECT_EQ(report.new_error_count, 0u);
  EXPECT_FALSE(report.companion_present);
}

TEST(HealthReport, FatalBlocksEvenWhenKnown) {
  MrdDatabase db;
  db.tables.push_back(make_table("T", {int_column("a", {1, 2})}));
  // Raising the declared row count above the two stored values makes a fatal length issue. The
  // baseline is taken from the same database, so the issue is known and only its fatality can
  // block the save.
  db.tables[0].row_count = 3;
  const HealthBaseline baseline = build_health_baseline(scan_database_health(db, nullptr).issues);
  HealthReport report = build_health_report(db, nullptr, baseline, false);
  EXPECT_EQ(report.new_error_count, 0u);
  EXPECT_FALSE(report.can_save);
}

TEST(HealthReport, OrderIntroducedFatalTableRow) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  MrdDatabase db;
  db.tables.push_back(make_table("A", {float_column("f", {nan, 1, nan}), float_column("g", {1, nan, 1})}));
  db.tables.push_back(make_table("B", {int_column("IDb", {1, 1}), float_column("f", {nan, 1})}));
  // Added after make_table, so the table keeps its 2 rows and this one-value column is fatally
  // short. IDb itself is complete, which is why its duplicate is still reported.
  db.tables[1].columns.push_back(float_column("short", {1}));
  // The baseline knows A's issues; B's are new.
  HealthBaseline baseline;
  // The keys must match the scan's ids exactly: column f has NaN in rows 0 and 2, hence 2, and
  // column g has one. A smaller count would turn the surplus into new issues and move them
  // forward.
  baseline["non_finite_number:0:0:NaN"] = 2;
  baseline["non_finite_number:0:1:NaN"] = 1;
  HealthReport report = build_health_report(db, nullptr, baseline, false);
  std::vector<std::string> order;
  for (const auto& issue : report.issues)
    order.push_back(fmt::format("{}{}:{}:{}", issue.introduced ? "new " : "", issue.code, issue.table_index,
                                issue.row_index ? std::to_string(*issue.row_index) : "-"));
  EXPECT_THAT(order, ElementsAre("new column_length:1:-", "new non_finite_number:1:0", "new duplicate_primary_id:1:1",
                                 "non_finite_number:0:0", "non_finite_number:0:1", "non_finite_number:0:2"));
  // Rows decide within a table although the scan went column by column (f row 0, f row 2, g row 1).
  EXPECT_EQ(report.issues[3].column_index, 0u);
  EXPECT_EQ(report.issues[4].column_index, 1u);
}

TEST(HealthReport, CutAt500AfterCounting) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Tests both sides of the limit: 500 issues fit exactly and are not marked as truncated, while
  // 501 lose one from the list but not from the counters.
  for (std::size_t count : {std::size_t{500}, std::size_t{501}}) {
    MrdDatabase db;
    db.tables.push_back(make_table("T", {float_column("f", std::vector<float>(count, nan))}));
    HealthReport report = build_health_report(db, nullptr, {}, false);
    EXPECT_EQ(report.total_issues, count);
    EXPECT_EQ(report.error_count, count);
    EXPECT_EQ(report.new_error_count, count);
    EXPECT_EQ(report.returned_issues, 500u);
    EXPECT_EQ(report.issues.size(), 500u);
    EXPECT_EQ(report.truncated, count > 500);
  }
}

TEST(HealthCommand, ReportOfTheOpenDatabase) {
  AppState state;
  EXPECT_EQ(get_health_report(state).error(), "Open a database first");
  MrdDatabase db = clean_database();
  std::get<yrx_mrd::IntegerValues>(db.tables[0].columns[1].values).values[0] = 77;
  open_session(state, db, &kProfile);
  {
    // The inner block ends the guard's life, and with it the lock, before get_health_report is
    // called on the same state.
    auto guard = state.editor_state.lock();
    // Taken from the same edited database, so the broken team 77 is already known: the report
    // shows one issue and still allows saving.
    guard->get()->baseline = build_health_baseline(scan_database_health(db, &kProfile).issues);
    guard->get()->companion = CompanionFile{"/data/db.mrq", {1, 2}, 3};
  }
  auto report = get_health_report(state);
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->can_save);
  EXPECT_EQ(report->total_issues, 1u);
  EXPECT_TRUE(report->companion_present);
  // A session is still open at this point, so the different error text shows that a poisoned state
  // is told apart from having no database.
  poison_editor_state(state);
  EXPECT_EQ(get_health_report(state).error(), "Editor state is unavailable");
}

}  // namespace
}  // namespace spokewright
