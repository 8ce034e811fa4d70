#include "editor/table_page.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <unordered_set>
#include <variant>

#include <fmt/format.h>

#include "editor/editor_state.hpp"
#include "profiles/display_names.hpp"
#include "text/case.hpp"
#include "text/cell_value.hpp"
#include "text/number.hpp"
#include "text/utf8.hpp"

namespace spokewright {
namespace {

using yrx_mrd::MrdColumn;
using yrx_mrd::MrdTable;

// The float syntax of cell values read as a 64-bit number. The syntax check is the cell parser's own;
// only the rounding differs. Where a double overflows or underflows, the single-precision reading
// (an infinity or a zero with the text's sign) is the right answer too.
std::optional<double> parse_number(std::string_view text) {
  const std::optional<float> single = parse_float_syntax(text);
  if (!single) return std::nullopt;
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (body.empty() || !(body.front() == '.' || (body.front() >= '0' && body.front() <= '9'))) {
    return static_cast<double>(*single);  // inf, infinity, nan
  }
  double magnitude = 0;
  const auto result = std::from_chars(body.data(), body.data() + body.size(), magnitude, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) return static_cast<double>(*single);
  if (result.ec != std::errc() || result.ptr != body.data() + body.size()) return std::nullopt;
  return negative ? -magnitude : magnitude;
}

std::string not_a_number(std::string_view value) { return fmt::format("{} is not a valid number", value); }

bool is_comparison(FilterOperator op) {
  return op == FilterOperator::kGreaterThan || op == FilterOperator::kGreaterOrEqual ||
         op == FilterOperator::kLessThan || op == FilterOperator::kLessOrEqual || op == FilterOperator::kBetween;
}

bool is_numeric_scalar(const MrdColumn& column) {
  return std::holds_alternative<yrx_mrd::IntegerValues>(column.values) ||
         std::holds_alternative<yrx_mrd::FloatValues>(column.values) ||
         std::holds_alternative<yrx_mrd::ByteValues>(column.values) ||
         std::holds_alternative<yrx_mrd::ShortValues>(column.values);
}

// The cell text read as a number, without formatting where the stored value is the number itself.
std::optional<double> cell_number(const MrdColumn& column, std::size_t row, std::string& scratch) {
  const auto direct = [&](const auto& list) -> std::optional<double> {
    if (row >= list.values.size()) return std::nullopt;
    return static_cast<double>(list.values[row]);
  };
  if (const auto* ints = std::get_if<yrx_mrd::IntegerValues>(&column.values)) return direct(*ints);
  if (const auto* shorts = std::get_if<yrx_mrd::ShortValues>(&column.values)) return direct(*shorts);
  if (const auto* bytes = std::get_if<yrx_mrd::ByteValues>(&column.values)) return direct(*bytes);
  scratch.clear();
  append_cell_value(scratch, column, row);
  return parse_number(scratch);
}

const ReferenceLabelMap* map_of(const ReferenceLabelMaps& maps, std::size_t column) {
  if (column >= maps.size() || !maps[column]) return nullptr;
  return &*maps[column];
}

const std::string* label_of(const ReferenceLabelMap* map, const std::string& text) {
  if (map == nullptr || map->empty()) return nullptr;
  const auto it = map->find(text);
  return it == map->end() ? nullptr : &it->second;
}

enum class TextTest { kContains, kStartsWith, kEndsWith };

bool text_passes(TextTest test, std::string_view text, std::string_view needle) {
  switch (test) {
    case TextTest::kContains:
      return text.find(needle) != std::string_view::npos;
    case TextTest::kStartsWith:
      return text.starts_with(needle);
    case TextTest::kEndsWith:
      return text.ends_with(needle);
  }
  return false;
}

// The keys of a label map whose labels pass a test: label checks then cost one probe per row.
using KeySet = std::unordered_set<std::string>;

template <class Passes>
KeySet keys_whose_label(const ReferenceLabelMap* map, Passes passes) {
  KeySet keys;
  if (map == nullptr) return keys;
  for (const auto& [key, label] : *map)
    if (passes(label)) keys.insert(key);
  return keys;
}

// One filter with its operand read once; errors of the operand are kept until a row is evaluated.
struct PreparedFilter {
  FilterOperator op{};
  const MrdColumn* column = nullptr;
  const ReferenceLabelMap* map = nullptr;  // present even when empty: equality then compares texts
  std::string operand;                     // trimmed
  std::string lowered;                     // lower-cased operand for the text tests
  std::optional<double> number;
  std::optional<double> low, high;  // the "between" bounds
  std::optional<std::string> operand_error;
  KeySet label_hits;  // keys whose label passes the text or equality test
  bool numeric_equality = false;
};

std::expected<PreparedFilter, std::string> prepare_filter(std::span<const MrdColumn> columns,
                                                          const TableFilterInput& filter,
                                                          const ReferenceLabelMaps& maps) {
  if (filter.column_index >= columns.size())
    return std::unexpected(fmt::format("Filter column {} does not exist", filter.column_index));
  PreparedFilter p;
  p.op = filter.op;
  p.column = &columns[static_cast<std::size_t>(filter.column_index)];
  p.map = map_of(maps, static_cast<std::size_t>(filter.column_index));
  p.operand = std::string(trim_white_space(filter.value));
  switch (filter.op) {
    case FilterOperator::kContains:
    case FilterOperator::kStartsWith:
    case FilterOperator::kEndsWith: {
      p.lowered = unicode_lower(p.operand);
      const TextTest test = filter.op == FilterOperator::kContains     ? TextTest::kContains
                            : filter.op == FilterOperator::kStartsWith ? TextTest::kStartsWith
                                                                       : TextTest::kEndsWith;
      p.label_hits = keys_whose_label(
          p.map, [&](const std::string& label) { return text_passes(test, unicode_lower(label), p.lowered); });
      break;
    }
    case FilterOperator::kEquals:
    case FilterOperator::kNotEquals:
      if (p.map != nullptr) {
        p.label_hits =
            keys_whose_label(p.map, [&](const std::string& label) { return ascii_iequals(label, p.operand); });
      } else if (is_numeric_scalar(*p.column)) {
        p.numeric_equality = true;
        p.number = parse_number(p.operand);
        if (!p.number) p.operand_error = not_a_number(filter.value);
      }
      break;
    case FilterOperator::kIsEmpty:
    case FilterOperator::kIsNotEmpty:
      break;
    default: {
      p.number = parse_number(p.operand);
      if (!p.number) {
        p.operand_error = not_a_number(filter.value);
      } else if (filter.op == FilterOperator::kBetween) {
        if (!filter.second_value) {
          p.operand_error = "A range filter needs a second value";
        } else if (const auto second = parse_number(trim_white_space(*filter.second_value)); !second) {
          p.operand_error = "The range end is not a valid number";
        } else {
          // fmin/fmax: a bound that is not a number yields to the other.
          p.low = std::fmin(*p.number, *second);
          p.high = std::fmax(*p.number, *second);
        }
      }
      break;
    }
  }
  return p;
}

// Scratch texts reused across rows so evaluation allocates only while they grow.
struct Scratch {
  std::string text;
  std::string lowered;
};

std::expected<bool, std::string> evaluate(const PreparedFilter& p, std::size_t row, Scratch& s) {
  if (p.operand_error) return std::unexpected(*p.operand_error);
  if (is_comparison(p.op)) {
    const std::optional<double> cell = cell_number(*p.column, row, s.text);
    if (!cell) return std::unexpected(fmt::format("{} is not numeric", p.column->name));
    const double v = *cell;
    switch (p.op) {
      case FilterOperator::kGreaterThan:
        return v > *p.number;
      case FilterOperator::kGreaterOrEqual:
        return v >= *p.number;
      case FilterOperator::kLessThan:
        return v < *p.number;
      case FilterOperator::kLessOrEqual:
        return v <= *p.number;
      default:
        return v >= *p.low && v <= *p.high;
    }
  }
  if (p.numeric_equality) {
    const std::optional<double> cell = cell_number(*p.column, row, s.text);
    const bool equal = cell && *cell == *p.number;  // NaN never equals
    return (p.op == FilterOperator::kEquals) == equal;
  }
  s.text.clear();
  append_cell_value(s.text, *p.column, row);
  switch (p.op) {
    case FilterOperator::kContains:
    case FilterOperator::kStartsWith:
    case FilterOperator::kEndsWith: {
      s.lowered.clear();
      append_unicode_lower(s.lowered, s.text);
      const TextTest test = p.op == FilterOperator::kContains     ? TextTest::kContains
                            : p.op == FilterOperator::kStartsWith ? TextTest::kStartsWith
                                                                  : TextTest::kEndsWith;
      return text_passes(test, s.lowered, p.lowered) || p.label_hits.contains(s.text);
    }
    case FilterOperator::kEquals:
    case FilterOperator::kNotEquals: {
      const bool equal = ascii_iequals(s.text, p.operand) || p.label_hits.contains(s.text);
      return (p.op == FilterOperator::kEquals) == equal;
    }
    default: {  // isEmpty, isNotEmpty
      bool empty = trim_white_space(s.text).empty();
      if (!empty && s.text == "0") {
        const std::string* label = label_of(p.map, s.text);
        empty = label != nullptr && *label == "None";
      }
      return (p.op == FilterOperator::kIsEmpty) == empty;
    }
  }
}

// The bytes a column's lower-cased display text can hold; a needle with any other byte cannot match.
bool may_contain(const MrdColumn& column, std::string_view needle) {
  std::string_view alphabet;
  switch (yrx_mrd::data_type_of(column.values)) {
    case yrx_mrd::MrdDataType::Text:
      return true;
    case yrx_mrd::MrdDataType::Integer:
    case yrx_mrd::MrdDataType::Byte:
    case yrx_mrd::MrdDataType::Short:
      alphabet = "-0123456789";
      break;
    case yrx_mrd::MrdDataType::Float:
      alphabet = "-.0123456789nainf";
      break;
    case yrx_mrd::MrdDataType::Boolean:
      alphabet = "truefals";
      break;
    case yrx_mrd::MrdDataType::IntegerList:
      alphabet = "-0123456789(), ";
      break;
    case yrx_mrd::MrdDataType::FloatList:
      alphabet = "-.0123456789nainf(), ";
      break;
  }
  return needle.find_first_not_of(alphabet) == std::string_view::npos;
}

struct SearchColumn {
  const MrdColumn* column;
  bool check_text;
  KeySet label_hits;
};

class Search {
 public:
  Search(std::span<const MrdColumn> columns, const std::string& needle, const ReferenceLabelMaps& maps)
      : needle_(needle) {
    for (std::size_t c = 0; c < columns.size(); ++c) {
      SearchColumn entry{&columns[c], may_contain(columns[c], needle), {}};
      entry.label_hits = keys_whose_label(map_of(maps, c), [&](const std::string& label) {
        return unicode_lower(label).find(needle) != std::string::npos;
      });
      if (entry.check_text || !entry.label_hits.empty()) columns_.push_back(std::move(entry));
    }
  }

  bool matches(std::size_t row, Scratch& s) const {
    for (const SearchColumn& entry : columns_) {
      const MrdColumn& column = *entry.column;
      if (const auto* texts = std::get_if<yrx_mrd::TextValues>(&column.values)) {
        if (row >= texts->values.size()) continue;
        const std::string& text = texts->values[row];
        s.lowered.clear();
        append_unicode_lower(s.lowered, text);
        if (s.lowered.find(needle_) != std::string::npos) return true;
        if (!entry.label_hits.empty() && entry.label_hits.contains(text)) return true;
        continue;
      }
      s.text.clear();
      append_cell_value(s.text, column, row);
      if (entry.check_text) {
        s.lowered.clear();
        append_unicode_lower(s.lowered, s.text);
        if (s.lowered.find(needle_) != std::string::npos) return true;
      }
      if (!entry.label_hits.empty() && entry.label_hits.contains(s.text)) return true;
    }
    return false;
  }

 private:
  std::string_view needle_;
  std::vector<SearchColumn> columns_;
};

// The sort keys of the retained rows, computed once per request. Text keys live in one buffer per key.
class SortKeys {
 public:
  SortKeys(std::span<const MrdColumn> columns, std::span<const std::size_t> rows, std::span<const TableSortInput> sort,
           const ReferenceLabelMaps& maps) {
    keys_.reserve(sort.size());
    std::string text;
    for (const TableSortInput& input : sort) {
      const auto c = static_cast<std::size_t>(input.column_index);
      const MrdColumn& column = columns[c];
      Key key;
      key.descending = input.direction == SortDirection::kDescending;
      const ReferenceLabelMap* map = map_of(maps, c);
      const yrx_mrd::MrdDataType type = yrx_mrd::data_type_of(column.values);
      const bool numeric = map == nullptr && type != yrx_mrd::MrdDataType::Text &&
                           type != yrx_mrd::MrdDataType::FloatList && type != yrx_mrd::MrdDataType::IntegerList;
      key.text = !numeric;
      if (numeric) {
        key.numbers.reserve(rows.size());
        for (std::size_t row : rows) key.numbers.push_back(numeric_key(column, row));
      } else {
        key.ends.reserve(rows.size());
        if (const auto* stored = std::get_if<yrx_mrd::TextValues>(&column.values);
            stored != nullptr && map == nullptr) {
          // One reservation instead of regrowing (and recopying) the buffer.
          std::size_t bytes = 0;
          for (std::size_t row : rows) bytes += row < stored->values.size() ? stored->values[row].size() : 0;
          key.texts.reserve(bytes + bytes / 8);
        } else {
          key.texts.reserve(rows.size() * 8);
        }
        const bool lower = map != nullptr || type == yrx_mrd::MrdDataType::Text;
        for (std::size_t row : rows) {
          text.clear();
          append_cell_value(text, column, row);
          const std::string* label = label_of(map, text);
          const std::string& shown = label != nullptr ? *label : text;
          if (lower) {
            append_unicode_lower(key.texts, shown);
          } else {
            key.texts.append(shown);
          }
          key.ends.push_back(key.texts.size());
        }
      }
      keys_.push_back(std::move(key));
    }
  }

  // Negative, zero or positive for slot A before, tied with or after slot B.
  int compare(std::size_t a, std::size_t b) const {
    for (const Key& key : keys_) {
      const int c = key.text ? compare_text(key, a, b) : compare_number(key, a, b);
      if (c != 0) return key.descending ? -c : c;
    }
    return 0;
  }

 private:
  struct Key {
    bool descending = false;
    bool text = false;
    std::vector<double> numbers;
    std::string texts;
    std::vector<std::size_t> ends;
  };

  static double numeric_key(const MrdColumn& column, std::size_t row) {
    return std::visit(
        [&](const auto& list) -> double {
          using V = std::decay_t<decltype(list)>;
          if (row >= list.values.size()) return std::nan("");
          if constexpr (std::is_same_v<V, yrx_mrd::FloatValues>) {
            return static_cast<double>(yrx_mrd::float_from_bits(list.values[row]));
          } else if constexpr (std::is_arithmetic_v<typename decltype(V::values)::value_type>) {
            return static_cast<double>(list.values[row]);
          } else {
            return 0.0;  // text and list keys never take this path
          }
        },
        column.values);
  }

  static std::string_view text_at(const Key& key, std::size_t slot) {
    const std::size_t begin = slot == 0 ? 0 : key.ends[slot - 1];
    return std::string_view(key.texts).substr(begin, key.ends[slot] - begin);
  }

  // Byte order over UTF-8; a prefix comes first (char_traits<char> compares as unsigned char).
  static int compare_text(const Key& key, std::size_t a, std::size_t b) {
    const int c = text_at(key, a).compare(text_at(key, b));
    return (c > 0) - (c < 0);
  }

  // A total order: NaN after every number, all NaNs tied.
  static int compare_number(const Key& key, std::size_t a, std::size_t b) {
    const double x = key.numbers[a];
    const double y = key.numbers[b];
    const bool xn = std::isnan(x);
    const bool yn = std::isnan(y);
    if (xn || yn) return xn == yn ? 0 : (xn ? 1 : -1);
    return (x > y) - (x < y);
  }

  std::vector<Key> keys_;
};

// Search and filters over all rows, in ascending position.
std::expected<std::vector<std::size_t>, std::string> select_rows(const MrdTable& table,
                                                                 const std::optional<std::string>& search,
                                                                 std::span<const TableFilterInput> filters,
                                                                 FilterMode mode, const ReferenceLabelMaps& maps) {
  std::vector<PreparedFilter> prepared;
  prepared.reserve(filters.size());
  for (const TableFilterInput& filter : filters) {
    auto p = prepare_filter(table.columns, filter, maps);
    if (!p) return std::unexpected(std::move(p.error()));
    prepared.push_back(std::move(*p));
  }
  std::optional<Search> searcher;
  if (search) searcher.emplace(table.columns, *search, maps);

  const auto rows = static_cast<std::size_t>(table.row_count);
  std::vector<std::size_t> retained;
  retained.reserve(rows);
  Scratch scratch;
  for (std::size_t row = 0; row < rows; ++row) {
    if (searcher && !searcher->matches(row, scratch)) continue;
    bool keep = prepared.empty() || mode == FilterMode::kAll;
    for (const PreparedFilter& p : prepared) {
      auto passes = evaluate(p, row, scratch);
      if (!passes) return std::unexpected(std::move(passes.error()));
      if (mode == FilterMode::kAll && !*passes) {
        keep = false;
        break;
      }
      if (mode == FilterMode::kAny && *passes) {
        keep = true;
        break;
      }
    }
    if (keep) retained.push_back(row);
  }
  return retained;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t sum = a + b;
  return sum < a ? static_cast<std::uint64_t>(-1) : sum;
}

}  // namespace

std::uint64_t clamp_page_limit(std::uint64_t limit) { return std::max(std::min(limit, kMaxPageRows), kMinPageRows); }

ColumnInfo describe_columns(const GameProfile* profile, const MrdTable& table, std::size_t column) {
  const MrdColumn& source = table.columns[column];
  ColumnInfo info;
  info.position = column;
  info.index = source.mrd_index;
  info.name = source.name;
  info.data_type = std::string(yrx_mrd::data_type_label(yrx_mrd::data_type_of(source.values)));
  if (profile == nullptr) {
    info.display_name = source.name;
    return info;
  }
  info.display_name = column_display_name(*profile, table.name, source.name);
  if (const TableDescriptor* descriptor = find_table_descriptor(*profile, table.name)) {
    if (const ColumnDescriptor* c = find_column_descriptor(*descriptor, source.name))
      info.description = std::string(c->description);
    if (const ReferenceDescriptor* r = find_reference_descriptor(*descriptor, source.name)) {
      info.reference =
          ReferenceInfo{std::string(r->targetTable), table_display_name(*profile, r->targetTable), r->allowEmpty};
    }
  }
  return info;
}

std::expected<void, std::string> validate_table_query(std::size_t column_count,
                                                      std::span<const TableFilterInput> filters,
                                                      std::span<const TableSortInput> sort) {
  for (const TableFilterInput& filter : filters) {
    if (filter.column_index >= column_count)
      return std::unexpected(fmt::format("Filter column {} does not exist", filter.column_index));
    if (!is_comparison(filter.op)) continue;
    if (!parse_number(trim_white_space(filter.value))) return std::unexpected(not_a_number(filter.value));
    if (filter.op != FilterOperator::kBetween) continue;
    if (!filter.second_value) return std::unexpected(std::string("A range filter needs a second value"));
    if (!parse_number(trim_white_space(*filter.second_value)))
      return std::unexpected(std::string("The range end is not a valid number"));
  }
  for (const TableSortInput& key : sort) {
    if (key.column_index >= column_count)
      return std::unexpected(fmt::format("Sort column {} does not exist", key.column_index));
  }
  return {};
}

std::expected<bool, std::string> row_matches_filter(std::span<const MrdColumn> columns, std::size_t row,
                                                    const TableFilterInput& filter, const ReferenceLabelMaps& maps) {
  auto prepared = prepare_filter(columns, filter, maps);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  Scratch scratch;
  return evaluate(*prepared, row, scratch);
}

std::weak_ordering compare_rows(std::size_t a, std::size_t b, std::span<const TableSortInput> sort,
                                const ReferenceLabelMaps& maps, std::span<const MrdColumn> columns) {
  const std::size_t rows[] = {a, b};
  const SortKeys keys(columns, rows, sort, maps);
  const int c = keys.compare(0, 1);
  if (c != 0) return c < 0 ? std::weak_ordering::less : std::weak_ordering::greater;
  return a <=> b;
}

void sort_table_rows(std::span<const MrdColumn> columns, std::vector<std::size_t>& rows,
                     std::span<const TableSortInput> sort, const ReferenceLabelMaps& maps, std::size_t needed) {
  if (sort.empty() || rows.size() < 2) {
    if (rows.size() > needed) rows.resize(needed);
    return;
  }
  const SortKeys keys(columns, rows, sort, maps);
  std::vector<std::size_t> slots(rows.size());
  std::iota(slots.begin(), slots.end(), std::size_t{0});
  if (needed < rows.size() / 2) {
    // Only the head is wanted: select it, then order it. Ties break by slot, which is the row order,
    // so this total order gives exactly the head of the stable full sort.
    const auto before = [&](std::size_t a, std::size_t b) {
      const int c = keys.compare(a, b);
      return c != 0 ? c < 0 : a < b;
    };
    const auto head = slots.begin() + static_cast<std::ptrdiff_t>(needed);
    std::nth_element(slots.begin(), head, slots.end(), before);
    slots.resize(needed);
    std::sort(slots.begin(), slots.end(), before);
  } else {
    std::stable_sort(slots.begin(), slots.end(), [&](std::size_t a, std::size_t b) { return keys.compare(a, b) < 0; });
    if (slots.size() > needed) slots.resize(needed);
  }
  std::vector<std::size_t> ordered;
  ordered.reserve(slots.size());
  for (std::size_t slot : slots) ordered.push_back(rows[slot]);
  rows = std::move(ordered);
}

std::expected<std::vector<std::size_t>, std::string> filter_table_rows(
    const MrdTable& table, const std::optional<std::string>& search, std::span<const TableFilterInput> filters,
    FilterMode mode, std::span<const TableSortInput> sort, const ReferenceLabelMaps& maps) {
  for (const TableSortInput& key : sort) {
    if (key.column_index >= table.columns.size())
      return std::unexpected(fmt::format("Sort column {} does not exist", key.column_index));
  }
  auto rows = select_rows(table, search, filters, mode, maps);
  if (!rows) return rows;
  sort_table_rows(table.columns, *rows, sort, maps);
  return rows;
}

TableCell table_cell(const MrdTable& table, std::size_t column, std::size_t row, const ReferenceLabelMaps& maps) {
  TableCell cell;
  cell.value = format_cell_value(table.columns[column], row);
  if (const ReferenceLabelMap* map = map_of(maps, column)) {
    const auto it = map->find(cell.value);
    cell.reference_valid = it != map->end();
    if (it != map->end()) cell.reference_label = it->second;
  }
  return cell;
}

std::expected<TablePage, std::string> get_table_page(std::uint64_t table_index, std::uint64_t offset,
                                                     std::uint64_t limit, std::optional<std::string> search,
                                                     std::vector<TableFilterInput> filters, FilterMode mode,
                                                     std::vector<TableSortInput> sort, AppState& state) {
  auto guard = lock_editor_state(state);
  if (!guard) return std::unexpected(std::move(guard.error()));
  if (!guard->get().has_value()) return std::unexpected(std::string(kOpenDatabaseFirst));
  const EditorSession& session = *guard->get();
  if (table_index >= session.database.tables.size())
    return std::unexpected(fmt::format("Table index {} does not exist", table_index));
  const MrdTable& table = session.database.tables[static_cast<std::size_t>(table_index)];

  std::optional<std::string> needle;
  if (search) {
    const std::string_view trimmed = trim_white_space(*search);
    if (!trimmed.empty()) needle = unicode_lower(trimmed);
  }

  TablePage page;
  page.table_index = table_index;
  page.columns.reserve(table.columns.size());
  for (std::size_t c = 0; c < table.columns.size(); ++c)
    page.columns.push_back(describe_columns(session.profile, table, c));
  const ReferenceLabelMaps maps = build_reference_label_maps(session.database, session.profile, table);

  if (auto valid = validate_table_query(table.columns.size(), filters, sort); !valid)
    return std::unexpected(std::move(valid.error()));
  const std::uint64_t effective = clamp_page_limit(limit);
  const std::uint64_t end = saturating_add(offset, effective);

  std::vector<std::size_t> rows;
  if (needle || !filters.empty() || !sort.empty()) {
    auto selected = select_rows(table, needle, filters, mode, maps);
    if (!selected) return std::unexpected(std::move(selected.error()));
    page.total_rows = selected->size();
    if (offset < selected->size()) {
      sort_table_rows(table.columns, *selected, sort, maps,
                      static_cast<std::size_t>(std::min<std::uint64_t>(end, selected->size())));
      rows.assign(selected->begin() + static_cast<std::ptrdiff_t>(offset), selected->end());
    }
  } else {
    page.total_rows = table.row_count;
    const std::uint64_t first = std::min(offset, table.row_count);
    const std::uint64_t last = std::min(end, table.row_count);
    for (std::uint64_t row = first; row < last; ++row) rows.push_back(static_cast<std::size_t>(row));
  }

  page.rows.reserve(rows.size());
  for (std::size_t row : rows) {
    TableRow out;
    out.row_index = row;
    out.cells.reserve(table.columns.size());
    for (std::size_t c = 0; c < table.columns.size(); ++c) out.cells.push_back(table_cell(table, c, row, maps));
    page.rows.push_back(std::move(out));
  }
  page.table_name = table.name;
  page.table_display_name = session.profile != nullptr ? table_display_name(*session.profile, table.name) : table.name;
  page.source_rows = table.row_count;
  page.offset = offset;
  return page;
}

}  // namespace spokewright
