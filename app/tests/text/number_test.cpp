/*
 * Checks the conversions between numbers and text for floats and 64-bit integers, in both
 * directions. Fixed tables pin the chosen digits, the accepted syntax and the range ends. Sweeps
 * then compare the writers with text built from the standard library, or feed the float text back
 * to the parser. Floats are mostly handled as bit patterns, so that signs of zero, subnormals and
 * NaN payloads can be named and compared exactly. Writers append to a string, which is why several
 * tests start from a prefix.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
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

// Takes a pattern, which can name values that have no float literal, such as a NaN with a given
// payload.
float from_bits(std::uint32_t bits) { return std::bit_cast<float>(bits); }
std::uint32_t bits_of(float value) { return std::bit_cast<std::uint32_t>(value); }

// The exact decimal expansion of a double (glibc prints every digit that is asked for).
std::string exact_decimal(double value) {
  // The smallest value printed in full by the tests is near 2^-150, whose exact expansion has 105
  // significant digits, so 300 places lose nothing and the rest are zeros. Sign, point and
  // exponent still fit in 512 characters.
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%.300e", value);
  return buffer;
}

TEST(FloatText, PositionalShortestDigits) {
  // The plain form has no exponent at any size. It writes the fewest digits that identify the
  // float and fills up with zeros, so the largest value reads 34028235 followed by 31 zeros and
  // not its exact integer value.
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
  // The pattern is printed in hex, as several cases share the text "NaN" and could not be told
  // apart by it.
  for (const auto& c : cases) EXPECT_EQ(float_text(from_bits(c.bits)), c.text) << std::hex << c.bits;
  EXPECT_EQ(float_text(std::numeric_limits<float>::max()).size(), 39u);
}

TEST(FloatText, DebugFormForListTexts) {
  // The debug form marks whole values with ".0" and turns to an exponent at 1e16 and above or
  // below 1e-4. So 1e15 is written out with its zeros while 1e16 is not, and 0.0001 stays
  // positional while 1e-5 does not.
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

// The point at every place, zeros padding the fraction, nine-digit values, ties and interval ends,
// integers past 2^24 whose shortest digits end in zeros, subnormals, and the edges of the debug
// form's exponent range; each also with its sign bit set.
TEST(FloatText, PointZerosAndDigitCounts) {
  // Two entries are worth tracing. 0x39800000 is 2^-12, exactly 0.000244140625; eight digits leave
  // a tie between ...62 and ...63, and the even one is taken. 0x4C000004 is 33554448 with
  // neighbours 4 away, so texts up to 2 away still name it; 33554450 lies exactly on that end and
  // is allowed because the mantissa is even, which saves a digit.
  const struct {
    std::uint32_t bits;
    std::string_view text;
    std::string_view debug;
  } cases[] = {
      {0x3F9E0652u, "1.2345679", "1.2345679"},
      {0x414587E7u, "12.345679", "12.345679"},
      {0x42F6E979u, "123.456", "123.456"},
      {0x449A522Bu, "1234.5677", "1234.5677"},
      {0x4640E6B7u, "12345.679", "12345.679"},
      {0x47F12065u, "123456.79", "123456.79"},
      {0x4996B438u, "1234567", "1234567.0"},
      {0x4B3C614Eu, "12345678", "12345678.0"},
      {0x3F866666u, "1.05", "1.05"},
      {0x42C80083u, "100.001", "100.001"},
      {0x3A83126Fu, "0.001", "0.001"},
      {0x390177FFu, "0.000123471", "0.000123471"},
      {0x3F000000u, "0.5", "0.5"},
      {0x3D800000u, "0.0625", "0.0625"},
      {0x3F8CCCCDu, "1.1", "1.1"},
      {0x411FFFFFu, "9.999999", "9.999999"},
      {0x3F7FFFFFu, "0.99999994", "0.99999994"},
      {0x3F800001u, "1.0000001", "1.0000001"},
      {0x3EFFFFFFu, "0.49999997", "0.49999997"},
      {0x3DCCCFC9u, "0.100005694", "0.100005694"},
      {0x3C23E893u, "0.0100041805", "0.0100041805"},
      {0x41201FAAu, "10.0077305", "10.0077305"},
      {0x49742B01u, "1000112.06", "1000112.06"},
      {0x4CBEC249u, "100012616", "100012616.0"},
      {0x51BA4DA3u, "100020806000", "100020806000.0"},
      {0x2D2FEF0Bu, "0.0000000000100006765", "1.00006765e-11"},
      {0x4CBEBC20u, "100000000", "100000000.0"},
      {0x4E6E6B28u, "1000000000", "1000000000.0"},
      {0x39800000u, "0.00024414062", "0.00024414062"},  // exactly halfway: to the even digit
      {0x3C880000u, "0.016601562", "0.016601562"},
      {0x4C000004u, "33554450", "33554450.0"},  // an even mantissa's interval includes its ends
      {0x4B800000u, "16777216", "16777216.0"},
      {0x4B800001u, "16777218", "16777218.0"},
      {0x4C000000u, "33554432", "33554432.0"},
      {0x501502F9u, "10000000000", "10000000000.0"},
      {0x501502FAu, "10000001000", "10000001000.0"},
      {0x5F000000u, "9223372000000000000", "9.223372e18"},
      {0x5F800000u, "18446744000000000000", "1.8446744e19"},
      {0x7149F2CAu, "1000000000000000000000000000000", "1e30"},
      {0x7F7FFFFEu, "340282330000000000000000000000000000000", "3.4028233e38"},
      {0x7F7FFFFFu, "340282350000000000000000000000000000000", "3.4028235e38"},
      {0x5A0E1BC9u, "9999999000000000", "9999999000000000.0"},
      {0x5A0E1BCAu, "10000000000000000", "1e16"},
      {0x38D1B717u, "0.0001", "0.0001"},
      {0x38D1B716u, "0.00009999999", "9.999999e-5"},
      {0x00000001u, "0.000000000000000000000000000000000000000000001", "1e-45"},
      {0x00000002u, "0.000000000000000000000000000000000000000000003", "3e-45"},
      {0x00000003u, "0.000000000000000000000000000000000000000000004", "4e-45"},
      {0x0000000Fu, "0.000000000000000000000000000000000000000000021", "2.1e-44"},
      {0x00012345u, "0.000000000000000000000000000000000000000104488", "1.04488e-40"},
      {0x007FFFFFu, "0.000000000000000000000000000000000000011754942", "1.1754942e-38"},
      {0x00800000u, "0.000000000000000000000000000000000000011754944", "1.1754944e-38"},
      {0x00800001u, "0.000000000000000000000000000000000000011754945", "1.1754945e-38"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(float_text(from_bits(c.bits)), c.text) << std::hex << c.bits;
    EXPECT_EQ(debug_text(from_bits(c.bits)), c.debug) << std::hex << c.bits;
    // Setting the top bit changes the sign alone, so the expected text is the same digits after a
    // minus.
    EXPECT_EQ(float_text(from_bits(c.bits | 0x80000000u)), "-" + std::string(c.text)) << std::hex << c.bits;
    EXPECT_EQ(debug_text(from_bits(c.bits | 0x80000000u)), "-" + std::string(c.debug)) << std::hex << c.bits;
  }
}

// Both texts built the plain way from the standard library's shortest scientific form, into OUT
// (reused, so that a sweep does not allocate for every pattern).
void reference_text(std::string& out, float value, bool debug) {
  out.clear();
  // NaN is tested first, since its sign must not show.
  if (std::isnan(value) || std::isinf(value)) {
    out = std::isnan(value) ? "NaN" : value < 0 ? "-inf" : "inf";
    return;
  }
  // signbit is needed because -0 is not less than zero, yet its text starts with a minus.
  if (std::signbit(value)) out.push_back('-');
  const float magnitude = std::fabs(value);
  if (magnitude == 0.0f) {
    out.append(debug ? "0.0" : "0");
    return;
  }
  char scientific[64];
  // Without a precision, to_chars writes the fewest digits that read back to the same float, such
  // as "1.2345679e+05" for 123456.79.
  const char* end =
      std::to_chars(scientific, scientific + sizeof scientific, magnitude, std::chars_format::scientific).ptr;
  const char* e = std::find(static_cast<const char*>(scientific), end, 'e');
  // A float needs at most nine significant digits, so sixteen places are enough once the point is
  // dropped.
  char digits[16];
  int count = 0;
  for (const char* p = scientific; p != e; ++p) {
    if (*p != '.') digits[count++] = *p;
  }
  int exponent = 0;
  // from_chars takes a minus but refuses a plus, so a plus is stepped over and a minus is left for
  // it to read.
  std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);
  // The limits are compared as float values, not as digit counts, so the float just below 1e16f
  // still gets the positional form.
  if (debug && (magnitude >= 1e16f || magnitude < 1e-4f)) {
    out.push_back(digits[0]);
    if (count > 1) out.append(".").append(digits + 1, static_cast<std::size_t>(count - 1));
    out.append("e").append(std::to_string(exponent));
    return;
  }
  // Three layouts follow from the position of the point. For 123456.79 there are 8 digits and
  // exponent 5, so whole is 6 and the point falls inside the digits.
  const int whole = exponent + 1;  // digits before the point
  if (whole <= 0) {
    // For 0.001 the digit is "1" and the exponent -3, so whole is -2 and two zeros go between the
    // point and the digit.
    out.append("0.").append(static_cast<std::size_t>(-whole), '0').append(digits, static_cast<std::size_t>(count));
  } else if (whole >= count) {
    // For 1e20 there is one digit and whole is 21, so twenty zeros follow it.
    out.append(digits, static_cast<std::size_t>(count)).append(static_cast<std::size_t>(whole - count), '0');
    if (debug) out.append(".0");
  } else {
    out.append(digits, static_cast<std::size_t>(whole))
        .append(".")
        .append(digits + whole, static_cast<std::size_t>(count - whole));
  }
}

// Every exponent with mantissas at both ends and between, and a stride through the whole pattern
// space, against the reference; after a prefix too, so the text lands where it should.
TEST(FloatText, MatchesTheStandardShortestForm) {
  // Both buffers live outside the lambda so that their capacity carries over from one pattern to
  // the next.
  std::string text;
  std::string reference;
  auto check = [&](std::uint32_t bits, std::string_view prefix) {
    const float value = from_bits(bits);
    for (const bool debug : {false, true}) {
      text = prefix;
      (debug ? append_float_debug_text : append_float_text)(text, value);
      reference_text(reference, value, debug);
      const std::string_view written(text);
      // The prefix is compared as well, so a writer that damages the text already in the string
      // fails even when its digits are right.
      if (written.substr(0, prefix.size()) != prefix || written.substr(prefix.size()) != reference) {
        // The first difference ends the sweep rather than flooding the log.
        ADD_FAILURE() << std::hex << bits << (debug ? " (debug form)" : "") << ": " << text << " after "
                      << prefix.size() << " prefix characters, expected " << reference;
        return false;
      }
    }
    return true;
  };
  for (std::uint32_t sign : {0u, 0x80000000u}) {
    // Exponent field 0 gives zeros and subnormals, and 255 gives infinities and NaNs, so special
    // values pass through the same check.
    for (std::uint32_t exponent = 0; exponent < 256; ++exponent) {
      for (std::uint32_t mantissa : {0u, 1u, 2u, 3u, 0x1FFFFFu, 0x400000u, 0x400001u, 0x7FFFFEu, 0x7FFFFFu}) {
        if (!check(sign | (exponent << 23) | mantissa, "")) return;
      }
    }
  }
  const std::string_view prefixes[] = {"", "x", "fourteen chars", "a text that lives on the heap"};
  std::size_t n = 0;
  // The counter has 64 bits because a 32-bit one would wrap and never pass the limit. The stride
  // visits about 71,600 patterns, and n moves to the next prefix at each step.
  for (std::uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 60013, ++n) {
    if (!check(static_cast<std::uint32_t>(bits), prefixes[n % std::size(prefixes)])) return;
  }
}

// Every finite class round-trips: zeros, subnormals, normals of every exponent, the largest values.
TEST(FloatText, RoundTripsThroughTheParser) {
  auto check = [](std::uint32_t bits) {
    const float value = from_bits(bits);
    // The stride below also lands on infinities and NaNs, which are skipped: a NaN's text does not
    // keep its payload, so its bits could not come back.
    if (!std::isfinite(value)) return;
    const std::string text = float_text(value);
    // An assertion inside the lambda leaves only that call, so the sweep goes on with the next
    // pattern.
    ASSERT_EQ(text.find_first_of("eE"), std::string::npos) << text;
    const auto parsed = parse_float_syntax(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    // Comparing bits catches a lost sign on zero, which comparing floats would miss.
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
  // At least one digit is needed, on either side of the point, and an exponent needs digits of its
  // own. The words for infinity and NaN are matched in any case, but only whole, so "infin" fails.
  // Blanks are refused at this level, although parse_cell_value accepts them around a number.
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
    // PrintToString quotes and escapes the text, so that empty, blank and non-ASCII cases can be
    // read in the log.
    EXPECT_EQ(parse_float_syntax(c.text).has_value(), c.accepted) << testing::PrintToString(std::string(c.text));
  }
}

TEST(FloatSyntax, RangeEndsGiveInfinityOrZero) {
  // Out-of-range numbers are valid syntax, so they yield infinity or zero and not a refusal.
  // Exponents with more digits than an integer holds must still obey the mantissa: "0e99999999999"
  // is zero. Half the smallest subnormal is about 7.006e-46, so "7e-46" falls to zero and "8e-46"
  // rises to pattern 1.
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
  // The list covers zero, the step from subnormal to normal, a change of exponent and the largest
  // float. For 0x4B7FFFFF, which is 16777215, the midpoint is 16777215.5 and the tie goes to
  // 16777216, whose pattern is even.
  const std::uint32_t lows[] = {0x00000000u, 0x00000001u, 0x00000002u, 0x007FFFFFu, 0x3F800000u,
                                0x3F800001u, 0x4B7FFFFFu, 0x7F7FFFFEu, 0x7F7FFFFFu};
  for (std::uint32_t low : lows) {
    // Neighbouring positive floats have neighbouring patterns, also across a change of exponent.
    const std::uint32_t high = low + 1;
    const double a = from_bits(low);
    // The pattern after the largest float is infinity, which has no midpoint. 2^128, the value
    // that would come next, stands in, so a tie at the top rounds to infinity.
    const double b = high == 0x7F800000u ? 0x1p128 : static_cast<double>(from_bits(high));
    const double mid = (a + b) / 2;
    const std::uint32_t even = (low % 2 == 0) ? low : high;
    const auto at_mid = parse_float_syntax(exact_decimal(mid));
    ASSERT_TRUE(at_mid.has_value());
    EXPECT_EQ(bits_of(*at_mid), even) << exact_decimal(mid);

    // One double step below the midpoint is far finer than a float step, so the text differs from
    // the tie only in late digits and must still go down.
    const auto below = parse_float_syntax(exact_decimal(std::nextafter(mid, 0.0)));
    ASSERT_TRUE(below.has_value());
    EXPECT_EQ(bits_of(*below), low) << std::hex << low;

    // Just above: the exact midpoint digits with one more non-zero digit at the end.
    std::string above = exact_decimal(mid);
    // The extra digit goes in front of the exponent mark, as the 301st decimal place. A parser
    // that ignored digits so far out would see a tie and could pick low.
    const auto e = above.find('e');
    above = above.substr(0, e) + std::string(1, '1') + above.substr(e);
    const auto up = parse_float_syntax(above);
    ASSERT_TRUE(up.has_value());
    EXPECT_EQ(bits_of(*up), high) << above;
  }
}

TEST(IntegerSyntax, StrictDigitsWithinSigned64) {
  // Leading zeros are allowed, so a long text is not refused for its length: the 29-character one
  // is 42. A value one past either end of the range gives no value and does not wrap or clamp.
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
  // The lowest value is tried apart because its magnitude, 9223372036854775808, does not fit in a
  // signed 64-bit integer.
  append_integer_text(out, INT64_MIN);
  EXPECT_EQ(out, "-9223372036854775808");
}

// Only the texts append_integer_text writes, so that a value found is the text found.
TEST(IntegerSyntax, CanonicalDecimalsOnly) {
  // Stricter than parse_integer_syntax: a plus sign, a leading zero and "-0" are refused, since
  // the writer does not produce them.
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
    // Writing an accepted value must give the same characters again, which ties the parser's idea
    // of canonical to the writer's.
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
  // INT64_MIN is listed by hand because the loops build negatives by negation, and no positive
  // value negates to it.
  std::vector<std::int64_t> values = {0, INT64_MAX, INT64_MIN, INT64_MIN + 1};
  for (std::int64_t power = 1;; power *= 10) {
    // The neighbours of a power of ten sit on both sides of a change in length: 99 has two digits,
    // 100 and 101 have three.
    for (std::int64_t value : {power - 1, power, power + 1}) {
      values.push_back(value);
      values.push_back(-value);
    }
    // Leaving at 10^18 keeps the next multiplication from happening, as 10^19 would overflow a
    // signed 64-bit integer.
    if (power == 1'000'000'000'000'000'000) break;
  }
  // Each bit width's ends, where the digit count is estimated.
  for (int bit = 1; bit < 63; ++bit) {
    const std::int64_t power = std::int64_t{1} << bit;
    for (std::int64_t value : {power - 1, power, power + 1}) {
      values.push_back(value);
      values.push_back(-value);
    }
  }
  for (const std::string prefix : {"", "x", "fourteen chars", "fifteen chars..", "a text that lives on the heap"}) {
    for (std::int64_t value : values) {
      std::string out = prefix;
      append_integer_text(out, value);
      EXPECT_EQ(out, prefix + std::to_string(value));
    }
  }
}

// A spread of values of every bit width and sign.
TEST(AppendIntegerText, MatchesStandardTextAcrossTheRange) {
  std::string out;
  // The fixed start makes the sequence the same on each run. The arithmetic is unsigned, so it
  // wraps by definition.
  std::uint64_t state = 0x9E3779B97F4A7C15u;
  for (int i = 0; i < 20000; ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    // The cast comes before the shift so that the sign is carried down. Shifts from 0 to 63
    // shorten the value step by step, the last leaving 0 or -1, and 20000 rounds use each shift at
    // least 312 times.
    const auto value = static_cast<std::int64_t>(state) >> (i % 64);
    out.clear();
    append_integer_text(out, value);
    ASSERT_EQ(out, std::to_string(value));
  }
}

}  // namespace
}  // namespace spokewright
