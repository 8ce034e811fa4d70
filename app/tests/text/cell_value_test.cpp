/*
 * Checks the conversion between the text of a table cell and the typed value stored in a column,
 * in both directions. Table-driven tests parse a text into a one-row column, then compare either
 * its display or the refusal message; the same texts are written out as fuzz seeds. Other tests
 * start from stored values and require that the display text parses back to an equal column. Float
 * cells are stored as 32-bit patterns, so column comparisons are exact even for NaN and negative
 * zero.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <spokewright_test/seed_corpus.hpp>

#include "text/cell_value.hpp"

namespace spokewright {
namespace {

using namespace yrx_mrd;

// Gives the pattern a float column stores. Comparing patterns tells -0 from 0 and lets a NaN equal
// itself, which comparing floats would not.
std::uint32_t bits_of(float value) { return std::bit_cast<std::uint32_t>(value); }

// A one-row column of the given type holding that type's default value.
MrdColumn column_of(MrdDataType type, std::string name = "col") {
  // empty_values picks the list type that matches the column type, and the visit then grows that
  // list to one value-initialised element, so that row 0 exists to be parsed into.
  MrdColumn column{empty_values(type), std::move(name), 0};
  std::visit([](auto& list) { list.values.resize(1); }, column.values);
  return column;
}

// A seed of the cell-text fuzz target: one byte picks the type (in the target's order) and, with its high
// bit, whether non-finite floats are accepted; the text follows.
void seed_cell_text(std::string_view name, MrdDataType type, std::string_view text, bool accept_non_finite) {
  static constexpr MrdDataType kOrder[] = {MrdDataType::Integer,   MrdDataType::Float,      MrdDataType::Text,
                                           MrdDataType::Boolean,   MrdDataType::Byte,       MrdDataType::Short,
                                           MrdDataType::FloatList, MrdDataType::IntegerList};
  // The position in kOrder becomes the selector, so a type passed here must be listed there: the
  // search stops only at a match.
  std::uint8_t selector = 0;
  while (kOrder[selector] != type) ++selector;
  // Eight types need only the low three bits, which leaves the high bit free for the flag. Boolean
  // is at index 3, so its byte is 0x03, or 0x83 when non-finite floats are accepted.
  std::vector<std::uint8_t> bytes{static_cast<std::uint8_t>(selector | (accept_non_finite ? 0x80 : 0))};
  bytes.insert(bytes.end(), text.begin(), text.end());
  spokewright_test::write_seed("cell_text", name, bytes);
}

struct ParseCase {
  MrdDataType type;
  std::string_view text;
  std::string_view display;  // display text after a successful parse
};

TEST(CellValue, ParsedTextsAndTheirDisplay) {
  // Blanks around a number or Boolean are dropped, multi-byte UTF-8 blanks included, while Text
  // keeps them. Either list parenthesis may be missing, so "(1,2,3" and "1,2,3)" read alike. A
  // float too small to hold becomes zero with its sign kept: "-1e-50" shows "-0". Some literals
  // are split because a hex escape takes every hex digit that follows it, so "\xA0" must end
  // before "42".
  const ParseCase cases[] = {
      {MrdDataType::Integer, "42", "42"},
      {MrdDataType::Integer, " 42 ", "42"},
      {MrdDataType::Integer,
       "\xC2\xA0"
       "42"
       "\xE3\x80\x80",
       "42"},
      {MrdDataType::Integer, "+7", "7"},
      {MrdDataType::Integer, "007", "7"},
      {MrdDataType::Integer, "-0", "0"},
      {MrdDataType::Integer, "2147483647", "2147483647"},
      {MrdDataType::Integer, "-2147483648", "-2147483648"},
      {MrdDataType::Byte, "127", "127"},
      {MrdDataType::Byte, "-128", "-128"},
      {MrdDataType::Short, "-32768", "-32768"},
      {MrdDataType::Short, "32767", "32767"},
      {MrdDataType::Float, "0.1", "0.1"},
      {MrdDataType::Float, " 1.0 ", "1"},
      {MrdDataType::Float, "-0", "-0"},
      {MrdDataType::Float, "1e20", "100000000000000000000"},
      {MrdDataType::Float, "1E-7", "0.0000001"},
      {MrdDataType::Float, "5.", "5"},
      {MrdDataType::Float, ".5", "0.5"},
      {MrdDataType::Float, "1e-50", "0"},
      {MrdDataType::Float, "-1e-50", "-0"},
      {MrdDataType::Text, "  kept as typed  ", "  kept as typed  "},
      {MrdDataType::Text, "", ""},
      {MrdDataType::Boolean, " TRUE ", "true"},
      {MrdDataType::Boolean, "Yes", "true"},
      {MrdDataType::Boolean, "1", "true"},
      {MrdDataType::Boolean, "no", "false"},
      {MrdDataType::Boolean, "FALSE", "false"},
      {MrdDataType::Boolean, "0", "false"},
      {MrdDataType::IntegerList, "(1, 2, 3)", "(1, 2, 3)"},
      {MrdDataType::IntegerList, "1,2,3", "(1, 2, 3)"},
      {MrdDataType::IntegerList, "(1,2,3", "(1, 2, 3)"},
      {MrdDataType::IntegerList, "1,2,3)", "(1, 2, 3)"},
      {MrdDataType::IntegerList, "  ( -1 ,+2,007 )  ", "(-1, 2, 7)"},
      {MrdDataType::IntegerList, "( )", "()"},
      {MrdDataType::IntegerList, "()", "()"},
      {MrdDataType::IntegerList, "", "()"},
      {MrdDataType::IntegerList, "(", "()"},
      {MrdDataType::IntegerList, ")", "()"},
      {MrdDataType::FloatList, "(1.5, 2, -0.25)", "(1.5, 2, -0.25)"},
      {MrdDataType::FloatList, "0.1,-0", "(0.1, -0)"},
      {MrdDataType::FloatList, "()", "()"},
  };
  for (const auto& c : cases) {
    // The distance from the start of the array is the case's index, which keeps seed names
    // distinct. A case inserted in the middle renames the seeds after it.
    seed_cell_text(fmt::format("parsed-{}", &c - cases), c.type, c.text, false);
    MrdColumn column = column_of(c.type);
    const auto result = parse_cell_value(column, 0, c.text);
    // The streamed part is evaluated only when the assertion fails, so error() is not read from a
    // result that holds a value.
    ASSERT_TRUE(result.has_value()) << c.text << ": " << result.error();
    EXPECT_EQ(format_cell_value(column, 0), c.display) << c.text;
  }
}

// The message is compared whole. Scalar syntax errors name the column and its type, so the test
// calls its column "rank"; list errors quote the offending item instead.
struct RefusalCase {
  MrdDataType type;
  std::string_view text;
  std::string_view message;
};

TEST(CellValue, RefusedTextsLeaveTheCellUnchanged) {
  // Integer cases sit one past each end of the range, such as 2147483648 for a maximum of
  // 2147483647. A float text that is well formed but too large, like "1e39", gets the finiteness
  // message rather than the syntax one. In lists one outer pair of parentheses is removed, so
  // "((1))" fails on "(1)", and items are trimmed before they are quoted. A bad item wins over a
  // non-finite one: "(inf, x)" reports x.
  const RefusalCase cases[] = {
      {MrdDataType::Integer, "4 2", "Invalid value for rank (Integer)"},
      {MrdDataType::Integer, "42.0", "Invalid value for rank (Integer)"},
      {MrdDataType::Integer, "-", "Invalid value for rank (Integer)"},
      {MrdDataType::Integer, "+", "Invalid value for rank (Integer)"},
      {MrdDataType::Integer, "", "Invalid value for rank (Integer)"},
      {MrdDataType::Integer, "   ", "Invalid value for rank (Integer)"},
      {MrdDataType::Integer, "1e3", "Invalid value for rank (Integer)"},
      {MrdDataType::Integer, "1,000", "Invalid value for rank (Integer)"},
      {MrdDataType::Integer,
       "\xE2\x88\x92"
       "5",
       "Invalid value for rank (Integer)"},
      {MrdDataType::Integer, "2147483648", "Invalid value for rank (Integer)"},
      {MrdDataType::Integer, "-2147483649", "Invalid value for rank (Integer)"},
      {MrdDataType::Integer, "99999999999999999999999999", "Invalid value for rank (Integer)"},
      {MrdDataType::Byte, "128", "Invalid value for rank (Byte)"},
      {MrdDataType::Byte, "-129", "Invalid value for rank (Byte)"},
      {MrdDataType::Short, "32768", "Invalid value for rank (Short)"},
      {MrdDataType::Short, "-32769", "Invalid value for rank (Short)"},
      {MrdDataType::Boolean, "y", "Invalid value for rank (Boolean)"},
      {MrdDataType::Boolean, "on", "Invalid value for rank (Boolean)"},
      {MrdDataType::Boolean, "2", "Invalid value for rank (Boolean)"},
      {MrdDataType::Boolean, "", "Invalid value for rank (Boolean)"},
      {MrdDataType::Boolean, "tru\xC3\xA9", "Invalid value for rank (Boolean)"},
      {MrdDataType::Float, "abc", "Invalid value for rank (Float)"},
      {MrdDataType::Float, "0x1p3", "Invalid value for rank (Float)"},
      {MrdDataType::Float, "1,5", "Invalid value for rank (Float)"},
      {MrdDataType::Float, "", "Invalid value for rank (Float)"},
      {MrdDataType::Float, "nan(1)", "Invalid value for rank (Float)"},
      {MrdDataType::Float, "inf", "Float values must be finite"},
      {MrdDataType::Float, "-Infinity", "Float values must be finite"},
      {MrdDataType::Float, "NaN", "Float values must be finite"},
      {MrdDataType::Float, "1e39", "Float values must be finite"},
      {MrdDataType::Float, "-3.5e38", "Float values must be finite"},
      {MrdDataType::IntegerList, "((1))", "Invalid list item: (1)"},
      {MrdDataType::IntegerList, "1,,2", "Invalid list item: "},
      {MrdDataType::IntegerList, "1,2,", "Invalid list item: "},
      {MrdDataType::IntegerList, ",", "Invalid list item: "},
      {MrdDataType::IntegerList, "[1,2]", "Invalid list item: [1"},
      {MrdDataType::IntegerList, "1, x y ,2", "Invalid list item: x y"},
      {MrdDataType::IntegerList, "1, 2147483648", "Invalid list item: 2147483648"},
      {MrdDataType::IntegerList, "1.5", "Invalid list item: 1.5"},
      {MrdDataType::FloatList, "(inf, NaN)", "Float list values must be finite"},
      {MrdDataType::FloatList, "(1, 1e39)", "Float list values must be finite"},
      {MrdDataType::FloatList, "(inf, x)", "Invalid list item: x"},
      {MrdDataType::FloatList, "(1,,2)", "Invalid list item: "},
  };
  for (const auto& c : cases) {
    seed_cell_text(fmt::format("refused-{}", &c - cases), c.type, c.text, false);
    MrdColumn column = column_of(c.type, "rank");
    // The copy catches a partly written cell: in "1,,2" the first item is valid, yet the list must
    // still be as it was when the second is refused.
    const MrdColumn before = column;
    const auto result = parse_cell_value(column, 0, c.text);
    ASSERT_FALSE(result.has_value()) << c.text;
    EXPECT_EQ(result.error(), c.message) << c.text;
    EXPECT_EQ(column, before) << c.text;
  }
}

TEST(CellValue, DisplayOfStoredValues) {
  MrdTable table{"t", {}, 2, 0, 0};
  // The columns stand in the same order as the rows of expected, with two values each. The second
  // float is a NaN with a payload bit set, which must still show as plain "NaN".
  const std::vector<MrdColumn> columns = {
      {IntegerValues{{std::numeric_limits<std::int32_t>::min(), 0}}, "i", 0},
      {ByteValues{{-128, 5}}, "b", 1},
      {ShortValues{{-32768, 32767}}, "s", 2},
      {BooleanValues{{1, 0}}, "flag", 3},
      {FloatValues{{bits_of(std::numeric_limits<float>::infinity()), 0x7FC00001u}}, "f", 4},
      {FloatListValues{{{bits_of(1.5f), bits_of(2.0f), bits_of(-0.25f)}, {}}}, "fl", 5},
      {IntegerListValues{{{-1, 0, 2147483647}, {}}}, "il", 6},
  };
  const std::string_view expected[][2] = {
      {"-2147483648", "0"},
      {"-128", "5"},
      {"-32768", "32767"},
      {"true", "false"},
      {"inf", "NaN"},
      {"(1.5, 2, -0.25)", "()"},
      {"(-1, 0, 2147483647)", "()"},
  };
  for (std::size_t c = 0; c < columns.size(); ++c) {
    for (std::size_t row = 0; row < 2; ++row) EXPECT_EQ(format_cell_value(columns[c], row), expected[c][row]);
  }
  // A row past the end gives the empty text instead of reading out of bounds.
  EXPECT_EQ(format_cell_value(columns[0], 2), "");
}

TEST(CellValue, DisplayTextsReadBackToTheSameValue) {
  // Each column has exactly six rows, as the loop below relies on. The float patterns cover both
  // zeros, subnormals and the largest magnitudes but no infinity or NaN, which the default parse
  // refuses. The lowest integer is written as -2147483647 - 1 because 2147483648 does not fit an
  // int literal.
  std::vector<MrdColumn> columns = {
      {IntegerValues{{0, 1, -1, 2147483647, -2147483647 - 1, 7}}, "i", 0},
      {ByteValues{{0, 127, -128, 1, -1, 9}}, "b", 0},
      {ShortValues{{0, 32767, -32768, 1, -1, 300}}, "s", 0},
      {BooleanValues{{0, 1, 1, 0, 0, 1}}, "flag", 0},
      {TextValues{{"", " a ", "\xC3\xA9t\xC3\xA9", "(1, 2)", "NaN", "line\nbreak"}}, "name", 0},
      {FloatValues{{0x00000000u, 0x80000000u, 0x00000001u, 0x807FFFFFu, 0x7F7FFFFFu, 0xFF7FFFFFu}}, "f", 0},
      {FloatListValues{{{}, {0x80000000u}, {0x00000001u, 0x7F7FFFFFu}, {bits_of(0.1f)}, {bits_of(-3.5f)}, {0, 0}}},
       "fl", 0},
      {IntegerListValues{{{}, {0}, {-2147483647 - 1, 2147483647}, {1, 2, 3}, {-5}, {0, 0}}}, "il", 0},
  };
  for (const MrdColumn& original : columns) {
    MrdColumn copy = original;
    // Each row first takes the text of the row after it, then its own. The remainder wraps, so row
    // 5 borrows from row 0.
    for (std::size_t row = 0; row < 6; ++row) {
      // Overwrite with a different value first, so a no-op parse cannot pass.
      ASSERT_TRUE(parse_cell_value(copy, row, format_cell_value(original, (row + 1) % 6)).has_value());
      const auto result = parse_cell_value(copy, row, format_cell_value(original, row));
      ASSERT_TRUE(result.has_value()) << original.name << " row " << row << ": " << result.error();
    }
    // Comparing whole columns also shows a write that landed in a wrong row.
    EXPECT_EQ(copy, original) << original.name;
  }
}

TEST(CellValue, InsertPlacesTheValueBeforeTheRow) {
  // The values go from {1, 3} to {1, 2, 3}, then {1, 2, 3, 4}, then {0, 1, 2, 3, 4}. The second
  // insert uses row 3 because the first one raised the count to three.
  MrdColumn column{IntegerValues{{1, 3}}, "n", 0};
  ASSERT_TRUE(insert_cell_value(column, 1, "2").has_value());
  ASSERT_TRUE(insert_cell_value(column, 3, " 4 ").has_value());  // at the count: appends
  ASSERT_TRUE(insert_cell_value(column, 0, "0").has_value());
  EXPECT_EQ(std::get<IntegerValues>(column.values).values, (std::vector<std::int32_t>{0, 1, 2, 3, 4}));

  const MrdColumn before = column;
  auto bad = insert_cell_value(column, 2, "x");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "Invalid value for n (Integer)");
  // With five values, insert takes rows 0 to 5 and refuses 6, while parse needs an existing row
  // and already refuses 5.
  EXPECT_FALSE(insert_cell_value(column, 6, "5").has_value());
  EXPECT_FALSE(parse_cell_value(column, 5, "5").has_value());
  EXPECT_EQ(column, before);
}

TEST(CellValue, RestorePathsAcceptNonFiniteTexts) {
  const float inf = std::numeric_limits<float>::infinity();
  MrdColumn floats{FloatValues{{0, 0, 0}}, "f", 0};
  ASSERT_TRUE(parse_cell_value(floats, 0, "inf", NonFiniteFloats::kAccept).has_value());
  ASSERT_TRUE(parse_cell_value(floats, 1, "-inf", NonFiniteFloats::kAccept).has_value());
  ASSERT_TRUE(parse_cell_value(floats, 2, "NaN", NonFiniteFloats::kAccept).has_value());
  // The text "NaN" carries no payload, so reading it gives the one quiet pattern 0x7FC00000.
  EXPECT_EQ(std::get<FloatValues>(floats.values).values,
            (std::vector<std::uint32_t>{bits_of(inf), bits_of(-inf), 0x7FC00000u}));
  EXPECT_EQ(format_cell_value(floats, 2), "NaN");

  // The single row starts as an empty list, as parsing replaces a row and does not create one.
  MrdColumn lists{FloatListValues{{{}}}, "fl", 0};
  ASSERT_TRUE(parse_cell_value(lists, 0, "(inf, NaN, 1)", NonFiniteFloats::kAccept).has_value());
  seed_cell_text("restored-float", MrdDataType::Float, "-inf", true);
  seed_cell_text("restored-list", MrdDataType::FloatList, "(inf, NaN, 1)", true);
  EXPECT_EQ(format_cell_value(lists, 0), "(inf, NaN, 1)");
  // Syntax is still checked.
  EXPECT_EQ(parse_cell_value(lists, 0, "(inf, x)", NonFiniteFloats::kAccept).error(), "Invalid list item: x");
}

TEST(CellValue, AppendFormReusesTheBuffer) {
  const MrdColumn column{FloatValues{{0x7F7FFFFFu, 0x00000001u}}, "f", 0};
  // The buffer must hold the largest and the smallest positive float with a bar between them: 39 +
  // 1 + 47 characters, well within the 256 reserved.
  std::string out;
  out.reserve(256);
  const char* data = out.data();
  for (int i = 0; i < 3; ++i) {
    out.clear();
    append_cell_value(out, column, 0);
    out.push_back('|');
    append_cell_value(out, column, 1);
  }
  // An unchanged address after three rounds shows that nothing was reallocated, since clear()
  // keeps the capacity.
  EXPECT_EQ(out.data(), data);
  EXPECT_EQ(out, "340282350000000000000000000000000000000|0.000000000000000000000000000000000000000000001");
}

}  // namespace
}  // namespace spokewright
