#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "text/case.hpp"
#include "text/fnv1a.hpp"
#include "text/utf8.hpp"

namespace spokewright {
namespace {

TEST(Utf8, ValidityOfSequences) {
  const struct {
    std::string_view bytes;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ascii", true},
      {"caf\xC3\xA9", true},
      {"\xE2\x82\xAC", true},       // U+20AC
      {"\xF0\x9F\x98\x80", true},   // U+1F600
      {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF
      {"\x80", false},              // lone continuation byte
      {"\xC0\x80", false},          // overlong NUL
      {"\xC1\xBF", false},          // overlong
      {"\xE0\x80\x80", false},      // overlong 3-byte
      {"\xED\xA0\x80", false},      // surrogate U+D800
      {"\xF0\x80\x80\x80", false},  // overlong 4-byte
      {"\xF4\x90\x80\x80", false},  // past U+10FFFF
      {"\xF5\x80\x80\x80", false},  // invalid lead
      {"\xE2\x82", false},          // truncated
      {"ok\xC3", false},            // truncated at the end
      {"\xC3\xA9\xFF", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(std::string(c.bytes));
}

TEST(Utf8, LossyConversionGivesOneReplacementPerBrokenSequence) {
#define FFFD "\xEF\xBF\xBD"
  const struct {
    std::string_view bytes;
    std::string_view text;
  } cases[] = {
      {"", ""},
      {"C:\\games\\caf\xC3\xA9.mrd", "C:\\games\\caf\xC3\xA9.mrd"},
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF is kept
      {"a\xFF"
       "b",
       "a" FFFD "b"},
      // Truncated: the cut sequence is one, wherever it is cut.
      {"\xC3", FFFD},
      {"\xE2\x82", FFFD},
      {"\xF0\x9F\x98", FFFD},
      {"\xE2\x82"
       "x",
       FFFD "x"},
      {"\xF0\x9F\x98\xE2\x82\xAC", FFFD "\xE2\x82\xAC"},  // a new lead ends the cut one
      {"\xE2\x82\xC3\xA9", FFFD "\xC3\xA9"},
      // Overlongs: the lead starts no valid sequence, so each byte is one.
      {"\xC0\xAF", FFFD FFFD},
      {"\xC1\xBF", FFFD FFFD},
      {"\xE0\x80\xAF", FFFD FFFD FFFD},
      {"\xF0\x80\x80\xAF", FFFD FFFD FFFD FFFD},
      // Surrogates: likewise.
      {"\xED\xA0\x80", FFFD FFFD FFFD},
      {"\xED\xBF\xBF", FFFD FFFD FFFD},
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},  // U+D7FF, just below them
      // Past U+10FFFF.
      {"\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD},
      {"\xF5\x80\x80\x80", FFFD FFFD FFFD FFFD},
      {"\xF8\x88\x80\x80\x80", FFFD FFFD FFFD FFFD FFFD},
      // Stray continuation bytes, one each.
      {"\x80", FFFD},
      {"\x80\xBF\x80", FFFD FFFD FFFD},
      {"\xC3\xA9\xA9", "\xC3\xA9" FFFD},
      {"\xE2\x82\xAC\x80\x80", "\xE2\x82\xAC" FFFD FFFD},
  };
#undef FFFD
  for (const auto& c : cases) {
    const std::string text = lossy_utf8(c.bytes);
    EXPECT_EQ(text, c.text) << testing::PrintToString(std::string(c.bytes));
    EXPECT_TRUE(is_valid_utf8(text));
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.text) << testing::PrintToString(std::string(c.bytes));
  }
}

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {" 42 ", "42"},
      {"\t\n\v\f\r x \r\n", "x"},
      {"\xC2\xA0"
       "x"
       "\xE3\x80\x80",
       "x"},  // U+00A0 NO-BREAK SPACE, U+3000 IDEOGRAPHIC SPACE
      {"\xC2\x85"
       "x"
       "\xE2\x80\xA8\xE2\x80\xA9",
       "x"},  // U+0085, U+2028, U+2029
      {"\xE1\x9A\x80"
       "x"
       "\xE2\x80\xAF\xE2\x81\x9F",
       "x"},  // U+1680, U+202F, U+205F
      {"\xE2\x80\x8B"
       "x",
       "\xE2\x80\x8B"
       "x"},  // U+200B ZERO WIDTH SPACE is not White_Space
      {"\xEF\xBB\xBF"
       "x",
       "\xEF\xBB\xBF"
       "x"},               // nor is U+FEFF
      {" a b ", "a b"},    // inner blanks stay
      {" \xFF ", "\xFF"},  // ill-formed bytes are kept, not trimmed
      {" \x80\x80", "\x80\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_white_space(c.in), c.out) << testing::PrintToString(std::string(c.in));
  }
}

TEST(CaseFolding, FullUnicodeLowerCase) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"", ""},
      {"Team SKY 2025", "team sky 2025"},
      {"\xC3\x80\xC3\x89\xC3\x8E", "\xC3\xA0\xC3\xA9\xC3\xAE"},  // ÀÉÎ
      {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},  // ΣΑΣ: final sigma
      {"\xC4\xB0", "i\xCC\x87"},                                 // İ: i + combining dot above
      {"\xE2\x84\xAA", "k"},                                     // KELVIN SIGN
      {"\xC8\xBA", "\xE2\xB1\xA5"},                              // Ⱥ grows from 2 to 3 bytes
      {"A\xFF"
       "B",
       "a\xFF"
       "b"},  // ill-formed bytes copied
      {"\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0", "\xD0\xBC\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0"},
  };
  for (const auto& c : cases) EXPECT_EQ(unicode_lower(c.in), c.out) << testing::PrintToString(std::string(c.in));

  // A text of only growing characters still fits.
  std::string many;
  for (int i = 0; i < 1000; ++i) many += "\xC8\xBA";
  std::string expected;
  for (int i = 0; i < 1000; ++i) expected += "\xE2\xB1\xA5";
  EXPECT_EQ(unicode_lower(many), expected);

  std::string out = "kept:";
  append_unicode_lower(out, "\xC3\x89T\xC3\x89");
  EXPECT_EQ(out, "kept:\xC3\xA9t\xC3\xA9");
}

TEST(CaseFolding, IllFormedBytesAreCopiedThroughUnchanged) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"\xFF", "\xFF"},
      {"\x80\xC3\x89", "\x80\xC3\xA9"},  // stray continuation, then É
      {"\xC3\x89\xC3", "\xC3\xA9\xC3"},  // truncated at the end
      {"\xE2\x82"
       "AB",
       "\xE2\x82"
       "ab"},                                                    // truncated inside
      {"\xC0\xAF\xC3\x80", "\xC0\xAF\xC3\xA0"},                  // overlong
      {"\xED\xA0\x80\xC3\x80", "\xED\xA0\x80\xC3\xA0"},          // surrogate
      {"\xF4\x90\x80\x80\xC3\x80", "\xF4\x90\x80\x80\xC3\xA0"},  // past U+10FFFF
      {"\xF5\xC3\x80", "\xF5\xC3\xA0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unicode_lower(c.in), c.out) << testing::PrintToString(std::string(c.in));
    std::string appended = "K:";
    append_unicode_lower(appended, c.in);
    EXPECT_EQ(std::string_view(appended).substr(2), c.out);
  }
}

TEST(CaseFolding, AsciiOnlyFold) {
  EXPECT_EQ(ascii_lowercase("DYN_Cyclist \xC3\x89"), "dyn_cyclist \xC3\x89");
  EXPECT_EQ(ascii_uppercase("u23 \xC3\xA9"), "U23 \xC3\xA9");
  EXPECT_TRUE(ascii_iequals("MRD", "mrd"));
  EXPECT_TRUE(ascii_iequals("", ""));
  EXPECT_FALSE(ascii_iequals("mrd", "mrq"));
  EXPECT_FALSE(ascii_iequals("mrd", "mrdx"));
  EXPECT_FALSE(ascii_iequals("\xC3\x89", "\xC3\xA9"));  // É and é differ under the ASCII fold
  std::string out = "x:";
  append_ascii_lower(out, "AbC\xC3\x89");
  EXPECT_EQ(out, "x:abc\xC3\x89");
  EXPECT_EQ(ascii_lower('['), '[');
  EXPECT_EQ(ascii_lower('@'), '@');
}

}  // namespace
}  // namespace spokewright

namespace spokewright {
namespace {

TEST(Fnv1a64, PublishedValuesAndPiecewiseFeeding) {
  static_assert(fnv1a64("") == 0xcbf29ce484222325ull);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ull);
  EXPECT_EQ(fnv1a64("bar", fnv1a64("foo")), fnv1a64("foobar"));
  const std::uint8_t high[] = {0xff, 0x00, 0x80};
  EXPECT_EQ(fnv1a64(std::span<const std::uint8_t>(high)), fnv1a64(std::string_view("\xff\0\x80", 3)));
}

}  // namespace
}  // namespace spokewright
