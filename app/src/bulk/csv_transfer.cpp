#include "bulk/csv_transfer.hpp"

#include <filesystem>
#include <new>
#include <stdexcept>
#include <unordered_set>

#include <fmt/format.h>

#include "bulk/comparison.hpp"
#include "editor/editor_state.hpp"
#include "editor/references.hpp"
#include "editor/table_query.hpp"
#include "platform/file_system.hpp"
#include "text/cell_value.hpp"
#include "text/csv.hpp"
#include "text/fnv1a.hpp"
#include "text/utf8.hpp"

namespace spokewright {
namespace {

using yrx_mrd::MrdColumn;
using yrx_mrd::MrdDatabase;
using yrx_mrd::MrdTable;

constexpr std::size_t kMaxUnknownKeys = 20;
constexpr std::string_view kOutOfMemory = "not enough memory";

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
    // Room for the whole file from the size of its first records, so the buffer grows once or twice.
    constexpr std::size_t kSampleRows = 64;
    for (at = 0; at < rows.size(); ++at) {
      if (at == kSampleRows) out.reserve(out.size() + out.size() / kSampleRows * (rows.size() - at) * 9 / 8);
      const std::size_t row = rows[at];
      csv_write_record(out, columns,
                       [&](std::string& to, std::size_t c) { append_cell_value(to, table.columns[c], row); });
    }
    return out;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  if (at == kHeader) return std::unexpected(fmt::format("Could not create the CSV header: {}", kOutOfMemory));
  return std::unexpected(fmt::format("Could not export row {}: {}", rows[at] + 1, kOutOfMemory));
}

// ---- Import ----

std::string read_failure(std::string_view path, const OsError& error) {
  return fmt::format("Could not read {}: {}", path, os_error_text(error));
}

std::optional<std::string> owned(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

// One mapped header position with what its cells need.
struct MappedColumn {
  std::size_t position = 0;
  std::size_t column = 0;
  std::optional<ReferenceResolver> resolver;
};

std::expected<CsvImportOutcome, std::string> refuse(std::string message) {
  return std::unexpected(std::move(message));
}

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
  const std::optional<KeyIndex> keys = build_key_index(table, 0);
  if (!keys)
    return refuse(fmt::format("{} cannot be imported safely because {} contains duplicate values", table.name, key_name));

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
      mapped.push_back({p, *column, std::nullopt});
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
  outcome.columns.reserve(mapped.size());
  for (MappedColumn& m : mapped) {
    const MrdColumn& column = table.columns[m.column];
    outcome.columns.emplace_back(m.column, yrx_mrd::clone_column(column));
    if (profile == nullptr) continue;
    if (const ReferenceDescriptor* reference = find_reference(*profile, table.name, column.name))
      m.resolver.emplace(database, *reference);
  }

  std::unordered_set<std::string> seen;
  std::string before;
  std::string after;
  for (std::uint64_t n = 2;; ++n) {
    read = reader.next();
    if (!read) return refuse(fmt::format("Could not read CSV row {}: {}", n, read.error()));
    if (!*read) break;
    const std::span<const std::string_view> fields = reader.fields();
    if (key_position >= fields.size()) return refuse(fmt::format("CSV row {} has no {} value", n, key_name));
    const std::string_view trimmed = trim_white_space(fields[key_position]);
    if (trimmed.empty()) return refuse(fmt::format("CSV row {} has an empty {} value", n, key_name));
    const auto [key, fresh] = seen.emplace(trimmed);
    if (!fresh) return refuse(fmt::format("The CSV contains {} {} more than once", key_name, trimmed));
    ++preview.csv_rows;

    const auto found = keys->find(*key);
    if (found == keys->end()) {
      ++preview.unknown_rows;
      if (preview.unknown_keys.size() < kMaxUnknownKeys) preview.unknown_keys.push_back(*key);
      continue;
    }
    ++preview.matched_rows;
    // Keys are distinct in the file and in the column, so no two records reach the same row.
    const std::size_t row = found->second;
    bool changed = false;
    for (std::size_t i = 0; i < mapped.size(); ++i) {
      MappedColumn& m = mapped[i];
      if (m.position >= fields.size())
        return refuse(fmt::format("CSV row {} is missing column {}", n, header[m.position]));
      before.clear();
      append_cell_value(before, table.columns[m.column], row);
      MrdColumn& copy = outcome.columns[i].second;
      if (auto parsed = parse_cell_value(copy, row, fields[m.position]); !parsed)
        return refuse(fmt::format("CSV row {}, column {}: {}", n, header[m.position], parsed.error()));
      after.clear();
      append_cell_value(after, copy, row);
      // Checked before the comparison, so an unchanged broken reference stops the import too.
      std::optional<std::string> after_label;
      if (m.resolver) {
        const ReferenceResolver::Answer answer = m.resolver->resolve(after);
        if (!answer.valid)
          return refuse(fmt::format("CSV row {}, column {}: {}", n, header[m.position], m.resolver->invalid(after)));
        if (after != before) after_label = owned(answer.label);
      }
      if (after == before) continue;
      changed = true;
      BulkChange& change = preview.changes.emplace_back();
      change.table_index = table_index;
      change.row_index = row;
      change.column_index = m.column;
      change.before_value = before;
      change.after_value = after;
      if (m.resolver) {
        change.before_label = owned(m.resolver->resolve(before).label);
        change.after_label = std::move(after_label);
      }
    }
    if (changed) ++preview.changed_rows;
  }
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
  if (auto written = write_whole_file(path, std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
      !written) {
    return std::unexpected(fmt::format("Could not write {}: {}", request.path, os_error_text(written.error())));
  }
  return CsvExportResult{std::move(request.path), rows.size(), table.columns.size()};
}

std::expected<CsvImportPreview, std::string> preview_csv_import(CsvImportRequest request, AppState& state) {
  auto open = lock_open_session(state);
  if (!open) return std::unexpected(std::move(open.error()));
  const EditorSession& session = **open;
  // Under the lock: the read refuses folders and FIFOs, so it cannot wait on a writer.
  auto bytes = system_file_system().read_file(std::filesystem::path(request.path), kMaxCsvFileBytes);
  if (!bytes) return std::unexpected(read_failure(request.path, bytes.error()));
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
