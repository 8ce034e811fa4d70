/*
 * Checks adding, copying, deleting and restoring table rows, from insert_row and remove_row on a
 * bare table up to commands called with JSON through the dispatcher. The commands work on the
 * session database that open_session places in an AppState, and the tests copy it out to show that
 * a refused call changed nothing. A deletion answers with snapshots, each a row position and its
 * cell texts, and the restore commands take these back to undo it. The batch forms do the same for
 * groups of rows, where each group sees the table as the groups before it left it. The profile's
 * references and linked records decide default values, new identifiers and which deletions are
 * blocked.
 */
#include "editor/rows.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures/editor_fixtures.hpp"
#include "lib/dispatcher.hpp"
#include "program/command_bodies.hpp"

namespace spokewright {
namespace {

using namespace spokewright::testing;
using ::testing::ElementsAre;
using yrx_mrd::MrdColumn;
using yrx_mrd::MrdDatabase;
using yrx_mrd::MrdTable;
using Texts = std::vector<std::string>;

// Teams are referenced by cyclists (no empty value) and point at a shared division row; cyclists
// reference each other as mentors (empty allowed) and own one fitness row each through a linked record.
constexpr std::string_view kNameLabel[] = {"gene_sz_name"};
// The last flag allows the empty reference. A new cyclist therefore needs an existing team but may
// start with mentor 0.
constexpr ReferenceDescriptor kCyclistRefs[] = {
    {"fkIDteam", "DYN_team", "IDteam", kNameLabel, " ", false},
    {"fkIDmentor", "DYN_cyclist", "IDcyclist", kNameLabel, " ", true},
};
// These display names end up in the deletion refusals, as in "still references this record through
// Mentor".
constexpr ColumnDescriptor kCyclistColumns[] = {{"fkIDteam", "Team", ""}, {"fkIDmentor", "Mentor", ""}};
constexpr ColumnDescriptor kDivisionColumns[] = {{"IDdivision", "Division key", ""}};
constexpr ColumnDescriptor kFitnessColumns[] = {{"IDcyclist", "Cyclist key", ""}};
constexpr TableDescriptor kTables[] = {
    {"DYN_team", "Teams", {}, {}},
    {"DYN_cyclist", "Cyclists", kCyclistColumns, kCyclistRefs},
    {"STA_division", "Divisions", kDivisionColumns, {}},
    {"DYN_cyclist_fitness", "Fitness", kFitnessColumns, {}},
};
// Ties the fitness table to its parent by IDcyclist on both sides. Through this link create_row
// takes new fitness identifiers from the cyclists instead of counting up.
constexpr LinkedRecordDescriptor kCyclistLinks[] = {
    {"Fitness", "DYN_cyclist_fitness", "IDcyclist", "IDcyclist", {}, false}};
// The last field is true here and false for fitness, in line with a division row being shared
// between teams. The link still blocks deletion: a team whose fkIDdivision matches a division row
// cannot go while references are checked.
constexpr LinkedRecordDescriptor kTeamLinks[] = {{"Division", "STA_division", "fkIDdivision", "IDdivision", {}, true}};
constexpr WorkspaceDescriptor kWorkspaces[] = {
    {"cyclists", "Cyclists", "", "DYN_cyclist", {}, {}, {}, kCyclistLinks, {}, {}},
    {"teams", "Teams", "", "DYN_team", {}, {}, {}, kTeamLinks, {}, {}},
};
constexpr GameProfile kProfile{"test", "Test", "T1", {}, kTables, kWorkspaces};

// Table positions in profiled_database; they must follow the order in which that function adds its
// tables.
enum Table : std::uint64_t { kTeams, kCyclists, kDivisions, kFitness };

// Team 10 has a cyclist, team 30 a division row, team 40 nothing. Cyclist 1 mentors cyclist 2; cyclist 3
// has a fitness row, whose key is a Text cell.
MrdDatabase profiled_database() {
  MrdDatabase db;
  db.tables.push_back(make_table("DYN_team", {int_column("IDteam", {10, 20, 30, 40}),
                                              text_column("gene_sz_name", {"Zeta", "Alpha", "Mid", "Omega"}),
                                              int_column("fkIDdivision", {0, 0, 1, 0})}));
  db.tables.push_back(make_table(
      "DYN_cyclist", {int_column("IDcyclist", {1, 2, 3, 4}), int_column("fkIDteam", {20, 20, 10, 20}),
                      int_column("fkIDmentor", {0, 1, 0, 0}), text_column("gene_sz_name", {"A", "B", "C", "D"})}));
  db.tables.push_back(make_table("STA_division", {int_column("IDdivision", {1})}));
  // The key is the text "3" while the cyclist key is the integer 3, so links have to be matched by
  // cell text and not by stored type.
  db.tables.push_back(
      make_table("DYN_cyclist_fitness", {text_column("IDcyclist", {"3"}), float_column("form", {0.5f})}));
  return db;
}

// Returns a copy made under the lock, so it stays unchanged while later commands alter the
// session. The lock and the session pointer are not tested, so the state must have an open session
// and a usable lock.
MrdDatabase session_database(AppState& state) {
  auto guard = state.editor_state.lock();
  return guard->get()->database;
}

// Has the same precondition as session_database: an open session and a usable lock.
bool session_dirty(AppState& state) {
  auto guard = state.editor_state.lock();
  return guard->get()->dirty;
}

Texts column_texts(const MrdTable& table, std::size_t column) {
  Texts out;
  for (std::size_t r = 0; r < table.row_count; ++r) out.push_back(format_cell_value(table.columns[column], r));
  return out;
}

// Pairs each row position with its cell texts. For deletions the texts may be left empty, because
// only the position is used there.
std::vector<RowSnapshot> snapshots(std::initializer_list<std::pair<std::uint64_t, Texts>> rows) {
  std::vector<RowSnapshot> out;
  for (const auto& [index, values] : rows) out.push_back({index, values});
  return out;
}

// ---- insert_row and remove_row ----

MrdTable mixed_table() {
  // Four column types in a table of two rows, so that an insertion can fail at the first, second
  // or third column.
  return make_table("T", {int_column("a", {1, 2}), float_column("f", {0.5f, 1.5f}),
                          float_list_column("l", {{1.0f}, {}}), text_column("s", {"x", "y"})});
}

TEST(InsertRow, ChecksEverythingBeforeItChanges) {
  struct Case {
    std::size_t position;
    Texts texts;
    NonFiniteFloats non_finite;
    std::string error;  // empty: inserted
  };
  // The position may equal the row count, here 2, but not exceed it. Infinity and NaN are refused
  // or accepted depending on the mode passed in, both as single floats and inside lists, whereas
  // text that cannot be read as a value is refused.
  const Case cases[] = {
      {2, {"3", "2.5", "(1, 2)", "z"}, NonFiniteFloats::kRefuse, ""},  // the row count appends
      {0, {"3", "2.5", "()", "z"}, NonFiniteFloats::kRefuse, ""},
      {3, {"3", "2.5", "()", "z"}, NonFiniteFloats::kRefuse, "Row 3 cannot be inserted into T with 2 rows"},
      {0, {"3", "2.5", "()"}, NonFiniteFloats::kRefuse, "A T row needs 4 values, but 3 were provided"},
      {0, {"x", "2.5", "()", "z"}, NonFiniteFloats::kRefuse, "Invalid value for a (Integer)"},
      {0, {"3", "inf", "()", "z"}, NonFiniteFloats::kRefuse, "Float values must be finite"},
      {0, {"3", "1", "(1, inf)", "z"}, NonFiniteFloats::kRefuse, "Float list values must be finite"},
      {0, {"3", "1", "(1, q)", "z"}, NonFiniteFloats::kRefuse, "Invalid list item: q"},
      {1, {"3", "-inf", "(NaN)", "z"}, NonFiniteFloats::kAccept, ""},  // the restore paths
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    MrdTable table = mixed_table();
    const MrdTable before = table;
    auto inserted = insert_row(table, c.position, c.texts, c.non_finite);
    if (!c.error.empty()) {
      ASSERT_FALSE(inserted);
      EXPECT_EQ(inserted.error(), c.error);
      // The "(1, q)" case fails in the third column after two good texts. If values were stored
      // while still being checked, the first columns would already be longer and this comparison
      // would fail.
      EXPECT_EQ(table, before);
      continue;
    }
    ASSERT_TRUE(inserted) << inserted.error();
    EXPECT_EQ(table.row_count, 3u);
    // A column whose length differs from the row count would break the table, so the length of
    // each one is checked after the insertion.
    for (const auto& column : table.columns) EXPECT_EQ(yrx_mrd::value_count(column.values), 3u);
    EXPECT_EQ(format_cell_value(table.columns[0], c.position), "3");
    EXPECT_EQ(format_cell_value(table.columns[3], c.position), "z");
    // The old first row moves to position 1 only when the new row went in at 0; for positions 1
    // and 2 it stays where it was.
    EXPECT_EQ(row_display_values(table, c.position == 0 ? 1 : 0), row_display_values(before, 0));
  }
}

TEST(RemoveRow, ShiftsLaterRowsUp) {
  MrdTable table = make_table("T", {int_column("a", {1, 2, 3}), text_column("s", {"x", "y", "z"})});
  remove_row(table, 1);
  EXPECT_EQ(table.row_count, 2u);
  EXPECT_EQ(column_texts(table, 0), (Texts{"1", "3"}));
  EXPECT_EQ(column_texts(table, 1), (Texts{"x", "z"}));
}

// ---- create_row ----

TEST(CreateRow, DefaultsAndTemplatesWithoutProfile) {
  MrdDatabase db;
  // None of these columns is an identifier, so the new row shows the plain default of each type.
  db.tables.push_back(
      make_table("plain", {float_column("f", {}), text_column("s", {}), MrdColumn{yrx_mrd::BooleanValues{}, "b", 0},
                           MrdColumn{yrx_mrd::IntegerListValues{}, "il", 0}}));
  db.tables.push_back(make_table("DYN_x", {int_column("IDx", {}), float_column("f", {})}));
  db.tables.push_back(make_table("DYN_y", {int_column("IDy", {4, 9}), float_column("f", {0.1f, 2.5f})}));
  AppState state;
  open_session(state, db, nullptr);

  auto plain = create_row(0, std::nullopt, state);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->rows.size(), 1u);
  EXPECT_EQ(plain->rows[0].row_index, 0u);
  EXPECT_EQ(plain->rows[0].values, (Texts{"0", "", "false", "()"}));
  EXPECT_EQ(plain->table_display_name, "plain");
  EXPECT_EQ(plain->row_count, 1u);
  // The total covers all tables of the database: one new row here, none in DYN_x and two in DYN_y.
  EXPECT_EQ(plain->total_rows, 3u);
  EXPECT_TRUE(session_dirty(state));

  auto first_id = create_row(1, std::nullopt, state);
  ASSERT_TRUE(first_id) << first_id.error();
  // An empty table has no highest identifier to count from, and numbering starts at 1.
  EXPECT_EQ(first_id->rows[0].values, (Texts{"1", "0"}));

  auto copied = create_row(2, 0, state);  // the template's texts, a new identifier
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(copied->rows[0].row_index, 2u);
  // The identifier is the highest present, 9, plus one, and not the template's 4. The other cell
  // is copied through its text, so 0.1 comes back as "0.1".
  EXPECT_EQ(copied->rows[0].values, (Texts{"10", "0.1"}));

  const MrdDatabase before = session_database(state);
  struct Refusal {
    std::uint64_t table;
    std::optional<std::uint64_t> row;
    std::string error;
  };
  // DYN_y has three rows by now, its two original ones and the copy, so 3 is the first row index
  // out of range. Likewise 3 is the first missing table.
  const Refusal refusals[] = {
      {3, std::nullopt, "Table index 3 does not exist"},
      {2, 3, "Row 3 does not exist in DYN_y"},
  };
  for (const Refusal& r : refusals) {
    auto refused = create_row(r.table, r.row, state);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), r.error);
  }
  EXPECT_EQ(session_database(state), before);

  AppState empty;
  open_session(empty, MrdDatabase{{make_table("DYN_e", {int_column("IDe", {})})}, 0}, nullptr);
  // Asking for template row 0 in an empty table is refused, whereas passing no template would
  // create a row from defaults.
  auto on_empty = create_row(0, 0, empty);
  ASSERT_FALSE(on_empty);
  EXPECT_EQ(on_empty.error(), "Row 0 does not exist in DYN_e");
}

TEST(CreateRow, HighestPlusOneIdentifier) {
  struct Case {
    MrdColumn identifier;
    std::string expected;  // the new identifier, or the refusal
    bool refused;
  };
  // The single identifier -5 gives -4, so the highest is not assumed to be at least zero. Text is
  // read as a number with an optional sign, but blanks are refused. The two overflow cases differ:
  // the largest 64-bit number has no successor, while 2147483647 plus one can be computed and is
  // then refused by the Integer cell.
  const Case cases[] = {
      {int_column("IDa", {-3, 7}), "8", false},
      {int_column("IDa", {-5}), "-4", false},
      {text_column("IDa", {"+4", "-2"}), "5", false},
      {text_column("IDa", {"A1"}), "IDa contains a non-numeric identifier", true},
      {text_column("IDa", {" 1"}), "IDa contains a non-numeric identifier", true},
      {float_column("IDa", {1.5f}), "IDa contains a non-numeric identifier", true},
      {text_column("IDa", {"9223372036854775807"}), "IDa has no available identifier", true},
      {int_column("IDa", {std::numeric_limits<std::int32_t>::max()}), "Invalid value for IDa (Integer)", true},
      {int_column("Ida", {5}), "0", false},  // letter case counts: no identifier column, the default stays
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    AppState state;
    open_session(state, MrdDatabase{{make_table("T", {c.identifier})}, 0}, nullptr);
    const MrdDatabase before = session_database(state);
    auto created = create_row(0, std::nullopt, state);
    if (c.refused) {
      ASSERT_FALSE(created);
      EXPECT_EQ(created.error(), c.expected);
      EXPECT_EQ(session_database(state), before);
      // A refused creation must not mark the session as changed either, or the user would be asked
      // to save nothing.
      EXPECT_FALSE(session_dirty(state));
    } else {
      ASSERT_TRUE(created) << created.error();
      EXPECT_EQ(created->rows[0].values.front(), c.expected);
    }
  }
}

TEST(CreateRow, ProfiledReferencesAndLinkedIdentifiers) {
  AppState state;
  open_session(state, profiled_database(), &kProfile);

  // The team column takes the first option in label order (Alpha = 20); the mentor allows empty.
  auto cyclist = create_row(kCyclists, std::nullopt, state);
  ASSERT_TRUE(cyclist) << cyclist.error();
  // The identifier is 4 plus one, and the name is the empty text default.
  EXPECT_EQ(cyclist->rows[0].values, (Texts{"5", "20", "0", ""}));
  EXPECT_EQ(cyclist->table_display_name, "Cyclists");

  // A template keeps its references untested.
  auto copied = create_row(kCyclists, 1, state);
  ASSERT_TRUE(copied) << copied.error();
  // Row 1 is cyclist 2, so team 20, mentor 1 and the name B are taken over while the identifier
  // moves on to 6.
  EXPECT_EQ(copied->rows[0].values, (Texts{"6", "20", "1", "B"}));

  // Fitness rows follow cyclists: the first cyclist without one (1), then the next (2), and so on.
  Texts fitness_ids;
  // Cyclists 1 to 4 are from the fixture, 5 and 6 were created above, and 3 already has its row.
  // That leaves exactly five free identifiers, one per round.
  for (int i = 0; i < 5; ++i) {
    auto fitness = create_row(kFitness, std::nullopt, state);
    ASSERT_TRUE(fitness) << fitness.error();
    fitness_ids.push_back(fitness->rows[0].values[0]);
  }
  EXPECT_EQ(fitness_ids, (Texts{"1", "2", "4", "5", "6"}));
  const MrdDatabase full = session_database(state);
  // All six cyclists are now taken. A template does not help, because the identifier is still
  // chosen from the cyclists.
  auto every = create_row(kFitness, 0, state);  // no highest-plus-one fallback
  ASSERT_FALSE(every);
  EXPECT_EQ(every.error(), "Every Cyclists record already has a Fitness row");
  EXPECT_EQ(session_database(state), full);
}

TEST(CreateRow, ProfiledRefusals) {
  struct Case {
    std::string name;
    MrdDatabase database;
    std::uint64_t table;
    std::string error;
  };
  MrdDatabase no_teams = profiled_database();
  // Without teams, fkIDteam has neither a row to point at nor permission to be empty, so no
  // default exists for it.
  no_teams.tables[kTeams] = make_table("DYN_team", {int_column("IDteam", {}), text_column("gene_sz_name", {})});
  MrdDatabase no_cyclists = profiled_database();
  // The profile finds tables and columns by name, so renaming them is enough to make the parent
  // table or its key disappear.
  no_cyclists.tables[kCyclists].name = "DYN_rider";
  MrdDatabase no_key = profiled_database();
  no_key.tables[kCyclists].columns[0].name = "IDrider";
  std::vector<Case> cases;
  cases.push_back(
      {"no target row", no_teams, kCyclists, "Cannot create a safe row because fkIDteam has no valid DYN_team record"});
  cases.push_back({"no parent table", no_cyclists, kFitness, "Related table DYN_cyclist does not exist"});
  cases.push_back({"no parent key", no_key, kFitness, "Related key IDcyclist does not exist"});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppState state;
    // The copy has to be taken before the next statement moves the database into the session.
    const MrdDatabase before = c.database;
    open_session(state, std::move(c.database), &kProfile);
    auto created = create_row(c.table, std::nullopt, state);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error(), c.error);
    EXPECT_EQ(session_database(state), before);
  }
}

TEST(CreateRow, RefusesNonFiniteTemplateValues) {
  AppState state;
  open_session(state, MrdDatabase{{make_table("T", {float_column("f", {INFINITY})})}, 0}, nullptr);
  // Creating from a template refuses a value that the table already holds, unlike restoring, which
  // must be able to bring such a row back.
  auto created = create_row(0, 0, state);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), "Float values must be finite");
}

// ---- delete_rows ----

TEST(DeleteRows, SortsDropsRepeatsAndRestoresInPlace) {
  MrdDatabase db;
  db.tables.push_back(
      make_table("T", {int_column("a", {0, 1, 2, 3, 4, 5, 6}), text_column("s", {"a", "b", "c", "d", "e", "f", "g"})}));
  AppState state;
  open_session(state, db, nullptr);

  // The repeated 5 counts once. Both answered positions are those before the deletion: the second
  // row is reported as 5, although removing row 2 would have moved it to 4.
  auto deleted = delete_rows(0, {5, 2, 5}, false, state);
  ASSERT_TRUE(deleted) << deleted.error();
  ASSERT_EQ(deleted->rows.size(), 2u);
  EXPECT_EQ(deleted->rows[0].row_index, 2u);
  EXPECT_EQ(deleted->rows[0].values, (Texts{"2", "c"}));
  EXPECT_EQ(deleted->rows[1].row_index, 5u);
  EXPECT_EQ(deleted->rows[1].values, (Texts{"5", "f"}));
  EXPECT_EQ(deleted->row_count, 5u);
  EXPECT_EQ(column_texts(session_database(state).tables[0], 1), (Texts{"a", "b", "d", "e", "g"}));

  // Descending snapshots give the same table.
  std::vector<RowSnapshot> reversed(deleted->rows.rbegin(), deleted->rows.rend());
  // The rows have to go in lowest first. Inserting "f" at 5 into a, b, d, e, g and then "c" at 2
  // would give a, b, c, d, e, g, f, with the last two swapped.
  auto restored = restore_rows(0, reversed, state);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(session_database(state), db);
  EXPECT_EQ(restored->rows[0].row_index, 2u);  // answered sorted
  EXPECT_EQ(restored->row_count, 7u);
}

TEST(DeleteRows, Refusals) {
  struct Case {
    std::string name;
    const GameProfile* profile;
    std::uint64_t table;
    std::vector<std::uint64_t> rows;
    std::optional<bool> check;
    std::string error;
  };
  // An unset check behaves like true, so without a profile both are refused. Index errors use the
  // position counted from 0, as in "Row 4" for a table of four rows, whereas the blocking row is
  // counted from 1: cyclist index 2 is reported as "Cyclists row 3". In the "referenced team" case
  // team row 3 alone could go, but team row 0 blocks the whole request.
  const Case cases[] = {
      {"nothing", &kProfile, kTeams, {}, false, "Select at least one row to delete"},
      {"no table", &kProfile, 9, {0}, false, "Table index 9 does not exist"},
      {"row count", &kProfile, kTeams, {3, 4}, false, "Row 4 does not exist in DYN_team"},
      {"no profile",
       nullptr,
       kTeams,
       {3},
       std::nullopt,
       "Safe deletion requires a compatible database profile so incoming relationships can be checked"},
      {"no profile, checked",
       nullptr,
       kTeams,
       {3},
       true,
       "Safe deletion requires a compatible database profile so incoming relationships can be checked"},
      {"referenced team",
       &kProfile,
       kTeams,
       {3, 0},
       std::nullopt,
       "Cannot delete: Cyclists row 3 still references this record through Team"},
      {"shared division link",
       &kProfile,
       kTeams,
       {2},
       true,
       "Cannot delete: Divisions row 1 still references this record through Division key"},
      {"mentor only",
       &kProfile,
       kCyclists,
       {0},
       std::nullopt,
       "Cannot delete: Cyclists row 2 still references this record through Mentor"},
      {"text key matches an integer",
       &kProfile,
       kCyclists,
       {2},
       std::nullopt,
       "Cannot delete: Fitness row 1 still references this record through Cyclist key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppState state;
    open_session(state, profiled_database(), c.profile);
    auto deleted = delete_rows(c.table, c.rows, c.check, state);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error(), c.error);
    // Compared with a freshly built database, so even a partly carried out deletion would be
    // noticed.
    EXPECT_EQ(session_database(state), profiled_database());
    EXPECT_FALSE(session_dirty(state));
  }
}

TEST(DeleteRows, AllowedDeletions) {
  struct Case {
    std::string name;
    const GameProfile* profile;
    std::uint64_t table;
    std::vector<std::uint64_t> rows;
    std::optional<bool> check;
  };
  // The last case deletes cyclist 2 together with mentor 1. The only reference to cyclist 1 comes
  // from a row that goes in the same request, so it does not block. On its own, row 0 is refused
  // in the test above.
  const Case cases[] = {
      {"nothing points at it", &kProfile, kTeams, {3}, std::nullopt},
      {"forced", &kProfile, kTeams, {0, 2}, false},
      {"forced without profile", nullptr, kTeams, {0}, false},
      {"mentor deleted with its pupil", &kProfile, kCyclists, {1, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppState state;
    open_session(state, profiled_database(), c.profile);
    auto deleted = delete_rows(c.table, c.rows, c.check, state);
    ASSERT_TRUE(deleted) << deleted.error();
    // Subtracting the size of the request works because no case names a row twice; a repeat would
    // be dropped and the count would be off.
    EXPECT_EQ(deleted->row_count, profiled_database().tables[c.table].row_count - c.rows.size());
    EXPECT_TRUE(session_dirty(state));
  }
}

// ---- restore_rows ----

TEST(RestoreRows, RefusalsChangeNothing) {
  struct Case {
    std::string name;
    std::uint64_t table;
    std::vector<RowSnapshot> rows;
    std::string error;
  };
  // STA_division starts with one row. In the third case the row for position 0 makes it two, and
  // position 3 is then still one too far. In the last case the first row is good by itself, yet it
  // must not remain once the second is refused.
  const Case cases[] = {
      {"empty, before the table check", 9, {}, "There are no rows to restore"},
      {"no table", 9, snapshots({{0, {"1"}}}), "Table index 9 does not exist"},
      {"beyond the rows at its turn", kDivisions, snapshots({{0, {"7"}}, {3, {"8"}}}),
       "Row 3 cannot be inserted into STA_division with 2 rows"},
      {"wrong count", kDivisions, snapshots({{0, {"7", "8"}}}),
       "A STA_division row needs 1 values, but 2 were provided"},
      {"bad text in a later row", kDivisions, snapshots({{0, {"7"}}, {1, {"x"}}}),
       "Invalid value for IDdivision (Integer)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppState state;
    open_session(state, profiled_database(), &kProfile);
    auto restored = restore_rows(c.table, c.rows, state);
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error(), c.error);
    EXPECT_EQ(session_database(state), profiled_database());
  }
}

// Restoring many rows at once must equal inserting them one by one in ascending order, also when
// several rows share a position.
TEST(RestoreRows, ManyRowsEqualOneByOneInsertion) {
  // A fixed seed makes each run produce the same 200 rounds, so a failure can be repeated from the
  // round number in the trace.
  std::uint32_t seed = 12345;
  auto next = [&](std::uint32_t bound) {
    // Unsigned arithmetic wraps on overflow by definition. The low bits are shifted away because
    // they repeat with short periods in a generator of this kind.
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % bound;
  };
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const std::uint32_t n = next(6);
    std::vector<std::int32_t> keys;
    Texts names;
    for (std::uint32_t r = 0; r < n; ++r) {
      keys.push_back(static_cast<std::int32_t>(r));
      names.push_back("old" + std::to_string(r));
    }
    const MrdTable table = make_table("T", {int_column("k", keys), text_column("s", names)});
    std::vector<RowSnapshot> rows;
    std::uint64_t position = 0;
    const std::uint32_t k = 1 + next(6);
    for (std::uint32_t i = 0; i < k; ++i) {
      // One draw in three keeps the previous position, which produces rows that share one.
      // Otherwise the step ends at n + i at most, the row count once i rows have been added, so
      // the positions ascend, each is valid at its turn, and the bound is never zero.
      if (next(3) != 0) position += next(static_cast<std::uint32_t>(n + i - position + 1));
      rows.push_back({position, {std::to_string(100 + i), "new" + std::to_string(i)}});
    }
    MrdTable expected = table;
    // A later row with the same position pushes the earlier one down: new0 and new1, both at 0,
    // end up as new1, new0. The combined restore has to reproduce that order.
    for (const auto& row : rows) ASSERT_TRUE(insert_row(expected, row.row_index, row.values));

    AppState state;
    open_session(state, MrdDatabase{{table}, 0}, nullptr);
    // Handed over highest first; rows of one position keep their request order.
    std::vector<RowSnapshot> descending = rows;
    std::stable_sort(descending.begin(), descending.end(),
                     [](const RowSnapshot& a, const RowSnapshot& b) { return a.row_index > b.row_index; });
    auto restored = restore_rows(0, descending, state);
    ASSERT_TRUE(restored) << restored.error();
    EXPECT_EQ(session_database(state).tables[0], expected);
  }
}

// Every type, with the awkward values: canonical NaN, infinities, -0, a subnormal, padded texts.
MrdDatabase every_type_database() {
  MrdDatabase db;
  // The NaN is built from fixed bits so that a byte comparison has a definite value to find again.
  const float nan = yrx_mrd::float_from_bits(0x7FC00000u);
  db.tables.push_back(make_table(
      "all",
      {int_column("i", {std::numeric_limits<std::int32_t>::min(), 0, 7, -1}),
       float_column("f", {nan, INFINITY, -0.0f, 1e-45f}), text_column("s", {" padded ", "", "\xc3\x89lan", "a, b"}),
       MrdColumn{yrx_mrd::BooleanValues{{1, 0, 1, 0}}, "b", 3},
       MrdColumn{yrx_mrd::ByteValues{{-128, 127, 0, 1}}, "y", 4},
       MrdColumn{yrx_mrd::ShortValues{{-32768, 32767, 0, 1}}, "h", 5},
       float_list_column("fl", {{-INFINITY, nan}, {}, {0.1f, 3.0e38f}, {-0.0f}}),
       MrdColumn{yrx_mrd::IntegerListValues{{{}, {1, -2}, {std::numeric_limits<std::int32_t>::max()}, {0}}}, "il",
                 7}}));
  db.tables.push_back(make_table("other", {text_column("k", {"p", "q", "r"})}));
  db.database_flags = 0x51;
  return db;
}

TEST(RestoreRows, RoundTripGivesBackTheSameBytes) {
  const MrdDatabase original = every_type_database();
  // Bytes are compared instead of values, because in float comparison NaN differs from itself and
  // -0 equals 0, so value equality would not serve here.
  const auto original_bytes = database_bytes(original);
  AppState state;
  open_session(state, original, nullptr);

  // Leaves row 2 of the first table and the three rows of the second, hence the total of 4. The
  // removed rows contain NaN and both infinities, so the restore below depends on accepting
  // non-finite texts.
  auto deleted = delete_rows(0, {3, 0, 1}, false, state);
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(deleted->total_rows, 4u);
  auto restored = restore_rows(0, deleted->rows, state);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(database_bytes(session_database(state)), original_bytes);

  // The batch forms, over both tables at once.
  std::vector<WizardRowGroup> groups{
      {0, "all",
       snapshots({{2, row_display_values(original.tables[0], 2)}, {0, row_display_values(original.tables[0], 0)}})},
      {1, "other", snapshots({{1, {"q"}}})}};
  auto removed = delete_rows_batch(groups, state);
  ASSERT_TRUE(removed) << removed.error();
  auto back = restore_rows_batch(groups, state);
  ASSERT_TRUE(back) << back.error();
  // Two rows come back in the first table and one in the second.
  EXPECT_EQ(back->total_rows - removed->total_rows, 3u);
  EXPECT_EQ(database_bytes(session_database(state)), original_bytes);
}

// ---- batches ----

TEST(RowBatches, AnswersPerGroupAndSeeEarlierGroups) {
  AppState state;
  open_session(state, profiled_database(), &kProfile);
  // Two groups on the teams table: the second's positions are those after the first.
  std::vector<WizardRowGroup> groups{
      {kTeams, "ignored", snapshots({{3, {}}, {0, {}}})}, {kDivisions, "", {}}, {kTeams, "", snapshots({{1, {}}})}};
  auto removed = delete_rows_batch(groups, state);
  ASSERT_TRUE(removed) << removed.error();
  ASSERT_EQ(removed->groups.size(), 3u);
  // A batch answers a deletion in the order asked for, while delete_rows answers in ascending
  // order.
  EXPECT_EQ(removed->groups[0].rows[0].row_index, 3u);  // in request order
  EXPECT_EQ(removed->groups[0].row_count, 2u);
  // The database starts with 10 rows, and each group reports the total as it stood after that
  // group: 8 after the first, 7 after the last.
  EXPECT_EQ(removed->groups[0].total_rows, 8u);
  EXPECT_TRUE(removed->groups[1].rows.empty());
  EXPECT_EQ(removed->groups[1].table_display_name, "Divisions");
  EXPECT_EQ(removed->groups[2].row_count, 1u);
  EXPECT_EQ(removed->total_rows, 7u);
  // The first group leaves teams 20 and 30, so position 1 in the last group means team 30, not
  // team 20 as in the original table.
  EXPECT_EQ(column_texts(session_database(state).tables[kTeams], 0), (Texts{"20"}));

  // Undoing runs the groups backwards, as the positions of the last deletion fit only the table it
  // left. Team 30 returns behind 20 first; then team 10 goes in at 0, which makes three rows and
  // so makes position 3 valid for team 40.
  std::vector<WizardRowGroup> back{{kTeams, "", snapshots({{1, {"30", "Mid", "1"}}})},
                                   {kTeams, "", snapshots({{3, {"40", "Omega", "0"}}, {0, {"10", "Zeta", "0"}}})}};
  auto restored = restore_rows_batch(back, state);
  ASSERT_TRUE(restored) << restored.error();
  EXPECT_EQ(restored->groups[0].row_count, 2u);
  EXPECT_EQ(restored->groups[1].rows[0].row_index, 0u);  // sorted
  EXPECT_EQ(restored->total_rows, 10u);
  EXPECT_EQ(session_database(state), profiled_database());
}

TEST(RowBatches, AFailingGroupChangesNothing) {
  struct Case {
    std::string name;
    bool restore;
    std::vector<WizardRowGroup> groups;
    std::string error;
  };
  // In the cases with two groups the first one would succeed alone, so the unchanged database
  // shows that its work is dropped when the second fails. The division table has a single row,
  // which is why deleting its row 0 twice fails in the second group.
  const Case cases[] = {
      {"delete: no groups", false, {}, "There are no created rows to remove"},
      {"restore: no groups", true, {}, "There are no created rows to restore"},
      {"delete: second group's row",
       false,
       {{kTeams, "", snapshots({{0, {}}})}, {kDivisions, "", snapshots({{1, {}}})}},
       "Row 1 does not exist in STA_division"},
      {"delete: rows gone after the first group",
       false,
       {{kDivisions, "", snapshots({{0, {}}})}, {kDivisions, "", snapshots({{0, {}}})}},
       "Row 0 does not exist in STA_division"},
      {"delete: second group's table",
       false,
       {{kTeams, "", snapshots({{0, {}}})}, {7, "", snapshots({{0, {}}})}},
       "Table index 7 does not exist"},
      {"restore: second group's text",
       true,
       {{kDivisions, "", snapshots({{0, {"5"}}})}, {kTeams, "", snapshots({{0, {"50", "New", "no"}}})}},
       "Invalid value for fkIDdivision (Integer)"},
      {"restore: second group's position",
       true,
       {{kDivisions, "", snapshots({{1, {"5"}}})}, {kDivisions, "", snapshots({{3, {"6"}}})}},
       "Row 3 cannot be inserted into STA_division with 2 rows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppState state;
    open_session(state, profiled_database(), &kProfile);
    auto answer = c.restore ? restore_rows_batch(c.groups, state) : delete_rows_batch(c.groups, state);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
    EXPECT_EQ(session_database(state), profiled_database());
    // The first group must not leave the session marked as changed either.
    EXPECT_FALSE(session_dirty(state));
  }
}

// ---- guards and the command interface ----

TEST(RowCommands, NeedAnOpenDatabaseAndAUsableLock) {
  // A new AppState without a session covers the first refusal, a poisoned lock the second.
  for (bool poisoned : {false, true}) {
    AppState state;
    if (poisoned) poison_editor_state(state);
    const std::string expected = poisoned ? "Editor state is unavailable" : "Open a database first";
    EXPECT_EQ(create_row(0, std::nullopt, state).error(), expected);
    EXPECT_EQ(delete_rows(0, {0}, false, state).error(), expected);
    EXPECT_EQ(restore_rows(0, snapshots({{0, {}}}), state).error(), expected);
    // An empty batch would be refused for its own reason, so this also shows that the lock and the
    // session are checked before the arguments.
    EXPECT_EQ(delete_rows_batch({}, state).error(), expected);
    EXPECT_EQ(restore_rows_batch({}, state).error(), expected);
  }
}

TEST(RowCommands, ThroughTheDispatcher) {
  AppState state;
  open_session(state, profiled_database(), &kProfile);
  Dispatcher dispatcher(make_command_table(), state, 2);

  auto created = dispatcher.call("create_row", R"({"tableIndex": 1, "templateRowIndex": null})");
  ASSERT_TRUE(created) << created.error();
  // The ordered variant keeps the keys as they were written; plain nlohmann::json would sort them
  // by name, and the order could not be checked below.
  auto value = nlohmann::ordered_json::parse(*created);
  std::vector<std::string> keys;
  for (const auto& [key, _] : value.items()) keys.push_back(key);
  EXPECT_THAT(keys, ElementsAre("tableIndex", "tableName", "tableDisplayName", "rowCount", "totalRows", "rows"));
  EXPECT_EQ(value["rows"], nlohmann::ordered_json::parse(R"([{"rowIndex": 4, "values": ["5", "20", "0", ""]}])"));

  // Undo of the creation: delete without the test, then redo through restore_rows.
  auto undone = dispatcher.call("delete_rows", R"({"tableIndex": 1, "rowIndices": [4], "checkReferences": false})");
  ASSERT_TRUE(undone) << undone.error();
  // The rows of the deletion answer are passed on unchanged, so both commands must use the same
  // JSON form for a snapshot.
  nlohmann::json restore{{"tableIndex", 1}, {"rows", nlohmann::json::parse(*undone)["rows"]}};
  auto redone = nlohmann::json::parse(dispatcher.call("restore_rows", restore.dump()).value());
  EXPECT_EQ(redone["rowCount"], 5);

  // Leaving out checkReferences has the same effect as leaving it unset in the direct call: the
  // references are checked and team 10 is kept.
  auto blocked = dispatcher.call("delete_rows", R"({"tableIndex": 0, "rowIndices": [0]})");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Cannot delete: Cyclists row 3 still references this record through Team");

  auto batch =
      dispatcher.call("delete_rows_batch",
                      R"({"groups": [{"tableIndex": 1, "tableName": "x", "rows": [{"rowIndex": 4, "values": []}]}]})");
  ASSERT_TRUE(batch) << batch.error();
  // The recreated cyclist had raised the total from 10 to 11, and removing it through the batch
  // brings it back. The empty values list is enough for a deletion.
  EXPECT_EQ(nlohmann::json::parse(*batch)["totalRows"], 10);

  // Row positions must be whole numbers of at least zero, and the list itself is required, whereas
  // checkReferences may be missing.
  for (const char* bad : {R"({"tableIndex": 0, "rowIndices": [-1]})", R"({"tableIndex": 0, "rowIndices": [1.5]})",
                          R"({"tableIndex": 0})"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(dispatcher.call("delete_rows", bad));
  }
  // A snapshot to be restored needs its values, so one with only a position is refused.
  EXPECT_FALSE(dispatcher.call("restore_rows", R"({"tableIndex": 0, "rows": [{"rowIndex": 0}]})"));
}

}  // namespace
}  // namespace spokewright
