#include "bulk/csv_transfer.hpp"

#include <algorithm>
#include <filesystem>
#include <new>
#include <span>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "bulk/comparison.hpp"
#include "bulk/reference_labels.hpp"
#include "editor/editor_state.hpp"
#include "editor/references.hpp"
#include "editor/table_query.hpp"
#include "platform/file_system.hpp"
#include "platform/memory.hpp"
#include "text/cell_value.hpp"
#include "text/csv.hpp"
#include "text/fnv1a.hpp"
#include "text/number.hpp"
#include "text/utf8.hpp"

namespace spokewright {
namespace {

using yrx_mrd::MrdColumn;
using yrx_mrd::MrdDatabase;
using yrx_mrd::MrdTable;

constexpr std::size_t kMaxUnknownKeys = 20;
constexpr std::string_view kOutOfMemory = "not enough memory";

// Where a column's stored values lie, to bring a row's cell into the cache ahead of its use. Rows come
// in the order of a sort or of a file, so the cells of one row lie far apart and those of successive
// rows too: loads that follow one another in a short loop overlap, where the same loads spread
// through the work on each cell wait one by one.
struct CellAddresses {
  const char* base = nullptr;
  std::size_t stride = 0;
  std::size_t count = 0;

  explicit CellAddresses(const MrdColumn& column) {
    std::visit(
        [&](const auto& list) {
          base = reinterpret_cast<const char*>(list.values.data());
          stride = sizeof(list.values[0]);
          count = list.values.size();
        },
        column.values);
  }
  void prefetch(std::size_t row) const {
    if (row < count) __builtin_prefetch(base + row * stride);
  }
  // Loads the cells of ROWS (a few hundred, so that they stay in the cache) in one short loop.
  void warm(std::span<const std::size_t> rows) const {
    unsigned char sum = 0;
    for (const std::size_t row : rows)
      if (row < count) sum += static_cast<unsigned char>(base[row * stride]);
    volatile unsigned char kept = sum;  // so that the loads stay
    (void)kept;
  }
};

// ---- Export ----

// The label maps the query reads: every column's for a search, else those of the applied filters and
// the sort keys. The rows are those of the full set of maps, so a kept answer stays true for the grid.
ReferenceLabelMaps query_label_maps(const EditorSession& session, const MrdTable& table, const TableQuery& query) {
  if (query.search && !trim_white_space(*query.search).empty())
    return build_reference_label_maps(session.database, session.profile, table);
  ReferenceLabelMaps maps(table.columns.size());
  const auto need = [&](std::uint64_t column) {
    if (column >= table.columns.size()) return;  // the engine refuses it
    const auto c = static_cast<std::size_t>(column);
    if (!maps[c]) maps[c] = build_reference_label_map(session.database, session.profile, table, c);
  };
  if (query.apply_filters)
    for (const TableFilterInput& filter : query.filters) need(filter.column_index);
  for (const TableSortInput& key : query.sort) need(key.column_index);
  return maps;
}

// The rows of the sorted view that are among SELECTED, each once.
std::expected<std::vector<std::size_t>, std::string> selected_in_view(const MrdTable& table,
                                                                      std::span<const std::size_t> view,
                                                                      std::span<const std::uint64_t> selected) {
  for (const std::uint64_t row : selected)
    if (row >= table.row_count) return std::unexpected(row_missing(row, table));
  std::vector<bool> wanted(static_cast<std::size_t>(table.row_count), false);
  for (const std::uint64_t row : selected) wanted[static_cast<std::size_t>(row)] = true;
  std::vector<std::size_t> rows;
  rows.reserve(selected.size());
  for (const std::size_t row : view)
    if (wanted[row]) rows.push_back(row);
  return rows;
}

// Whether the display texts of COLUMN never hold a byte that needs quotes: numbers and booleans.
bool plain_text(const MrdColumn& column) {
  return std::holds_alternative<yrx_mrd::IntegerValues>(column.values) ||
         std::holds_alternative<yrx_mrd::FloatValues>(column.values) ||
         std::holds_alternative<yrx_mrd::BooleanValues>(column.values) ||
         std::holds_alternative<yrx_mrd::ByteValues>(column.values) ||
         std::holds_alternative<yrx_mrd::ShortValues>(column.values);
}

// The file's bytes. Only memory can run out here; the export reads the database, so nothing is left
// half done, and the message names the record that could not be formed.
std::expected<std::string, std::string> export_bytes(const MrdTable& table, std::span<const std::size_t> rows) {
  constexpr std::size_t kHeader = static_cast<std::size_t>(-1);
  std::size_t at = kHeader;
  try {
    std::string out;
    out.append(kUtf8Bom);
    const std::size_t columns = table.columns.size();
    csv_write_record(out, columns, [&](std::string& to, std::size_t c) { to.append(table.columns[c].name); });
    std::vector<CellAddresses> cells;
    std::vector<CsvFieldText> kinds;
    cells.reserve(columns);
    kinds.reserve(columns);
    for (const MrdColumn& column : table.columns) {
      cells.emplace_back(column);
      kinds.push_back(plain_text(column) ? CsvFieldText::kPlain : CsvFieldText::kAny);
    }
    // Block by block: each column's cells of the block are formed together (its values warmed first),
    // then the block's records are put together from those texts.
    constexpr std::size_t kBlockRows = 512;
    std::string texts;
    std::vector<std::size_t> ends(columns * std::min(kBlockRows, rows.size()));
    for (std::size_t first = 0; first < rows.size(); first += kBlockRows) {
      const std::span<const std::size_t> block = rows.subspan(first, std::min(kBlockRows, rows.size() - first));
      const std::size_t n = block.size();
      texts.clear();
      for (std::size_t c = 0; c < columns; ++c) {
        cells[c].warm(block);
        for (std::size_t j = 0; j < n; ++j) {
          at = first + j;
          append_cell_value(texts, table.columns[c], block[j]);
          ends[c * n + j] = texts.size();
        }
      }
      // Room for the whole file from the size of the first block, so the buffer grows once or twice. Only
      // a guess: when it cannot be had, the buffer grows as it goes.
      if (first == 0) {
        try {
          out.reserve(out.size() + (texts.size() + n * (columns + 1)) / n * rows.size() / 8 * 9);
        } catch (const std::bad_alloc&) {
        } catch (const std::length_error&) {
        }
        advise_huge_pages(out.data(), out.capacity());
      }
      for (std::size_t j = 0; j < n; ++j) {
        at = first + j;
        csv_write_record(out, columns, [&](std::string& to, std::size_t c) {
          const std::size_t cell = c * n + j;
          const std::size_t begin = cell == 0 ? 0 : ends[cell - 1];
          to.append(texts.data() + begin, ends[cell] - begin);
          return kinds[c];
        });
      }
    }
    return out;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  if (at == kHeader) return std::unexpected(fmt::format("Could not create the CSV header: {}", kOutOfMemory));
  return std::unexpected(fmt::format("Could not export row {}: {}", rows[at] + 1, kOutOfMemory));
}

// ---- Import ----

// The table's rows by the display text of their key (column 0), each text once. An integer key, the
// usual stable ID, is indexed by value: its texts are canonical decimals, one per value, so equal
// values are equal texts and a text that is no canonical decimal names no row. Other keys use the
// generic text index.
class ImportKeys {
 public:
  // None when the key column does not hold exactly the table's row count of values, or a text repeats.
  static std::optional<ImportKeys> build(const MrdTable& table) {
    ImportKeys keys;
    const MrdColumn& key = table.columns[0];
    if (yrx_mrd::value_count(key.values) != table.row_count) return std::nullopt;
    const bool indexed = std::visit(
        [&](const auto& list) {
          using Values = std::decay_t<decltype(list)>;
          if constexpr (std::is_same_v<Values, yrx_mrd::IntegerValues> ||
                        std::is_same_v<Values, yrx_mrd::ShortValues> || std::is_same_v<Values, yrx_mrd::ByteValues>) {
            keys.integer_ = true;
            return keys.index_integers(std::span(list.values));
          } else {
            return true;
          }
        },
        key.values);
    if (!indexed) return std::nullopt;
    if (!keys.integer_) {
      keys.texts_ = build_key_index(table, 0);
      if (!keys.texts_) return std::nullopt;
    }
    return keys;
  }

  // The row whose key shows as TEXT.
  std::optional<std::size_t> find(const std::string& text) const {
    if (!integer_) {
      const auto found = texts_->find(text);
      if (found == texts_->end()) return std::nullopt;
      return found->second;
    }
    const std::optional<std::int64_t> value = parse_canonical_integer(text);
    if (!value) return std::nullopt;
    if (dense_) {
      // Unsigned: a value below the smallest wraps far past the end.
      const std::uint64_t slot = static_cast<std::uint64_t>(*value) - static_cast<std::uint64_t>(lowest_);
      if (slot >= dense_rows_.size() || dense_rows_[static_cast<std::size_t>(slot)] == 0) return std::nullopt;
      return dense_rows_[static_cast<std::size_t>(slot)] - 1;
    }
    const auto found = sparse_rows_.find(*value);
    if (found == sparse_rows_.end()) return std::nullopt;
    return found->second;
  }

 private:
  // False when a value repeats. Values that lie close together are found through a table from the
  // smallest (row + 1, 0 for none), others through a hash map.
  template <class Value>
  bool index_integers(std::span<const Value> values) {
    if (values.empty()) return true;
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    lowest_ = *low;
    const auto range = static_cast<std::uint64_t>(std::int64_t{*high} - std::int64_t{*low});
    if (range <= 2 * static_cast<std::uint64_t>(values.size()) + 1024) {
      dense_ = true;
      dense_rows_.assign(static_cast<std::size_t>(range) + 1, 0);
      for (std::size_t row = 0; row < values.size(); ++row) {
        std::size_t& slot = dense_rows_[static_cast<std::size_t>(std::int64_t{values[row]} - lowest_)];
        if (slot != 0) return false;
        slot = row + 1;
      }
      return true;
    }
    sparse_rows_.reserve(values.size());
    for (std::size_t row = 0; row < values.size(); ++row)
      if (!sparse_rows_.try_emplace(values[row], row).second) return false;
    return true;
  }

  bool integer_ = false;
  std::optional<KeyIndex> texts_;
  bool dense_ = false;
  std::int64_t lowest_ = 0;
  std::vector<std::size_t> dense_rows_;
  std::unordered_map<std::int64_t, std::size_t> sparse_rows_;
};

std::string read_failure(std::string_view path, const OsError& error) {
  return fmt::format("Could not read {}: {}", path, os_error_text(error));
}

// One mapped header position with what its cells need. Each field is parsed into a one-cell column of
// the same type and name first: a value equal to the stored one (the same bits, so the same text) needs
// no copy, and the column is copied the first time a value differs. A column never copied holds, in
// the copy the computation describes, only values equal to the stored ones, so leaving it out changes
// nothing that an apply writes.
struct MappedColumn {
  std::size_t position = 0;
  std::size_t column = 0;
  yrx_mrd::MrdColumn cell;
  std::optional<std::size_t> copy;            // into CsvImportOutcome::columns
  std::optional<ReferenceLabels> references;  // with the labels of its changes shared
  CellAddresses stored;
};

yrx_mrd::MrdColumn one_cell_like(const MrdColumn& column) {
  MrdColumn cell{yrx_mrd::empty_values(yrx_mrd::data_type_of(column.values)), column.name, column.mrd_index};
  std::visit([](auto& list) { list.values.resize(1); }, cell.values);
  return cell;
}

// Moves the value of the one-cell column FROM into TO at ROW (a row TO holds; both of one type).
void move_cell(MrdColumn& from, MrdColumn& to, std::size_t row) {
  std::visit(
      [&](auto& list) {
        using Values = std::decay_t<decltype(list)>;
        std::get<Values>(to.values).values[row] = std::move(list.values[0]);
      },
      from.values);
}

// Whether FIELD is exactly the text of the value stored at ROW, in a form that parses back to that very
// value (the same bits): then the field needs no parse to be known unchanged, and its text is the one
// the parsed cell would show. Answers false when unsure; the caller then parses.
template <class Values>
bool shows_stored(const Values& list, std::size_t row, std::string_view field) {
  if (row >= list.values.size()) return false;
  if constexpr (std::is_same_v<Values, yrx_mrd::TextValues>) {
    return field == list.values[row];
  } else if constexpr (std::is_same_v<Values, yrx_mrd::IntegerValues> || std::is_same_v<Values, yrx_mrd::ShortValues> ||
                       std::is_same_v<Values, yrx_mrd::ByteValues>) {
    const std::optional<std::int64_t> value = parse_canonical_integer(field);
    return value && *value == list.values[row];
  } else if constexpr (std::is_same_v<Values, yrx_mrd::BooleanValues>) {
    // Only the two values a parse stores: any other byte shows as "true" but reads back as 1.
    const std::uint8_t value = list.values[row];
    return (value == 1 && field == "true") || (value == 0 && field == "false");
  } else {
    return false;  // floats and lists: their texts are read as the parse reads them
  }
}

// The cells of the matched records: one record at a time as the import is defined, and a faster check
// of a whole block that only says whether every cell of it parses, passes its reference check and
// equals the stored one (an unchanged block, as a re-import of an export is).
class CellPass {
 public:
  CellPass(const MrdTable& table, std::uint64_t table_index, const std::vector<std::string>& header,
           std::vector<MappedColumn>& mapped, CsvImportOutcome& outcome)
      : table_(table), table_index_(table_index), header_(header), mapped_(mapped), outcome_(outcome) {}

  // The cells of record N at ROW, in header order: parsed, checked, compared, and listed when changed.
  std::optional<std::string> record(std::uint64_t n, std::span<const std::string_view> fields, std::size_t row) {
    bool changed = false;
    for (MappedColumn& m : mapped_) {
      const std::string& name = header_[m.position];
      if (m.position >= fields.size()) return fmt::format("CSV row {} is missing column {}", n, name);
      const MrdColumn& stored = table_.columns[m.column];
      // A column shorter than the table (the model allows one): every cell is checked, not only the first
      // copied, since the stored value and the copy are both read at ROW below.
      if (row >= yrx_mrd::value_count(stored.values))
        return fmt::format("CSV row {}, column {}: Row {} does not exist in {}", n, name, row, stored.name);
      if (auto parsed = parse_cell_value(m.cell, 0, fields[m.position]); !parsed)
        return fmt::format("CSV row {}, column {}: {}", n, name, parsed.error());
      const bool same = cells_equal(stored, row, m.cell, 0);
      if (m.references || !same) {
        after_.clear();
        append_cell_value(after_, m.cell, 0);
      }
      // Checked before the comparison, so an unchanged broken reference stops the import too.
      std::optional<std::string_view> after_label;
      if (m.references) {
        const ReferenceResolver::Answer answer = m.references->resolver().resolve(after_);
        if (!answer.valid)
          return fmt::format("CSV row {}, column {}: {}", n, name, m.references->resolver().invalid(after_));
        after_label = answer.label;
      }
      if (same) continue;
      before_.clear();
      append_cell_value(before_, stored, row);
      if (!m.copy) {
        m.copy = outcome_.columns.size();
        outcome_.columns.emplace_back(m.column, yrx_mrd::clone_column(stored));
      }
      move_cell(m.cell, outcome_.columns[*m.copy].second, row);
      if (after_ == before_) continue;  // other bits with the same text: kept, but no change to show
      changed = true;
      BulkChange& change = outcome_.preview.changes.emplace_back();
      change.table_index = table_index_;
      change.row_index = row;
      change.column_index = m.column;
      change.before_value = before_;
      change.after_value = after_;
      if (m.references) {
        change.after_label = m.references->share(after_label);
        change.before_label = m.references->share(m.references->resolver().resolve(before_).label);
      }
    }
    if (changed) ++outcome_.preview.changed_rows;
    return std::nullopt;
  }

  // True when every cell of the records (FIELD_COUNT fields each, at ROWS) is unchanged and valid.
  // Column by column: each column's stored values are then read together, however the rows scatter.
  bool unchanged(std::span<const std::string_view> fields, std::size_t field_count, std::span<const std::size_t> rows) {
    for (MappedColumn& m : mapped_) {
      if (m.position >= field_count) return false;
      const MrdColumn& stored = table_.columns[m.column];
      m.stored.warm(rows);
      const bool same = std::visit(
          [&](const auto& list) {
            for (std::size_t j = 0; j < rows.size(); ++j) {
              const std::string_view field = fields[j * field_count + m.position];
              std::string_view after = field;
              if (!shows_stored(list, rows[j], field)) {
                if (!parse_cell_value(m.cell, 0, field)) return false;
                if (!cells_equal(stored, rows[j], m.cell, 0)) return false;
                if (m.references) {
                  after_.clear();
                  append_cell_value(after_, m.cell, 0);
                  after = after_;
                }
              }
              if (m.references && !m.references->resolver().resolve(after).valid) return false;
            }
            return true;
          },
          stored.values);
      if (!same) return false;
    }
    return true;
  }

 private:
  const MrdTable& table_;
  std::uint64_t table_index_;
  const std::vector<std::string>& header_;
  std::vector<MappedColumn>& mapped_;
  CsvImportOutcome& outcome_;
  std::string before_;
  std::string after_;
};

// Matched records kept for their cells: their fields (views into the file's bytes, or into `texts` for
// fields the reader had to rebuild), record numbers and rows.
struct RecordBlock {
  std::vector<std::string_view> fields;
  std::string texts;
  std::vector<std::pair<std::size_t, std::size_t>> rebuilt;  // field slot, offset in texts
  std::vector<std::uint64_t> numbers;
  std::vector<std::size_t> rows;

  void clear() {
    fields.clear();
    texts.clear();
    rebuilt.clear();
    numbers.clear();
    rows.clear();
  }
  // Views into the input stay; those into the reader are copied, and pointed at by settle().
  void add(std::uint64_t n, const CsvReader& reader, std::size_t row) {
    const std::span<const std::string_view> record = reader.fields();
    const std::size_t first = fields.size();
    fields.insert(fields.end(), record.begin(), record.end());
    for (const std::size_t field : reader.rebuilt_fields()) {
      rebuilt.emplace_back(first + field, texts.size());
      texts.append(record[field]);
    }
    numbers.push_back(n);
    rows.push_back(row);
  }
  void settle() {
    for (const auto& [slot, offset] : rebuilt)
      fields[slot] = std::string_view(texts).substr(offset, fields[slot].size());
  }
};

std::expected<CsvImportOutcome, std::string> refuse(std::string message) { return std::unexpected(std::move(message)); }

}  // namespace

std::string csv_source_hash(std::span<const std::uint8_t> bytes) { return fmt::format("{:016x}", fnv1a64(bytes)); }

std::string_view strip_bom_field(std::string_view name) {
  while (name.starts_with(kUtf8Bom)) name.remove_prefix(kUtf8Bom.size());
  return name;
}

CsvColumnNameMap csv_column_name_map(const MrdTable& table) {
  CsvColumnNameMap names;
  names.reserve(table.columns.size());
  for (std::size_t c = 0; c < table.columns.size(); ++c) names[table.columns[c].name] = c;
  return names;
}

std::optional<std::size_t> map_csv_header_column(const CsvColumnNameMap& names, std::size_t position,
                                                 std::size_t key_position, std::string_view name) {
  if (position == key_position) return std::nullopt;
  const auto found = names.find(name);
  if (found == names.end() || found->second == 0) return std::nullopt;
  return found->second;
}

std::expected<CsvImportOutcome, std::string> compute_csv_import(const MrdDatabase& database, const GameProfile* profile,
                                                                std::uint64_t table_index,
                                                                std::span<const std::uint8_t> bytes) {
  if (table_index >= database.tables.size()) return refuse(table_index_missing(table_index));
  const MrdTable& table = database.tables[static_cast<std::size_t>(table_index)];
  if (table.columns.empty() || !is_id_column_name(table.columns[0].name))
    return refuse(fmt::format("{} cannot be imported safely because its first column is not a stable ID", table.name));
  const std::string& key_name = table.columns[0].name;
  const std::optional<ImportKeys> keys = ImportKeys::build(table);
  if (!keys)
    return refuse(
        fmt::format("{} cannot be imported safely because {} contains duplicate values", table.name, key_name));

  CsvReader reader(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  auto read = reader.next();
  if (!read) return refuse(fmt::format("Could not read the CSV header: {}", read.error()));
  if (!*read) return refuse("The CSV file has no columns");
  std::vector<std::string> header(reader.fields().begin(), reader.fields().end());
  header[0] = std::string(strip_bom_field(header[0]));

  std::unordered_set<std::string_view> header_names;
  for (const std::string& name : header)
    if (!header_names.insert(name).second)
      return refuse(fmt::format("The CSV header contains {} more than once", name));
  std::size_t key_position = 0;
  while (key_position < header.size() && header[key_position] != key_name) ++key_position;
  if (key_position == header.size())
    return refuse(fmt::format("The CSV must contain the stable ID column {}", key_name));

  const CsvColumnNameMap names = csv_column_name_map(table);
  std::vector<MappedColumn> mapped;
  for (std::size_t p = 0; p < header.size(); ++p) {
    if (const auto column = map_csv_header_column(names, p, key_position, header[p])) {
      const MrdColumn& stored = table.columns[*column];
      mapped.push_back({p, *column, one_cell_like(stored), std::nullopt, std::nullopt, CellAddresses(stored)});
    }
  }
  if (mapped.empty()) return refuse("The CSV contains no editable columns from this table");

  CsvImportOutcome outcome;
  CsvImportPreview& preview = outcome.preview;
  preview.table_index = table_index;
  preview.table_name = table.name;
  preview.key_column = key_name;
  preview.source_hash = csv_source_hash(bytes);
  for (const std::string& name : header)
    if (!names.contains(name)) preview.ignored_columns.push_back(name);
  if (profile != nullptr) {
    for (MappedColumn& m : mapped) {
      if (const ReferenceDescriptor* reference = find_reference(*profile, table.name, table.columns[m.column].name))
        m.references.emplace(database, *reference);
    }
  }

  // The records go in blocks: their keys in record order first, then the cells of the matched ones. A
  // refusal met while keys are read waits until the cells of the records before it are done, so the
  // first refusal in record order is the answer.
  constexpr std::size_t kBlockRecords = 512;
  // The seen keys: a matched key by its row (keys and rows pair one to one), any other by its text.
  std::vector<bool> seen_rows(static_cast<std::size_t>(table.row_count), false);
  std::unordered_set<std::string> seen_unknown;
  std::string key;
  CellPass cells(table, table_index, header, mapped, outcome);
  RecordBlock block;
  std::uint64_t n = 1;
  bool end = false;
  std::optional<std::string> refusal;
  while (!end && !refusal) {
    block.clear();
    while (block.rows.size() < kBlockRecords) {
      ++n;
      read = reader.next();
      if (!read) {
        refusal = fmt::format("Could not read CSV row {}: {}", n, read.error());
        break;
      }
      if (!*read) {
        end = true;
        break;
      }
      const std::span<const std::string_view> fields = reader.fields();
      if (key_position >= fields.size()) {
        refusal = fmt::format("CSV row {} has no {} value", n, key_name);
        break;
      }
      key.assign(trim_white_space(fields[key_position]));
      if (key.empty()) {
        refusal = fmt::format("CSV row {} has an empty {} value", n, key_name);
        break;
      }
      const std::optional<std::size_t> found = keys->find(key);
      const bool fresh = !found ? seen_unknown.insert(key).second : !seen_rows[*found];
      if (!fresh) {
        refusal = fmt::format("The CSV contains {} {} more than once", key_name, key);
        break;
      }
      ++preview.csv_rows;
      if (!found) {
        ++preview.unknown_rows;
        if (preview.unknown_keys.size() < kMaxUnknownKeys) preview.unknown_keys.push_back(key);
        continue;
      }
      seen_rows[*found] = true;
      ++preview.matched_rows;
      block.add(n, reader, *found);
    }
    block.settle();
    if (cells.unchanged(block.fields, header.size(), block.rows)) continue;
    for (std::size_t j = 0; j < block.rows.size(); ++j) {
      const auto record = std::span(block.fields).subspan(j * header.size(), header.size());
      if (auto refused = cells.record(block.numbers[j], record, block.rows[j])) return refuse(std::move(*refused));
    }
  }

  if (refusal) return refuse(std::move(*refusal));
  preview.unchanged_rows = preview.matched_rows - preview.changed_rows;
  return outcome;
}

std::expected<CsvExportResult, std::string> export_table_csv(CsvExportRequest request, AppState& state) {
  auto open = lock_open_session(state);
  if (!open) return std::unexpected(std::move(open.error()));
  EditorSession& session = **open;
  auto found = open_table(std::as_const(session), request.table_index);
  if (!found) return std::unexpected(std::move(found.error()));
  const MrdTable& table = *found;
  const auto table_index = static_cast<std::size_t>(request.table_index);

  // Every scope checks the filters and sort keys as the grid does; only "filtered" applies the search
  // and the filters, and every scope takes the sort.
  const bool filtered = request.scope == CsvExportScope::kFiltered;
  TableQuery query;
  if (filtered && request.search) query.search = *request.search;
  query.filters = request.filters;
  query.mode = request.filter_mode;
  query.sort = request.sort;
  query.apply_filters = filtered;
  const ReferenceLabelMaps maps = query_label_maps(session, table, query);
  auto view = run_table_query(session, table_index, query, maps);
  if (!view) return std::unexpected(std::move(view.error()));

  std::vector<std::size_t> picked;
  std::span<const std::size_t> rows = *view;
  if (request.scope == CsvExportScope::kSelected) {
    auto selected = selected_in_view(table, rows, request.row_indices);
    if (!selected) return std::unexpected(std::move(selected.error()));
    picked = std::move(*selected);
    rows = picked;
  }

  auto bytes = export_bytes(table, rows);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  const std::filesystem::path path(request.path);
  if (auto written =
          write_whole_file(path, std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
      !written) {
    return std::unexpected(fmt::format("Could not write {}: {}", request.path, os_error_text(written.error())));
  }
  return CsvExportResult{std::move(request.path), rows.size(), table.columns.size()};
}

std::expected<CsvImportPreview, std::string> preview_csv_import(CsvImportRequest request, AppState& state) {
  return preview_csv_import_through(std::move(request), state, system_file_system());
}

std::expected<CsvImportPreview, std::string> preview_csv_import_through(CsvImportRequest request, AppState& state,
                                                                        FileSystem& files) {
  // The refusals of the lock come before the file is touched, but the read itself runs off the lock: a
  // large file must not hold every other command back. The second lock answers for itself should the
  // database have gone meanwhile; the apply's hash check catches a file that changes after this read.
  if (auto open = lock_open_session(state); !open) return std::unexpected(std::move(open.error()));
  auto bytes = files.read_file(std::filesystem::path(request.path), kMaxCsvFileBytes);
  if (!bytes) return std::unexpected(read_failure(request.path, bytes.error()));
  auto open = lock_open_session(state);
  if (!open) return std::unexpected(std::move(open.error()));
  const EditorSession& session = **open;
  auto outcome = compute_csv_import(session.database, session.profile, request.table_index, *bytes);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return std::move(outcome->preview);
}

std::expected<CsvImportPreview, std::string> apply_csv_import(CsvImportRequest request, AppState& state) {
  auto bytes = system_file_system().read_file(std::filesystem::path(request.path), kMaxCsvFileBytes);
  if (!bytes) return std::unexpected(read_failure(request.path, bytes.error()));
  auto open = lock_open_session(state);
  if (!open) return std::unexpected(std::move(open.error()));
  EditorSession& session = **open;
  auto outcome = compute_csv_import(session.database, session.profile, request.table_index, *bytes);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if (request.source_hash && *request.source_hash != outcome->preview.source_hash)
    return std::unexpected(std::string(kCsvFileChanged));
  if (!outcome->preview.changes.empty()) {
    const auto table_index = static_cast<std::size_t>(request.table_index);
    MrdTable& table = session.database.tables[table_index];
    for (auto& [column, copy] : outcome->columns) table.columns[column] = std::move(copy);
    session.dirty = true;
    drop_table_query_cache(session, table_index);
  }
  return std::move(outcome->preview);
}

}  // namespace spokewright
