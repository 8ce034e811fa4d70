#include "bulk/creation_wizard.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bulk/domain_tools.hpp"
#include "editor/health.hpp"
#include "editor/model_lookup.hpp"
#include "editor/rows.hpp"
#include "editor/table_page.hpp"
#include "fixtures/editor_fixtures.hpp"
#include "fixtures/profile_fixtures.hpp"
#include "lib/dispatcher.hpp"
#include "profiles/display_names.hpp"
#include "program/command_bodies.hpp"
#include "text/cell_value.hpp"

namespace spokewright {
namespace {

using namespace spokewright::testing;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using yrx_mrd::MrdColumn;
using yrx_mrd::MrdDatabase;
using yrx_mrd::MrdTable;

const GameProfile& profile(std::string_view id = "yrx-2026") {
  for (const GameProfile& p : game_profiles())
    if (p.id == id) return p;
  throw std::runtime_error("no such profile");
}

std::size_t table_at(const MrdDatabase& db, std::string_view name) {
  std::size_t index = 0;
  EXPECT_NE(first_table(db, name, &index), nullptr) << name;
  return index;
}

MrdTable& table_of(MrdDatabase& db, std::string_view name) { return db.tables[table_at(db, name)]; }

std::size_t column_at(const MrdTable& table, std::string_view column) {
  std::size_t index = 0;
  EXPECT_NE(first_column(table, column, &index), nullptr) << table.name << "." << column;
  return index;
}

MrdColumn& column_of(MrdDatabase& db, std::string_view table, std::string_view column) {
  MrdTable& t = table_of(db, table);
  return t.columns[column_at(t, column)];
}

std::string cell(const MrdDatabase& db, std::string_view table, std::string_view column, std::size_t row) {
  const MrdTable& t = db.tables[table_at(db, table)];
  return format_cell_value(t.columns[column_at(t, column)], row);
}

void set_cell(MrdDatabase& db, std::string_view table, std::string_view column, std::size_t row,
              std::string_view text) {
  ASSERT_TRUE(parse_cell_value(column_of(db, table, column), row, text).has_value()) << column << " " << text;
}

// The column turned into a text column of its display texts, so that any text can be put in it.
void make_text_column(MrdDatabase& db, std::string_view table, std::string_view column) {
  MrdColumn& c = column_of(db, table, column);
  yrx_mrd::TextValues texts;
  for (std::size_t row = 0; row < yrx_mrd::value_count(c.values); ++row)
    texts.values.push_back(format_cell_value(c, row));
  c.values = std::move(texts);
}

void rename_column(MrdDatabase& db, std::string_view table, std::string_view from, std::string_view to) {
  column_of(db, table, from).name = std::string(to);
}

void drop_table(MrdDatabase& db, std::string_view name) { db.tables.erase(db.tables.begin() + table_at(db, name)); }

std::size_t value_column(const WizardRowGroup& group, const MrdDatabase& db, std::string_view column) {
  return column_at(db.tables[group.table_index], column);
}

CreationWizardRequest request(CreationWizardKind kind, std::size_t table, std::size_t row, json::TextMap fields) {
  return {kind, table, row, std::move(fields)};
}

constexpr auto kCyclist = CreationWizardKind::kCyclist;
constexpr auto kTeam = CreationWizardKind::kTeam;
constexpr auto kRace = CreationWizardKind::kRace;

json::TextMap cyclist_fields(const MrdDatabase& db) {
  return {{"first name", "Ada"},
          {"last name", "Stone"},
          {"birth date", "19990101"},
          {"team", cell(db, "DYN_team", "IDteam", 1)}};
}
json::TextMap team_fields() {
  return {{"team name", "Quartz Racing"}, {"short name", "Quartz"}, {"abbreviation", "QTZ"}};
}
json::TextMap race_fields(std::string start = "20260301") {
  return {{"race name", "Tour of Glass"}, {"abbreviation", "TOG"}, {"start date", std::move(start)}};
}

std::expected<CreationWizardOutcome, std::string> build(const MrdDatabase& db, const CreationWizardRequest& r,
                                                        const GameProfile* with = &profile()) {
  return build_creation_wizard(db, with, r);
}

// The message of a refused request, or "ok".
std::string outcome_text(const std::expected<CreationWizardOutcome, std::string>& outcome) {
  return outcome ? std::string("ok") : outcome.error();
}

// ---- The helpers ----

TEST(CreationWizardHelpers, NextIdTakesTheLargestPlusOne) {
  const struct {
    MrdColumn column;
    std::string want;  // "!" and the refusal
  } cases[] = {
      {int_column("IDx", {}), "1"},
      {int_column("IDx", {1, 7, 3}), "8"},
      {int_column("IDx", {-5, -3}), "-2"},
      {short_column("IDx", {-1}), "0"},
      {byte_column("IDx", {127}), "128"},
      {text_column("IDx", {"+4", "-9"}), "5"},
      {text_column("IDx", {"9223372036854775806"}), "9223372036854775807"},
      {text_column("IDx", {"-9223372036854775808"}), "-9223372036854775807"},
      {text_column("IDx", {"1", ""}), "!T.IDx contains a non-numeric ID"},
      {text_column("IDx", {"A1"}), "!T.IDx contains a non-numeric ID"},
      {text_column("IDx", {" 1"}), "!T.IDx contains a non-numeric ID"},
      {text_column("IDx", {"9223372036854775808"}), "!T.IDx contains a non-numeric ID"},
      {float_column("IDx", {1.0f, 1.5f}), "!T.IDx contains a non-numeric ID"},
      {text_column("IDx", {"3", "9223372036854775807"}), "!T.IDx has no available ID"},
      {int_column("Other", {1}), "!Required column T.IDx is missing"},
  };
  for (const auto& c : cases) {
    const MrdTable table = make_table("T", {c.column});
    const auto got = next_id(table, "IDx");
    if (c.want.starts_with('!')) {
      ASSERT_FALSE(got.has_value()) << c.want;
      EXPECT_EQ(got.error(), c.want.substr(1));
    } else {
      ASSERT_TRUE(got.has_value()) << c.want << ": " << got.error();
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(CreationWizardHelpers, WizardFieldTrimsAndRequires) {
  const CreationWizardRequest r = request(kTeam, 0, 0,
                                          {{"team name", " \t Quartz\xC2\xA0"},
                                           {"short name", " \xE3\x80\x80 "},
                                           {"abbreviation", ""},
                                           {"Team name", "other"}});
  EXPECT_EQ(wizard_field(r, "team name").value(), "Quartz");
  EXPECT_EQ(wizard_field(r, "short name").error(), "Enter short name");
  EXPECT_EQ(wizard_field(r, "abbreviation").error(), "Enter abbreviation");
  EXPECT_EQ(wizard_field(r, "team").error(), "Enter team");
  EXPECT_EQ(wizard_field(r, "team name ").error(), "Enter team name ");
}

TEST(CreationWizardHelpers, DatesConvertBothWays) {
  EXPECT_EQ(date_text_to_days("19700101").value(), 0);
  EXPECT_EQ(date_text_to_days("19691231").value(), -1);
  EXPECT_EQ(date_text_to_days(" 20000301").value(), 11017);
  EXPECT_EQ(date_text_to_days("10101").value(), days_from_civil({1, 1, 1}));
  EXPECT_EQ(date_text_to_days("20230230").error(), "20230230 is not a valid YYYYMMDD date");
  EXPECT_EQ(date_text_to_days("2023-02-03").error(), "2023-02-03 is not a YYYYMMDD date");

  const std::int64_t first = days_from_civil({1, 1, 1});
  const std::int64_t last = days_from_civil({9999, 12, 31});
  const std::string outside = "The generated date is outside years 0001 to 9999";
  EXPECT_EQ(days_to_date_text(0).value(), "19700101");
  EXPECT_EQ(days_to_date_text(-1).value(), "19691231");
  EXPECT_EQ(days_to_date_text(first).value(), "00010101");
  EXPECT_EQ(days_to_date_text(last).value(), "99991231");
  EXPECT_EQ(days_to_date_text(days_from_civil({2024, 2, 29})).value(), "20240229");
  for (const std::int64_t day :
       {first - 1, last + 1, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
    EXPECT_EQ(days_to_date_text(day).error(), outside) << day;
  }
}

TEST(CreationWizardHelpers, RowSortKeyReadsThirtyTwoBitNumbers) {
  const MrdTable table =
      make_table("T", {text_column("n", {"3", "", "x", "-2147483648", "2147483648", "+7", " 1", "2147483647"})});
  std::vector<std::int32_t> keys;
  for (std::size_t row = 0; row < 9; ++row) keys.push_back(row_sort_key(table, table.columns[0], row));
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  EXPECT_THAT(keys, ElementsAre(3, kMax, kMax, std::numeric_limits<std::int32_t>::min(), kMax, 7, kMax, kMax, kMax));
}

// ---- The common head ----

TEST(CreationWizardHead, RefusesInOrder) {
  const MrdDatabase db = fixtures::build_profile_database(profile());
  const std::size_t cyclists = table_at(db, "DYN_cyclist");
  const std::size_t teams = table_at(db, "DYN_team");
  const std::uint64_t team_rows = db.tables[teams].row_count;
  GameProfile unknown = profile();
  unknown.id = "other";
  const struct {
    CreationWizardRequest request;
    const GameProfile* with;
    std::string want;
  } cases[] = {
      {request(kTeam, teams, 0, team_fields()), nullptr, "Creation wizards require a recognized Velmora database"},
      {request(kTeam, teams, 0, team_fields()), &unknown, "Creation wizards require a recognized Velmora database"},
      {request(kTeam, 999, 999, {}), nullptr, "Creation wizards require a recognized Velmora database"},
      {request(kCyclist, cyclists, 0, cyclist_fields(db)), nullptr,
       "Creation wizards require a recognized Velmora database"},
      {request(kRace, table_at(db, "STA_race"), 0, race_fields()), nullptr,
       "Creation wizards require a recognized Velmora database"},
      {request(kTeam, db.tables.size(), 0, team_fields()), &profile(),
       fmt::format("Table index {} does not exist", db.tables.size())},
      {request(kTeam, teams, team_rows, team_fields()), &profile(),
       fmt::format("Template row {} does not exist in DYN_team", team_rows)},
      {request(kCyclist, teams, team_rows + 5, {}), &profile(),
       fmt::format("Template row {} does not exist in DYN_team", team_rows + 5)},
      {request(kTeam, cyclists, 0, team_fields()), &profile(), "This tool is only available from DYN_team"},
      {request(kRace, teams, 0, race_fields()), &profile(), "This tool is only available from STA_race"},
      {request(kCyclist, teams, 0, {}), &profile(), "This tool is only available from DYN_cyclist"},
      {request(kTeam, teams, 0, {}), &profile(), "Enter team name"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome_text(build(db, c.request, c.with)), c.want) << c.want;
}

TEST(CreationWizardHead, BodiesNeedAnOpenUsableEditor) {
  AppState state;
  const CreationWizardRequest r = request(kTeam, 0, 0, team_fields());
  EXPECT_EQ(preview_creation_wizard(r, state).error(), "Open a database first");
  EXPECT_EQ(apply_creation_wizard(r, state).error(), "Open a database first");
  poison_editor_state(state);
  EXPECT_EQ(preview_creation_wizard(r, state).error(), "Editor state is unavailable");
  EXPECT_EQ(apply_creation_wizard(r, state).error(), "Editor state is unavailable");
}

// ---- Cyclist ----

TEST(CyclistWizard, CreatesTheCyclistWithAContractOfInheritedTerms) {
  const MrdDatabase db = fixtures::build_profile_database(profile());
  const std::size_t cyclists = table_at(db, "DYN_cyclist");
  const std::size_t contracts = table_at(db, "DYN_contract_cyclist");
  const std::size_t template_row = 4;
  const std::string team = cell(db, "DYN_team", "IDteam", 1);
  json::TextMap fields = {{"first name", "  Ada "},
                          {"last name", "Stone\t"},
                          {"birth date", " +19990101 "},
                          {"team", " " + team + " "},
                          {"note", "ignored"}};
  const auto outcome = build(db, request(kCyclist, cyclists, template_row, fields));
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  const WizardPreview& preview = outcome->preview;

  const std::string cyclist_id = std::to_string(db.tables[cyclists].row_count + 1);  // ids run from 1
  const std::string contract_id = std::to_string(50001 + db.tables[contracts].row_count);
  EXPECT_EQ(preview.label, "Create cyclist Ada Stone");
  ASSERT_EQ(preview.summary.size(), 4u);
  const std::vector<std::pair<std::string, std::string>> summary = {
      {"Cyclist", "Ada Stone \xC2\xB7 ID " + cyclist_id},
      {"Team", team},
      {"Birth date", "+19990101"},  // as entered, not normalised
      {"Contract", "ID " + contract_id + " \xC2\xB7 inherited terms"},
  };
  for (std::size_t i = 0; i < summary.size(); ++i) {
    EXPECT_EQ(preview.summary[i].label, summary[i].first);
    EXPECT_EQ(preview.summary[i].value, summary[i].second);
  }

  ASSERT_EQ(preview.groups.size(), 2u);
  EXPECT_EQ(preview.groups[0].table_index, contracts);
  EXPECT_EQ(preview.groups[0].table_name, table_display_name(profile(), "DYN_contract_cyclist"));
  EXPECT_EQ(preview.groups[1].table_index, cyclists);
  EXPECT_EQ(preview.groups[1].table_name, table_display_name(profile(), "DYN_cyclist"));
  EXPECT_NE(preview.groups[1].table_name, "DYN_cyclist");
  std::uint64_t total = 0;
  for (const MrdTable& t : db.tables) total += t.row_count;
  EXPECT_EQ(preview.total_rows, total + 2);

  // The contract: the template cyclist's contract with the new keys and the entered team.
  const RowSnapshot& contract = preview.groups[0].rows.at(0);
  EXPECT_EQ(contract.row_index, db.tables[contracts].row_count);
  const std::string template_contract = cell(db, "DYN_cyclist", "fkIDcontract", template_row);
  const MrdTable& contract_table = db.tables[contracts];
  const auto template_contract_row =
      find_row_by_text(contract_table.columns[column_at(contract_table, "IDcontract_cyclist")], 0,
                       contract_table.row_count, template_contract);
  ASSERT_TRUE(template_contract_row.has_value());
  std::vector<std::string> want_contract = row_display_values(contract_table, *template_contract_row);
  want_contract[column_at(contract_table, "IDcontract_cyclist")] = contract_id;
  want_contract[column_at(contract_table, "fkIDcyclist")] = cyclist_id;
  want_contract[column_at(contract_table, "fkIDteam")] = team;
  want_contract[column_at(contract_table, "fkIDprevteam")] = "0";
  want_contract[column_at(contract_table, "gene_b_active_contract")] = "true";
  EXPECT_EQ(contract.values, want_contract);

  // The cyclist: the template with the entered details, the new contract and no photo.
  const RowSnapshot& cyclist = preview.groups[1].rows.at(0);
  EXPECT_EQ(cyclist.row_index, db.tables[cyclists].row_count);
  std::vector<std::string> want_cyclist = row_display_values(db.tables[cyclists], template_row);
  const MrdTable& cyclist_table = db.tables[cyclists];
  want_cyclist[column_at(cyclist_table, "IDcyclist")] = cyclist_id;
  want_cyclist[column_at(cyclist_table, "gene_sz_firstname")] = "Ada";
  want_cyclist[column_at(cyclist_table, "gene_sz_lastname")] = "Stone";
  want_cyclist[column_at(cyclist_table, "gene_sz_firstlastname")] = "Ada Stone";
  want_cyclist[column_at(cyclist_table, "fkIDteam")] = team;
  want_cyclist[column_at(cyclist_table, "fkIDcontract")] = contract_id;
  want_cyclist[column_at(cyclist_table, "gene_i_birthdate")] = "19990101";
  want_cyclist[column_at(cyclist_table, "gene_sz_photo")] = "";
  EXPECT_EQ(cyclist.values, want_cyclist);

  // The copies hold exactly the new rows on top of the originals; nothing else is copied.
  ASSERT_EQ(outcome->tables.size(), 2u);
  EXPECT_EQ(outcome->tables[0].table_index, contracts);
  EXPECT_EQ(outcome->tables[0].table.row_count, db.tables[contracts].row_count + 1);
  EXPECT_EQ(outcome->tables[1].table_index, cyclists);
}

TEST(CyclistWizard, TheEmptyTeamPassesWhereTheProfileAllowsIt) {
  const MrdDatabase db = fixtures::build_profile_database(profile());
  json::TextMap fields = cyclist_fields(db);
  fields["team"] = "0";
  const auto outcome = build(db, request(kCyclist, table_at(db, "DYN_cyclist"), 0, fields));
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  const auto& groups = outcome->preview.groups;
  EXPECT_EQ(groups[0].rows[0].values[value_column(groups[0], db, "fkIDteam")], "0");
  EXPECT_EQ(groups[1].rows[0].values[value_column(groups[1], db, "fkIDteam")], "0");
}

TEST(CyclistWizard, RefusalsInTheirOrder) {
  const MrdDatabase base = fixtures::build_profile_database(profile());
  const std::size_t cyclists = table_at(base, "DYN_cyclist");
  const json::TextMap good = cyclist_fields(base);
  auto without = [&](std::string_view key) {
    json::TextMap fields = good;
    fields.erase(std::string(key));
    return fields;
  };
  auto with = [&](std::string_view key, std::string value) {
    json::TextMap fields = good;
    fields[std::string(key)] = std::move(value);
    return fields;
  };
  struct Case {
    std::string name;
    json::TextMap fields;
    std::function<void(MrdDatabase&)> change;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"nothing entered", {}, nullptr, "Enter first name"},
      {"blank first name", with("first name", " \t "), nullptr, "Enter first name"},
      {"no last name", without("last name"), nullptr, "Enter last name"},
      {"no birth date", without("birth date"), nullptr, "Enter birth date"},
      {"thirtieth of February", with("birth date", " 20230230 "), nullptr, "20230230 is not a valid YYYYMMDD date"},
      {"lettered birth date", with("birth date", "1999-01-01"), nullptr, "1999-01-01 is not a YYYYMMDD date"},
      {"date before team",
       [&] {
         json::TextMap f = with("birth date", "x");
         f.erase("team");
         return f;
       }(),
       nullptr, "x is not a YYYYMMDD date"},
      {"no team", without("team"), nullptr, "Enter team"},
      {"lettered cyclist id", good,
       [](MrdDatabase& db) {
         make_text_column(db, "DYN_cyclist", "IDcyclist");
         set_cell(db, "DYN_cyclist", "IDcyclist", 3, "C3");
       },
       "DYN_cyclist.IDcyclist contains a non-numeric ID"},
      {"cyclist ids exhausted", good,
       [](MrdDatabase& db) {
         make_text_column(db, "DYN_cyclist", "IDcyclist");
         set_cell(db, "DYN_cyclist", "IDcyclist", 3, "9223372036854775807");
       },
       "DYN_cyclist.IDcyclist has no available ID"},
      {"no contract column", good, [](MrdDatabase& db) { rename_column(db, "DYN_cyclist", "fkIDcontract", "x"); },
       "Required column DYN_cyclist.fkIDcontract is missing"},
      {"no first-name column", good,
       [](MrdDatabase& db) { rename_column(db, "DYN_cyclist", "gene_sz_firstname", "x"); },
       "Required column DYN_cyclist.gene_sz_firstname is missing"},
      {"no team column", good, [](MrdDatabase& db) { rename_column(db, "DYN_cyclist", "fkIDteam", "x"); },
       "Required column DYN_cyclist.fkIDteam is missing"},
      {"no contract table", good, [](MrdDatabase& db) { drop_table(db, "DYN_contract_cyclist"); },
       "Required table DYN_contract_cyclist is missing"},
      {"no contract key", good,
       [](MrdDatabase& db) { rename_column(db, "DYN_contract_cyclist", "IDcontract_cyclist", "x"); },
       "Required column DYN_contract_cyclist.IDcontract_cyclist is missing"},
      {"template contract missing", good, [](MrdDatabase& db) { set_cell(db, "DYN_cyclist", "fkIDcontract", 0, "77"); },
       "The template cyclist's contract 77 is missing"},
      {"lettered contract id", good,
       [](MrdDatabase& db) {
         make_text_column(db, "DYN_contract_cyclist", "IDcontract_cyclist");
         set_cell(db, "DYN_contract_cyclist", "IDcontract_cyclist", 9, "");
       },
       "DYN_contract_cyclist.IDcontract_cyclist contains a non-numeric ID"},
      {"no contract cyclist column", good,
       [](MrdDatabase& db) { rename_column(db, "DYN_contract_cyclist", "fkIDcyclist", "x"); },
       "Required column DYN_contract_cyclist.fkIDcyclist is missing"},
      {"team that does not read", with("team", "Blue"), nullptr, "Invalid value for fkIDteam (Integer)"},
      {"team that names no team", with("team", "99999"), nullptr, "99999 is not a valid DYN_team reference"},
  };
  for (const Case& c : cases) {
    MrdDatabase db = base;
    if (c.change) c.change(db);
    EXPECT_EQ(outcome_text(build(db, request(kCyclist, cyclists, 0, c.fields))), c.want) << c.name;
  }
}

TEST(CyclistWizard, WithoutTheOptionalColumnsTheyAreSkipped) {
  MrdDatabase db = fixtures::build_profile_database(profile());
  rename_column(db, "DYN_cyclist", "gene_sz_firstlastname", "a");
  rename_column(db, "DYN_cyclist", "gene_i_birthdate", "b");
  rename_column(db, "DYN_cyclist", "gene_sz_photo", "c");
  rename_column(db, "DYN_contract_cyclist", "fkIDprevteam", "d");
  rename_column(db, "DYN_contract_cyclist", "gene_b_active_contract", "e");
  const std::size_t cyclists = table_at(db, "DYN_cyclist");
  const auto outcome = build(db, request(kCyclist, cyclists, 2, cyclist_fields(db)));
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  const auto& row = outcome->preview.groups[1].rows[0].values;
  EXPECT_EQ(row[column_at(db.tables[cyclists], "c")], cell(db, "DYN_cyclist", "c", 2));
  EXPECT_EQ(row[column_at(db.tables[cyclists], "b")], cell(db, "DYN_cyclist", "b", 2));
}

// ---- Team ----

TEST(TeamWizard, CreatesTheTeamKeepingTheTemplatesAssets) {
  const MrdDatabase db = fixtures::build_profile_database(profile());
  const std::size_t teams = table_at(db, "DYN_team");
  const auto outcome = build(
      db,
      request(kTeam, teams, 1, {{"team name", " Quartz Racing "}, {"short name", "Quartz"}, {"abbreviation", "QTZ"}}));
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  const WizardPreview& preview = outcome->preview;
  const std::string team_id = std::to_string(101 + db.tables[teams].row_count);
  EXPECT_EQ(preview.label, "Create team Quartz Racing");
  ASSERT_EQ(preview.summary.size(), 4u);
  EXPECT_EQ(preview.summary[0].label, "Team");
  EXPECT_EQ(preview.summary[0].value, "Quartz Racing \xC2\xB7 ID " + team_id);
  EXPECT_EQ(preview.summary[1].label, "Short name");
  EXPECT_EQ(preview.summary[1].value, "Quartz");
  EXPECT_EQ(preview.summary[2].label, "Abbreviation");
  EXPECT_EQ(preview.summary[2].value, "QTZ");
  EXPECT_EQ(preview.summary[3].label, "Assets");
  EXPECT_EQ(preview.summary[3].value, "Reuses the selected template's jersey and logo keys");

  ASSERT_EQ(preview.groups.size(), 1u);
  EXPECT_EQ(preview.groups[0].table_index, teams);
  EXPECT_EQ(preview.groups[0].table_name, table_display_name(profile(), "DYN_team"));
  std::vector<std::string> want = row_display_values(db.tables[teams], 1);
  const MrdTable& team_table = db.tables[teams];
  want[column_at(team_table, "IDteam")] = team_id;
  want[column_at(team_table, "gene_sz_name")] = "Quartz Racing";
  want[column_at(team_table, "gene_sz_shortname")] = "Quartz";
  want[column_at(team_table, "abbreviation")] = "QTZ";
  EXPECT_THAT(preview.groups[0].rows, ElementsAre(::testing::Field(&RowSnapshot::values, want)));
  EXPECT_EQ(preview.groups[0].rows[0].values[column_at(team_table, "jersey_sz_abbreviation")],
            cell(db, "DYN_team", "jersey_sz_abbreviation", 1));
}

TEST(TeamWizard, RefusalsInTheirOrder) {
  const MrdDatabase base = fixtures::build_profile_database(profile());
  const std::size_t teams = table_at(base, "DYN_team");
  struct Case {
    json::TextMap fields;
    std::function<void(MrdDatabase&)> change;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{{"short name", "Q"}, {"abbreviation", "Q"}}, nullptr, "Enter team name"},
      {{{"team name", "Q"}, {"short name", "\xC2\xA0"}, {"abbreviation", "Q"}}, nullptr, "Enter short name"},
      {{{"team name", "Q"}, {"short name", "Q"}}, nullptr, "Enter abbreviation"},
      {team_fields(),
       [](MrdDatabase& db) {
         make_text_column(db, "DYN_team", "IDteam");
         set_cell(db, "DYN_team", "IDteam", 0, "9223372036854775807");
       },
       "DYN_team.IDteam has no available ID"},
      {team_fields(), [](MrdDatabase& db) { rename_column(db, "DYN_team", "IDteam", "x"); },
       "Required column DYN_team.IDteam is missing"},
      {team_fields(), [](MrdDatabase& db) { rename_column(db, "DYN_team", "gene_sz_shortname", "x"); },
       "Required column DYN_team.gene_sz_shortname is missing"},
      {team_fields(), [](MrdDatabase& db) { rename_column(db, "DYN_team", "abbreviation", "x"); },
       "Required column DYN_team.abbreviation is missing"},
  };
  for (const Case& c : cases) {
    MrdDatabase db = base;
    if (c.change) c.change(db);
    EXPECT_EQ(outcome_text(build(db, request(kTeam, teams, 0, c.fields))), c.want) << c.want;
  }
}

// ---- Race ----

// A small race database of two races: the template (IDrace 10, row 0) and race 20, whose stage sits
// between the template's. Each stage carries a letter in gene_sz_variant to follow it.
struct StageSpec {
  std::string number;
  std::int32_t date;
  std::string variant;
};

MrdDatabase race_database(const std::vector<StageSpec>& stages) {
  std::vector<std::string> ids, numbers, variants;
  std::vector<std::int32_t> races, dates;
  for (std::size_t i = 0; i < stages.size(); ++i) {
    ids.push_back(std::to_string(i + 1));
    races.push_back(10);
    dates.push_back(stages[i].date);
    numbers.push_back(stages[i].number);
    variants.push_back(stages[i].variant);
    if (i == 0) {  // the other race's stage
      ids.push_back("100");
      races.push_back(20);
      dates.push_back(20250101);
      numbers.push_back("1");
      variants.push_back("other");
    }
  }
  MrdDatabase db;
  db.tables.push_back(make_table(
      "STA_race", {int_column("IDrace", {10, 20}), text_column("gene_sz_race_name", {"Old", "Other"}),
                   text_column("gene_sz_abbreviation", {"OLD", "OTH"}), int_column("fkIDfirst_stage", {1, 100}),
                   int_column("fkIDlast_stage", {1, 100}), int_column("gene_i_number_stages", {1, 1}),
                   text_column("CONSTANT", {"RACE_OLD", "RACE_OTHER"}),
                   text_column("gene_sz_filename", {"old_route", "other_route"})}));
  db.tables.push_back(
      make_table("STA_stage",
                 {text_column("IDstage", ids), int_column("fkIDrace", races), int_column("gene_i_computed_date", dates),
                  text_column("gene_i_stage_number", numbers), text_column("gene_sz_variant", variants)}));
  return db;
}

const std::vector<StageSpec> kFourStages = {
    {"3", 20240229, "a"}, {"1", 20240227, "b"}, {"", 20240301, "c"}, {"1", 20240228, "d"}};

std::vector<std::string> column_values(const WizardRowGroup& group, std::size_t column) {
  std::vector<std::string> values;
  for (const RowSnapshot& row : group.rows) values.push_back(row.values[column]);
  return values;
}

TEST(RaceWizard, ReusesTheStagesInNumberOrderWithConsecutiveIds) {
  const MrdDatabase db = race_database(kFourStages);
  const auto outcome = build(db, request(kRace, 0, 0, race_fields(" 20240227 ")));
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  const WizardPreview& preview = outcome->preview;
  EXPECT_EQ(preview.label, "Create race Tour of Glass");
  ASSERT_EQ(preview.summary.size(), 4u);
  EXPECT_EQ(preview.summary[0].label, "Race");
  EXPECT_EQ(preview.summary[0].value, "Tour of Glass \xC2\xB7 ID 21");
  EXPECT_EQ(preview.summary[1].label, "Start date");
  EXPECT_EQ(preview.summary[1].value, "20240227");
  EXPECT_EQ(preview.summary[2].label, "Stages");
  EXPECT_EQ(preview.summary[2].value, "4 stages using the template's existing route assets");
  EXPECT_EQ(preview.summary[3].label, "3D files");
  EXPECT_EQ(preview.summary[3].value, "No new terrain files are created or required");

  ASSERT_EQ(preview.groups.size(), 2u);  // no entry rules table
  const WizardRowGroup& stages = preview.groups[0];
  EXPECT_EQ(stages.table_index, 1u);
  EXPECT_EQ(stages.table_name, "Stages");
  // The first 1, the second 1, 3, the empty one; a start on the first stage's date moves nothing.
  EXPECT_THAT(column_values(stages, 4), ElementsAre("b", "d", "a", "c"));
  EXPECT_THAT(column_values(stages, 0), ElementsAre("101", "102", "103", "104"));
  EXPECT_THAT(column_values(stages, 1), ElementsAre("21", "21", "21", "21"));
  EXPECT_THAT(column_values(stages, 2), ElementsAre("20240227", "20240228", "20240229", "20240301"));
  std::vector<std::uint64_t> positions;
  for (const RowSnapshot& row : stages.rows) positions.push_back(row.row_index);
  EXPECT_THAT(positions, ElementsAre(5, 6, 7, 8));

  const WizardRowGroup& race = preview.groups[1];
  EXPECT_EQ(race.table_index, 0u);
  EXPECT_EQ(race.table_name, table_display_name(profile(), "STA_race"));
  EXPECT_THAT(race.rows,
              ElementsAre(::testing::Field(&RowSnapshot::values, ElementsAre("21", "Tour of Glass", "TOG", "101", "104",
                                                                             "4", "CUSTOM_21", "old_route"))));
  EXPECT_EQ(race.rows[0].row_index, 2u);
  EXPECT_EQ(preview.total_rows, 2u + 5u + 5u);
}

TEST(RaceWizard, MovesEveryStageByTheStartDatesDistance) {
  const struct {
    std::string start;
    std::vector<std::string> want;  // in stage order b, d, a, c; or "!" and the refusal
  } cases[] = {
      {"20240228", {"20240228", "20240229", "20240301", "20240302"}},
      {"20231229", {"20231229", "20231230", "20231231", "20240101"}},
      {"20250227", {"20250227", "20250228", "20250301", "20250302"}},
      {"99991228", {"99991228", "99991229", "99991230", "99991231"}},
      {"99991229", {"!The generated date is outside years 0001 to 9999"}},
      {"2024022", {"!2024022 is not a valid YYYYMMDD date"}},
      {"tomorrow", {"!tomorrow is not a YYYYMMDD date"}},
  };
  const MrdDatabase db = race_database(kFourStages);
  for (const auto& c : cases) {
    const auto outcome = build(db, request(kRace, 0, 0, race_fields(c.start)));
    if (c.want[0].starts_with('!')) {
      EXPECT_EQ(outcome_text(outcome), c.want[0].substr(1)) << c.start;
      continue;
    }
    ASSERT_TRUE(outcome.has_value()) << c.start << ": " << outcome.error();
    EXPECT_THAT(column_values(outcome->preview.groups[0], 2), ElementsAreArray(c.want)) << c.start;
  }

  // A stage dated before the first one after sorting can fall before year 1.
  const MrdDatabase early = race_database({{"1", 20240301, "a"}, {"2", 20240227, "b"}});
  EXPECT_EQ(outcome_text(build(early, request(kRace, 0, 0, race_fields("00010102")))),
            "The generated date is outside years 0001 to 9999");
  EXPECT_EQ(outcome_text(build(early, request(kRace, 0, 0, race_fields("00010105")))), "ok");
}

TEST(RaceWizard, RefusalsInTheirOrder) {
  struct Case {
    std::string name;
    json::TextMap fields;
    std::function<void(MrdDatabase&)> change;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"nothing entered", {}, nullptr, "Enter race name"},
      {"no abbreviation", {{"race name", "R"}, {"start date", "20240101"}}, nullptr, "Enter abbreviation"},
      {"no start date", {{"race name", "R"}, {"abbreviation", "R"}, {"start date", " "}}, nullptr, "Enter start date"},
      {"start date before race ids", race_fields("20240230"),
       [](MrdDatabase& db) { rename_column(db, "STA_race", "IDrace", "x"); }, "20240230 is not a valid YYYYMMDD date"},
      {"no race key", race_fields(), [](MrdDatabase& db) { rename_column(db, "STA_race", "IDrace", "x"); },
       "Required column STA_race.IDrace is missing"},
      {"race ids exhausted", race_fields(),
       [](MrdDatabase& db) {
         make_text_column(db, "STA_race", "IDrace");
         set_cell(db, "STA_race", "IDrace", 1, "9223372036854775807");
       },
       "STA_race.IDrace has no available ID"},
      {"no stage table", race_fields(), [](MrdDatabase& db) { drop_table(db, "STA_stage"); },
       "Required table STA_stage is missing"},
      {"no stage race column", race_fields(), [](MrdDatabase& db) { rename_column(db, "STA_stage", "fkIDrace", "x"); },
       "Required column STA_stage.fkIDrace is missing"},
      {"no stage number", race_fields(),
       [](MrdDatabase& db) { rename_column(db, "STA_stage", "gene_i_stage_number", "x"); },
       "Required column STA_stage.gene_i_stage_number is missing"},
      {"no stage date", race_fields(),
       [](MrdDatabase& db) { rename_column(db, "STA_stage", "gene_i_computed_date", "x"); },
       "Required column STA_stage.gene_i_computed_date is missing"},
      {"no stage id", race_fields(), [](MrdDatabase& db) { rename_column(db, "STA_stage", "IDstage", "x"); },
       "Required column STA_stage.IDstage is missing"},
      {"no stages", race_fields(),
       [](MrdDatabase& db) {
         for (std::size_t row = 0; row < 5; ++row) set_cell(db, "STA_stage", "fkIDrace", row, "20");
       },
       "The selected template race has no stages to reuse"},
      {"first stage's date", race_fields(),
       [](MrdDatabase& db) { set_cell(db, "STA_stage", "gene_i_computed_date", 2, "20240230"); },
       "20240230 is not a valid YYYYMMDD date"},
      {"lettered stage id", race_fields(), [](MrdDatabase& db) { set_cell(db, "STA_stage", "IDstage", 1, "S"); },
       "STA_stage.IDstage contains a non-numeric ID"},
      {"stage ids exhausted", race_fields(),
       [](MrdDatabase& db) { set_cell(db, "STA_stage", "IDstage", 1, "9223372036854775807"); },
       "STA_stage.IDstage has no available ID"},
      {"no stage ids remain", race_fields(),
       [](MrdDatabase& db) { set_cell(db, "STA_stage", "IDstage", 1, "9223372036854775805"); }, "No stage IDs remain"},
      {"a later stage's date", race_fields(),
       [](MrdDatabase& db) { set_cell(db, "STA_stage", "gene_i_computed_date", 4, "-1"); },
       "-1 is not a valid YYYYMMDD date"},
      {"no race name column", race_fields(),
       [](MrdDatabase& db) { rename_column(db, "STA_race", "gene_sz_race_name", "x"); },
       "Required column STA_race.gene_sz_race_name is missing"},
      {"no abbreviation column", race_fields(),
       [](MrdDatabase& db) { rename_column(db, "STA_race", "gene_sz_abbreviation", "x"); },
       "Required column STA_race.gene_sz_abbreviation is missing"},
      {"no last stage column", race_fields(),
       [](MrdDatabase& db) { rename_column(db, "STA_race", "fkIDlast_stage", "x"); },
       "Required column STA_race.fkIDlast_stage is missing"},
      {"stage id past the integer column", race_fields(),
       [](MrdDatabase& db) { set_cell(db, "STA_stage", "IDstage", 1, "2147483647"); },
       "Invalid value for fkIDfirst_stage (Integer)"},
  };
  for (const Case& c : cases) {
    MrdDatabase db = race_database(kFourStages);
    if (c.change) c.change(db);
    EXPECT_EQ(outcome_text(build(db, request(kRace, 0, 0, c.fields))), c.want) << c.name;
  }
}

TEST(RaceWizard, OptionalColumnsAndNegativeIds) {
  MrdDatabase db = race_database(kFourStages);
  rename_column(db, "STA_race", "CONSTANT", "a");
  rename_column(db, "STA_race", "gene_i_number_stages", "b");
  set_cell(db, "STA_race", "IDrace", 0, "-5");
  set_cell(db, "STA_race", "IDrace", 1, "-3");
  for (std::size_t row = 0; row < 5; ++row)
    if (cell(db, "STA_stage", "fkIDrace", row) == "10") set_cell(db, "STA_stage", "fkIDrace", row, "-5");
  const auto outcome = build(db, request(kRace, 0, 0, race_fields("20240227")));
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_THAT(column_values(outcome->preview.groups[0], 1), ElementsAre("-2", "-2", "-2", "-2"));
  EXPECT_THAT(outcome->preview.groups[1].rows[0].values,
              ElementsAre("-2", "Tour of Glass", "TOG", "101", "104", "1", "RACE_OLD", "old_route"));
}

TEST(RaceWizard, EntryRulesAreCopiedWhenTheyCanBe) {
  const auto rules_of = [](std::vector<MrdColumn> columns) {
    MrdDatabase db = race_database(kFourStages);
    db.tables.push_back(make_table("STA_race_rules", std::move(columns)));
    return db;
  };
  const std::string rules_name = table_display_name(profile(), "STA_race_rules");

  {  // Without fkIDrace: no rules and no message.
    const MrdDatabase db = rules_of({int_column("race", {10, 20}), int_column("gene_i_max_team", {22, 18})});
    const auto outcome = build(db, request(kRace, 0, 0, race_fields()));
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(outcome->preview.groups.size(), 2u);
  }
  {  // Keyed by the race: each of the template's rows, and no other, with the new race.
    const MrdDatabase db = rules_of({int_column("fkIDrace", {10, 20, 10}), int_column("gene_i_max_team", {22, 18, 9})});
    const auto outcome = build(db, request(kRace, 0, 0, race_fields()));
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    ASSERT_EQ(outcome->preview.groups.size(), 3u);
    const WizardRowGroup& rules = outcome->preview.groups[2];
    EXPECT_EQ(rules.table_index, 2u);
    EXPECT_EQ(rules.table_name, rules_name);
    EXPECT_THAT(rules.rows, ElementsAre(::testing::Field(&RowSnapshot::values, ElementsAre("21", "22")),
                                        ::testing::Field(&RowSnapshot::values, ElementsAre("21", "9"))));
    EXPECT_EQ(outcome->preview.total_rows, 2u + 5u + 3u + 7u);
  }
  {  // No rule of the template race: no group.
    const MrdDatabase db = rules_of({int_column("fkIDrace", {20}), int_column("gene_i_max_team", {18})});
    const auto outcome = build(db, request(kRace, 0, 0, race_fields()));
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(outcome->preview.groups.size(), 2u);
  }
  {  // Keyed by an ID column of their own: fresh keys past the largest, as the stages get.
    const MrdDatabase db = rules_of({int_column("IDrace_rule", {7, 3, 5}), int_column("fkIDrace", {10, 20, 10})});
    const auto outcome = build(db, request(kRace, 0, 0, race_fields()));
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_THAT(outcome->preview.groups.at(2).rows,
                ElementsAre(::testing::Field(&RowSnapshot::values, ElementsAre("8", "21")),
                            ::testing::Field(&RowSnapshot::values, ElementsAre("9", "21"))));
  }
  const struct {
    std::vector<std::string> keys;
    std::string want;
  } refusals[] = {
      {{"7", "x", "5"}, "STA_race_rules.IDrace_rule contains a non-numeric ID"},
      {{"9223372036854775807", "1", "2"}, "STA_race_rules.IDrace_rule has no available ID"},
      {{"9223372036854775806", "1", "2"}, "STA_race_rules.IDrace_rule has no available ID"},  // the second copy
  };
  for (const auto& c : refusals) {
    MrdDatabase db = rules_of({text_column("IDrace_rule", c.keys), int_column("fkIDrace", {10, 20, 10})});
    EXPECT_EQ(outcome_text(build(db, request(kRace, 0, 0, race_fields()))), c.want);
    // The race's own columns are checked first.
    rename_column(db, "STA_race", "fkIDlast_stage", "x");
    EXPECT_EQ(outcome_text(build(db, request(kRace, 0, 0, race_fields()))),
              "Required column STA_race.fkIDlast_stage is missing");
  }
}

// ---- Through the bodies, on profile databases ----

struct Editor {
  AppState state;
  explicit Editor(MrdDatabase database, const GameProfile& with = profile()) {
    open_session(state, std::move(database), &with);
  }
  EditorSession& session() { return *state.editor_state.lock()->get(); }
};

CreationWizardRequest profile_request(const MrdDatabase& db, CreationWizardKind kind) {
  switch (kind) {
    case CreationWizardKind::kCyclist:
      return request(kind, table_at(db, "DYN_cyclist"), 3, cyclist_fields(db));
    case CreationWizardKind::kTeam:
      return request(kind, table_at(db, "DYN_team"), 0, team_fields());
    case CreationWizardKind::kRace:
      break;
  }
  return request(kind, table_at(db, "STA_race"), 0, race_fields());  // race 0 has several stages
}

TEST(CreationWizardBodies, AnApplyIsHealthyAndUndoesAndRedoesExactly) {
  for (const std::string_view id : {"yrx-2026", "yrx-2025"}) {
    for (const CreationWizardKind kind : {kCyclist, kTeam, kRace}) {
      SCOPED_TRACE(fmt::format("{} {}", id, static_cast<int>(kind)));
      const GameProfile& with = profile(id);
      const MrdDatabase original = fixtures::build_profile_database(with);
      const std::vector<std::uint8_t> original_bytes = database_bytes(original);
      const HealthBaseline baseline = build_health_baseline(scan_database_health(original, &with).issues);
      Editor editor(original, with);
      const CreationWizardRequest r = profile_request(original, kind);

      const auto preview = preview_creation_wizard(r, editor.state);
      ASSERT_TRUE(preview.has_value()) << preview.error();
      EXPECT_EQ(editor.session().database, original);
      EXPECT_FALSE(editor.session().dirty);
      const auto again = preview_creation_wizard(r, editor.state);
      ASSERT_TRUE(again.has_value());
      EXPECT_EQ(json::write(*again), json::write(*preview));

      const auto applied = apply_creation_wizard(r, editor.state);
      ASSERT_TRUE(applied.has_value()) << applied.error();
      EXPECT_EQ(json::write(*applied), json::write(*preview));
      EXPECT_TRUE(editor.session().dirty);
      std::uint64_t total = 0;
      for (const MrdTable& t : editor.session().database.tables) total += t.row_count;
      EXPECT_EQ(applied->total_rows, total);
      for (const WizardRowGroup& group : applied->groups)
        for (const RowSnapshot& row : group.rows)
          EXPECT_EQ(row.values, row_display_values(editor.session().database.tables[group.table_index], row.row_index));

      const HealthReport report = build_health_report(editor.session().database, &with, baseline, false);
      EXPECT_EQ(report.new_error_count, 0u);
      EXPECT_EQ(report.new_warning_count, 0u);
      EXPECT_TRUE(report.can_save);

      const std::vector<std::uint8_t> created_bytes = database_bytes(editor.session().database);
      ASSERT_TRUE(delete_rows_batch(applied->groups, editor.state).has_value());
      EXPECT_EQ(database_bytes(editor.session().database), original_bytes);
      ASSERT_TRUE(restore_rows_batch(applied->groups, editor.state).has_value());
      EXPECT_EQ(database_bytes(editor.session().database), created_bytes);
    }
  }
}

TEST(CreationWizardBodies, ASecondApplyTakesNewIds) {
  const MrdDatabase original = fixtures::build_profile_database(profile());
  std::uint64_t before = 0;
  for (const MrdTable& t : original.tables) before += t.row_count;
  Editor editor(original);
  const CreationWizardRequest r = profile_request(original, kRace);
  const auto first = apply_creation_wizard(r, editor.state);
  const auto second = apply_creation_wizard(r, editor.state);
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_NE(first->summary[0].value, second->summary[0].value);
  EXPECT_EQ(second->total_rows - first->total_rows, first->total_rows - before);
  ASSERT_EQ(first->groups.size(), second->groups.size());
  for (std::size_t g = 0; g < first->groups.size(); ++g) {
    EXPECT_NE(first->groups[g].rows.front().values.front(), second->groups[g].rows.front().values.front());
    EXPECT_EQ(second->groups[g].rows.front().row_index,
              first->groups[g].rows.front().row_index + first->groups[g].rows.size());
  }
}

TEST(CreationWizardBodies, AFailedApplyChangesNothing) {
  const MrdDatabase original = fixtures::build_profile_database(profile());
  Editor editor(original);
  json::TextMap fields = cyclist_fields(original);
  fields["team"] = "99999";  // refused by the reference check, after every row is in the copies
  const auto applied =
      apply_creation_wizard(request(kCyclist, table_at(original, "DYN_cyclist"), 0, fields), editor.state);
  EXPECT_EQ(applied.error(), "99999 is not a valid DYN_team reference");
  EXPECT_EQ(editor.session().database, original);
  EXPECT_FALSE(editor.session().dirty);
}

TEST(CreationWizardBodies, RulesKeyedByAnIdColumnStayHealthy) {
  MrdDatabase original = fixtures::build_profile_database(profile());
  MrdTable& rules = table_of(original, "STA_race_rules");
  std::vector<std::int32_t> keys;
  for (std::uint64_t row = 0; row < rules.row_count; ++row) keys.push_back(static_cast<std::int32_t>(row + 1));
  rules.columns.insert(rules.columns.begin(), int_column("IDrace_rules", keys));
  const HealthBaseline baseline = build_health_baseline(scan_database_health(original, &profile()).issues);
  Editor editor(original);
  const auto applied = apply_creation_wizard(profile_request(original, kRace), editor.state);
  ASSERT_TRUE(applied.has_value()) << applied.error();
  ASSERT_EQ(applied->groups.size(), 3u);
  EXPECT_EQ(applied->groups[2].rows.at(0).values.at(0), std::to_string(keys.size() + 1));
  const HealthReport report = build_health_report(editor.session().database, &profile(), baseline, false);
  EXPECT_EQ(report.new_error_count, 0u);
  EXPECT_EQ(report.new_warning_count, 0u);
}

TEST(CreationWizardBodies, AKeptTablePageSeesTheNewRow) {
  Editor editor(fixtures::build_profile_database(profile()));
  const MrdDatabase& db = editor.session().database;
  const std::size_t teams = table_at(db, "DYN_team");
  const std::uint64_t name = column_at(db.tables[teams], "gene_sz_name");
  const std::vector<TableSortInput> sort = {{name, SortDirection::kAscending}};
  auto page = [&] {
    auto got = get_table_page(teams, 0, 500, std::nullopt, {}, FilterMode::kAll, sort, editor.state);
    EXPECT_TRUE(got.has_value());
    std::vector<std::string> names;
    for (const TableRow& row : got->rows) names.push_back(row.cells[name].value);
    return names;
  };
  std::vector<std::string> names = page();
  ASSERT_TRUE(
      apply_creation_wizard(
          request(kTeam, teams, 0, {{"team name", "AAA First"}, {"short name", "AAA"}, {"abbreviation", "AAA"}}),
          editor.state)
          .has_value());
  names.insert(names.begin(), "AAA First");
  EXPECT_EQ(page(), names);
}

TEST(CreationWizardBodies, ThroughTheDispatcher) {
  const MrdDatabase original = fixtures::build_profile_database(profile());
  AppState state;
  open_session(state, original, &profile());
  Dispatcher dispatcher(make_command_table(), state, 2);
  const std::size_t teams = table_at(original, "DYN_team");
  const std::string object = fmt::format(
      R"({{"request": {{"kind": "team", "templateTableIndex": {}, "templateRowIndex": 0, "note": 1,
          "fields": {{"team name": "Quartz", "short name": "Q", "abbreviation": "QTZ", "colour": "blue"}}}}}})",
      teams);
  auto preview = dispatcher.call("preview_creation_wizard", object);
  ASSERT_TRUE(preview) << preview.error();
  const auto value = nlohmann::ordered_json::parse(*preview);
  std::vector<std::string> keys;
  for (const auto& [key, _] : value.items()) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("label", "summary", "groups", "totalRows"));
  EXPECT_EQ(value["label"], "Create team Quartz");
  EXPECT_EQ(value["groups"][0]["tableName"], table_display_name(profile(), "DYN_team"));

  const std::string array = fmt::format(
      R"({{"request": ["team", {}, 0, {{"team name": "Quartz", "short name": "Q", "abbreviation": "QTZ"}}]}})", teams);
  auto applied = dispatcher.call("apply_creation_wizard", array);
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(nlohmann::ordered_json::parse(*applied), value);

  const std::string refused[] = {
      R"({"request": {"kind": "team", "templateTableIndex": 0, "templateRowIndex": -1, "fields": {}}})",
      R"({"request": {"kind": "team", "templateTableIndex": 0, "templateRowIndex": 2.5, "fields": {}}})",
      R"({"request": {"kind": "team", "templateTableIndex": 0, "templateRowIndex": 0, "fields": {"team name": 7}}})",
      R"({"request": {"kind": "Team", "templateTableIndex": 0, "templateRowIndex": 0, "fields": {}}})",
      R"({"request": ["team", 0, 0]})",
      R"({})",
  };
  const std::vector<std::uint8_t> after_apply = database_bytes(state.editor_state.lock()->get()->database);
  for (const std::string& bad : refused) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(dispatcher.call("apply_creation_wizard", bad));
  }
  EXPECT_EQ(database_bytes(state.editor_state.lock()->get()->database), after_apply);
}

}  // namespace
}  // namespace spokewright
