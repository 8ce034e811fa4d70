#pragma once
// One table of the open database to and from CSV files. The export writes the rows the table view
// selects, in its order, as the cells' display texts under a header of the raw column names. The import
// matches records to rows by the table's stable key (column 0, named "ID…"), only ever updates cells
// of existing rows, and runs the same computation for its preview and its apply; the apply refuses a
// file whose bytes changed since the preview.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/records.hpp"
#include "platform/file_system.hpp"
#include "profiles/profile.hpp"
#include "state/app_state.hpp"
#include "yrx_mrd/model.hpp"

namespace spokewright {

// The largest CSV file an import reads.
inline constexpr std::uint64_t kMaxCsvFileBytes = std::uint64_t{1} << 30;

inline constexpr std::string_view kCsvFileChanged =
    "The CSV file changed after the preview. Preview it again before applying.";

// FNV-1a 64 of the bytes as read, as 16 lower-case hexadecimal digits.
std::string csv_source_hash(std::span<const std::uint8_t> bytes);

// NAME without every U+FEFF at its start.
std::string_view strip_bom_field(std::string_view name);

// A table's columns by raw name; a name that several columns share gives the last of them.
using CsvColumnNameMap = std::unordered_map<std::string_view, std::size_t>;
CsvColumnNameMap csv_column_name_map(const yrx_mrd::MrdTable& table);

// The table column that the header name at POSITION fills: none for a name of no column, for column 0,
// and for the key's own position KEY_POSITION, whatever column its name maps to (a later namesake of the
// key column would otherwise receive the key texts).
std::optional<std::size_t> map_csv_header_column(const CsvColumnNameMap& names, std::size_t position,
                                                 std::size_t key_position, std::string_view name);

struct CsvImportOutcome {
  CsvImportPreview preview;
  // The copies of the mapped columns, by table column: the parsed values at the matched rows, the
  // stored values elsewhere. Only columns where a parsed value differs from the stored one are held
  // (in the order their first difference was met): the others would equal the table's own.
  std::vector<std::pair<std::size_t, yrx_mrd::MrdColumn>> columns;
};

// The import of BYTES into the table at TABLE_INDEX, computed without changing the database; the first
// refusal is the answer.
std::expected<CsvImportOutcome, std::string> compute_csv_import(const yrx_mrd::MrdDatabase& database,
                                                                const GameProfile* profile, std::uint64_t table_index,
                                                                std::span<const std::uint8_t> bytes);

// Command bodies. The export holds the editor lock to the end, the file write included; the preview
// refuses without a database before it reads the file, then reads it off the lock and computes under a
// second hold; the apply reads the file before it takes the lock.
std::expected<CsvExportResult, std::string> export_table_csv(CsvExportRequest request, AppState& state);
std::expected<CsvImportPreview, std::string> preview_csv_import(CsvImportRequest request, AppState& state);
// The same, reading the file through FILES.
std::expected<CsvImportPreview, std::string> preview_csv_import_through(CsvImportRequest request, AppState& state,
                                                                        FileSystem& files);
std::expected<CsvImportPreview, std::string> apply_csv_import(CsvImportRequest request, AppState& state);

}  // namespace spokewright
