/*
 * Converts single cells of a typed column to text and back. Both directions visit the column's
 * variant of value lists and pick the conversion at compile time from the alternative it holds.
 * Replacing and inserting share store_cell_value, which checks the row, has read_element parse the
 * text and only then changes the list, so refused text leaves the column as it was.
 */
#include "text/cell_value.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#include "text/case.hpp"
#include "text/number.hpp"
#include "text/utf8.hpp"

namespace spokewright {

namespace {

using namespace yrx_mrd;

template <typename T>
void append_list(std::string& out, const std::vector<T>& list) {
  // An empty list becomes "()", which parse_list reads back as an empty list.
  out.push_back('(');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out.append(", ");
    if constexpr (std::is_same_v<T, FloatBits>) {
      append_float_text(out, float_from_bits(list[i]));
    } else {
      append_integer_text(out, list[i]);
    }
  }
  out.push_back(')');
}

std::string invalid_value(const MrdColumn& column) {
  return fmt::format("Invalid value for {} ({})", column.name, data_type_label(data_type_of(column.values)));
}

template <typename T>
std::optional<T> parse_ranged_integer(std::string_view text) {
  const auto value = parse_integer_syntax(text);
  // The range is checked before the cast, which would otherwise wrap silently: for std::int32_t,
  // "2147483648" is refused instead of turning into a negative number.
  if (!value || *value < std::numeric_limits<T>::min() || *value > std::numeric_limits<T>::max()) return std::nullopt;
  return static_cast<T>(*value);
}

std::optional<std::uint8_t> parse_boolean(std::string_view text) {
  // Spaces and letter case are ignored, so " YES " gives 1. Other text, an empty one included,
  // gives no value, and the caller reports it.
  const std::string folded = ascii_lowercase(trim_white_space(text));
  if (folded == "true" || folded == "yes" || folded == "1") return 1;
  if (folded == "false" || folded == "no" || folded == "0") return 0;
  return std::nullopt;
}

bool is_finite_bits(FloatBits bits) { return std::isfinite(float_from_bits(bits)); }

FloatBits float_bits_of(float value) {
  // One NaN pattern for every NaN text, so a value read twice compares equal.
  return std::isnan(value) ? FloatBits{0x7FC00000u} : float_to_bits(value);
}

// The list syntax: optional outer parentheses (at most one of each), then items split at every ",".
template <typename Element, typename ParseItem>
std::expected<std::vector<Element>, std::string> parse_list(std::string_view text, ParseItem parse_item) {
  std::string_view body = trim_white_space(text);
  // Each parenthesis is dropped on its own, with no check that they pair up: "(1, 2" and "1, 2)"
  // both read as "1, 2".
  if (!body.empty() && body.front() == '(') body.remove_prefix(1);
  if (!body.empty() && body.back() == ')') body.remove_suffix(1);
  // Trimmed again so that "( )" counts as empty and spaces just inside the parentheses do no harm.
  body = trim_white_space(body);
  std::vector<Element> list;
  // Only a wholly blank body means an empty list. A gap between commas, as in "1,,2", or after a
  // trailing comma reaches parse_item as an empty item.
  if (body.empty()) return list;
  while (true) {
    const std::size_t comma = body.find(',');
    // Without a further comma, substr takes the whole rest, so the last item goes the same way as
    // the others. "1, 2" yields "1", leaves " 2", yields "2" and stops.
    const std::string_view item = trim_white_space(body.substr(0, comma));
    const std::optional<Element> value = parse_item(item);
    if (!value) return std::unexpected(fmt::format("Invalid list item: {}", item));
    list.push_back(*value);
    if (comma == std::string_view::npos) break;
    body.remove_prefix(comma + 1);
  }
  return list;
}

// Reads the text into the element type of the column's variant; `Values` is the variant alternative.
template <typename Values>
std::expected<typename decltype(Values::values)::value_type, std::string> read_element(const MrdColumn& column,
                                                                                       std::string_view text,
                                                                                       NonFiniteFloats non_finite) {
  using Element = typename decltype(Values::values)::value_type;
  if constexpr (std::is_same_v<Values, TextValues>) {
    // Text is stored untrimmed because its spaces are content. The copy also lets the caller pass
    // a view of the very cell being replaced.
    return std::string(text);
  } else if constexpr (std::is_same_v<Values, IntegerValues> || std::is_same_v<Values, ByteValues> ||
                       std::is_same_v<Values, ShortValues>) {
    const auto value = parse_ranged_integer<Element>(trim_white_space(text));
    if (!value) return std::unexpected(invalid_value(column));
    return *value;
  } else if constexpr (std::is_same_v<Values, BooleanValues>) {
    const auto value = parse_boolean(text);
    if (!value) return std::unexpected(invalid_value(column));
    return *value;
  } else if constexpr (std::is_same_v<Values, FloatValues>) {
    const auto value = parse_float_syntax(trim_white_space(text));
    if (!value) return std::unexpected(invalid_value(column));
    // Syntax is judged first, so malformed text gets the column's error, and the finite rule
    // applies only to a number that was read.
    if (!std::isfinite(*value) && non_finite == NonFiniteFloats::kRefuse) {
      return std::unexpected(std::string("Float values must be finite"));
    }
    return float_bits_of(*value);
  } else if constexpr (std::is_same_v<Values, FloatListValues>) {
    auto list = parse_list<FloatBits>(text, [](std::string_view item) -> std::optional<FloatBits> {
      const auto value = parse_float_syntax(item);
      if (!value) return std::nullopt;
      return float_bits_of(*value);
    });
    if (!list) return std::unexpected(std::move(list.error()));
    // Checked after the whole list has parsed, so a malformed item anywhere is reported ahead of a
    // non-finite one.
    if (non_finite == NonFiniteFloats::kRefuse) {
      for (const FloatBits bits : *list) {
        if (!is_finite_bits(bits)) return std::unexpected(std::string("Float list values must be finite"));
      }
    }
    return std::move(*list);
  } else {
    // Stops the build when a new variant alternative has no branch above, instead of parsing it as
    // an integer list.
    static_assert(std::is_same_v<Values, IntegerListValues>);
    return parse_list<std::int32_t>(text,
                                    [](std::string_view item) { return parse_ranged_integer<std::int32_t>(item); });
  }
}

enum class Placement { kReplace, kInsert };

std::expected<void, std::string> store_cell_value(MrdColumn& column, std::size_t row, std::string_view text,
                                                  NonFiniteFloats non_finite, Placement placement) {
  return std::visit(
      [&](auto& list) -> std::expected<void, std::string> {
        using Values = std::decay_t<decltype(list)>;
        const std::size_t count = list.values.size();
        // Inserting may also name the row just past the end, which appends. With 3 rows, replace
        // accepts 0 to 2 and insert 0 to 3.
        if (placement == Placement::kReplace ? row >= count : row > count) {
          return std::unexpected(fmt::format("Row {} does not exist in {}", row, column.name));
        }
        // Parsed before the list is touched, so an error returns with no row changed or shifted.
        auto value = read_element<Values>(column, text, non_finite);
        if (!value) return std::unexpected(std::move(value.error()));
        // Taken only after the row check, since an iterator beyond end() would be undefined. An
        // insert shifts the later rows of this column alone; other columns are not touched here.
        const auto at = list.values.begin() + static_cast<std::ptrdiff_t>(row);
        if (placement == Placement::kReplace) {
          *at = std::move(*value);
        } else {
          list.values.insert(at, std::move(*value));
        }
        return {};
      },
      column.values);
}

}  // namespace

void append_cell_value(std::string& out, const MrdColumn& column, std::size_t row) {
  std::visit(
      [&](const auto& list) {
        using Values = std::decay_t<decltype(list)>;
        // A row past the end appends nothing and reports no error, unlike the storing functions,
        // which refuse it.
        if (row >= list.values.size()) return;
        const auto& value = list.values[row];
        if constexpr (std::is_same_v<Values, IntegerValues> || std::is_same_v<Values, ByteValues> ||
                      std::is_same_v<Values, ShortValues>) {
          append_integer_text(out, value);
        } else if constexpr (std::is_same_v<Values, FloatValues>) {
          append_float_text(out, float_from_bits(value));
        } else if constexpr (std::is_same_v<Values, TextValues>) {
          out.append(value);
        } else if constexpr (std::is_same_v<Values, BooleanValues>) {
          // Any non-zero byte reads as "true", and parsing that text stores 1, so a stored 2 would
          // not survive a round trip.
          out.append(value != 0 ? "true" : "false");
        } else {
          append_list(out, value);
        }
      },
      column.values);
}

// The result is empty both for a missing row and for an empty text cell; a caller that must tell
// them apart has to check the row count.
std::string format_cell_value(const MrdColumn& column, std::size_t row) {
  std::string out;
  append_cell_value(out, column, row);
  return out;
}

std::expected<void, std::string> parse_cell_value(MrdColumn& column, std::size_t row, std::string_view text,
                                                  NonFiniteFloats non_finite) {
  return store_cell_value(column, row, text, non_finite, Placement::kReplace);
}

// Rows from the given one on move down by one, and a row equal to the count appends.
std::expected<void, std::string> insert_cell_value(MrdColumn& column, std::size_t row, std::string_view text,
                                                   NonFiniteFloats non_finite) {
  return store_cell_value(column, row, text, non_finite, Placement::kInsert);
}

}  // namespace spokewright
