// Every change a tool or an edit applies can be undone, redone and reverted through update_cells_batch, as
// the page replays it: also where the value it replaced is one no typed value may be (a non-finite float,
// a reference to a row that is gone). Typed values keep every check.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <spokewright_test/seed_corpus.hpp>

#include "editor/model_lookup.hpp"
#include "editor/references.hpp"
#include "fixtures/editor_fixtures.hpp"
#include "fixtures/file_fixtures.hpp"
#include "fixtures/profile_fixtures.hpp"
#include "lib/dispatcher.hpp"
#include "program/command_bodies.hpp"
#include "text/cell_value.hpp"

namespace spokewright {
namespace {

using namespace spokewright::testing;
using nlohmann::json;
using yrx_mrd::MrdDatabase;

// Picked by position: the database, the session's profile and the references checked here all
// follow from entry 1 of game_profiles(), so reordering that list changes what these tests run on.
const GameProfile& yrx_2026() { return game_profiles()[1]; }

constexpr float kInf = std::numeric_limits<float>::infinity();
// The expected refusals spell this number out, so both must change together.
constexpr const char* kDangling = "99999";  // names no DYN_team row

// One cell by its position, with the text it showed before and after an edit. Both values are
// display texts, so undoing works only if the text of a NaN or an infinity can be parsed back.
struct Change {
  std::uint64_t table = 0, row = 0, column = 0;
  std::string before, after;
};

// A profile database with a dangling team in the first two cyclists (and their contracts), and a plain
// table whose floats hold what no typed value may.
struct Fixture {
  // Declared before the constructor body needs it: the body looks up every index below in this
  // database and then damages it.
  MrdDatabase db = fixtures::build_profile_database(yrx_2026());
  std::size_t cyclists = 0, team = 0, contracts = 0, contract_team = 0, floats = 0;
  Fixture() {
    const auto* cyclist_table = first_table(db, "DYN_cyclist", &cyclists);
    first_column(*cyclist_table, "fkIDteam", &team);
    const auto* contract_table = first_table(db, "DYN_contract_cyclist", &contracts);
    first_column(*contract_table, "fkIDteam", &contract_team);
    std::size_t contract_column = 0, contract_key = 0;
    first_column(*cyclist_table, "fkIDcontract", &contract_column);
    first_column(*contract_table, "IDcontract_cyclist", &contract_key);
    // Only rows 0 and 1 are damaged. The tests rely on that: they search for a sound team from row
    // 2 on and try typed values on row 3.
    for (std::size_t row : {0u, 1u}) {
      // Written straight into the column, below the level where commands check references, which
      // is how a key without a row gets in. A constructor cannot use the ASSERT macros, so a
      // failed write is recorded and the setup goes on.
      EXPECT_TRUE(parse_cell_value(db.tables[cyclists].columns[team], row, kDangling).has_value());
      // The contract is found through the key the cyclist holds, compared as text, so that cyclist
      // and contract name the same missing team.
      const std::string key = format_cell_value(db.tables[cyclists].columns[contract_column], row);
      const auto at =
          find_row_by_text(db.tables[contracts].columns[contract_key], 0, db.tables[contracts].row_count, key);
      // A cyclist whose key matches no contract row keeps a dangling team of its own only.
      if (at) {
        EXPECT_TRUE(parse_cell_value(db.tables[contracts].columns[contract_team], *at, kDangling).has_value());
      }
    }
    // Taken before the push, so it is the index the new table gets. The push may move the tables,
    // so the table pointers above must not be used after it.
    floats = db.tables.size();
    // Rows 0 and 1 hold a non-finite value in both float columns; row 2 is finite in both (1.5 and
    // a list of 2) and serves as the healthy cell for refused typed values.
    db.tables.push_back(
        make_table("Floats", {int_column("IDf", {1, 2, 3}), float_column("f", {std::nanf(""), kInf, 1.5f}),
                              float_list_column("fl", {{1.0f, -kInf}, {std::nanf("")}, {2.0f}})}));
  }
};

// The error text of an answer, empty for a success.
std::string error_of(const json& answer) {
  // A successful batch answers with an array, which is not an object and so gives the empty text
  // too.
  return answer.is_object() && answer.contains("error") ? answer["error"].get<std::string>() : "";
}

// A command table over its own state, driven by name and JSON text as the page does. The state is
// declared before the dispatcher because members are built in that order and the dispatcher is
// handed the state.
struct Session {
  AppState state;
  Dispatcher dispatcher{make_command_table(), state, 2};
  explicit Session(MrdDatabase db) { open_session(state, std::move(db), &yrx_2026()); }

  json call(const std::string& name, const json& args) {
    auto answer = dispatcher.call(name, args.dump());
    // A refusal is turned into an object with an "error" key, so that error_of and changes_of can
    // take either outcome.
    if (!answer) return json{{"error", answer.error()}};
    return json::parse(*answer);
  }
  std::string cell(std::size_t table, std::size_t row, std::size_t column) {
    auto guard = state.editor_state.lock();
    return format_cell_value(guard->get()->database.tables[table].columns[column], row);
  }
  // The page's replay: one batch of the changes' before values (undo) or after values (redo, revert).
  std::string replay(const std::vector<Change>& changes, bool backward, std::optional<bool> restore = true) {
    json updates = json::array();
    for (const Change& c : changes) {
      json update{{"tableIndex", c.table},
                  {"rowIndex", c.row},
                  {"columnIndex", c.column},
                  {"value", backward ? c.before : c.after}};
      // Three forms: no value leaves the key out, false sends it as false, and true, the default,
      // marks the update as a restore.
      if (restore) update["restore"] = *restore;
      updates.push_back(update);
    }
    return error_of(call("update_cells_batch", {{"updates", updates}}));
  }
  // Texts in the order of the changes, so the result compares directly with a list of before or
  // after values.
  std::vector<std::string> cells(const std::vector<Change>& changes) {
    std::vector<std::string> out;
    for (const Change& c : changes) out.push_back(cell(c.table, c.row, c.column));
    return out;
  }
};

std::vector<Change> changes_of(const json& answer) {
  std::vector<Change> out;
  // An answer without changes, such as a refusal, is recorded as a failure with its full text; the
  // empty list then stops the calling test at its own check.
  if (!answer.contains("changes")) {
    ADD_FAILURE() << answer.dump();
    return out;
  }
  for (const json& c : answer["changes"]) {
    out.push_back({c["tableIndex"].get<std::uint64_t>(), c["rowIndex"].get<std::uint64_t>(),
                   c["columnIndex"].get<std::uint64_t>(), c["beforeValue"].get<std::string>(),
                   c["afterValue"].get<std::string>()});
  }
  return out;
}

// The request of apply_bulk_edit that sets one column to a value in exactly the given rows, with
// no filters.
json bulk_set(std::size_t table, std::size_t column, std::vector<std::uint64_t> rows, const std::string& value) {
  return {{"tableIndex", table},      {"columnIndex", column}, {"scope", "selected"}, {"rowIndices", rows},
          {"filters", json::array()}, {"operation", "set"},    {"value", value}};
}

// Each case applies one kind of edit over values that typing could not produce, then replays the
// reported changes: first unmarked, which must be refused, then as undo, redo and undo, and last
// as a revert in a second session.
TEST(UndoOfAppliedChanges, EachToolOverValuesNoTypedValueMayBe) {
  const Fixture f;
  // A team that an undamaged cyclist already has, so that setting it passes the reference check.
  // Zero and the dangling key are skipped.
  const std::string some_team = [&] {
    for (std::size_t row = 2; row < f.db.tables[f.cyclists].row_count; ++row) {
      std::string text = format_cell_value(f.db.tables[f.cyclists].columns[f.team], row);
      if (text != "0" && text != kDangling) return text;
    }
    return std::string();
  }();
  ASSERT_FALSE(some_team.empty());
  spokewright_test::TempDir dir;
  // The IDs 1 and 2 are those of the rows holding NaN and infinity; the row with ID 3 is left out
  // of the import.
  write_text(dir / "floats.csv", "IDf,f,fl\r\n1,2,3\r\n2,4,5\r\n");

  struct Case {
    const char* what;
    // A function rather than a ready list of changes, because the edit is applied twice, to two
    // separate sessions.
    std::function<std::vector<Change>(Session&)> apply;
    std::string refusal;  // what a batch of the before values meets when it is not marked a restore
  };
  const Case cases[] = {
      {"bulk set over a NaN and an inf float",
       [&](Session& s) {
         // Row 2 held 1.5, which could be typed again, yet the unmarked undo must refuse the whole
         // batch because of rows 0 and 1.
         return changes_of(s.call("apply_bulk_edit", {{"request", bulk_set(f.floats, 1, {0, 1, 2}, "7")}}));
       },
       "Float values must be finite"},
      {"bulk set over float lists with NaN and -inf",
       [&](Session& s) {
         return changes_of(s.call("apply_bulk_edit", {{"request", bulk_set(f.floats, 2, {0, 1}, "7")}}));
       },
       "Float list values must be finite"},
      {"bulk set over a dangling reference",
       [&](Session& s) {
         // Rows 0 and 1 are the dangling ones; the selection is deliberately out of ascending
         // order.
         return changes_of(
             s.call("apply_bulk_edit", {{"request", bulk_set(f.cyclists, f.team, {2, 0, 1}, some_team)}}));
       },
       "99999 is not a valid DYN_team reference"},
      {"team move over a dangling reference",
       [&](Session& s) {
         // The fixture made the contracts of these cyclists dangle as well, so a contract cell
         // among the changes would also go back to 99999.
         return changes_of(s.call("apply_domain_bulk_edit", {{"request",
                                                              {{"tableIndex", f.cyclists},
                                                               {"rowIndices", {2, 0, 1}},
                                                               {"operation", "moveCyclistsToTeam"},
                                                               {"targetTeamId", some_team}}}}));
       },
       "99999 is not a valid DYN_team reference"},
      {"CSV import over NaN and inf",
       [&](Session& s) {
         return changes_of(s.call("apply_csv_import",
                                  {{"request", {{"tableIndex", f.floats}, {"path", (dir / "floats.csv").string()}}}}));
       },
       "Float values must be finite"},
      {"cell edit of a NaN cell",
       [&](Session& s) {
         // Read before the edit, since the old text is taken from the cell and not from the
         // answer.
         const std::string before = s.cell(f.floats, 0, 1);
         json answer =
             s.call("update_cell", {{"tableIndex", f.floats}, {"rowIndex", 0}, {"columnIndex", 1}, {"value", "3"}});
         // A refused edit has no displayedValue, so the after text would be empty and fail the
         // comparison with the cell below.
         return std::vector<Change>{{f.floats, 0, 1, before, answer.value("displayedValue", "")}};
       },
       "Float values must be finite"},
      {"cell edit of a dangling reference",
       [&](Session& s) {
         const std::string before = s.cell(f.cyclists, 1, f.team);
         json answer =
             s.call("update_cell",
                    {{"tableIndex", f.cyclists}, {"rowIndex", 1}, {"columnIndex", f.team}, {"value", some_team}});
         return std::vector<Change>{{f.cyclists, 1, f.team, before, answer.value("displayedValue", "")}};
       },
       "99999 is not a valid DYN_team reference"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from a fresh copy of the fixture, so no case sees the edits of another.
    Session s(MrdDatabase(f.db));
    const std::vector<Change> changes = c.apply(s);
    ASSERT_FALSE(changes.empty());
    std::vector<std::string> before, after;
    for (const Change& change : changes) before.push_back(change.before), after.push_back(change.after);
    // The reported after values must be what the cells now show, or a redo would replay something
    // else.
    ASSERT_EQ(s.cells(changes), after);

    // Unmarked, the batch keeps every check of a typed value, and refuses all of it.
    EXPECT_EQ(s.replay(changes, true, std::nullopt), c.refusal);
    // An explicit false must be refused just like a missing mark.
    EXPECT_EQ(s.replay(changes, true, false), c.refusal);
    // One refused value keeps the whole batch out, including values that would have been accepted.
    EXPECT_EQ(s.cells(changes), after);

    // Undo, redo, and undo again: each cell shows what it held.
    EXPECT_EQ(s.replay(changes, true), "");
    EXPECT_EQ(s.cells(changes), before);
    EXPECT_EQ(s.replay(changes, false), "");
    EXPECT_EQ(s.cells(changes), after);
    // Undoing a second time shows that the redo left nothing behind that blocks a restore.
    EXPECT_EQ(s.replay(changes, true), "");
    EXPECT_EQ(s.cells(changes), before);

    // The drawer's Revert of each pending cell: forward to the value it held at open.
    Session r(MrdDatabase(f.db));
    // Applied in a new session, because the first one has already been undone and would have
    // nothing to revert.
    const std::vector<Change> applied = c.apply(r);
    std::vector<Change> reverts;
    // The old text goes into the after slot, so a forward replay writes it.
    for (const Change& change : applied)
      reverts.push_back({change.table, change.row, change.column, "", change.before});
    EXPECT_EQ(r.replay(reverts, false), "");
    EXPECT_EQ(r.cells(reverts), before);
  }
}

// Tries the same kinds of values as new input on undamaged cells, through the single edit and
// through an unmarked batch. Both must give the same refusal and leave the cell as it was.
TEST(UndoOfAppliedChanges, TypedValuesKeepEveryCheck) {
  const Fixture f;
  Session s(MrdDatabase(f.db));
  const struct {
    std::size_t table, row, column;
    const char* value;
    const char* error;
  } cases[] = {
      {f.floats, 2, 1, "NaN", "Float values must be finite"},
      {f.floats, 2, 1, "inf", "Float values must be finite"},
      {f.floats, 2, 2, "1, nan", "Float list values must be finite"},
      {f.cyclists, 3, f.team, kDangling, "99999 is not a valid DYN_team reference"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string held = s.cell(c.table, c.row, c.column);
    // One object serves as the arguments of update_cell and as an entry of the batch; it carries
    // no restore key.
    json cell{{"tableIndex", c.table}, {"rowIndex", c.row}, {"columnIndex", c.column}, {"value", c.value}};
    EXPECT_EQ(error_of(s.call("update_cell", cell)), c.error);
    EXPECT_EQ(error_of(s.call("update_cells_batch", {{"updates", json::array({cell})}})), c.error);
    EXPECT_EQ(s.cell(c.table, c.row, c.column), held);
  }
  // A restore is still a value of the column's type.
  json wrong{{"tableIndex", f.floats}, {"rowIndex", 2}, {"columnIndex", 1}, {"value", "seven"}, {"restore", true}};
  EXPECT_EQ(error_of(s.call("update_cells_batch", {{"updates", json::array({wrong})}})), "Invalid value for f (Float)");
}

}  // namespace
}  // namespace spokewright
