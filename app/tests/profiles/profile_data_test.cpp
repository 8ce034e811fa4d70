/*
 * Guards the built-in profile data: identities, signatures, table descriptors, references and
 * workspaces. Part of it compares the data with fixed expectations, so an intended change to the
 * data needs a matching change here. The rest walks through the descriptors and checks that names
 * are unique and that the names they refer to can be looked up. The last test covers the lookup
 * functions themselves.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "profiles/profile.hpp"

namespace spokewright {
namespace {

// Tables and workspaces are the same storage in both profiles, as the first test checks, so
// testing them through one profile covers both.
const GameProfile& profile_2025() { return game_profiles()[0]; }

TEST(ProfileData, IdentitiesInDetectionOrder) {
  // The size is asserted before the indexing below, which would otherwise read past the end of a
  // shorter list.
  ASSERT_EQ(game_profiles().size(), 2u);
  const GameProfile& a = game_profiles()[0];
  const GameProfile& b = game_profiles()[1];
  EXPECT_EQ(a.id, "yrx-2025");
  EXPECT_EQ(a.name, "Velmora 2025");
  EXPECT_EQ(a.version, "YRX 2025");
  EXPECT_EQ(b.id, "yrx-2026");
  EXPECT_EQ(b.name, "Velmora 2026");
  EXPECT_EQ(b.version, "YRX 2026");
  ASSERT_EQ(a.signature.size(), 6u);
  ASSERT_EQ(b.signature.size(), 4u);
  // The first four signature entries name the same tables with equally many columns in both
  // profiles. A database that meets the longer signature therefore meets the shorter one as well,
  // which is why the longer one has to stand first.
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(a.signature[i].table, b.signature[i].table);
    EXPECT_EQ(a.signature[i].columns.size(), b.signature[i].columns.size());
  }
  EXPECT_EQ(a.signature[4].table, "STA_cyclist_statut");
  // An entry without columns asks only that the table exists.
  EXPECT_TRUE(a.signature[4].columns.empty());
  EXPECT_EQ(a.signature[5].table, "STA_race_pack");
  EXPECT_TRUE(a.signature[5].columns.empty());
  // Tables and workspaces are one shared list.
  EXPECT_EQ(a.tables.data(), b.tables.data());
  EXPECT_EQ(a.tables.size(), b.tables.size());
  EXPECT_EQ(a.workspaces.data(), b.workspaces.data());
  EXPECT_EQ(a.workspaces.size(), b.workspaces.size());
}

TEST(ProfileData, TableListWithItsCounts) {
  // Rows are compared by position, so this list must follow the order of the descriptors. A new
  // table needs a row at the same place, and new columns or references need their counts changed
  // both in the row and in the totals below. The last five rows describe a table by name only,
  // with no columns or references.
  const struct {
    std::string_view name;
    std::string_view display_name;
    std::size_t columns;
    std::size_t references;
  } expected[] = {
      {"DYN_cyclist", "Cyclists", 54, 7},
      {"DYN_team", "Teams", 23, 6},
      {"DYN_palmares_team", "Team Palmar\u00e8s", 1, 0},
      {"STA_division", "Divisions", 2, 0},
      {"STA_team_ridertype_distrib", "Team Rider Strategies", 2, 1},
      {"DYN_contract_cyclist", "Cyclist contracts", 11, 3},
      {"DYN_cyclist_history", "Cyclist History", 6, 1},
      {"DYN_cyclist_objective", "Cyclist Objectives", 1, 1},
      {"DYN_team_history", "Team History", 1, 0},
      {"DYN_team_sponsor", "Team Sponsors", 7, 1},
      {"DYN_sponsor", "Sponsors", 2, 0},
      {"DYN_cyclist_fitness", "Cyclist Fitness", 8, 0},
      {"DYN_cyclist_peak_detail", "Cyclist Peak Detail", 3, 0},
      {"DYN_cyclist_progression", "Cyclist Progression", 11, 0},
      {"DYN_cyclist_season", "Cyclist Season", 7, 0},
      {"DYN_cyclist_satisfaction", "Cyclist Satisfaction", 5, 0},
      {"DYN_cyclist_national_selection", "Cyclist National Selection", 4, 0},
      {"STA_race", "Races", 23, 6},
      {"DYN_team_race", "Race Team Entries", 4, 2},
      {"STA_race_rules", "Race Entry Rules", 4, 0},
      {"STA_race_class", "Race Classes", 11, 1},
      {"STA_race_type", "Route Types", 10, 0},
      {"STA_stage", "Stages", 6, 1},
      {"STA_region", "Regions", 3, 1},
      {"STA_country", "Countries", 0, 0},
      {"STA_invitation_state", "Invitation States", 0, 0},
      {"STA_cyclist_state", "Cyclist states", 0, 0},
      {"STA_type_rider", "Rider types", 0, 0},
      {"STA_team_ridertype_distrib_cat", "Team Rider Strategy Categories", 0, 0},
  };
  const auto tables = profile_2025().tables;
  // A difference in length stops the test here, before the loop could index past the shorter list.
  ASSERT_EQ(tables.size(), std::size(expected));
  std::size_t columns = 0;
  std::size_t references = 0;
  for (std::size_t i = 0; i < tables.size(); ++i) {
    EXPECT_EQ(tables[i].name, expected[i].name);
    EXPECT_EQ(tables[i].display_name, expected[i].display_name);
    EXPECT_EQ(tables[i].columns.size(), expected[i].columns) << tables[i].name;
    EXPECT_EQ(tables[i].references.size(), expected[i].references) << tables[i].name;
    columns += tables[i].columns.size();
    references += tables[i].references.size();
  }
  // The totals are summed from the profile and not from the rows above, so they check the row
  // counts independently.
  EXPECT_EQ(columns, 209u);
  EXPECT_EQ(references, 31u);
}

TEST(ProfileData, NamesAreUniqueAndTextsWellFormed) {
  const GameProfile& profile = profile_2025();
  std::set<std::string_view> tables;
  for (const TableDescriptor& table : profile.tables) {
    // insert reports false for a name already in the set. Duplicates matter because lookups return
    // the first match, which would leave a second descriptor unreachable.
    EXPECT_TRUE(tables.insert(table.name).second) << table.name;
    std::set<std::string_view> columns;
    for (const ColumnDescriptor& column : table.columns) {
      EXPECT_TRUE(columns.insert(column.name).second) << table.name << "." << column.name;
      EXPECT_FALSE(column.display_name.empty()) << column.name;
      // A short fragment: capital first letter, no closing full stop.
      ASSERT_FALSE(column.description.empty()) << table.name << "." << column.name;
      EXPECT_TRUE(column.description[0] >= 'A' && column.description[0] <= 'Z') << column.description;
      EXPECT_NE(column.description.back(), '.') << column.description;
    }
    std::set<std::string_view> references;
    for (const ReferenceDescriptor& reference : table.references) {
      // A column may have one reference at most, so it can't point to two tables.
      EXPECT_TRUE(references.insert(reference.column).second) << table.name << "." << reference.column;
    }
  }
  std::set<std::string_view> workspaces;
  for (const WorkspaceDescriptor& workspace : profile.workspaces) {
    EXPECT_TRUE(workspaces.insert(workspace.id).second);
    // The set starts anew for each workspace: collection ids must be unique within their
    // workspace, while two workspaces may use the same one.
    std::set<std::string_view> collections;
    for (const CollectionDescriptor& collection : workspace.collections) {
      EXPECT_TRUE(collections.insert(collection.id).second);
    }
  }
  ASSERT_EQ(profile.workspaces.size(), 3u);
  EXPECT_EQ(profile.workspaces[0].id, "cyclists");
  EXPECT_EQ(profile.workspaces[1].id, "teams");
  EXPECT_EQ(profile.workspaces[2].id, "races");
  EXPECT_TRUE(profile.workspaces[2].artwork.empty());
}

TEST(ProfileData, EveryReferenceIsDescribed) {
  const GameProfile& profile = profile_2025();
  for (const TableDescriptor& table : profile.tables) {
    for (const ReferenceDescriptor& reference : table.references) {
      // Names the table and column in a failure message, as the loops would otherwise not show
      // which reference failed.
      const std::string where = std::string(table.name) + "." + std::string(reference.column);
      EXPECT_NE(find_column_descriptor(table, reference.column), nullptr) << where;
      // Following a reference starts with its target table, so that table needs a descriptor even
      // if it has no columns, as with STA_country.
      EXPECT_NE(find_table_descriptor(profile, reference.target_table), nullptr) << where;
      // The target key is checked only by its prefix because it need not have a column descriptor
      // of its own.
      EXPECT_TRUE(reference.target_key.starts_with("ID")) << where;
      EXPECT_FALSE(reference.label_columns.empty()) << where;
      EXPECT_EQ(reference.separator, " ") << where;
    }
  }
}

// Every column the workspaces show or key on in their own table, and every field they show of a linked
// or child table, has a descriptor. The columns they only match against in another table (a linked
// record's target column, a collection's foreign column) are not all described, e.g.
// DYN_cyclist_fitness.IDcyclist; nor are all reference target keys and label columns (STA_country).
TEST(ProfileData, EveryDisplayedWorkspaceColumnIsDescribed) {
  const GameProfile& profile = profile_2025();
  // Uses an expectation rather than an assertion, so one run reports every missing column and not
  // just the first.
  auto expect_described = [&](std::string_view table, std::string_view column) {
    EXPECT_NE(find_column_descriptor(profile, table, column), nullptr) << table << "." << column;
  };
  for (const WorkspaceDescriptor& workspace : profile.workspaces) {
    // The checks below look for columns in this table and would all fail without its descriptor,
    // so the test stops here instead.
    ASSERT_NE(find_table_descriptor(profile, workspace.table), nullptr) << workspace.table;
    for (std::string_view column : workspace.title_columns) expect_described(workspace.table, column);
    for (std::string_view column : workspace.summary_columns) expect_described(workspace.table, column);
    for (const WorkspaceGroupDescriptor& group : workspace.groups) {
      EXPECT_FALSE(group.columns.empty()) << group.display_name;
      for (std::string_view column : group.columns) expect_described(workspace.table, column);
    }
    for (const LinkedRecordDescriptor& link : workspace.linked_records) {
      ASSERT_NE(find_table_descriptor(profile, link.table), nullptr) << link.table;
      // The two sides of a link belong to different tables: the local column is looked up in the
      // workspace's table, the shown fields in the linked one.
      expect_described(workspace.table, link.local_column);
      for (std::string_view column : link.fields) expect_described(link.table, column);
    }
    for (const CollectionDescriptor& collection : workspace.collections) {
      ASSERT_NE(find_table_descriptor(profile, collection.table), nullptr) << collection.table;
      // The key column belongs to the workspace's table, whereas the listed columns belong to the
      // collection's table.
      expect_described(workspace.table, collection.key_column);
      for (std::string_view column : collection.columns) expect_described(collection.table, column);
    }
    for (const ArtworkSlotDescriptor& slot : workspace.artwork) {
      expect_described(workspace.table, slot.column);
      // Each artwork slot needs at least one key pattern and one kind.
      EXPECT_FALSE(slot.key_patterns.empty()) << slot.id;
      EXPECT_FALSE(slot.kinds.empty()) << slot.id;
    }
  }
}

TEST(ProfileData, DescriptorLookupIsExactAndFirstMatch) {
  const GameProfile& profile = profile_2025();
  const TableDescriptor* team = find_table_descriptor(profile, "DYN_team");
  ASSERT_NE(team, nullptr);
  EXPECT_EQ(team->display_name, "Teams");
  EXPECT_EQ(find_table_descriptor(profile, "dyn_team"), nullptr);
  // This table is part of the yrx-2025 signature but has no descriptor. Signatures and descriptors
  // are separate lists, and being in one doesn't imply being in the other.
  EXPECT_EQ(find_table_descriptor(profile, "STA_cyclist_statut"), nullptr);

  const ReferenceDescriptor* division = find_reference_descriptor(*team, "fkIDdivision");
  const ReferenceDescriptor* next = find_reference_descriptor(*team, "fkIDnextdivision");
  const ReferenceDescriptor* previous = find_reference_descriptor(*team, "fkIDprevdivision");
  // All three pointers are checked before they are followed below. Of the three division
  // references, only the next and previous ones may be empty.
  ASSERT_TRUE(division && next && previous);
  EXPECT_FALSE(division->allow_empty);
  EXPECT_TRUE(next->allow_empty);
  EXPECT_TRUE(previous->allow_empty);
  EXPECT_EQ(division->target_table, "STA_division");
  // gene_sz_name is a column of the team table but refers to nothing, so the answer is null rather
  // than some default.
  EXPECT_EQ(find_reference_descriptor(*team, "gene_sz_name"), nullptr);

  // A column is looked for only in its own table's descriptor.
  ASSERT_NE(find_column_descriptor(profile, "STA_division", "CONSTANT"), nullptr);
  EXPECT_EQ(find_column_descriptor(profile, "STA_division", "CONSTANT")->display_name, "Division");
  // A described table without this column and, below, a table without a descriptor give the same
  // null, so a caller can't tell the two apart by the result.
  EXPECT_EQ(find_column_descriptor(profile, "STA_country", "CONSTANT"), nullptr);
  EXPECT_EQ(find_column_descriptor(profile, "STA_cyclist_statut", "CONSTANT"), nullptr);

  const WorkspaceDescriptor* teams = find_workspace_descriptor(profile, "teams");
  ASSERT_NE(teams, nullptr);
  EXPECT_EQ(teams->table, "DYN_team");
  ASSERT_EQ(teams->artwork.size(), 3u);
  // The order of the patterns within a slot is part of the data: the first one matches by prefix,
  // the fourth by the exact key.
  EXPECT_EQ(teams->artwork[0].key_patterns[0].kind, ArtworkKeyPatternKind::kPrefix);
  EXPECT_EQ(teams->artwork[0].key_patterns[0].text, "logo_");
  EXPECT_EQ(teams->artwork[0].key_patterns[3].kind, ArtworkKeyPatternKind::kExact);
  // Workspace ids are matched with their letter case, like table names.
  EXPECT_EQ(find_workspace_descriptor(profile, "Teams"), nullptr);
}

}  // namespace
}  // namespace spokewright
