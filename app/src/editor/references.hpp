#pragma once
// References between tables: a reference cell holds the key text of a row of its target table. Labels,
// the check of a value before it is written, the options of the relationship picker, the jump to the
// target row, and per-column label maps for labelling many cells at once. Keys compare by text only.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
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

// The answers of reference_label and check_reference_value for one reference, from an index built
// once (key text -> first target row), for a computation that checks or labels many cells. Each
// target row's label is made the first time it is asked for. Borrows the database: use it only
// while the database is unchanged.
class ReferenceResolver {
 public:
  ReferenceResolver(const yrx_mrd::MrdDatabase& database, const ReferenceDescriptor& reference);

  // What reference_label answers for VALUE, the label borrowed from the resolver.
  struct Answer {
    std::optional<std::string_view> label;
    bool valid = false;
  };
  Answer resolve(std::string_view value);
  ReferenceLabel label(std::string_view value);
  // What check_reference_value answers for VALUE in a column with this reference.
  std::expected<void, std::string> check(std::string_view value) const;
  // check's refusal.
  std::string invalid(std::string_view value) const;
  const ReferenceDescriptor& reference() const { return *reference_; }

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  static constexpr std::size_t kNoRow = static_cast<std::size_t>(-1);
  std::size_t first_row(std::string_view value) const;  // kNoRow when no row has the key
  template <class Values>
  void index_integer_keys(const Values& keys, std::size_t rows);

  const ReferenceDescriptor* reference_;
  const yrx_mrd::MrdTable* target_ = nullptr;
  // Key text -> first row. A key of an integer type shows only canonical decimals, so its rows are
  // found by value instead: from the smallest key through DENSE_ (row + 1, 0 for none) where the keys
  // lie close together, else through SPARSE_.
  std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> first_rows_;
  bool integer_keys_ = false;
  std::int64_t lowest_key_ = 0;
  std::vector<std::size_t> dense_;
  std::unordered_map<std::int64_t, std::size_t> sparse_;
  std::vector<std::optional<std::string>> labels_;  // by target row, filled on demand
};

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

// The map that build_reference_label_maps holds at COLUMN (a valid index), built alone: for a caller
// that needs the labels of a few columns only.
std::optional<ReferenceLabelMap> build_reference_label_map(const yrx_mrd::MrdDatabase& database,
                                                           const GameProfile* profile, const yrx_mrd::MrdTable& table,
                                                           std::size_t column);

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
