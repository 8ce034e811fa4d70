/*
 * Checks parse_version() and compare_versions() against the rules of Semantic Versioning: the
 * order of releases and pre-releases, build metadata that is ignored, and text that must not
 * parse.
 */
#include "platform/updater/version.hpp"

#include <gtest/gtest.h>

namespace spokewright::updater {
namespace {

TEST(Version, OrdersBySemanticPrecedence) {
  struct Case {
    const char* lower;
    const char* higher;
  };
  const Case cases[] = {
      {"0.3.0", "0.3.1"},
      {"0.3.9", "0.4.0"},
      {"0.9.0", "0.10.0"},  // numbers, not text
      {"0.99.99", "1.0.0"},
      {"0.4.0-beta", "0.4.0"},  // a pre-release comes before its release
      {"0.4.0-alpha", "0.4.0-alpha.1"},
      {"0.4.0-alpha.1", "0.4.0-alpha.beta"},  // numeric identifiers before alphanumeric ones
      {"0.4.0-beta.2", "0.4.0-beta.11"},
      {"0.4.0-rc.1", "0.4.1-alpha"},
      {"1.0.0", "18446744073709551615.0.0"},
  };
  for (const auto& c : cases) {
    auto lower = parse_version(c.lower);
    auto higher = parse_version(c.higher);
    ASSERT_TRUE(lower && higher) << c.lower << " / " << c.higher;
    // Both directions are compared, so a comparison that gave the same answer whatever the order
    // of its arguments would fail.
    EXPECT_EQ(compare_versions(*lower, *higher), std::strong_ordering::less) << c.lower << " < " << c.higher;
    EXPECT_EQ(compare_versions(*higher, *lower), std::strong_ordering::greater) << c.higher << " > " << c.lower;
  }
}

TEST(Version, BuildMetadataDoesNotCount) {
  auto a = parse_version("0.4.0+build.7");
  auto b = parse_version("0.4.0");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(compare_versions(*a, *b), std::strong_ordering::equal);
}

TEST(Version, RefusesMalformedText) {
  // 18446744073709551616 is 2 to the power of 64, one more than an unsigned 64-bit number can
  // hold, while the ordering table above accepts the number just below it. Leading zeros,
  // surrounding spaces and a "v" prefix are refused, not repaired.
  for (const char* text : {"", "0.4", "0.4.0.1", "v0.4.0", "0.04.0", "0.4.0-", "0.4.0-01", "0.4.0+", "0.4.0-a..b",
                           "0.4.x", " 0.4.0", "0.4.0 ", "18446744073709551616.0.0", "0.4.0-beta_1", "-1.0.0"}) {
    EXPECT_FALSE(parse_version(text).has_value()) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace spokewright::updater
