#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "text/number.hpp"

namespace spokewright {
namespace {

std::string float_text(float value) {
  std::string out;
  append_float_text(out, value);
  return out;
}

std::string debug_text(float value) {
  std::string out;
  append_float_debug_text(out, value);
  return out;
}

float from_bits(std::uint32_t bits) { return std::bit_cast<float>(bits); }
std::uint32_t bits_of(float value) { return std::bit_cast<std::uint32_t>(value); }

// The exact decimal expansion of a double (glibc prints every digit that is asked for).
std::string exact_decimal(double value) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%.300e", value);
  return buffer;
}

TEST(FloatText, PositionalShortestDigits) {
  const struct {
    std::uint32_t bits;
    std::string_view text;
  } cases[] = {
      {bits_of(0.0f), "0"},
      {bits_of(-0.0f), "-0"},
      {bits_of(1.0f), "1"},
      {bits_of(-1.0f), "-1"},
      {bits_of(0.1f), "0.1"},
      {bits_of(1.5f), "1.5"},
      {bits_of(-0.25f), "-0.25"},
      {bits_of(3.14159274f), "3.1415927"},
      {bits_of(16777216.0f), "16777216"},
      {bits_of(123456.789f), "123456.79"},
      {bits_of(1e20f), "100000000000000000000"},
      {bits_of(1e-7f), "0.0000001"},
      {bits_of(std::numeric_limits<float>::max()), "340282350000000000000000000000000000000"},
      {bits_of(-std::numeric_limits<float>::max()), "-340282350000000000000000000000000000000"},
      {0x00000001u, "0.000000000000000000000000000000000000000000001"},  // smallest subnormal
      {0x007FFFFFu, "0.000000000000000000000000000000000000011754942"},  // largest subnormal
      {0x00800000u, "0.000000000000000000000000000000000000011754944"},  // smallest normal
      {bits_of(std::numeric_limits<float>::infinity()), "inf"},
      {bits_of(-std::numeric_limits<float>::infinity()), "-inf"},
      {0x7FC00000u, "NaN"},
      {0xFFC00000u, "NaN"},  // a negative NaN shows no sign
      {0x7F800001u, "NaN"},  // a signalling NaN payload
  };
  for (const auto& c : cases) EXPECT_EQ(float_text(from_bits(c.bits)), c.text) << std::hex << c.bits;
  EXPECT_EQ(float_text(std::numeric_limits<float>::max()).size(), 39u);
}

TEST(FloatText, DebugFormForListTexts) {
  const struct {
    float value;
    std::string_view text;
  } cases[] = {
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {1.0f, "1.0"},
      {0.5f, "0.5"},
      {2.5f, "2.5"},
      {1e15f, "1000000000000000.0"},
      {1e16f, "1e16"},
      {1.5e20f, "1.5e20"},
      {0.0001f, "0.0001"},
      {1e-5f, "1e-5"},
      {1e-7f, "1e-7"},
      {-2.5e-7f, "-2.5e-7"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_text(c.value), c.text) << c.value;
}

// Every finite class round-trips: zeros, subnormals, normals of every exponent, the largest values.
TEST(FloatText, RoundTripsThroughTheParser) {
  auto check = [](std::uint32_t bits) {
    const float value = from_bits(bits);
    if (!std::isfinite(value)) return;
    const std::string text = float_text(value);
    ASSERT_EQ(text.find_first_of("eE"), std::string::npos) << text;
    const auto parsed = parse_float_syntax(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    ASSERT_EQ(bits_of(*parsed), bits) << text;
  };
  for (std::uint32_t sign : {0u, 0x80000000u}) {
    for (std::uint32_t bits :
         {0u, 1u, 2u, 0x007FFFFFu, 0x00800000u, 0x00800001u, 0x3F800000u, 0x7F7FFFFEu, 0x7F7FFFFFu}) {
      check(sign | bits);
    }
    // Each exponent with a low, a middle and a high mantissa.
    for (std::uint32_t exponent = 0; exponent < 255; ++exponent) {
      for (std::uint32_t mantissa : {0u, 1u, 0x2AAAAAu, 0x555555u, 0x7FFFFFu})
        check(sign | (exponent << 23) | mantissa);
    }
  }
  // A spread over the whole pattern space.
  for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 65521) check(static_cast<std::uint32_t>(bits));
}

TEST(FloatSyntax, AcceptedAndRefusedTexts) {
  const struct {
    std::string_view text;
    bool accepted;
  } cases[] = {
      {"5", true},
      {"5.", true},
      {".5", true},
      {"5.25", true},
      {"+5", true},
      {"-5", true},
      {"007.50", true},
      {"1e5", true},
      {"1E+5", true},
      {"1e-5", true},
      {"1.e3", true},
      {".5e1", true},
      {"inf", true},
      {"INF", true},
      {"Infinity", true},
      {"-infinity", true},
      {"nan", true},
      {"+NaN", true},
      {"", false},
      {".", false},
      {"+", false},
      {"-", false},
      {"e5", false},
      {".e5", false},
      {"1e", false},
      {"1e+", false},
      {"1e5.5", false},
      {"0x10", false},
      {"1,5", false},
      {"1 5", false},
      {" 5", false},
      {"5 ", false},
      {"5..", false},
      {"1.2.3", false},
      {"nan(1)", false},
      {"infin", false},
      {"--1", false},
      {"+-1", false},
      {"1_000", false},
      {"\xD9\xA3", false},
      {"\xE2\x88\x92"
       "5",
       false},
      {"1f", false},
      {"in", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_float_syntax(c.text).has_value(), c.accepted) << testing::PrintToString(std::string(c.text));
  }
}

TEST(FloatSyntax, RangeEndsGiveInfinityOrZero) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    std::string_view text;
    std::uint32_t bits;
  } cases[] = {
      {"1e39", bits_of(inf)},
      {"-1e39", bits_of(-inf)},
      {"3.4028235e38", bits_of(std::numeric_limits<float>::max())},
      {"3.40282357e38", bits_of(inf)},
      {"1e99999999999999999999", bits_of(inf)},
      {"123456789e999999999999", bits_of(inf)},
      {"0.000000001e99999", bits_of(inf)},
      {"1e-50", 0u},
      {"-1e-50", 0x80000000u},
      {"1e-99999999999999999999", 0u},
      {"100000e-99999", 0u},
      {"0e99999999999", 0u},
      {"-0.000e-99999", 0x80000000u},
      {"1e-45", 1u},
      {"7e-46", 0u},
      {"8e-46", 1u},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_float_syntax(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(bits_of(*parsed), c.bits) << c.text;
  }
}

// Decimal texts exactly halfway between two floats go to the even one; a hair either side goes to the
// nearer one. The midpoints are exact doubles, printed digit for digit.
TEST(FloatSyntax, RoundsToNearestTiesToEven) {
  const std::uint32_t lows[] = {0x00000000u, 0x00000001u, 0x00000002u, 0x007FFFFFu, 0x3F800000u,
                                0x3F800001u, 0x4B7FFFFFu, 0x7F7FFFFEu, 0x7F7FFFFFu};
  for (std::uint32_t low : lows) {
    const std::uint32_t high = low + 1;
    const double a = from_bits(low);
    const double b = high == 0x7F800000u ? 0x1p128 : static_cast<double>(from_bits(high));
    const double mid = (a + b) / 2;
    const std::uint32_t even = (low % 2 == 0) ? low : high;
    const auto at_mid = parse_float_syntax(exact_decimal(mid));
    ASSERT_TRUE(at_mid.has_value());
    EXPECT_EQ(bits_of(*at_mid), even) << exact_decimal(mid);

    const auto below = parse_float_syntax(exact_decimal(std::nextafter(mid, 0.0)));
    ASSERT_TRUE(below.has_value());
    EXPECT_EQ(bits_of(*below), low) << std::hex << low;

    // Just above: the exact midpoint digits with one more non-zero digit at the end.
    std::string above = exact_decimal(mid);
    const auto e = above.find('e');
    above = above.substr(0, e) + std::string(1, '1') + above.substr(e);
    const auto up = parse_float_syntax(above);
    ASSERT_TRUE(up.has_value());
    EXPECT_EQ(bits_of(*up), high) << above;
  }
}

TEST(IntegerSyntax, StrictDigitsWithinSigned64) {
  const struct {
    std::string_view text;
    std::optional<std::int64_t> value;
  } cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+7", 7},
      {"007", 7},
      {"-3", -3},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"00000000000000000000000000042", 42},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"4 2", std::nullopt},
      {"1.0", std::nullopt},
      {"1e3", std::nullopt},
      {"1,000", std::nullopt},
      {"+-1", std::nullopt},
      {"\xE2\x88\x92"
       "5",
       std::nullopt},              // U+2212 MINUS SIGN
      {"\xD9\xA1", std::nullopt},  // ARABIC-INDIC DIGIT ONE
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_integer_syntax(c.text), c.value) << testing::PrintToString(std::string(c.text));
  }
  std::string out;
  append_integer_text(out, INT64_MIN);
  EXPECT_EQ(out, "-9223372036854775808");
}

// Only the texts append_integer_text writes, so that a value found is the text found.
TEST(IntegerSyntax, CanonicalDecimalsOnly) {
  const struct {
    std::string_view text;
    std::optional<std::int64_t> value;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"-7", -7},
      {"123456789012345678", 123456789012345678},
      {"-123456789012345678", -123456789012345678},
      {"1234567890123456789", 1234567890123456789},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"-0", std::nullopt},
      {"042", std::nullopt},
      {"00", std::nullopt},
      {"-042", std::nullopt},
      {"+1", std::nullopt},
      {"-+1", std::nullopt},
      {"--1", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1a", std::nullopt},
      {"12345678901234567a", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_canonical_integer(c.text), c.value) << testing::PrintToString(std::string(c.text));
    if (c.value) {
      std::string out;
      append_integer_text(out, *c.value);
      EXPECT_EQ(out, c.text);
    }
  }
}

// Every digit count and sign, appended after texts of several lengths (a short text kept in the
// string itself, one that outgrows it, one already on the heap).
TEST(AppendIntegerText, EveryLengthAfterAnyPrefix) {
  std::vector<std::int64_t> values = {0, INT64_MAX, INT64_MIN, INT64_MIN + 1};
  for (std::int64_t power = 1;; power *= 10) {
    for (std::int64_t value : {power - 1, power, power + 1}) {
      values.push_back(value);
      values.push_back(-value);
    }
    if (power == 1'000'000'000'000'000'000) break;
  }
  for (const std::string prefix : {"", "x", "fourteen chars", "fifteen chars..", "a text that lives on the heap"}) {
    for (std::int64_t value : values) {
      std::string out = prefix;
      append_integer_text(out, value);
      EXPECT_EQ(out, prefix + std::to_string(value));
    }
  }
}

}  // namespace
}  // namespace spokewright
