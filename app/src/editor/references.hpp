#pragma once
// References between tables: a reference cell holds the key text of a row of its target table. Labels,
// the check of a value before it is written, the options of the relationship picker, the jump to the
// target row, and per-column label maps for labelling many cells at once. Keys compare by text only.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/records.hpp"
#include "profiles/profile.hpp"
#include "state/app_state.hpp"
#include "yrx_mrd/model.hpp"

namespace spokewright {

inline constexpr std::size_t kNoOptionLimit = std::numeric_limits<std::size_t>::max();

struct ReferenceLabel {
  std::optional<std::string> label;
  bool valid = false;
};

struct ReferenceCellState {
  std::optional<std::string> label;
  std::optional<bool> valid;  // both absent for a column that is no profiled reference
};

// One entry per column of a table: the key-text-to-label map of a profiled reference column, else none.
using ReferenceLabelMap = std::unordered_map<std::string, std::string>;
using ReferenceLabelMaps = std::vector<std::optional<ReferenceLabelMap>>;

const ReferenceDescriptor* find_reference(const GameProfile& profile, std::string_view table, std::string_view column);

// The text a reference helper compares and shows: format_cell_value's for scalars, bracketed lists
// ("[1.0, 2.5]", "[1, 2]") for the list types.
std::string profile_cell_text(const yrx_mrd::MrdColumn& column, std::size_t row);
void append_profile_cell_text(std::string& out, const yrx_mrd::MrdColumn& column, std::size_t row);

// The non-empty label columns joined by the separator, else "{table} row {row + 1}".
std::string reference_row_label(const yrx_mrd::MrdTable& table, std::size_t row, const ReferenceDescriptor& reference);

// Scans the target rows up to the first match: for single cells (an edit, a check).
ReferenceLabel reference_label(const yrx_mrd::MrdDatabase& database, const ReferenceDescriptor& reference,
                               std::string_view value);

// The options matching SEARCH, sorted by label; `total` counts them all before the cut to LIMIT.
ReferenceOptions reference_options(const yrx_mrd::MrdDatabase& database, const ReferenceDescriptor& reference,
                                   std::string_view search, std::size_t limit);

// "{value} is not a valid {target table} reference" for a profiled reference naming no row. The
// indices must be valid.
std::expected<void, std::string> check_reference_value(const yrx_mrd::MrdDatabase& database, const GameProfile* profile,
                                                       std::size_t table_index, std::size_t column_index,
                                                       std::string_view value);

ReferenceCellState reference_cell_state(const yrx_mrd::MrdDatabase& database, const GameProfile* profile,
                                        std::size_t table_index, std::size_t column_index, std::string_view value);

// Built per call, never kept: each lookup is then one hash probe instead of a scan of the target.
ReferenceLabelMaps build_reference_label_maps(const yrx_mrd::MrdDatabase& database, const GameProfile* profile,
                                              const yrx_mrd::MrdTable& table);

// The positions of the tables that build_reference_label_maps reads for TABLE (the targets of its
// profiled reference columns), ascending without repeats: the maps change only when one of them does.
std::vector<std::size_t> reference_label_sources(const yrx_mrd::MrdDatabase& database, const GameProfile* profile,
                                                 const yrx_mrd::MrdTable& table);

// The first row in [BEGIN, END) whose format_cell_value text equals TEXT exactly.
std::optional<std::size_t> find_row_by_text(const yrx_mrd::MrdColumn& column, std::size_t begin, std::size_t end,
                                            std::string_view text);

// Command bodies.
std::expected<ReferenceOptions, std::string> get_reference_options(std::uint64_t table_index,
                                                                   std::uint64_t column_index, std::string search,
                                                                   std::uint64_t limit, AppState& state);
std::expected<ReferenceTarget, std::string> get_reference_target(std::uint64_t table_index, std::uint64_t row_index,
                                                                 std::uint64_t column_index, AppState& state);

}  // namespace spokewright
