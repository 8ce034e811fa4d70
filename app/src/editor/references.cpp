/*
 * Resolves cells that name a row of another table: finds the profile's descriptor for a column,
 * turns key texts into readable labels, validates values and lists the choices. Labels come by
 * three paths of different cost: reference_label scans the target for one value, ReferenceResolver
 * indexes the keys once for many values, and build_reference_label_map lays out a whole column.
 * They share RowLabeler and append_profile_cell_text, so keys and labels are spelled alike in
 * each. The two command bodies at the end obtain the session first, run the same checks, and then
 * work on its database with the lock held.
 */
#include "editor/references.hpp"

#include <algorithm>
#include <limits>
#include <numeric>
#include <span>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "editor/editor_state.hpp"
#include "editor/model_lookup.hpp"
#include "profiles/display_names.hpp"
#include "text/case.hpp"
#include "text/cell_value.hpp"
#include "text/number.hpp"
#include "text/utf8.hpp"

namespace spokewright {
namespace {

using yrx_mrd::MrdColumn;
using yrx_mrd::MrdDatabase;
using yrx_mrd::MrdTable;

// NEEDLE must already be lower case, since only TEXT is folded here. SCRATCH is overwritten on
// each call and belongs to the caller, so a scan over many rows reuses its storage.
bool needle_matches(std::string_view needle, std::string_view text, std::string& scratch) {
  scratch.clear();
  append_ascii_lower(scratch, text);
  return scratch.find(needle) != std::string::npos;
}

}  // namespace

// Null covers two cases: the profile does not describe the table, or it describes the table but
// has no reference on this column. Callers treat both alike.
const ReferenceDescriptor* find_reference(const GameProfile& profile, std::string_view table, std::string_view column) {
  const TableDescriptor* descriptor = find_table_descriptor(profile, table);
  return descriptor == nullptr ? nullptr : find_reference_descriptor(*descriptor, column);
}

// Appends instead of returning a string, so loops over rows can clear and reuse one buffer. Only
// the two list types are written here; the others go through append_cell_value.
void append_profile_cell_text(std::string& out, const MrdColumn& column, std::size_t row) {
  std::visit(
      [&](const auto& typed) {
        using T = std::decay_t<decltype(typed)>;
        if constexpr (std::is_same_v<T, yrx_mrd::FloatListValues> || std::is_same_v<T, yrx_mrd::IntegerListValues>) {
          // A row past the end of a list column appends nothing, not even brackets, and RowLabeler
          // then sees an empty part. A stored but empty list gives "[]".
          if (row >= typed.values.size()) return;
          out += '[';
          bool first = true;
          for (auto item : typed.values[row]) {
            if (!first) out += ", ";
            first = false;
            if constexpr (std::is_same_v<T, yrx_mrd::FloatListValues>) {
              // Float lists hold their items as raw bits, so each one is converted before it is
              // printed.
              append_float_debug_text(out, yrx_mrd::float_from_bits(item));
            } else {
              append_integer_text(out, item);
            }
          }
          out += ']';
        } else {
          append_cell_value(out, column, row);
        }
      },
      column.values);
}

std::string profile_cell_text(const MrdColumn& column, std::size_t row) {
  std::string out;
  append_profile_cell_text(out, column, row);
  return out;
}

namespace {

// reference_row_label with the label columns looked up once, for labelling many rows of one table.
class RowLabeler {
 public:
  // Keeps pointers to the table, its columns and the descriptor, so a labeler must not outlive
  // them. Label columns the table lacks are passed over; if none is found, each row gets the
  // numbered fallback.
  RowLabeler(const MrdTable& table, const ReferenceDescriptor& reference) : table_(&table), reference_(&reference) {
    columns_.reserve(reference.label_columns.size());
    for (std::string_view name : reference.label_columns)
      if (const MrdColumn* column = first_column(table, name)) columns_.push_back(column);
  }

  std::string label(std::size_t row) const {
    std::string label;
    bool any = false;
    for (const MrdColumn* column : columns_) {
      // Where this part's text begins once the separator is in place. With "Rim" already written
      // and the separator " - ", that is 3 + 3 = 6; a label still 6 long after the append means
      // the part was empty.
      const std::size_t start = label.size() + (any ? reference_->separator.size() : 0);
      if (any) label += reference_->separator;
      append_profile_cell_text(label, *column, row);
      if (label.size() == start) {  // an empty part is left out with its separator
        label.resize(start - (any ? reference_->separator.size() : 0));
        continue;
      }
      // Set only after a part that produced text, so empty leading parts leave no separator at the
      // front.
      any = true;
    }
    if (!any) return fmt::format("{} row {}", table_->name, row + 1);
    return label;
  }

 private:
  const MrdTable* table_;
  const ReferenceDescriptor* reference_;
  std::vector<const MrdColumn*> columns_;
};

}  // namespace

// Looks the label columns up again on each call. Loops over many rows should hold one RowLabeler
// instead, as reference_options does.
std::string reference_row_label(const MrdTable& table, std::size_t row, const ReferenceDescriptor& reference) {
  return RowLabeler(table, reference).label(row);
}

ReferenceLabel reference_label(const MrdDatabase& database, const ReferenceDescriptor& reference,
                               std::string_view value) {
  // Answered before the target is looked up, so the empty reference is valid even where the target
  // table or key column is absent. It also takes precedence over a row whose own key is 0.
  if (reference.allow_empty && value == "0") return {std::string("None"), true};
  const MrdTable* target = first_table(database, reference.target_table);
  // A missing table or key column gives the same answer as a key that no row holds: no label, not
  // valid.
  if (target == nullptr) return {};
  const MrdColumn* key = first_column(*target, reference.target_key);
  if (key == nullptr) return {};
  std::string text;
  const std::size_t rows = readable_rows(*target, *key);
  for (std::size_t row = 0; row < rows; ++row) {
    text.clear();
    append_profile_cell_text(text, *key, row);
    // Texts must be equal as they stand, so "07" does not find an integer key shown as 7. The
    // first matching row ends the scan, which settles repeated keys.
    if (text == value) return {reference_row_label(*target, row, reference), true};
  }
  return {};
}

namespace {

// TEXT read as the decimal that append_integer_text writes ("-" only before a non-zero number, no
// "+", no leading zero, no space), else none: the only texts a key of an integer type can show.
std::optional<std::int64_t> canonical_integer(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  const std::string_view digits = text.substr(negative ? 1 : 0);
  // Refuses the empty text, a lone minus, more than 19 digits, leading zeros and minus zero: "0"
  // passes, "-0" and "007" do not.
  if (digits.empty() || digits.size() > 19 || (digits.front() == '0' && (digits.size() > 1 || negative)))
    return std::nullopt;
  std::uint64_t magnitude = 0;  // 19 digits fit
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
  }
  constexpr auto kMost = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // The negative side reaches one further, so 9223372036854775808 is accepted only after a minus
  // sign. Its negation is done unsigned below, because that magnitude does not fit a signed 64-bit
  // integer.
  if (magnitude > kMost + (negative ? 1 : 0)) return std::nullopt;
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

}  // namespace

// Without a target table or key column the index stays empty, so each lookup misses except the
// empty reference, just as reference_label would answer. target_ then stays null, which is
// harmless because resolve reads it only after a row was found.
ReferenceResolver::ReferenceResolver(const MrdDatabase& database, const ReferenceDescriptor& reference)
    : reference_(&reference) {
  const MrdTable* target = first_table(database, reference.target_table);
  const MrdColumn* key = target == nullptr ? nullptr : first_column(*target, reference.target_key);
  if (key == nullptr) return;
  target_ = target;
  const std::size_t rows = readable_rows(*target, *key);
  // One slot per readable row, sized here and not resized later, so the views that resolve hands
  // out are not invalidated by later lookups.
  labels_.resize(rows);
  // These three integer types are indexed by number; a key column of another type falls through to
  // the index by shown text.
  if (const auto* ints = std::get_if<yrx_mrd::IntegerValues>(&key->values)) {
    index_integer_keys(*ints, rows);
  } else if (const auto* shorts = std::get_if<yrx_mrd::ShortValues>(&key->values)) {
    index_integer_keys(*shorts, rows);
  } else if (const auto* bytes = std::get_if<yrx_mrd::ByteValues>(&key->values)) {
    index_integer_keys(*bytes, rows);
  }
  if (integer_keys_) return;
  first_rows_.reserve(rows);
  std::string text;
  for (std::size_t row = 0; row < rows; ++row) {
    text.clear();
    append_profile_cell_text(text, *key, row);
    first_rows_.try_emplace(text, row);  // the first row with a key wins, as in the scan
  }
}

template <class Values>
void ReferenceResolver::index_integer_keys(const Values& keys, std::size_t rows) {
  // Set even when there are no rows, so the constructor skips the text index. first_row then finds
  // both number indexes empty and reports no row.
  integer_keys_ = true;
  const std::span values(keys.values.data(), rows);
  if (values.empty()) return;
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  lowest_key_ = *low;
  // Both ends are widened to 64 bits before the subtraction, so a span too wide for the key type
  // itself is still measured correctly.
  const auto range = static_cast<std::uint64_t>(std::int64_t{*high} - std::int64_t{*low});
  // Bounds the array's memory by the row count. With 100 rows the widest span taken is 1224: keys
  // from 1 to 1225 use 1225 slots, while keys from 1 to 1226 go to the hash map.
  if (range <= 2 * static_cast<std::uint64_t>(rows) + 1024) {
    dense_.assign(static_cast<std::size_t>(range) + 1, 0);
    // Backwards, so that the first row with a key is written last.
    for (std::size_t row = rows; row-- > 0;) dense_[static_cast<std::size_t>(values[row] - lowest_key_)] = row + 1;
  } else {
    sparse_.reserve(rows);
    for (std::size_t row = 0; row < rows; ++row) sparse_.try_emplace(values[row], row);
  }
}

std::size_t ReferenceResolver::first_row(std::string_view value) const {
  if (!integer_keys_) {
    const auto found = first_rows_.find(value);
    return found == first_rows_.end() ? kNoRow : found->second;
  }
  const std::optional<std::int64_t> key = canonical_integer(value);
  // A text that no integer key could show, such as "007" or "abc", misses without touching either
  // index.
  if (!key) return kNoRow;
  // With 10 as the lowest key, the text "12" looks in slot 2, and "9" gives the largest 64-bit
  // number, which the bound check turns away.
  if (!dense_.empty()) {
    // Unsigned: a key below the smallest wraps far past the end.
    const std::uint64_t slot = static_cast<std::uint64_t>(*key) - static_cast<std::uint64_t>(lowest_key_);
    return slot < dense_.size() ? dense_[static_cast<std::size_t>(slot)] - 1 : kNoRow;  // 0 - 1 is kNoRow
  }
  const auto found = sparse_.find(*key);
  return found == sparse_.end() ? kNoRow : found->second;
}

// The view in the answer points into labels_, so it must not outlive the resolver. The method is
// not const because the first request for a row stores its label; calls from several threads
// therefore need a lock around them.
ReferenceResolver::Answer ReferenceResolver::resolve(std::string_view value) {
  if (reference_->allow_empty && value == "0") return {std::string_view("None"), true};
  const std::size_t row = first_row(value);
  if (row == kNoRow) return {};
  std::optional<std::string>& kept = labels_[row];
  if (!kept) kept = reference_row_label(*target_, row, *reference_);
  return {std::string_view(*kept), true};
}

// Copies the label out of the resolver, for callers that keep it longer.
ReferenceLabel ReferenceResolver::label(std::string_view value) {
  const Answer answer = resolve(value);
  if (!answer.label) return {std::nullopt, answer.valid};
  return {std::string(*answer.label), answer.valid};
}

// Needs only the row, so it builds no label and leaves the stored ones alone.
std::expected<void, std::string> ReferenceResolver::check(std::string_view value) const {
  if ((reference_->allow_empty && value == "0") || first_row(value) != kNoRow) return {};
  return std::unexpected(invalid(value));
}

std::string ReferenceResolver::invalid(std::string_view value) const {
  return fmt::format("{} is not a valid {} reference", value, reference_->target_table);
}

// The limit cuts the list after sorting, so what remains is the first by label and not the first
// by row. A limit of zero still reports the total.
ReferenceOptions reference_options(const MrdDatabase& database, const ReferenceDescriptor& reference,
                                   std::string_view search, std::size_t limit) {
  // Trimmed and folded once here, in the form needle_matches expects.
  const std::string needle = ascii_lowercase(trim_white_space(search));
  std::vector<ReferenceOption> options;
  if (reference.allow_empty &&
      (needle.empty() || needle == "0" || std::string_view("none").find(needle) != std::string_view::npos)) {
    options.push_back({"0", "None"});
  }
  const MrdTable* target = first_table(database, reference.target_table);
  const MrdColumn* key = target == nullptr ? nullptr : first_column(*target, reference.target_key);
  if (key != nullptr) {
    const std::size_t rows = readable_rows(*target, *key);
    const RowLabeler labeler(*target, reference);
    std::string scratch;
    for (std::size_t row = 0; row < rows; ++row) {
      std::string value = profile_cell_text(*key, row);
      std::string label = labeler.label(row);
      if (needle.empty() || needle_matches(needle, value, scratch) || needle_matches(needle, label, scratch)) {
        options.push_back({std::move(value), std::move(label)});
      }
    }
  }
  // A missing target leaves at most the empty-reference option, and the total counts what is listed.
  std::vector<std::string> keys;
  keys.reserve(options.size());
  // Sort keys are made once per option instead of in each comparison. Sorting an index array
  // leaves keys and options matched by position until the options are moved out.
  for (const auto& option : options) keys.push_back(unicode_lower(option.label));
  std::vector<std::size_t> order(options.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Stable, so options with equal keys keep the order they were gathered in: the empty reference
  // first, then target rows from the top.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });

  ReferenceOptions result;
  result.total = options.size();
  const std::size_t kept = std::min(limit, options.size());
  result.options.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) result.options.push_back(std::move(options[order[i]]));
  return result;
}

std::expected<void, std::string> check_reference_value(const MrdDatabase& database, const GameProfile* profile,
                                                       std::size_t table_index, std::size_t column_index,
                                                       std::string_view value) {
  // Without a profile, or on a column without a reference, there is nothing to check against, so
  // any text is accepted.
  if (profile == nullptr) return {};
  const MrdTable& table = database.tables[table_index];
  const ReferenceDescriptor* reference = find_reference(*profile, table.name, table.columns[column_index].name);
  if (reference == nullptr) return {};
  if (reference_label(database, *reference, value).valid) return {};
  return std::unexpected(fmt::format("{} is not a valid {} reference", value, reference->target_table));
}

ReferenceCellState reference_cell_state(const MrdDatabase& database, const GameProfile* profile,
                                        std::size_t table_index, std::size_t column_index, std::string_view value) {
  // Unlike check_reference_value, this accepts indices that are out of range and answers them with
  // the empty state.
  if (profile == nullptr || table_index >= database.tables.size()) return {};
  const MrdTable& table = database.tables[table_index];
  if (column_index >= table.columns.size()) return {};
  const ReferenceDescriptor* reference = find_reference(*profile, table.name, table.columns[column_index].name);
  if (reference == nullptr) return {};
  ReferenceLabel label = reference_label(database, *reference, value);
  // VALID holds a value from here on, so false without a label means a reference that leads
  // nowhere, not an ordinary column.
  return {std::move(label.label), label.valid};
}

std::optional<ReferenceLabelMap> build_reference_label_map(const MrdDatabase& database, const GameProfile* profile,
                                                           const MrdTable& table, std::size_t column) {
  if (profile == nullptr) return std::nullopt;
  const ReferenceDescriptor* reference = find_reference(*profile, table.name, table.columns[column].name);
  if (reference == nullptr) return std::nullopt;
  // The options reference_options lists for no search, in their order: "None" first where the
  // reference allows empty, then the target rows. Inserted after their stable sort by lower-cased
  // label, the option of a key that sorts last would keep its label: the greatest lower-cased label,
  // and of equal ones the later option. Folding the options in order finds that one without a sort.
  ReferenceLabelMap map;
  const auto offer = [&map](std::string value, std::string label) {
    // try_emplace moves from its arguments only when it inserts, so LABEL is still intact for the
    // comparison when the key was already there.
    const auto [slot, fresh] = map.try_emplace(std::move(value), std::move(label));
    // Two rows with key 5 labelled "Beta" and "alpha" keep "Beta" in either order, since "beta"
    // sorts last. reference_label would instead name whichever row comes first.
    if (!fresh && unicode_lower(label) >= unicode_lower(slot->second)) slot->second = std::move(label);
  };
  if (reference->allow_empty) offer("0", "None");
  const MrdTable* target = first_table(database, reference->target_table);
  const MrdColumn* key = target == nullptr ? nullptr : first_column(*target, reference->target_key);
  if (key != nullptr) {
    const std::size_t rows = readable_rows(*target, *key);
    const RowLabeler labeler(*target, *reference);
    // One more than the rows, for the empty reference.
    map.reserve(rows + 1);
    for (std::size_t row = 0; row < rows; ++row) offer(profile_cell_text(*key, row), labeler.label(row));
  }
  return map;
}

ReferenceLabelMaps build_reference_label_maps(const MrdDatabase& database, const GameProfile* profile,
                                              const MrdTable& table) {
  // Sized before the profile is looked at, so the result can be indexed by column even when no
  // entry holds a map.
  ReferenceLabelMaps maps(table.columns.size());
  if (profile == nullptr) return maps;
  for (std::size_t c = 0; c < table.columns.size(); ++c)
    maps[c] = build_reference_label_map(database, profile, table, c);
  return maps;
}

std::vector<std::size_t> reference_label_sources(const MrdDatabase& database, const GameProfile* profile,
                                                 const MrdTable& table) {
  std::vector<std::size_t> sources;
  if (profile == nullptr) return sources;
  for (const MrdColumn& column : table.columns) {
    const ReferenceDescriptor* reference = find_reference(*profile, table.name, column.name);
    std::size_t index = 0;
    if (reference != nullptr && first_table(database, reference->target_table, &index) != nullptr)
      sources.push_back(index);
  }
  // Several columns may share a target. unique drops only neighbours, so equal positions have to
  // be brought together first.
  std::sort(sources.begin(), sources.end());
  sources.erase(std::unique(sources.begin(), sources.end()), sources.end());
  return sources;
}

std::optional<std::size_t> find_row_by_text(const MrdColumn& column, std::size_t begin, std::size_t end,
                                            std::string_view text) {
  // END may lie past the stored values and is cut to them; a BEGIN at or beyond it finds nothing.
  end = std::min(end, yrx_mrd::value_count(column.values));
  std::string cell;
  for (std::size_t row = begin; row < end; ++row) {
    cell.clear();
    append_cell_value(cell, column, row);
    if (cell == text) return row;
  }
  return std::nullopt;
}

namespace {

// Borrows from the session, so it is good only while the caller holds the lock.
struct ReferenceColumn {
  const MrdTable* table;
  const ReferenceDescriptor* reference;
};

// The checks the two bodies share, in their order, with the lock held.
std::expected<ReferenceColumn, std::string> profiled_reference_column(const EditorSession& session,
                                                                      std::uint64_t table_index,
                                                                      std::uint64_t column_index,
                                                                      const std::uint64_t* row_index) {
  if (session.profile == nullptr) return std::unexpected(std::string(kNoActiveProfile));
  auto found = open_table(session, table_index);
  if (!found) return std::unexpected(std::move(found.error()));
  const MrdTable& table = *found;
  if (column_index >= table.columns.size()) return std::unexpected(column_index_missing(column_index, table));
  // ROW_INDEX is null for a command that names no row. The comparison is made in 64 bits, before
  // the caller narrows the index to size_t.
  if (row_index != nullptr && *row_index >= table.row_count) return std::unexpected(row_missing(*row_index, table));
  const MrdColumn& column = table.columns[column_index];
  const ReferenceDescriptor* reference = find_reference(*session.profile, table.name, column.name);
  if (reference == nullptr) return std::unexpected(fmt::format("{} is not a profiled relationship", column.name));
  return ReferenceColumn{&table, reference};
}

}  // namespace

std::expected<ReferenceOptions, std::string> get_reference_options(std::uint64_t table_index,
                                                                   std::uint64_t column_index, std::string search,
                                                                   std::uint64_t limit, AppState& state) {
  auto open = lock_open_session(state);
  if (!open) return std::unexpected(std::move(open.error()));
  const EditorSession& session = **open;
  auto column = profiled_reference_column(session, table_index, column_index, nullptr);
  if (!column) return std::unexpected(std::move(column.error()));
  // A limit of 3 becomes 10 and one of 9000 becomes 500. The clamp sits here and not in
  // reference_options, because create_row asks that function for a single option.
  const std::size_t effective =
      static_cast<std::size_t>(std::max<std::uint64_t>(std::min<std::uint64_t>(limit, 500), 10));
  return reference_options(session.database, *column->reference, search, effective);
}

std::expected<ReferenceTarget, std::string> get_reference_target(std::uint64_t table_index, std::uint64_t row_index,
                                                                 std::uint64_t column_index, AppState& state) {
  auto open = lock_open_session(state);
  if (!open) return std::unexpected(std::move(open.error()));
  const EditorSession& session = **open;
  auto column = profiled_reference_column(session, table_index, column_index, &row_index);
  if (!column) return std::unexpected(std::move(column.error()));
  const ReferenceDescriptor& reference = *column->reference;
  const std::string text = format_cell_value(column->table->columns[column_index], static_cast<std::size_t>(row_index));
  // Has to come before the search, which would otherwise look for 0 as an ordinary key.
  if (reference.allow_empty && text == "0") return std::unexpected(std::string("This field has no related record"));
  std::size_t target_index = 0;
  const MrdTable* target = first_table(session.database, reference.target_table, &target_index);
  if (target == nullptr) return std::unexpected(fmt::format("Related table {} does not exist", reference.target_table));
  const MrdColumn* key = first_column(*target, reference.target_key);
  if (key == nullptr) return std::unexpected(fmt::format("Related key {} does not exist", reference.target_key));
  // The cell and the keys are both rendered as plain cell text, so a match does not depend on the
  // two columns having the same type.
  auto row = find_row_by_text(*key, 0, static_cast<std::size_t>(target->row_count), text);
  if (!row) return std::unexpected(fmt::format("Related {} record {} does not exist", target->name, text));
  return ReferenceTarget{target_index, *row, table_display_name(*session.profile, target->name)};
}

}  // namespace spokewright
