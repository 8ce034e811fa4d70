/*
 * Compares the session's open database with a second one kept beside it in session.comparison,
 * answering either an overview of the tables or one page of a table's differing rows. Both answers
 * pair columns by name and rows by key text or position, then mark unequal cells one column at a
 * time. The overview adds the marks up per table. The row page uses them to pick which pairs to
 * list, and only those become text. open_comparison_database has to load the second database
 * first, and the commands taking an AppState work on the session under the editor lock.
 */
#include "bulk/comparison.hpp"

#include <algorithm>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "editor/editor_state.hpp"
#include "editor/files.hpp"
#include "editor/model_lookup.hpp"
#include "profiles/display_names.hpp"
#include "saving/database_paths.hpp"
#include "text/case.hpp"
#include "text/cell_value.hpp"

namespace spokewright {
namespace {

using yrx_mrd::MrdColumn;
using yrx_mrd::MrdDatabase;
using yrx_mrd::MrdTable;

// A requested page size is clamped to these bounds, not refused: a limit of 5 gives 20 rows and a
// limit of 500 gives 100.
inline constexpr std::uint64_t kMinComparisonPage = 20;
inline constexpr std::uint64_t kMaxComparisonPage = 100;

// The one equality of stored values: `==` on the element type compares floats (kept as bits) by their
// bits, lists element by element and texts byte for byte. Rows past either column's values differ.
template <typename Values>
bool stored_equal(const Values& a, std::size_t row_a, const Values& b, std::size_t row_b) {
  // The bounds tests must stay on the left: && stops at the first false one, so the vectors are
  // indexed only with rows they hold.
  return row_a < a.values.size() && row_b < b.values.size() && a.values[row_a] == b.values[row_b];
}

// How the unequal cells of one column pair are marked per two-sided pair: counted (the overview), or
// flagged (a row page, which needs only whether a row differs and skips the costly comparisons of
// texts and lists for rows already told apart).
enum class Marking { kCount, kFlag };

// Marks, for every pair k that holds both rows, whether the cells of A (current) and B (comparison)
// differ. The value type and the bounds are settled once per column, so the inner loop is a plain
// comparison of stored values.
template <Marking kMarking, typename Mark>
void mark_unequal(const MrdColumn& a, const MrdColumn& b, const RowPairing& pairing, std::vector<Mark>& marks) {
  // k indexes pairing.pairs when there is a key and is the row number when there is none. It is
  // not checked here, so marks must hold two_sided_span(pairing) elements.
  auto mark = [&](std::size_t k, bool unequal) {
    if constexpr (kMarking == Marking::kCount) {
      // Called once per column pair, so after the last column marks[k] is the number of unequal
      // cells in pair k.
      marks[k] += unequal ? 1 : 0;
    } else {
      // OR keeps the mark at 0 or 1, so a one-byte Mark is enough; adding would wrap back to 0
      // after 256 unequal columns.
      marks[k] |= unequal ? 1 : 0;
    }
  };
  const std::size_t both = static_cast<std::size_t>(std::min(pairing.current_rows, pairing.comparison_rows));
  // Every two-sided row counts as unequal when the types differ. Returning early also keeps the
  // get_if below from answering null, which is dereferenced there without a test.
  if (a.values.index() != b.values.index()) {  // never equal
    if (!pairing.key_column) {
      for (std::size_t p = 0; p < both; ++p) mark(p, true);
      return;
    }
    for (std::size_t k = 0; k < pairing.pairs.size(); ++k)
      if (pairing.pairs[k].current && pairing.pairs[k].comparison) mark(k, true);
    return;
  }
  std::visit(
      [&](const auto& left) {
        using Values = std::decay_t<decltype(left)>;
        const auto& x = left.values;
        const auto& y = std::get_if<Values>(&b.values)->values;
        constexpr bool kCheap = std::is_arithmetic_v<typename std::decay_t<decltype(x)>::value_type>;
        auto compare = [&](std::size_t k, std::size_t row_a, std::size_t row_b) {
          // Only flagging may stop at a pair already marked; counting has to look at every cell or
          // the sum would come out short.
          if constexpr (kMarking == Marking::kFlag && !kCheap) {
            if (marks[k] != 0) return;
          }
          mark(k, !(x[row_a] == y[row_b]));
        };
        if (!pairing.key_column) {
          // Rows past a column's values (only in hand-built models) are unequal.
          const std::size_t held = std::min({both, x.size(), y.size()});
          if constexpr (kCheap) {
            // The marks never alias the values, which lets the compiler vectorise this loop.
            const auto* __restrict__ xs = x.data();
            const auto* __restrict__ ys = y.data();
            Mark* __restrict__ ms = marks.data();
            for (std::size_t p = 0; p < held; ++p) {
              if constexpr (kMarking == Marking::kCount) {
                ms[p] += xs[p] != ys[p] ? 1 : 0;
              } else {
                ms[p] |= xs[p] != ys[p] ? 1 : 0;
              }
            }
          } else {
            for (std::size_t p = 0; p < held; ++p) compare(p, p, p);
          }
          // With both at 10 and only 8 values in x, held is 8 and rows 8 and 9 are marked here.
          for (std::size_t p = held; p < both; ++p) mark(p, true);
          return;
        }
        // By key the two rows of a pair can lie anywhere in their tables, so each is checked
        // against its own column's length.
        for (std::size_t k = 0; k < pairing.pairs.size(); ++k) {
          const RowPair& pair = pairing.pairs[k];
          if (!pair.current || !pair.comparison) continue;
          if (*pair.current < x.size() && *pair.comparison < y.size()) {
            compare(k, *pair.current, *pair.comparison);
          } else {
            mark(k, true);
          }
        }
      },
      a.values);
}

// The pairs that hold both rows, indexed as the pairs are: by key every pair, by position the first
// min(row counts) ones (all others are one-sided).
std::size_t two_sided_span(const RowPairing& pairing) {
  // One-sided pairs get a slot too, so that marks and pairs share one index; their marks simply
  // stay 0.
  if (pairing.key_column) return pairing.pairs.size();
  return static_cast<std::size_t>(std::min(pairing.current_rows, pairing.comparison_rows));
}

// Added columns have a name the current table lacks, removed ones found no partner, and changed
// ones are paired but differ in position, value type or mrd_index.
struct ColumnCounts {
  std::uint64_t added = 0;
  std::uint64_t removed = 0;
  std::uint64_t changed = 0;
};

ColumnCounts count_column_changes(const MrdTable& current, const MrdTable& comparison,
                                  const std::vector<ColumnPair>& pairs) {
  ColumnCounts counts;
  std::unordered_set<std::string_view> current_names;
  for (const MrdColumn& column : current.columns) current_names.insert(column.name);
  for (const MrdColumn& column : comparison.columns) counts.added += current_names.contains(column.name) ? 0 : 1;
  // pairs holds at most one entry per current column, so this subtraction cannot wrap.
  counts.removed = current.columns.size() - pairs.size();
  for (const ColumnPair& pair : pairs) {
    const MrdColumn& a = current.columns[pair.current];
    const MrdColumn& b = comparison.columns[pair.comparison];
    // Position counts as well: going from columns A, B to X, A, B gives one added column and two
    // changed ones, even if A and B hold the same values.
    if (pair.current != pair.comparison || a.values.index() != b.values.index() || a.mrd_index != b.mrd_index)
      ++counts.changed;
  }
  return counts;
}

// The whole table counts as one-sided: all its rows and columns go to the side that has it, and no
// changed rows or cells are recorded.
ComparisonTable one_sided_table(const MrdTable& table, ComparisonStatus status, const GameProfile* profile) {
  ComparisonTable out;
  out.table_name = table.name;
  out.table_display_name = shown_table_name(profile, table.name);
  out.status = status;
  if (status == ComparisonStatus::kCurrentOnly) {
    out.current_rows = out.current_only_rows = table.row_count;
    out.removed_columns = table.columns.size();
  } else {
    out.comparison_rows = out.comparison_only_rows = table.row_count;
    out.added_columns = table.columns.size();
  }
  // There is nothing to pair here, so the column's name alone decides and no key index is built.
  if (!table.columns.empty() && is_id_column_name(table.columns.front().name))
    out.key_column = table.columns.front().name;
  return out;
}

// The table of one side in place of the other's missing one: the same columns without values.
MrdTable empty_stand_in(const MrdTable& table) {
  // Zero rows with zero values still satisfy build_key_index, so the real table is paired by key
  // if its IDs are unique, and row_identity can then show those IDs.
  MrdTable stand_in{table.name, {}, 0, table.meta_a, table.meta_b};
  stand_in.columns.reserve(table.columns.size());
  for (const MrdColumn& column : table.columns)
    stand_in.columns.push_back(
        {yrx_mrd::empty_values(yrx_mrd::data_type_of(column.values)), column.name, column.mrd_index});
  return stand_in;
}

// A one-sided row of a page: the first columns of its side, each with that side's value only.
ComparisonRow one_sided_row(const MrdTable& table, std::size_t row, bool current_side, const GameProfile* profile) {
  ComparisonRow out;
  out.status = current_side ? ComparisonStatus::kCurrentOnly : ComparisonStatus::kComparisonOnly;
  // The full column count, even if fewer cells are listed below; the gap between the two is what
  // get_comparison_rows turns into the truncated flag.
  out.changed_cells = table.columns.size();
  const std::size_t shown = std::min(table.columns.size(), kMaxComparisonCells);
  out.cells.reserve(shown);
  for (std::size_t c = 0; c < shown; ++c) {
    const MrdColumn& column = table.columns[c];
    std::optional<std::string> value = format_cell_value(column, row);
    out.cells.push_back(current_side ? comparison_cell(table.name, column, std::move(value), std::nullopt, profile)
                                     : comparison_cell(table.name, column, std::nullopt, std::move(value), profile));
  }
  return out;
}

// The pair must hold both rows, since both optionals are dereferenced unchecked. Only paired
// columns are visited, so added and removed columns never appear among the cells.
ComparisonRow changed_row(const MrdTable& current, const MrdTable& comparison, const std::vector<ColumnPair>& columns,
                          const RowPair& pair, const GameProfile* profile) {
  ComparisonRow out;
  out.status = ComparisonStatus::kChanged;
  for (const ColumnPair& column : columns) {
    const MrdColumn& a = current.columns[column.current];
    const MrdColumn& b = comparison.columns[column.comparison];
    if (cells_equal(a, *pair.current, b, *pair.comparison)) continue;
    // Counting goes on after the cell list is full, so changed_cells is the true number while
    // formatting stops at kMaxComparisonCells.
    ++out.changed_cells;
    if (out.cells.size() < kMaxComparisonCells)
      out.cells.push_back(comparison_cell(current.name, a, format_cell_value(a, *pair.current),
                                          format_cell_value(b, *pair.comparison), profile));
  }
  return out;
}

}  // namespace

// A case-sensitive prefix test: "ID" and "ID_Part" pass, "id" and "UnitID" do not.
bool is_id_column_name(std::string_view name) { return name.starts_with("ID"); }

// Maps each key text to its row, or answers nothing when the column cannot serve as a key. An
// empty table gives an empty but valid index.
std::optional<KeyIndex> build_key_index(const MrdTable& table, std::size_t column) {
  if (column >= table.columns.size()) return std::nullopt;
  const MrdColumn& key = table.columns[column];
  // There must be exactly one value per row; otherwise the loop below would read past the values
  // or leave some unindexed.
  if (yrx_mrd::value_count(key.values) != table.row_count) return std::nullopt;
  const auto rows = static_cast<std::size_t>(table.row_count);
  KeyIndex index;
  index.reserve(rows);
  std::string text;
  for (std::size_t row = 0; row < rows; ++row) {
    text.clear();
    append_cell_value(text, key, row);
    // The first repeated text ends the attempt: keys 1, 2, 2 fail at the third row, because a key
    // shared by two rows could not say which one to pair.
    if (!index.try_emplace(text, row).second) return std::nullopt;
  }
  return index;
}

// Has to agree with mark_unequal on types, bounds and values: that one chooses the rows of a page,
// this one finds their cells, and a disagreement would list a row with no changed cell.
bool cells_equal(const MrdColumn& a, std::size_t row_a, const MrdColumn& b, std::size_t row_b) {
  if (a.values.index() != b.values.index()) return false;
  return std::visit(
      [&](const auto& left) {
        using Values = std::decay_t<decltype(left)>;
        return stored_equal(left, row_a, *std::get_if<Values>(&b.values), row_b);
      },
      a.values);
}

std::vector<ColumnPair> pair_comparison_columns(const MrdTable& current, const MrdTable& comparison) {
  std::unordered_map<std::string_view, std::size_t> first_by_name;
  // try_emplace keeps the first column of a repeated name. The views point into the comparison
  // table's own names, so that table must outlive the map.
  for (std::size_t c = 0; c < comparison.columns.size(); ++c) first_by_name.try_emplace(comparison.columns[c].name, c);
  std::vector<ColumnPair> pairs;
  // The pairs come out in the current table's column order, which is also the order of the cells
  // in a changed row. Two current columns of the same name both pair with the same comparison
  // column.
  for (std::size_t c = 0; c < current.columns.size(); ++c) {
    const auto found = first_by_name.find(current.columns[c].name);
    if (found != first_by_name.end()) pairs.push_back({c, found->second});
  }
  return pairs;
}

// Each early return leaves key_column unset, which means pairing by position with pairs empty. By
// key, current IDs 1, 2, 3 against 3, 1, 4 give the row pairs (0, 1), (1, none), (2, 0) and (none,
// 2): current rows in their order, then the comparison's unmatched rows in theirs.
RowPairing pair_comparison_rows(const MrdTable& current, const MrdTable& comparison) {
  RowPairing pairing;
  pairing.current_rows = current.row_count;
  pairing.comparison_rows = comparison.row_count;
  if (current.columns.empty() || !is_id_column_name(current.columns.front().name)) return pairing;
  std::size_t key = 0;
  // The key is the first column of the current table but may stand elsewhere in the comparison, so
  // its index there is kept for row_identity.
  if (first_column(comparison, current.columns.front().name, &key) == nullptr) return pairing;
  const std::optional<KeyIndex> current_keys = build_key_index(current, 0);
  if (!current_keys) return pairing;
  const std::optional<KeyIndex> comparison_keys = build_key_index(comparison, key);
  if (!comparison_keys) return pairing;

  // Both indexes hold every row once, so walking them pairs each key with one lookup per side.
  const auto current_rows = static_cast<std::size_t>(current.row_count);
  // A current row's number is also its slot, so the order in which the index is walked does not
  // matter and every slot gets filled.
  pairing.pairs.resize(current_rows);
  for (const auto& [text, row] : *current_keys) {
    const auto found = comparison_keys->find(text);
    pairing.pairs[row] = {row, found != comparison_keys->end() ? std::optional(found->second) : std::nullopt};
  }
  // Flagging by row number first and appending afterwards puts the unmatched rows in ascending
  // order, whatever order the index is walked in.
  std::vector<std::uint8_t> unmatched(static_cast<std::size_t>(comparison.row_count), 0);
  for (const auto& [text, row] : *comparison_keys) unmatched[row] = current_keys->contains(text) ? 0 : 1;
  for (std::size_t row = 0; row < unmatched.size(); ++row)
    if (unmatched[row] != 0) pairing.pairs.push_back({std::nullopt, row});
  // Setting key_column is what switches size(), at() and the marking over to pairs, so it must go
  // together with a filled pairs list.
  pairing.key_column = current.columns.front().name;
  pairing.comparison_key = key;
  return pairing;
}

std::uint64_t RowPairing::size() const { return key_column ? pairs.size() : std::max(current_rows, comparison_rows); }

// The index must be below size(). By position, with 5 current and 3 comparison rows, index 2 gives
// both rows and index 4 the current one only.
RowPair RowPairing::at(std::uint64_t index) const {
  if (key_column) return pairs[static_cast<std::size_t>(index)];
  RowPair pair;
  if (index < current_rows) pair.current = static_cast<std::size_t>(index);
  if (index < comparison_rows) pair.comparison = static_cast<std::size_t>(index);
  return pair;
}

// A two-sided pair has the same key text on both sides, so the current row can speak for it.
// Without a key, the index is shown counting from 1.
std::string row_identity(const RowPairing& pairing, std::uint64_t pair_index, const MrdTable& current,
                         const MrdTable& comparison) {
  if (!pairing.key_column) return fmt::format("Row {}", pair_index + 1);
  const RowPair pair = pairing.at(pair_index);
  if (pair.current) return format_cell_value(current.columns.front(), *pair.current);
  return format_cell_value(comparison.columns[pairing.comparison_key], *pair.comparison);
}

// At most one of the two tables may be null, since the one that is present gets dereferenced.
ComparisonTable compare_table(const MrdTable* current, const MrdTable* comparison, const GameProfile* profile) {
  if (comparison == nullptr) return one_sided_table(*current, ComparisonStatus::kCurrentOnly, profile);
  if (current == nullptr) return one_sided_table(*comparison, ComparisonStatus::kComparisonOnly, profile);

  ComparisonTable out;
  out.table_name = current->name;
  out.table_display_name = shown_table_name(profile, current->name);
  out.current_rows = current->row_count;
  out.comparison_rows = comparison->row_count;

  const std::vector<ColumnPair> columns = pair_comparison_columns(*current, *comparison);
  const ColumnCounts column_counts = count_column_changes(*current, *comparison, columns);
  out.added_columns = column_counts.added;
  out.removed_columns = column_counts.removed;
  out.changed_columns = column_counts.changed;
  out.metadata_changed = current->meta_a != comparison->meta_a || current->meta_b != comparison->meta_b;

  const RowPairing pairing = pair_comparison_rows(*current, *comparison);
  out.key_column = pairing.key_column;
  if (pairing.key_column) {
    // A pair lacking one side counts for the other, so each pair adds to at most one of the two
    // counters.
    for (const RowPair& pair : pairing.pairs) {
      out.current_only_rows += pair.comparison ? 0 : 1;
      out.comparison_only_rows += pair.current ? 0 : 1;
    }
  } else {
    const std::uint64_t both = std::min(pairing.current_rows, pairing.comparison_rows);
    out.current_only_rows = pairing.current_rows - both;
    out.comparison_only_rows = pairing.comparison_rows - both;
  }

  if (!columns.empty()) {
    // One counter per pair collects the unequal cells across all columns, so that rows and cells
    // can both be read off it: counters 0, 2, 1 give 3 changed cells in 2 changed rows.
    std::vector<std::uint32_t> unequal(two_sided_span(pairing), 0);
    for (const ColumnPair& column : columns) {
      mark_unequal<Marking::kCount>(current->columns[column.current], comparison->columns[column.comparison], pairing,
                                    unequal);
    }
    for (const std::uint32_t cells : unequal) {
      out.changed_cells += cells;
      out.changed_rows += cells != 0 ? 1 : 0;
    }
  }

  // Structure alone is enough: a moved column or different metadata makes the table kChanged
  // although every cell matches.
  const bool changed = out.current_only_rows != 0 || out.comparison_only_rows != 0 || out.changed_rows != 0 ||
                       out.changed_columns != 0 || out.added_columns != 0 || out.removed_columns != 0 ||
                       out.metadata_changed;
  out.status = changed ? ComparisonStatus::kChanged : ComparisonStatus::kSame;
  return out;
}

// Tables with differences come first, then those only in the current database, then those only in
// the comparison, and identical ones last.
void sort_comparison_tables(std::vector<ComparisonTable>& tables) {
  auto rank = [](ComparisonStatus status) {
    switch (status) {
      case ComparisonStatus::kChanged:
        return 0;
      case ComparisonStatus::kCurrentOnly:
        return 1;
      case ComparisonStatus::kComparisonOnly:
        return 2;
      case ComparisonStatus::kSame:
        break;
    }
    return 3;
  };
  struct Key {
    int rank;
    std::string name;  // lower-cased display name; std::string orders by unsigned bytes
    std::size_t index;
  };
  // Sorting small keys works out each lower-cased name once and moves each table once, at the end.
  // The index leads back to the table.
  std::vector<Key> keys;
  keys.reserve(tables.size());
  for (std::size_t i = 0; i < tables.size(); ++i)
    keys.push_back({rank(tables[i].status), unicode_lower(tables[i].table_display_name), i});
  // Tables equal in rank and name keep the order they came in, which the stable sort guarantees.
  std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    return a.name < b.name;
  });
  std::vector<ComparisonTable> sorted;
  sorted.reserve(tables.size());
  for (const Key& key : keys) sorted.push_back(std::move(tables[key.index]));
  tables = std::move(sorted);
}

std::expected<ComparisonOverview, std::string> build_comparison_overview(const EditorSession& session) {
  if (!session.comparison) return std::unexpected(std::string(kChooseComparisonFirst));
  const MrdDatabase& current = session.database;
  const MrdDatabase& comparison = session.comparison->database;

  // Every occurrence of a name in the open database is listed (each compares the first table of that
  // name on both sides); a name of the comparison only once.
  std::vector<std::string_view> names;
  // insert() reports whether a name is new, which keeps the comparison's tables from repeating one
  // already listed. The views borrow names from both databases, so neither may change while this
  // runs.
  std::unordered_set<std::string_view> listed;
  for (const MrdTable& table : current.tables) {
    names.push_back(table.name);
    listed.insert(table.name);
  }
  for (const MrdTable& table : comparison.tables)
    if (listed.insert(table.name).second) names.push_back(table.name);

  ComparisonOverview overview;
  overview.current_file_name = file_name_text(session.path);
  overview.comparison_file_name = file_name_text(session.comparison->path);
  overview.comparison_path = lossy_path_text(session.comparison->path);
  overview.current_database_flags = current.database_flags;
  overview.comparison_database_flags = comparison.database_flags;
  overview.database_flags_changed = current.database_flags != comparison.database_flags;
  overview.tables.reserve(names.size());
  for (std::string_view name : names)
    overview.tables.push_back(
        compare_table(first_table(current, name), first_table(comparison, name), session.profile));
  sort_comparison_tables(overview.tables);

  for (const ComparisonTable& table : overview.tables) {
    overview.changed_tables += table.status == ComparisonStatus::kChanged ? 1 : 0;
    overview.current_only_tables += table.status == ComparisonStatus::kCurrentOnly ? 1 : 0;
    overview.comparison_only_tables += table.status == ComparisonStatus::kComparisonOnly ? 1 : 0;
    // One-sided rows are included, so a table of 50 rows found only in the current database adds
    // 50 here while adding nothing to changed_tables.
    overview.changed_rows += table.current_only_rows + table.comparison_only_rows + table.changed_rows;
    overview.changed_cells += table.changed_cells;
  }
  // The flags belong to the database and show in no table's status, so they need a test of their
  // own.
  overview.identical = !overview.database_flags_changed && overview.changed_tables == 0 &&
                       overview.current_only_tables == 0 && overview.comparison_only_tables == 0;
  return overview;
}

// A side without a value means that its row does not exist, which differs from a cell with empty
// text. With no profile, the column's own name is its display name.
ComparisonCell comparison_cell(std::string_view table_name, const MrdColumn& column,
                               std::optional<std::string> current_value, std::optional<std::string> comparison_value,
                               const GameProfile* profile) {
  return ComparisonCell{column.name,
                        profile != nullptr ? column_display_name(*profile, table_name, column.name) : column.name,
                        std::move(current_value), std::move(comparison_value)};
}

// Reading and parsing happen before the lock is taken, so a slow file does not hold up other users
// of the session. A failure at any step up to the lock leaves the earlier comparison in place.
std::expected<ComparisonOverview, std::string> open_comparison_database(std::string path_text, AppState& state) {
  auto path = resolve_database_path(path_text);
  if (!path) return std::unexpected(std::move(path.error()));
  std::optional<ComparisonDatabase> loaded;
  {
    auto bytes = read_whole_file(*path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    auto parsed = parse_file(*path, *bytes);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    loaded = ComparisonDatabase{std::move(*path), std::move(*parsed)};
  }  // the file's bytes are dropped here

  // Declared outside the locked block so that it outlives the lock; moving it inside would free a
  // whole database while the lock is held.
  std::optional<ComparisonDatabase> previous;
  std::expected<ComparisonOverview, std::string> overview;
  {
    auto session = lock_open_session(state);
    if (!session) return std::unexpected(std::move(session.error()));
    // The new database must be installed first, because build_comparison_overview reads it from
    // the session.
    previous = std::exchange((*session)->comparison, std::move(loaded));
    overview = build_comparison_overview(**session);
  }  // the earlier comparison database is freed after the lock is released
  return overview;
}

// Computes the overview afresh from the databases now in the session, without reading the
// comparison file again.
std::expected<ComparisonOverview, std::string> get_comparison_overview(AppState& state) {
  auto session = lock_open_session(state);
  if (!session) return std::unexpected(std::move(session.error()));
  return build_comparison_overview(**session);
}

std::expected<ComparisonRowsPage, std::string> get_comparison_rows(std::string table_name, std::uint64_t offset,
                                                                   std::uint64_t limit, AppState& state) {
  auto open = lock_open_session(state);
  if (!open) return std::unexpected(std::move(open.error()));
  const EditorSession& session = **open;
  const std::uint64_t page_size = std::max(std::min(limit, kMaxComparisonPage), kMinComparisonPage);
  if (!session.comparison) return std::unexpected(std::string(kChooseComparisonFirst));
  const MrdTable* current = first_table(session.database, table_name);
  const MrdTable* comparison = first_table(session.comparison->database, table_name);
  if (current == nullptr && comparison == nullptr) return std::unexpected(std::string(kComparisonTableMissing));

  std::optional<MrdTable> stand_in;
  if (current == nullptr) current = &stand_in.emplace(empty_stand_in(*comparison));
  if (comparison == nullptr) comparison = &stand_in.emplace(empty_stand_in(*current));

  ComparisonRowsPage page;
  page.table_name = current->name;
  page.table_display_name = shown_table_name(session.profile, current->name);
  page.offset = offset;

  const std::vector<ColumnPair> columns = pair_comparison_columns(*current, *comparison);
  const RowPairing pairing = pair_comparison_rows(*current, *comparison);
  // Which two-sided pairs differ; nothing is formatted here.
  std::vector<std::uint8_t> differs(columns.empty() ? 0 : two_sided_span(pairing), 0);
  for (const ColumnPair& column : columns) {
    mark_unequal<Marking::kFlag>(current->columns[column.current], comparison->columns[column.comparison], pairing,
                                 differs);
  }

  std::vector<std::uint64_t> listed;
  // Every differing pair raises the total, but only those from offset onwards are kept, until the
  // page is full. An offset past the end gives an empty page with the right total.
  auto take = [&](std::uint64_t pair_index) {
    if (page.total >= offset && listed.size() < page_size) listed.push_back(pair_index);
    ++page.total;
  };
  if (pairing.key_column) {
    for (std::size_t k = 0; k < pairing.pairs.size(); ++k) {
      const RowPair& pair = pairing.pairs[k];
      // Two-sided pairs without a mark are equal and left out; the size test keeps differs from
      // being read past its end.
      if (pair.current && pair.comparison && (k >= differs.size() || differs[k] == 0)) continue;
      take(k);
    }
  } else {
    // By position the two-sided pairs come first and every later one is one-sided, so the tail is
    // counted, and its listed part found, without walking it.
    for (std::size_t p = 0; p < differs.size(); ++p)
      if (differs[p] != 0) take(p);
    const std::uint64_t both = std::min(pairing.current_rows, pairing.comparison_rows);
    const std::uint64_t tail = std::max(pairing.current_rows, pairing.comparison_rows) - both;
    const std::uint64_t tail_start = page.total;  // the running number of the first tail row
    // With 130 current and 100 comparison rows, 5 differing pairs, offset 10 and page size 20, the
    // tail has 30 rows and starts at number 5. So 5 are skipped, rows 105 to 124 are listed, and
    // the total becomes 35. Testing offset against tail_start first keeps the unsigned subtraction
    // from wrapping.
    const std::uint64_t skipped = offset > tail_start ? std::min(offset - tail_start, tail) : 0;
    for (std::uint64_t t = skipped; t < tail && listed.size() < page_size; ++t) listed.push_back(both + t);
    page.total += tail;
  }

  page.rows.reserve(listed.size());
  for (const std::uint64_t k : listed) {
    const RowPair pair = pairing.at(k);
    // The missing side is settled before any row is dereferenced, so changed_row only gets pairs
    // holding both.
    ComparisonRow row = !pair.comparison ? one_sided_row(*current, *pair.current, true, session.profile)
                        : !pair.current  ? one_sided_row(*comparison, *pair.comparison, false, session.profile)
                                         : changed_row(*current, *comparison, columns, pair, session.profile);
    row.identity = row_identity(pairing, k, *current, *comparison);
    row.current_row_index = pair.current;
    row.comparison_row_index = pair.comparison;
    row.truncated = row.cells.size() < row.changed_cells;
    page.rows.push_back(std::move(row));
  }
  return page;
}

}  // namespace spokewright
