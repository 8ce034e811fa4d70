/*
 * Creates, deletes and restores whole rows of the open database, singly or in batches. Each
 * command locks the session, makes the checks that can refuse it, and only then changes a table,
 * so a refusal leaves the data as it was. Insertions are collected by stage_row in a StagedRows
 * and merged by insert_staged_rows; deletions go through remove_rows. A change marks the session
 * dirty and drops the query cache of the table concerned. Results carry snapshots of positions and
 * texts, so what delete_rows returns can be handed to restore_rows to bring the rows back.
 */
#include "editor/rows.hpp"

#include <algorithm>
#include <limits>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "editor/editor_state.hpp"
#include "editor/model_lookup.hpp"
#include "editor/references.hpp"
#include "editor/table_query.hpp"
#include "profiles/display_names.hpp"
#include "text/number.hpp"

namespace spokewright {
namespace {

using yrx_mrd::MrdColumn;
using yrx_mrd::MrdDatabase;
using yrx_mrd::MrdTable;

// ---- Staged insertion ----
// Rows read from their texts ahead of their insertion, so that a list of rows is checked whole before
// any of it reaches the table: one column per table column, of its type and name, holding the staged
// values in insertion order, and the position each row is inserted at (as sequential inserts name it).
struct StagedRows {
  // Between calls of stage_row each column holds exactly as many values as there are positions;
  // entry i of every list belongs to the same row.
  std::vector<MrdColumn> columns;
  std::vector<std::size_t> positions;
};

// Columns follow the table's order and value types. insert_staged_rows relies on that when it
// takes each staged list by the type of the table's own list.
StagedRows empty_stage(const MrdTable& table) {
  StagedRows stage;
  stage.columns.reserve(table.columns.size());
  for (const auto& column : table.columns)
    stage.columns.push_back({yrx_mrd::empty_values(yrx_mrd::data_type_of(column.values)), column.name, 0});
  return stage;
}

// Needs a column that holds at least one value; stage_row calls it only for columns it has just
// added to.
void drop_last_value(MrdColumn& column) {
  std::visit([](auto& list) { list.values.pop_back(); }, column.values);
}

// Reads one row as insert_row would into the table when it holds ROW_COUNT rows; on failure the stage
// is as it was.
std::expected<void, std::string> stage_row(StagedRows& stage, const MrdTable& table, std::uint64_t row_count,
                                           std::uint64_t position, std::span<const std::string> texts,
                                           NonFiniteFloats non_finite) {
  // A position equal to the row count is allowed and means appending: with 5 rows, 0 to 5 are
  // accepted.
  if (position > row_count) {
    return std::unexpected(
        fmt::format("Row {} cannot be inserted into {} with {} rows", position, table.name, row_count));
  }
  // Checked before the loop, which pairs texts and columns by index.
  if (texts.size() != table.columns.size()) {
    return std::unexpected(
        fmt::format("A {} row needs {} values, but {} were provided", table.name, table.columns.size(), texts.size()));
  }
  // Values go to the end of the staged columns whatever the row's position in the table, which is
  // kept apart in positions.
  const std::size_t at = stage.positions.size();
  for (std::size_t c = 0; c < texts.size(); ++c) {
    auto stored = insert_cell_value(stage.columns[c], at, texts[c], non_finite);
    if (!stored) {
      // The columns before this one already took a value for the row and are cut back, so that all
      // stay equally long. Column c itself is left alone, as a refused text is expected to have
      // added nothing.
      for (std::size_t d = 0; d < c; ++d) drop_last_value(stage.columns[d]);
      return std::unexpected(std::move(stored.error()));
    }
  }
  stage.positions.push_back(static_cast<std::size_t>(position));
  return {};
}

// Where each staged row ends up once all of them are inserted one after another, for positions in
// ascending order. Going backwards, a row's final slot is the first slot at or after its position that
// no later row took (later rows never land before it); the taken slots are kept as runs, lowest last.
std::vector<std::size_t> final_slots(std::span<const std::size_t> positions) {
  // A range of taken slots with both ends included.
  struct Run {
    std::size_t first;
    std::size_t last;
  };
  std::vector<Run> runs;
  std::vector<std::size_t> slots(positions.size());
  // Take positions 1, 1, 3. The last row gets slot 3. The middle one gets slot 1 and starts a run
  // of its own. The first also asks for 1, finds that run and gets 2; the run now touches the one
  // at 3, and they merge into 1 to 3. The slots are 2, 1, 3, as if the second insert had pushed
  // the first row down.
  for (std::size_t i = positions.size(); i-- > 0;) {
    const std::size_t position = positions[i];
    // Positions never rise on the way back, so the lowest run cannot start below this one.
    // Comparing with its first slot is therefore enough to know whether the position is taken.
    if (!runs.empty() && runs.back().first == position) {
      slots[i] = ++runs.back().last;
      // Growing upwards can close the gap to the next run. Without the merge, the next row asking
      // for the same position would be given a slot that run already holds.
      if (runs.size() >= 2 && runs[runs.size() - 2].first == runs.back().last + 1) {
        runs[runs.size() - 2].first = runs.back().first;
        runs.pop_back();
      }
    } else {
      slots[i] = position;
      // A slot right below the lowest run extends it downwards, so that two runs never stand side
      // by side unmerged.
      if (!runs.empty() && runs.back().first == position + 1) {
        runs.back().first = position;
      } else {
        runs.push_back({position, position});
      }
    }
  }
  return slots;
}

// Cannot fail: every position was checked against the row count the table has at its turn. The result
// is that of inserting the rows one by one, built in one backward pass per column.
void insert_staged_rows(MrdTable& table, StagedRows&& stage) {
  const std::size_t count = stage.positions.size();
  if (count == 0) return;
  // final_slots holds only for ascending positions; any other order is replayed one insert at a
  // time below.
  const bool ascending = std::is_sorted(stage.positions.begin(), stage.positions.end());
  std::vector<std::size_t> slots;
  std::vector<std::size_t> by_slot(count);  // staged rows in final slot order
  if (ascending) {
    slots = final_slots(stage.positions);
    for (std::size_t i = 0; i < count; ++i) by_slot[i] = i;
    // Rows staged for the same position come out reversed, since each later insert lands in front
    // of the earlier one. Slots 2, 1, 3 give the order second, first, third.
    std::sort(by_slot.begin(), by_slot.end(), [&](std::size_t a, std::size_t b) { return slots[a] < slots[b]; });
  }
  for (std::size_t c = 0; c < table.columns.size(); ++c) {
    std::visit(
        [&](auto& list) {
          using Values = std::decay_t<decltype(list)>;
          auto& staged = std::get<Values>(stage.columns[c].values).values;
          auto& values = list.values;
          if (!ascending) {
            // Each position refers to the table as the earlier inserts left it, so the staging
            // order must be kept here.
            for (std::size_t i = 0; i < count; ++i) {
              values.insert(values.begin() + static_cast<std::ptrdiff_t>(stage.positions[i]), std::move(staged[i]));
            }
            return;
          }
          // SOURCE is one past the last old value still to be moved, and TARGET starts one past
          // the enlarged end. Before each step they differ by the number of staged rows still to
          // be placed, so an old value is never overwritten before it has moved.
          std::size_t source = values.size();
          values.resize(source + count);
          std::size_t target = values.size();
          // With old values a, b, c and x staged for slot 1: c moves to 3, b to 2, x lands in 1,
          // and the loop stops with a untouched at 0. Once the last staged row is placed, the
          // values below it are already where they belong.
          for (std::size_t j = count; j > 0;) {
            --target;
            if (target == slots[by_slot[j - 1]]) {
              values[target] = std::move(staged[by_slot[j - 1]]);
              --j;
            } else {
              values[target] = std::move(values[--source]);
            }
          }
        },
        table.columns[c].values);
  }
  // Raised once, after every column has grown, so the count and the columns agree again on return.
  table.row_count += count;
}

// ---- Removal ----
// POSITIONS ascending without repeats, each below the row count. One compaction pass per column, the
// same result as removing them one by one from the highest down.
void remove_rows(MrdTable& table, std::span<const std::size_t> positions) {
  // The code below reads positions.front(), which needs at least one entry.
  if (positions.empty()) return;
  for (auto& column : table.columns) {
    std::visit(
        [&](auto& list) {
          auto& values = list.values;
          // Values before the first removed row stay in place. Removing 1 and 3 from a, b, c, d, e
          // moves c to 1 and e to 2, then erases from 3 on, leaving a, c, e.
          std::size_t out = positions.front();
          std::size_t next = 0;
          for (std::size_t in = positions.front(); in < values.size(); ++in) {
            // The cursor only moves forward, which is why positions must ascend without repeats.
            // After a repeated entry it would wait for a row already passed, and the later
            // positions would stay in the column.
            if (next < positions.size() && positions[next] == in) {
              ++next;
              continue;
            }
            values[out++] = std::move(values[in]);
          }
          values.erase(values.begin() + static_cast<std::ptrdiff_t>(out), values.end());
        },
        column.values);
  }
  table.row_count -= positions.size();
}

// ---- Results ----
std::uint64_t total_rows(std::span<const MrdTable> tables) {
  std::uint64_t total = 0;
  for (const auto& table : tables) total += table.row_count;
  return total;
}

// The counts are passed in and not read from the table, because the batches report what each group
// will leave behind while the tables are still unchanged.
RowOperationResult operation_result(const MrdTable& table, const GameProfile* profile, std::size_t table_index,
                                    std::uint64_t row_count, std::uint64_t total, std::vector<RowSnapshot> rows) {
  RowOperationResult result;
  result.table_index = table_index;
  result.table_name = table.name;
  result.table_display_name = shown_table_name(profile, table.name);
  result.row_count = row_count;
  result.total_rows = total;
  result.rows = std::move(rows);
  return result;
}

// Sorted ascending, repeats dropped.
std::vector<std::size_t> unique_positions(std::vector<std::uint64_t> indices) {
  // The sort has to come first, as unique drops only neighbours. The ascending order is also what
  // remove_rows and check_incoming_references step through.
  std::sort(indices.begin(), indices.end());
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
  return {indices.begin(), indices.end()};
}

// Stable, so snapshots with the same index are staged in the order they were given.
void sort_by_row_index(std::vector<RowSnapshot>& rows) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const RowSnapshot& a, const RowSnapshot& b) { return a.row_index < b.row_index; });
}

// ---- Creation ----
std::string default_text(const MrdColumn& column) {
  // These texts go through insert_cell_value like any other input, so each must be a spelling that
  // its column's type accepts.
  switch (yrx_mrd::data_type_of(column.values)) {
    case yrx_mrd::MrdDataType::Text:
      return "";
    case yrx_mrd::MrdDataType::Boolean:
      return "false";
    case yrx_mrd::MrdDataType::FloatList:
    case yrx_mrd::MrdDataType::IntegerList:
      return "()";
    default:
      return "0";
  }
}

// Looks at the first column only and is case-sensitive. It also establishes that there is a first
// column, which next_identifier and the functions it calls use without asking again.
bool has_identifier_column(const MrdTable& table) {
  return !table.columns.empty() && table.columns.front().name.starts_with("ID");
}

// The first parent row's key that no row of TABLE holds yet.
std::expected<std::string, std::string> linked_identifier(const MrdDatabase& database, const GameProfile& profile,
                                                          const MrdTable& table, const WorkspaceDescriptor& workspace,
                                                          const LinkedRecordDescriptor& link) {
  const MrdTable* parent = first_table(database, workspace.table);
  if (parent == nullptr) return std::unexpected(fmt::format("Related table {} does not exist", workspace.table));
  const MrdColumn* parent_key = first_column(*parent, link.local_column);
  if (parent_key == nullptr) return std::unexpected(fmt::format("Related key {} does not exist", link.local_column));
  const MrdColumn& identifier = table.columns.front();
  // The identifiers in use go into a set, so each parent key costs one probe. With parent keys 1,
  // 2, 3 and rows here for 1 and 3, the new row gets 2. Keys are compared as text, so the two
  // columns may differ in type.
  std::unordered_set<std::string> taken;
  const std::size_t rows = readable_rows(table, identifier);
  taken.reserve(rows);
  for (std::size_t row = 0; row < rows; ++row) taken.insert(format_cell_value(identifier, row));
  std::string text;
  const std::size_t parent_rows = readable_rows(*parent, *parent_key);
  for (std::size_t row = 0; row < parent_rows; ++row) {
    text.clear();
    append_cell_value(text, *parent_key, row);
    if (!taken.contains(text)) return text;
  }
  // Reached as well when the parent table has no rows, since there is then no key to take.
  return std::unexpected(fmt::format("Every {} record already has a {} row", table_display_name(profile, parent->name),
                                     table_display_name(profile, table.name)));
}

// Turns the failures of next_integer_id into messages that name the column. The table must have a
// first column.
std::expected<std::string, std::string> highest_plus_one(const MrdTable& table) {
  const MrdColumn& identifier = table.columns.front();
  const auto next = next_integer_id(table, identifier);
  if (next) return fmt::format("{}", *next);
  if (next.error() == NextIdFailure::kNonNumeric)
    return std::unexpected(fmt::format("{} contains a non-numeric identifier", identifier.name));
  return std::unexpected(fmt::format("{} has no available identifier", identifier.name));
}

// A table kept one to one with a workspace's records takes the key of the first record without a row
// here; any other table the highest identifier plus one.
std::expected<std::string, std::string> next_identifier(const MrdDatabase& database, const GameProfile* profile,
                                                        const MrdTable& table) {
  if (profile != nullptr) {
    for (const auto& workspace : profile->workspaces) {
      const auto link = std::find_if(workspace.linked_records.begin(), workspace.linked_records.end(),
                                     [&](const LinkedRecordDescriptor& l) { return l.table == table.name; });
      // Only the first link of a workspace to this table is considered, and it must target the
      // identifier column. Otherwise the search goes on with the next workspace.
      if (link == workspace.linked_records.end() || link->target_column != table.columns.front().name) continue;
      return linked_identifier(database, *profile, table, workspace, *link);
    }
  }
  return highest_plus_one(table);
}

// ---- Incoming references ----
struct Relation {
  std::string_view key_column;  // in the table of the deleted rows
  std::string_view referencing_table;
  std::string_view referencing_column;
};

std::vector<Relation> incoming_relations(const GameProfile& profile, std::string_view table) {
  std::vector<Relation> relations;
  for (const auto& descriptor : profile.tables)
    for (const auto& reference : descriptor.references)
      if (reference.target_table == table)
        relations.push_back({reference.target_key, descriptor.name, reference.column});
  // Linked records and collections are declared on the workspace and not on the referencing table,
  // so they are gathered separately. A pair of columns declared both ways appears twice, which
  // costs a second scan but does not change the outcome.
  for (const auto& workspace : profile.workspaces) {
    if (workspace.table != table) continue;
    for (const auto& link : workspace.linked_records)
      relations.push_back({link.local_column, link.table, link.target_column});
    for (const auto& collection : workspace.collections)
      relations.push_back({collection.key_column, collection.table, collection.foreign_column});
  }
  return relations;
}

// Refuses while a row outside POSITIONS (ascending) still holds the key text of one of them through a
// relation the profile declares. Texts compare byte for byte, whatever the column types.
std::expected<void, std::string> check_incoming_references(const MrdDatabase& database, const GameProfile& profile,
                                                           std::size_t table_index,
                                                           std::span<const std::size_t> positions) {
  const MrdTable& table = database.tables[table_index];
  std::unordered_set<std::string> keys;
  std::string text;
  for (const Relation& relation : incoming_relations(profile, table.name)) {
    const MrdColumn* key = first_column(table, relation.key_column);
    std::size_t referencing_index = 0;
    const MrdTable* referencing = first_table(database, relation.referencing_table, &referencing_index);
    const MrdColumn* column =
        referencing == nullptr ? nullptr : first_column(*referencing, relation.referencing_column);
    // Where the database lacks one of the tables or columns there are no cells to compare, so the
    // relation does not hold up the deletion.
    if (key == nullptr || column == nullptr) continue;
    // Rebuilt for each relation, because relations may refer to different key columns of the
    // table.
    keys.clear();
    for (std::size_t position : positions) keys.insert(format_cell_value(*key, position));
    const bool same_table = referencing_index == table_index;
    std::size_t next = 0;
    const std::size_t rows = readable_rows(*referencing, *column);
    for (std::size_t row = 0; row < rows; ++row) {
      // Rows deleted together may refer to each other: rows 4 and 7 can go in one call even if 7
      // refers to 4, while deleting 4 alone would be refused. Both sequences ascend, so one cursor
      // picks out the deleted rows without a search.
      if (same_table && next < positions.size() && positions[next] == row) {
        ++next;
        continue;
      }
      text.clear();
      append_cell_value(text, *column, row);
      if (keys.contains(text)) {
        return std::unexpected(fmt::format("Cannot delete: {} row {} still references this record through {}",
                                           table_display_name(profile, referencing->name), row + 1,
                                           column_display_name(profile, referencing->name, column->name)));
      }
    }
  }
  return {};
}

}  // namespace

std::expected<void, std::string> insert_row(MrdTable& table, std::size_t position, std::span<const std::string> texts,
                                            NonFiniteFloats non_finite) {
  // Goes through a stage even for one row, so that a text refused in a later column leaves the
  // table unchanged. Marking the session dirty and dropping the query cache are left to the
  // caller.
  StagedRows stage = empty_stage(table);
  auto staged = stage_row(stage, table, table.row_count, position, texts, non_finite);
  if (!staged) return staged;
  insert_staged_rows(table, std::move(stage));
  return {};
}

// POSITION must be below the row count, as remove_rows requires.
void remove_row(MrdTable& table, std::size_t position) {
  const std::size_t positions[] = {position};
  remove_rows(table, positions);
}

// One text per column in table order, the form stage_row reads, so a row can be copied or restored
// from these values.
std::vector<std::string> row_display_values(const MrdTable& table, std::size_t row) {
  std::vector<std::string> values;
  values.reserve(table.columns.size());
  for (const auto& column : table.columns) values.push_back(format_cell_value(column, row));
  return values;
}

std::expected<std::int64_t, NextIdFailure> next_integer_id(const MrdTable& table, const MrdColumn& column) {
  const std::size_t rows = readable_rows(table, column);
  std::int64_t highest = 0;  // an empty table's first identifier is 1
  bool any = false;
  // The first value replaces the initial 0 instead of competing with it, so negative keys count.
  // Keys 3, 7, 5 lead to 8, and a lone -5 leads to -4.
  auto take = [&](std::int64_t value) {
    highest = any ? std::max(highest, value) : value;
    any = true;
  };
  // The text of a narrow integer cell always reads back as its value, so those are taken as they are.
  const bool narrow = std::visit(
      [&](const auto& list) {
        using Values = std::decay_t<decltype(list)>;
        if constexpr (std::is_same_v<Values, yrx_mrd::IntegerValues> || std::is_same_v<Values, yrx_mrd::ShortValues> ||
                      std::is_same_v<Values, yrx_mrd::ByteValues>) {
          for (std::size_t row = 0; row < rows; ++row) take(list.values[row]);
          return true;
        } else {
          return false;
        }
      },
      column.values);
  // Other types are read from their cell texts. One cell that does not parse as an integer fails
  // the whole call, whatever the other rows hold.
  if (!narrow) {
    std::string text;
    for (std::size_t row = 0; row < rows; ++row) {
      text.clear();
      append_cell_value(text, column, row);
      const auto value = parse_integer_syntax(text);
      if (!value) return std::unexpected(NextIdFailure::kNonNumeric);
      take(*value);
    }
  }
  // Adding one to the largest 64-bit value would overflow, so this case is reported as a failure.
  if (highest == std::numeric_limits<std::int64_t>::max()) return std::unexpected(NextIdFailure::kExhausted);
  return highest + 1;
}

// For commands that have already made their change: the row count and the total are read from the
// tables as they now stand. The index must be valid.
RowOperationResult row_operation_result(std::span<const MrdTable> tables, const GameProfile* profile,
                                        std::size_t table_index, std::vector<RowSnapshot> rows) {
  const MrdTable& table = tables[table_index];
  return operation_result(table, profile, table_index, table.row_count, total_rows(tables), std::move(rows));
}

std::expected<RowOperationResult, std::string> create_row(std::uint64_t table_index,
                                                          std::optional<std::uint64_t> template_row_index,
                                                          AppState& state) {
  auto open = lock_open_session(state);
  if (!open) return std::unexpected(std::move(open.error()));
  EditorSession& session = **open;
  MrdDatabase& database = session.database;
  auto found = open_table(session, table_index);
  if (!found) return std::unexpected(std::move(found.error()));
  MrdTable& table = *found;

  std::vector<std::string> texts;
  // The template is copied through its shown texts. Its identifier does not survive, as the first
  // text is replaced further down where the table has an identifier column.
  if (template_row_index) {
    if (*template_row_index >= table.row_count) return std::unexpected(row_missing(*template_row_index, table));
    texts = row_display_values(table, static_cast<std::size_t>(*template_row_index));
  } else {
    texts.reserve(table.columns.size());
    for (const auto& column : table.columns) texts.push_back(default_text(column));
    // A template's references are taken over as they stand; defaults must not point nowhere.
    if (session.profile != nullptr) {
      for (std::size_t c = 0; c < table.columns.size(); ++c) {
        const ReferenceDescriptor* reference = find_reference(*session.profile, table.name, table.columns[c].name);
        if (reference == nullptr) continue;
        // Uses the value that reference_label accepts as the empty reference. It matters most for
        // a text column, whose default would be an empty string.
        if (reference->allow_empty) {
          texts[c].assign(1, '0');  // the empty reference
          continue;
        }
        // An empty search with a limit of 1 yields the target row whose label sorts first. The
        // "None" option cannot appear, because references that allow empty were dealt with above.
        ReferenceOptions options = reference_options(database, *reference, "", 1);
        if (options.options.empty()) {
          return std::unexpected(fmt::format("Cannot create a safe row because {} has no valid {} record",
                                             table.columns[c].name, reference->target_table));
        }
        texts[c] = std::move(options.options.front().value);
      }
    }
  }
  // Runs after the template and the defaults, so the new identifier overrides whatever either of
  // them put in the first column.
  if (has_identifier_column(table)) {
    auto identifier = next_identifier(database, session.profile, table);
    if (!identifier) return std::unexpected(std::move(identifier.error()));
    texts.front() = std::move(*identifier);
  }

  // Appending leaves the positions of the existing rows as they were.
  const std::size_t position = static_cast<std::size_t>(table.row_count);
  // The first step that changes the table, and it does so only when every text was accepted. Texts
  // copied from a template are held to kRefuse too, while the restoring commands pass kAccept.
  auto inserted = insert_row(table, position, texts, NonFiniteFloats::kRefuse);
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  session.dirty = true;
  drop_table_query_cache(session, static_cast<std::size_t>(table_index));
  // Read back from the table, so the caller sees the values as stored and not the texts that went
  // in.
  std::vector<RowSnapshot> rows{RowSnapshot{position, row_display_values(table, position)}};
  return row_operation_result(database.tables, session.profile, static_cast<std::size_t>(table_index), std::move(rows));
}

std::expected<RowOperationResult, std::string> delete_rows(std::uint64_t table_index,
                                                           std::vector<std::uint64_t> row_indices,
                                                           std::optional<bool> check_references, AppState& state) {
  auto open = lock_open_session(state);
  if (!open) return std::unexpected(std::move(open.error()));
  EditorSession& session = **open;
  MrdDatabase& database = session.database;
  // Done first, so an index given twice counts once in the checks, the removal and the snapshots.
  const std::vector<std::size_t> positions = unique_positions(std::move(row_indices));
  if (positions.empty()) return std::unexpected(std::string("Select at least one row to delete"));
  auto found = open_table(session, table_index);
  if (!found) return std::unexpected(std::move(found.error()));
  const auto index = static_cast<std::size_t>(table_index);
  MrdTable& table = *found;
  for (std::size_t position : positions)
    if (position >= table.row_count) return std::unexpected(row_missing(position, table));

  // Leaving the option out means that references are checked. The relations come from the profile,
  // so without one a checked deletion is refused; only an explicit false goes ahead.
  if (check_references.value_or(true)) {
    if (session.profile == nullptr) {
      return std::unexpected(
          std::string("Safe deletion requires a compatible database profile so incoming relationships can be checked"));
    }
    auto checked = check_incoming_references(database, *session.profile, index, positions);
    if (!checked) return std::unexpected(std::move(checked.error()));
  }

  std::vector<RowSnapshot> snapshots;
  snapshots.reserve(positions.size());
  // Must be taken before the removal. Afterwards these positions belong to other rows or lie past
  // the end, and the texts are gone.
  for (std::size_t position : positions) snapshots.push_back({position, row_display_values(table, position)});
  remove_rows(table, positions);
  session.dirty = true;
  drop_table_query_cache(session, index);
  return row_operation_result(database.tables, session.profile, index, std::move(snapshots));
}

std::expected<RowOperationResult, std::string> restore_rows(std::uint64_t table_index, std::vector<RowSnapshot> rows,
                                                            AppState& state) {
  auto open = lock_open_session(state);
  if (!open) return std::unexpected(std::move(open.error()));
  EditorSession& session = **open;
  MrdDatabase& database = session.database;
  if (rows.empty()) return std::unexpected(std::string("There are no rows to restore"));
  sort_by_row_index(rows);
  auto found = open_table(session, table_index);
  if (!found) return std::unexpected(std::move(found.error()));
  const auto index = static_cast<std::size_t>(table_index);
  MrdTable& table = *found;

  // Ascending positions bring rows deleted together back to where they were.
  StagedRows stage = empty_stage(table);
  // The allowed position grows by one with each staged row. With 3 rows left, restoring rows 3 and
  // 4 passes, as 4 is compared with a count of 4; row 4 alone would be refused.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto staged =
        stage_row(stage, table, table.row_count + i, rows[i].row_index, rows[i].values, NonFiniteFloats::kAccept);
    if (!staged) return std::unexpected(std::move(staged.error()));
  }
  insert_staged_rows(table, std::move(stage));
  session.dirty = true;
  drop_table_query_cache(session, index);
  return row_operation_result(database.tables, session.profile, index, std::move(rows));
}

// The batches check every group against the row counts the tables have at its turn before anything
// changes, then apply the groups in order: the same outcome as working on a copy of the database,
// without copying it.
std::expected<RowBatchResult, std::string> delete_rows_batch(std::vector<WizardRowGroup> groups, AppState& state) {
  auto open = lock_open_session(state);
  if (!open) return std::unexpected(std::move(open.error()));
  EditorSession& session = **open;
  MrdDatabase& database = session.database;
  if (groups.empty()) return std::unexpected(std::string("There are no created rows to remove"));

  // Running row counts by table index. They stand in for the real ones while the groups are being
  // checked and nothing has been removed yet.
  std::vector<std::uint64_t> counts;
  counts.reserve(database.tables.size());
  for (const auto& table : database.tables) counts.push_back(table.row_count);
  std::uint64_t total = total_rows(database.tables);

  struct Removal {
    std::size_t table;
    std::vector<std::size_t> positions;
  };
  std::vector<Removal> removals;
  RowBatchResult result;
  for (auto& group : groups) {
    auto found = open_table(std::as_const(session), group.table_index);
    if (!found) return std::unexpected(std::move(found.error()));
    const auto index = static_cast<std::size_t>(group.table_index);
    const MrdTable& table = *found;
    std::vector<std::uint64_t> indices;
    indices.reserve(group.rows.size());
    for (const auto& row : group.rows) indices.push_back(row.row_index);
    std::vector<std::size_t> positions = unique_positions(std::move(indices));
    // Positions count as of this group's turn. If a table has 10 rows and an earlier group removes
    // 2, this group may name 0 to 7.
    for (std::size_t position : positions)
      if (position >= counts[index]) return std::unexpected(row_missing(position, table));
    counts[index] -= positions.size();
    total -= positions.size();
    // The snapshots are returned as they were sent, without reading the table again. The counts
    // are those the table and database will have once this group is applied.
    result.groups.push_back(
        operation_result(table, session.profile, index, counts[index], total, std::move(group.rows)));
    removals.push_back({index, std::move(positions)});
  }
  // Must follow the order in which the groups were checked, because the positions of a later group
  // already take the earlier removals into account. No step from here on returns an error.
  for (const auto& removal : removals) {
    remove_rows(database.tables[removal.table], removal.positions);
    drop_table_query_cache(session, removal.table);
  }
  session.dirty = true;
  result.total_rows = total;
  return result;
}

std::expected<RowBatchResult, std::string> restore_rows_batch(std::vector<WizardRowGroup> groups, AppState& state) {
  auto open = lock_open_session(state);
  if (!open) return std::unexpected(std::move(open.error()));
  EditorSession& session = **open;
  MrdDatabase& database = session.database;
  if (groups.empty()) return std::unexpected(std::string("There are no created rows to restore"));

  // Here the running counts rise with each staged row, so a position may refer to rows that the
  // same group or an earlier one brings back.
  std::vector<std::uint64_t> counts;
  counts.reserve(database.tables.size());
  for (const auto& table : database.tables) counts.push_back(table.row_count);
  std::uint64_t total = total_rows(database.tables);

  struct Insertion {
    std::size_t table;
    StagedRows stage;
  };
  std::vector<Insertion> insertions;
  RowBatchResult result;
  for (auto& group : groups) {
    auto found = open_table(std::as_const(session), group.table_index);
    if (!found) return std::unexpected(std::move(found.error()));
    const auto index = static_cast<std::size_t>(group.table_index);
    const MrdTable& table = *found;
    // Sorted before staging, because a high position may be valid only after the lower ones are
    // back, and because ascending order lets insert_staged_rows work in one pass. The result lists
    // the rows in this order too.
    sort_by_row_index(group.rows);
    StagedRows stage = empty_stage(table);
    for (const auto& row : group.rows) {
      auto staged = stage_row(stage, table, counts[index], row.row_index, row.values, NonFiniteFloats::kAccept);
      // Returning here discards the stages built so far; no table has been touched yet.
      if (!staged) return std::unexpected(std::move(staged.error()));
      ++counts[index];
      ++total;
    }
    result.groups.push_back(
        operation_result(table, session.profile, index, counts[index], total, std::move(group.rows)));
    insertions.push_back({index, std::move(stage)});
  }
  // Groups go in as listed. Where one table appears in several groups, undoing their deletion
  // takes the groups in reverse, since each group's positions were counted after the removals
  // before it.
  for (auto& insertion : insertions) {
    insert_staged_rows(database.tables[insertion.table], std::move(insertion.stage));
    drop_table_query_cache(session, insertion.table);
  }
  session.dirty = true;
  result.total_rows = total;
  return result;
}

}  // namespace spokewright
