#include "editor/table_query.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "editor/model_lookup.hpp"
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

// The stored value of an integer-typed cell; none for other types and rows past the column's end.
std::optional<std::int64_t> integer_cell(const MrdColumn& column, std::size_t row) {
  const auto direct = [&](const auto& list) -> std::optional<std::int64_t> {
    if (row >= list.values.size()) return std::nullopt;
    return list.values[row];
  };
  if (const auto* ints = std::get_if<yrx_mrd::IntegerValues>(&column.values)) return direct(*ints);
  if (const auto* shorts = std::get_if<yrx_mrd::ShortValues>(&column.values)) return direct(*shorts);
  if (const auto* bytes = std::get_if<yrx_mrd::ByteValues>(&column.values)) return direct(*bytes);
  return std::nullopt;
}

// The label map of each column, null where the column has none or the query does not read it.
using LabelMaps = std::span<const ReferenceLabelMap* const>;

const ReferenceLabelMap* map_of(LabelMaps maps, std::size_t column) {
  return column < maps.size() ? maps[column] : nullptr;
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

// One filter with its operand read once; an operand error is kept until a row reaches the filter, or
// answered up front by the engine where the query asks for that.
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
  bool zero_is_none = false;  // the map labels "0" as "None": an empty reference
};

// WITH_LABELS false: only checked, never evaluated, so the label look-ups are not built.
std::expected<PreparedFilter, std::string> prepare_filter(std::span<const MrdColumn> columns,
                                                          const TableFilterInput& filter, LabelMaps maps,
                                                          bool with_labels) {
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
      if (with_labels) {
        p.label_hits = keys_whose_label(
            p.map, [&](const std::string& label) { return text_passes(test, unicode_lower(label), p.lowered); });
      }
      break;
    }
    case FilterOperator::kEquals:
    case FilterOperator::kNotEquals:
      if (p.map != nullptr) {
        if (with_labels) {
          p.label_hits =
              keys_whose_label(p.map, [&](const std::string& label) { return ascii_iequals(label, p.operand); });
        }
      } else if (is_numeric_scalar(*p.column)) {
        p.numeric_equality = true;
        p.number = parse_number(p.operand);
        if (!p.number) p.operand_error = not_a_number(filter.value);
      }
      break;
    case FilterOperator::kIsEmpty:
    case FilterOperator::kIsNotEmpty: {
      const std::string* label = label_of(p.map, "0");
      p.zero_is_none = label != nullptr && *label == "None";
      break;
    }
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
  if (p.op == FilterOperator::kIsEmpty || p.op == FilterOperator::kIsNotEmpty) {
    // An integer's text is never blank, and it is "0" only for 0.
    if (const std::optional<std::int64_t> value = integer_cell(*p.column, row)) {
      const bool empty = *value == 0 && p.zero_is_none;
      return (p.op == FilterOperator::kIsEmpty) == empty;
    }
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
      const bool empty = trim_white_space(s.text).empty() || (s.text == "0" && p.zero_is_none);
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
  Search(std::span<const MrdColumn> columns, const std::string& needle, LabelMaps maps) : needle_(needle) {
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
           LabelMaps maps) {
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

  // The first key of a slot in a form whose order agrees with it: the first 16 bytes of a text
  // (big-endian, zero-padded) or the ordered bits of a number, inverted when descending. head(a) <
  // head(b) means slot A comes first; equal heads leave the order to compare(). Sorting by heads reads
  // one array instead of the key buffers for almost every comparison.
  struct Head {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    auto operator<=>(const Head&) const = default;
  };
  Head head(std::size_t slot) const {
    const Key& key = keys_.front();
    Head h;
    if (key.text) {
      const std::string_view text = text_at(key, slot);
      h.high = prefix_of(text);
      h.low = text.size() > 8 ? prefix_of(text.substr(8)) : 0;
    } else {
      h.high = ordered_bits(key.numbers[slot]);
    }
    if (key.descending) {
      h.high = ~h.high;
      h.low = ~h.low;
    }
    return h;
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

  // Big-endian, zero-padded: prefixes order as the texts' first 8 bytes do.
  static std::uint64_t prefix_of(std::string_view text) {
    std::uint64_t prefix = 0;
    for (std::size_t i = 0; i < 8; ++i)
      prefix = (prefix << 8) | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
    return prefix;
  }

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

  // Unsigned order as compare_number orders: NaN last, -0 tied with 0.
  static std::uint64_t ordered_bits(double x) {
    if (std::isnan(x)) return std::numeric_limits<std::uint64_t>::max();
    if (x == 0) x = 0.0;
    const auto bits = std::bit_cast<std::uint64_t>(x);
    constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
    return (bits & kSign) != 0 ? ~bits : bits | kSign;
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

// Sort keys outside the table are refused after every filter passed its checks.
std::expected<void, std::string> check_sort_columns(std::size_t column_count, std::span<const TableSortInput> sort) {
  for (const TableSortInput& key : sort) {
    if (key.column_index >= column_count)
      return std::unexpected(fmt::format("Sort column {} does not exist", key.column_index));
  }
  return {};
}

// The rows of a kept answer past its ordered head: the selection, its sort keys and its entries, so
// that the head can grow when a later page reaches past it. Ties break by slot, which is the row
// order, so the order is total: a head cut by selection and then sorted is exactly the head of the
// stable full sort.
struct RowOrder {
  RowOrder(std::span<const MrdColumn> columns, std::vector<std::size_t> rows, std::span<const TableSortInput> sort,
           LabelMaps maps)
      : selection(std::move(rows)), keys(columns, selection, sort, maps) {
    entries.reserve(selection.size());
    for (std::size_t slot = 0; slot < selection.size(); ++slot) entries.push_back({keys.head(slot), slot});
  }

  struct Entry {
    SortKeys::Head head;
    std::size_t slot;
  };

  bool before(const Entry& a, const Entry& b) const {
    if (a.head != b.head) return a.head < b.head;
    const int c = keys.compare(a.slot, b.slot);
    return c != 0 ? c < 0 : a.slot < b.slot;
  }

  std::vector<std::size_t> selection;  // the selected positions in ascending order, by slot
  SortKeys keys;
  std::vector<Entry> entries;  // past the ordered head: the rows not yet ordered, in no order
};

}  // namespace

// The answer of a table's last query, ordered as far as its pages have needed.
struct KeptTableOrder {
  std::size_t total = 0;          // how many rows the query selects
  std::vector<std::size_t> rows;  // the first rows of the answer in final order; all of them once ordered
  std::optional<RowOrder> rest;   // present while rows past those wait to be ordered
};

namespace {

// A first page orders this many rows (or its own end, if more), so that the next pages are cuts of
// the kept order and selecting them costs one pass over the rest.
constexpr std::size_t kFirstOrderedRows = 2048;

// Orders the kept answer at least up to END (cut to its length). A head is selected out of the rest
// and sorted; each growth at least doubles the ordered rows, and where the head would take half the
// rest or more, the whole rest is sorted instead.
void order_through(KeptTableOrder& kept, std::size_t end) {
  end = std::min(end, kept.total);
  if (end <= kept.rows.size() || !kept.rest) return;
  RowOrder& order = *kept.rest;
  const auto before = [&](const RowOrder::Entry& a, const RowOrder::Entry& b) { return order.before(a, b); };
  const std::size_t done = kept.rows.size();
  std::size_t target = std::max({end, 2 * done, kFirstOrderedRows});
  if (target >= kept.total || target - done >= (kept.total - done) / 2) target = kept.total;
  const auto first = order.entries.begin() + static_cast<std::ptrdiff_t>(done);
  const auto last = order.entries.begin() + static_cast<std::ptrdiff_t>(target);
  if (target < kept.total) std::nth_element(first, last, order.entries.end(), before);
  std::sort(first, last, before);
  kept.rows.reserve(target);
  for (auto it = first; it != last; ++it) kept.rows.push_back(order.selection[it->slot]);
  if (target == kept.total) kept.rest.reset();
}

// The query run afresh: checks and preparation in refusal order, one pass over the rows, and the sort
// keys of the selected rows; ordering them is left to order_through.
std::expected<KeptTableOrder, std::string> evaluate_query(const MrdTable& table,
                                                          const std::optional<std::string>& needle,
                                                          const TableQuery& query, LabelMaps maps) {
  std::vector<PreparedFilter> prepared;
  prepared.reserve(query.apply_filters ? query.filters.size() : 0);
  for (const TableFilterInput& filter : query.filters) {
    auto p = prepare_filter(table.columns, filter, maps, query.apply_filters);
    if (!p) return std::unexpected(std::move(p.error()));
    if (query.operand_checks == OperandChecks::kUpFront && p->operand_error && is_comparison(p->op))
      return std::unexpected(std::move(*p->operand_error));
    if (query.apply_filters) prepared.push_back(std::move(*p));
  }
  if (auto sorted = check_sort_columns(table.columns.size(), query.sort); !sorted)
    return std::unexpected(std::move(sorted.error()));
  std::optional<Search> searcher;
  if (needle) searcher.emplace(table.columns, *needle, maps);

  const auto rows = static_cast<std::size_t>(table.row_count);
  std::vector<std::size_t> retained;
  retained.reserve(rows);
  Scratch scratch;
  for (std::size_t row = 0; row < rows; ++row) {
    if (searcher && !searcher->matches(row, scratch)) continue;
    bool keep = prepared.empty() || query.mode == FilterMode::kAll;
    for (const PreparedFilter& p : prepared) {
      auto passes = evaluate(p, row, scratch);
      if (!passes) return std::unexpected(std::move(passes.error()));
      if (query.mode == FilterMode::kAll && !*passes) {
        keep = false;
        break;
      }
      if (query.mode == FilterMode::kAny && *passes) {
        keep = true;
        break;
      }
    }
    if (keep) retained.push_back(row);
  }
  KeptTableOrder order;
  order.total = retained.size();
  if (query.sort.empty() || retained.size() < 2) {
    order.rows = std::move(retained);
  } else {
    order.rest.emplace(table.columns, std::move(retained), query.sort, maps);
  }
  return order;
}

std::optional<std::string> search_text(const std::optional<std::string_view>& search) {
  if (!search) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*search);
  if (trimmed.empty()) return std::nullopt;
  return unicode_lower(trimmed);
}

// ---- The kept query ----
// An exact, unambiguous encoding of everything that decides the answer: fixed-width numbers and
// length-prefixed texts, so two queries encode alike only when every part is equal.
class KeyWriter {
 public:
  void number(std::uint64_t value) {
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    key_.append(bytes, sizeof value);
  }
  void text(std::string_view value) {
    number(value.size());
    key_.append(value);
  }
  void optional_text(const std::optional<std::string>& value) {
    number(value ? 1 : 0);
    if (value) text(*value);
  }
  std::string take() { return std::move(key_); }

 private:
  std::string key_;
};

std::string query_key(const std::optional<std::string>& needle, const TableQuery& query) {
  KeyWriter key;
  key.optional_text(needle);
  key.number(static_cast<std::uint64_t>(query.mode));
  key.number(query.apply_filters ? 1 : 0);
  key.number(static_cast<std::uint64_t>(query.operand_checks));
  key.number(query.filters.size());
  for (const TableFilterInput& filter : query.filters) {
    key.number(filter.column_index);
    key.number(static_cast<std::uint64_t>(filter.op));
    key.text(filter.value);
    key.optional_text(filter.second_value);
  }
  key.number(query.sort.size());
  for (const TableSortInput& sort : query.sort) {
    key.number(sort.column_index);
    key.number(static_cast<std::uint64_t>(sort.direction));
  }
  return key.take();
}

constexpr std::size_t kNoSource = static_cast<std::size_t>(-1);

std::uint64_t change_count(const EditorSession& session, std::size_t table_index) {
  return table_index < session.table_changes.size() ? session.table_changes[table_index] : 0;
}

// The table itself and the tables its labels come from, each with its change count now.
std::vector<std::pair<std::size_t, std::uint64_t>> current_sources(const EditorSession& session,
                                                                   std::size_t table_index) {
  std::vector<std::pair<std::size_t, std::uint64_t>> sources;
  sources.emplace_back(table_index, change_count(session, table_index));
  const MrdTable& table = session.database.tables[table_index];
  for (std::size_t source : reference_label_sources(session.database, session.profile, table))
    sources.emplace_back(source, change_count(session, source));
  return sources;
}

// The kept answer when the query and its sources are unchanged, else the query run with the maps
// LABELS answers (asked for only then) and kept; ordered at least up to END either way.
template <class Labels>
std::expected<TableQueryWindow, std::string> run_kept_query(EditorSession& session, std::size_t table_index,
                                                            const TableQuery& query, std::size_t first, std::size_t end,
                                                            Labels labels) {
  const std::optional<std::string> needle = search_text(query.search);
  std::string key = query_key(needle, query);
  auto sources = current_sources(session, table_index);
  const auto found = session.table_queries.find(table_index);
  KeptTableOrder* order = nullptr;
  if (found != session.table_queries.end() && found->second.query == key && found->second.sources == sources) {
    order = found->second.order.get();
  } else {
    const std::vector<const ReferenceLabelMap*> maps = labels(needle);
    auto fresh = evaluate_query(session.database.tables[table_index], needle, query, maps);
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    TableQueryCache& kept = session.table_queries[table_index];
    kept = TableQueryCache{std::move(key), std::move(sources), std::make_shared<KeptTableOrder>(std::move(*fresh))};
    order = kept.order.get();
  }
  order_through(*order, end);
  const std::span<const std::size_t> ordered(order->rows);
  first = std::min(first, ordered.size());
  end = std::clamp(end, first, ordered.size());
  return TableQueryWindow{order->total, ordered.subspan(first, end - first)};
}

// Every label map of MAPS, as the engine reads them.
std::vector<const ReferenceLabelMap*> map_view(const ReferenceLabelMaps& maps) {
  std::vector<const ReferenceLabelMap*> view(maps.size(), nullptr);
  for (std::size_t c = 0; c < maps.size(); ++c)
    if (maps[c]) view[c] = &*maps[c];
  return view;
}

// The session's kept label maps of the columns QUERY reads: every column for a search; else the
// filter and sort columns.
std::vector<const ReferenceLabelMap*> kept_map_view(EditorSession& session, std::size_t table_index,
                                                    const TableQuery& query, bool searches) {
  const std::size_t columns = session.database.tables[table_index].columns.size();
  std::vector<const ReferenceLabelMap*> view(columns, nullptr);
  const auto read = [&](std::size_t c) {
    if (c < columns && view[c] == nullptr) view[c] = kept_reference_label_map(session, table_index, c);
  };
  if (searches) {
    for (std::size_t c = 0; c < columns; ++c) read(c);
  } else {
    for (const TableFilterInput& filter : query.filters)
      if (filter.column_index < columns) read(static_cast<std::size_t>(filter.column_index));
    for (const TableSortInput& key : query.sort)
      if (key.column_index < columns) read(static_cast<std::size_t>(key.column_index));
  }
  return view;
}

constexpr std::size_t kEveryRow = std::numeric_limits<std::size_t>::max();

}  // namespace

bool selects_whole_table(const TableQuery& query) {
  return !search_text(query.search) && query.filters.empty() && query.sort.empty();
}

const ReferenceLabelMap* kept_reference_label_map(EditorSession& session, std::size_t table_index, std::size_t column) {
  if (session.profile == nullptr) return nullptr;
  const MrdTable& table = session.database.tables[table_index];
  const ReferenceDescriptor* reference = find_reference(*session.profile, table.name, table.columns[column].name);
  if (reference == nullptr) return nullptr;
  std::size_t source = 0;
  if (first_table(session.database, reference->target_table, &source) == nullptr) source = kNoSource;
  const std::uint64_t changes = source == kNoSource ? 0 : change_count(session, source);
  const auto [slot, fresh] = session.reference_labels.try_emplace({table_index, column});
  KeptReferenceLabels& kept = slot->second;
  if (fresh || kept.reference != reference || kept.source != source || kept.source_changes != changes) {
    kept.map = std::move(*build_reference_label_map(session.database, session.profile, table, column));
    kept.reference = reference;
    kept.source = source;
    kept.source_changes = changes;
  }
  return &kept.map;
}

std::expected<std::span<const std::size_t>, std::string> run_table_query(EditorSession& session,
                                                                         std::size_t table_index,
                                                                         const TableQuery& query,
                                                                         const ReferenceLabelMaps& maps) {
  auto all = run_kept_query(session, table_index, query, 0, kEveryRow,
                            [&](const std::optional<std::string>&) { return map_view(maps); });
  if (!all) return std::unexpected(std::move(all.error()));
  return all->rows;
}

std::expected<std::span<const std::size_t>, std::string> run_table_query(EditorSession& session,
                                                                         std::size_t table_index,
                                                                         const TableQuery& query) {
  auto all = run_table_query_window(session, table_index, query, 0, kEveryRow);
  if (!all) return std::unexpected(std::move(all.error()));
  return all->rows;
}

std::expected<TableQueryWindow, std::string> run_table_query_window(EditorSession& session, std::size_t table_index,
                                                                    const TableQuery& query, std::size_t first,
                                                                    std::size_t end) {
  return run_kept_query(session, table_index, query, first, end, [&](const std::optional<std::string>& needle) {
    return kept_map_view(session, table_index, query, needle.has_value());
  });
}

void drop_table_query_cache(EditorSession& session, std::size_t table_index) {
  if (table_index >= session.table_changes.size()) session.table_changes.resize(table_index + 1, 0);
  ++session.table_changes[table_index];
  session.table_queries.erase(table_index);
}

void drop_all_table_query_caches(EditorSession& session) {
  if (session.table_changes.size() < session.database.tables.size())
    session.table_changes.resize(session.database.tables.size(), 0);
  for (std::uint64_t& count : session.table_changes) ++count;
  session.table_queries.clear();
}

}  // namespace spokewright
