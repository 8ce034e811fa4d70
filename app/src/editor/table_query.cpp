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

// Eight bytes read from memory as a number that orders as they do.
constexpr std::uint64_t in_byte_order(std::uint64_t word) {
  if constexpr (std::endian::native == std::endian::little) return std::byteswap(word);
  return word;
}

// A cell's text in full lower case (append_unicode_lower) made in BUFFER, reused from text to text (it
// only grows while they are ASCII): searches and text filters lower every text they read.
std::string_view lower_into(std::string& buffer, std::string_view text) {
  if (buffer.size() < text.size()) buffer.resize(text.size());
  if (fold_ascii_text(buffer.data(), text)) return {buffer.data(), text.size()};
  buffer.clear();
  append_unicode_lower(buffer, text);
  return buffer;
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
      const std::string_view lowered = lower_into(s.lowered, s.text);
      const TextTest test = p.op == FilterOperator::kContains     ? TextTest::kContains
                            : p.op == FilterOperator::kStartsWith ? TextTest::kStartsWith
                                                                  : TextTest::kEndsWith;
      return text_passes(test, lowered, p.lowered) || p.label_hits.contains(s.text);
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
        if (lower_into(s.lowered, text).find(needle_) != std::string_view::npos) return true;
        if (!entry.label_hits.empty() && entry.label_hits.contains(text)) return true;
        continue;
      }
      s.text.clear();
      append_cell_value(s.text, column, row);
      if (entry.check_text) {
        if (lower_into(s.lowered, s.text).find(needle_) != std::string_view::npos) return true;
      }
      if (!entry.label_hits.empty() && entry.label_hits.contains(s.text)) return true;
    }
    return false;
  }

 private:
  std::string_view needle_;
  std::vector<SearchColumn> columns_;
};

// A numeric column (booleans too) as the sort reads it: NaN past its end. The type is resolved once,
// where the column is bound, not at each read.
class NumberColumn {
 public:
  NumberColumn() = default;
  explicit NumberColumn(const yrx_mrd::ColumnValues& values) {
    std::visit(
        [&](const auto& list) {
          using V = std::decay_t<decltype(list)>;
          if constexpr (std::is_same_v<V, yrx_mrd::IntegerValues>) {
            set(Type::kInteger, list.values);
          } else if constexpr (std::is_same_v<V, yrx_mrd::FloatValues>) {
            set(Type::kFloat, list.values);
          } else if constexpr (std::is_same_v<V, yrx_mrd::BooleanValues>) {
            set(Type::kBoolean, list.values);
          } else if constexpr (std::is_same_v<V, yrx_mrd::ByteValues>) {
            set(Type::kByte, list.values);
          } else if constexpr (std::is_same_v<V, yrx_mrd::ShortValues>) {
            set(Type::kShort, list.values);
          }
        },
        values);
  }

  double at(std::size_t row) const {
    if (row >= size_) return std::numeric_limits<double>::quiet_NaN();
    switch (type_) {
      case Type::kInteger:
        return static_cast<const std::int32_t*>(data_)[row];
      case Type::kFloat:
        return yrx_mrd::float_from_bits(static_cast<const yrx_mrd::FloatBits*>(data_)[row]);
      case Type::kBoolean:
        return static_cast<const std::uint8_t*>(data_)[row];
      case Type::kByte:
        return static_cast<const std::int8_t*>(data_)[row];
      case Type::kShort:
        return static_cast<const std::int16_t*>(data_)[row];
    }
    return 0.0;
  }

 private:
  enum class Type : std::uint8_t { kInteger, kFloat, kBoolean, kByte, kShort };
  template <class T>
  void set(Type type, const std::vector<T>& values) {
    type_ = type;
    data_ = values.data();
    size_ = values.size();
  }

  const void* data_ = nullptr;
  std::size_t size_ = 0;  // none bound, or a column of another type: every read is NaN
  Type type_ = Type::kInteger;
};

// The sort keys of the selected rows, by slot (a row's place in the selection). Numbers and stored
// texts are read from their columns when a head is taken or two rows are compared, so a query pays
// one head per row and the comparisons its ties need; only the texts a key shows in place of its
// cells (reference labels, lists) are built up front, into one buffer per key. The columns are bound
// again at each use, so nothing is read from a table the keys were not bound to under the current
// hold of the lock.
class SortKeys {
 public:
  SortKeys(std::span<const MrdColumn> columns, std::vector<std::size_t> rows, std::span<const TableSortInput> sort,
           LabelMaps maps)
      : rows_(std::move(rows)) {
    keys_.reserve(sort.size());
    std::string text;
    for (const TableSortInput& input : sort) {
      Key key;
      key.column = static_cast<std::size_t>(input.column_index);
      key.descending = input.direction == SortDirection::kDescending;
      const MrdColumn& column = columns[key.column];
      const ReferenceLabelMap* map = map_of(maps, key.column);
      const yrx_mrd::MrdDataType type = yrx_mrd::data_type_of(column.values);
      if (map == nullptr && type == yrx_mrd::MrdDataType::Text) {
        key.kind = Kind::kStoredText;
      } else if (map == nullptr && type != yrx_mrd::MrdDataType::FloatList &&
                 type != yrx_mrd::MrdDataType::IntegerList) {
        key.kind = Kind::kNumber;
      } else {
        // A reference sorts by its lower-cased label (its text where none), a list by its text.
        key.kind = Kind::kShownText;
        key.shown.starts.reserve(rows_.size() + 1);
        key.shown.texts.reserve(rows_.size() * 8);
        for (std::size_t row : rows_) {
          text.clear();
          append_cell_value(text, column, row);
          const std::string* label = label_of(map, text);
          if (map != nullptr) {
            append_unicode_lower(key.shown.texts, label != nullptr ? *label : text);
          } else {
            key.shown.texts.append(text);
          }
          key.shown.end_entry();
        }
      }
      keys_.push_back(std::move(key));
    }
    bind(columns);
    const auto numeric = [&](std::size_t k) { return k < keys_.size() && keys_[k].kind == Kind::kNumber; };
    held_ = numeric(0) ? (numeric(1) ? 2 : 1) : 0;
  }

  // Reads the columns of COLUMNS from now on; false (and nothing bound) where a column a key reads is
  // gone or a stored text's column holds no texts.
  bool bind(std::span<const MrdColumn> columns) {
    for (const Key& key : keys_) {
      if (key.kind != Kind::kNumber && key.kind != Kind::kStoredText) continue;
      if (key.column >= columns.size()) return false;
      const bool text = std::holds_alternative<yrx_mrd::TextValues>(columns[key.column].values);
      if (text != (key.kind == Kind::kStoredText)) return false;
    }
    for (Key& key : keys_) {
      if (key.kind == Kind::kNumber) key.numbers = NumberColumn(columns[key.column].values);
      if (key.kind == Kind::kStoredText) key.stored = &std::get<yrx_mrd::TextValues>(columns[key.column].values);
    }
    return true;
  }

  std::size_t size() const { return rows_.size(); }
  std::size_t row(std::size_t slot) const { return rows_[slot]; }

  // Reads every key of every row up front (numbers, and stored texts lowered), for a sort of many
  // rows: where ties are many, comparing ready keys costs less than reading them again at each
  // comparison.
  void read_all_keys() {
    for (Key& key : keys_) {
      if (key.kind == Kind::kNumber) {
        key.ready.reserve(rows_.size());
        for (std::size_t slot = 0; slot < rows_.size(); ++slot) key.ready.push_back(number_at(key, slot));
        key.kind = Kind::kReadyNumber;
      } else if (key.kind == Kind::kStoredText) {
        std::size_t bytes = 0;
        for (std::size_t slot = 0; slot < rows_.size(); ++slot) bytes += stored_at(key, slot).size();
        key.shown.texts.reserve(bytes + bytes / 8);
        key.shown.starts.reserve(rows_.size() + 1);
        for (std::size_t slot = 0; slot < rows_.size(); ++slot) {
          append_unicode_lower(key.shown.texts, stored_at(key, slot));
          key.shown.end_entry();
        }
        key.kind = Kind::kShownText;
        key.lowered = {};
        key.lowered_entry = {};
      }
    }
  }

  // The first key of a slot in a form whose order agrees with it: the first 16 bytes of a text
  // (big-endian, zero-padded) or the ordered bits of a number (and of a second number after it),
  // inverted when descending. head(a) < head(b) means slot A comes first; equal heads leave the order
  // to compare_after_heads(). Sorting by heads reads one array instead of the keys for almost every
  // comparison.
  struct Head {
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    auto operator<=>(const Head&) const = default;
  };
  Head head(std::size_t slot) const {
    const Key& key = keys_.front();
    Head h;
    switch (key.kind) {
      case Kind::kNumber:
      case Kind::kReadyNumber:
        h.high = ordered_bits(any_number_at(key, slot));
        break;
      case Kind::kStoredText: {
        const std::string_view text = stored_at(key, slot);
        const auto [first, ascii] = first_bytes(text, true);
        h = ascii ? first : first_bytes(lowered_at(key, slot), false).first;
        break;
      }
      case Kind::kShownText:
        h = first_bytes(key.shown.at(slot), false).first;
        break;
    }
    if (key.descending) {
      h.high = ~h.high;
      h.low = ~h.low;
    }
    if (held_ == 2) {
      // A second numeric key after a first one fills the rest of the head.
      const Key& second = keys_[1];
      h.low = ordered_bits(any_number_at(second, slot));
      if (second.descending) h.low = ~h.low;
    }
    return h;
  }

  // Negative, zero or positive for slot A before, tied with or after slot B when their heads are
  // equal. A number's head holds all of it, so the numeric keys a head holds are tied already.
  int compare_after_heads(std::size_t a, std::size_t b) const {
    for (std::size_t k = held_; k < keys_.size(); ++k) {
      const Key& key = keys_[k];
      int c = 0;
      switch (key.kind) {
        case Kind::kNumber:
          c = compare_numbers(number_at(key, a), number_at(key, b));
          break;
        case Kind::kReadyNumber:
          c = compare_numbers(key.ready[a], key.ready[b]);
          break;
        case Kind::kStoredText:
          c = compare_stored(key, a, b, k == 0 ? 16 : 0);
          break;
        case Kind::kShownText:
          c = compare_bytes(key.shown.at(a), key.shown.at(b));
          break;
      }
      if (c != 0) return key.descending ? -c : c;
    }
    return 0;
  }

 private:
  enum class Kind : std::uint8_t {
    kNumber,       // read from the column as a number
    kReadyNumber,  // read up front into `ready`
    kStoredText,   // the stored text, lower-cased
    kShownText,    // built up front in `shown`
  };

  // Texts in one buffer: entry I is bytes starts[I] up to starts[I + 1].
  struct Texts {
    std::string texts;
    std::vector<std::size_t> starts{0};
    std::size_t count() const { return starts.size() - 1; }
    void end_entry() { starts.push_back(texts.size()); }
    std::string_view at(std::size_t entry) const {
      return {texts.data() + starts[entry], starts[entry + 1] - starts[entry]};
    }
  };

  struct Key {
    std::size_t column = 0;
    Kind kind = Kind::kNumber;
    bool descending = false;
    NumberColumn numbers;                         // bound, for a number
    const yrx_mrd::TextValues* stored = nullptr;  // bound, for a stored text
    Texts shown;                                  // a shown text, by slot
    std::vector<double> ready;                    // a number read up front, by slot
    // A stored text's lower case, for the slots whose text was read up to a non-ASCII byte: 1 + its entry
    // in `lowered`, 0 while not lowered (empty until the first).
    mutable std::vector<std::size_t> lowered_entry;
    mutable Texts lowered;
  };

  double number_at(const Key& key, std::size_t slot) const { return key.numbers.at(rows_[slot]); }
  double any_number_at(const Key& key, std::size_t slot) const {
    return key.kind == Kind::kReadyNumber ? key.ready[slot] : number_at(key, slot);
  }

  std::string_view stored_at(const Key& key, std::size_t slot) const {
    const std::size_t row = rows_[slot];
    return row < key.stored->values.size() ? std::string_view(key.stored->values[row]) : std::string_view();
  }

  bool is_lowered(const Key& key, std::size_t slot) const {
    return !key.lowered_entry.empty() && key.lowered_entry[slot] != 0;
  }

  // The full lower case of a stored text, made on first use.
  std::string_view lowered_at(const Key& key, std::size_t slot) const {
    if (key.lowered_entry.empty()) key.lowered_entry.assign(rows_.size(), 0);
    std::size_t& entry = key.lowered_entry[slot];
    if (entry == 0) {
      append_unicode_lower(key.lowered.texts, stored_at(key, slot));
      key.lowered.end_entry();
      entry = key.lowered.count();
    }
    return key.lowered.at(entry - 1);
  }

  // The first 16 bytes of TEXT as a head, with A-Z folded where FOLD; and whether they are all ASCII.
  static std::pair<Head, bool> first_bytes(std::string_view text, bool fold) {
    unsigned char bytes[16] = {};
    if (!text.empty()) std::memcpy(bytes, text.data(), std::min<std::size_t>(text.size(), sizeof bytes));
    unsigned char any = 0;
    Head h;
    for (std::size_t i = 0; i < sizeof bytes; ++i) {
      any |= bytes[i];
      const auto b = static_cast<std::uint64_t>(
          fold ? static_cast<unsigned char>(ascii_lower(static_cast<char>(bytes[i]))) : bytes[i]);
      if (i < 8) {
        h.high = (h.high << 8) | b;
      } else {
        h.low = (h.low << 8) | b;
      }
    }
    return {h, any < 0x80};
  }

  // The order of two stored texts' lower case, read from the stored bytes while they are ASCII: an
  // ASCII character lowers to itself with A-Z folded, whatever surrounds it, so up to a text's first
  // other byte its lower case is its bytes folded. A text read up to such a byte is lowered whole
  // (once per slot) and the comparison starts again. The first SKIP bytes are known to agree (tied
  // heads agree in their first 16).
  int compare_stored(const Key& key, std::size_t a, std::size_t b, std::size_t skip) const {
    for (;;) {
      const bool whole_a = is_lowered(key, a);
      const bool whole_b = is_lowered(key, b);
      const std::string_view x = whole_a ? lowered_at(key, a) : stored_at(key, a);
      const std::string_view y = whole_b ? lowered_at(key, b) : stored_at(key, b);
      const std::size_t n = std::min(x.size(), y.size());
      // Eight bytes at a time, as big-endian numbers ordering as their bytes do; the last word ends
      // where the shorter text does, overlapping bytes already found equal. A word holding a stored
      // text's non-ASCII byte has that text lowered.
      bool lower_a = false;
      bool lower_b = false;
      for (std::size_t i = std::min(skip, n); i < n; i += 8) {
        std::uint64_t wx = 0;
        std::uint64_t wy = 0;
        if (n >= 8) {
          i = std::min(i, n - 8);
          std::memcpy(&wx, x.data() + i, 8);
          std::memcpy(&wy, y.data() + i, 8);
        } else {
          std::memcpy(&wx, x.data(), n);
          std::memcpy(&wy, y.data(), n);
        }
        lower_a = !whole_a && (wx & kAsciiHighBits) != 0;
        lower_b = !whole_b && (wy & kAsciiHighBits) != 0;
        if (lower_a || lower_b) break;
        if (!whole_a) wx = fold_ascii_word(wx);
        if (!whole_b) wy = fold_ascii_word(wy);
        if (wx != wy) return in_byte_order(wx) < in_byte_order(wy) ? -1 : 1;
      }
      // A lower case is never shorter than its text's ASCII part: a text that ends first comes first.
      if (!lower_a && !lower_b) return (x.size() > y.size()) - (x.size() < y.size());
      if (lower_a) lowered_at(key, a);
      if (lower_b) lowered_at(key, b);
    }
  }

  // Unsigned order as compare_numbers orders: NaN last, -0 tied with 0.
  static std::uint64_t ordered_bits(double x) {
    if (std::isnan(x)) return std::numeric_limits<std::uint64_t>::max();
    if (x == 0) x = 0.0;
    const auto bits = std::bit_cast<std::uint64_t>(x);
    constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
    return (bits & kSign) != 0 ? ~bits : bits | kSign;
  }

  // Byte order over UTF-8; a prefix comes first (char_traits<char> compares as unsigned char).
  static int compare_bytes(std::string_view x, std::string_view y) {
    const int c = x.compare(y);
    return (c > 0) - (c < 0);
  }

  // A total order: NaN after every number, all NaNs tied.
  static int compare_numbers(double x, double y) {
    const bool xn = std::isnan(x);
    const bool yn = std::isnan(y);
    if (xn || yn) return xn == yn ? 0 : (xn ? 1 : -1);
    return (x > y) - (x < y);
  }

  std::vector<std::size_t> rows_;  // the selected positions in ascending order, by slot
  std::vector<Key> keys_;
  std::size_t held_ = 0;  // the leading keys a head holds whole: numbers, at most two
};

// Sort keys outside the table are refused after every filter passed its checks.
std::expected<void, std::string> check_sort_columns(std::size_t column_count, std::span<const TableSortInput> sort) {
  for (const TableSortInput& key : sort) {
    if (key.column_index >= column_count)
      return std::unexpected(fmt::format("Sort column {} does not exist", key.column_index));
  }
  return {};
}

// The rows of a kept answer past its ordered head: the selection with its sort keys, and its entries,
// so that the head can grow when a later page reaches past it. Ties break by slot, which is the row
// order, so the order is total: a head cut by selection and then sorted is exactly the head of the
// stable full sort.
struct RowOrder {
  RowOrder(std::span<const MrdColumn> columns, std::vector<std::size_t> rows, std::span<const TableSortInput> sort,
           LabelMaps maps)
      : keys(columns, std::move(rows), sort, maps) {
    entries.reserve(keys.size());
    for (std::size_t slot = 0; slot < keys.size(); ++slot) entries.push_back({keys.head(slot), slot});
  }

  struct Entry {
    SortKeys::Head head;
    std::size_t slot;
  };

  bool before(const Entry& a, const Entry& b) const {
    if (a.head != b.head) return a.head < b.head;
    const int c = keys.compare_after_heads(a.slot, b.slot);
    return c != 0 ? c < 0 : a.slot < b.slot;
  }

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
// rest or more, the whole rest is sorted instead. The keys must be bound to the table.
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
  if (target < kept.total) {
    std::nth_element(first, last, order.entries.end(), before);
  } else {
    order.keys.read_all_keys();
  }
  std::sort(first, last, before);
  kept.rows.reserve(target);
  for (auto it = first; it != last; ++it) kept.rows.push_back(order.keys.row(it->slot));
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
  const MrdTable& table = session.database.tables[table_index];
  if (found != session.table_queries.end() && found->second.query == key && found->second.sources == sources &&
      (!found->second.order->rest || found->second.order->rest->keys.bind(table.columns))) {
    order = found->second.order.get();
  } else {
    const std::vector<const ReferenceLabelMap*> maps = labels(needle);
    auto fresh = evaluate_query(table, needle, query, maps);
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
