/*
 * Checks the parsing step that runs before any typed read: it keeps the first value of a repeated
 * key and records the key in a list inside the same object. The helpers is_duplicated,
 * duplicated_keys and own_key_count read that list or leave it out of the count. Malformed text
 * and nesting past kMaxNesting give an error text instead of a value.
 */
#include "lib/json_input.hpp"

#include <gtest/gtest.h>

#include <string>

namespace spokewright::json {
namespace {

TEST(JsonInputTest, RecordsDuplicatedKeysPerObjectAndKeepsTheFirstValue) {
  auto parsed = parse_input(R"({"a":1,"b":{"x":1,"x":2},"a":3,"list":[{"y":1,"y":2,"y":3}]})");
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  const Input& root = *parsed;
  EXPECT_TRUE(is_duplicated(root, "a"));
  EXPECT_FALSE(is_duplicated(root, "b"));
  EXPECT_EQ(root["a"], 1);
  EXPECT_EQ(own_key_count(root), 3u);
  EXPECT_TRUE(is_duplicated(root["b"], "x"));
  EXPECT_EQ(root["b"]["x"], 1);
  EXPECT_TRUE(is_duplicated(root["list"][0], "y"));
  EXPECT_EQ(root["list"][0]["y"], 1);
}

TEST(JsonInputTest, CallerCannotForgeTheDuplicateList) {
  // The escape stands for the reserved key's first character, so this key decodes to
  // kDuplicatesKey itself. The caller's empty list must not replace the parser's: the key is
  // listed as a duplicate and "a" remains the one own key.
  std::string text = R"({"a":1,")";
  text += std::string(kDuplicatesKey.substr(1)).insert(0, "\\u0000");
  text += R"(":[]})";
  auto parsed = parse_input(text);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  const Input* dups = duplicated_keys(*parsed);
  ASSERT_NE(dups, nullptr);
  ASSERT_EQ(dups->size(), 1u);
  EXPECT_EQ((*dups)[0], std::string(kDuplicatesKey));
  EXPECT_EQ(own_key_count(*parsed), 1u);
}

TEST(JsonInputTest, RefusesWhatIsNotOneJsonValue) {
  const char* bad[] = {"", "{", "{\"a\":}", "{} {}", "[1,]", "\"\xff\"", "nul"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    auto parsed = parse_input(text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_FALSE(parsed.error().empty());
  }
}

TEST(JsonInputTest, RefusesNestingPastTheCapButTakesItUpToTheCap) {
  std::string ok(kMaxNesting, '[');
  ok += std::string(kMaxNesting, ']');
  EXPECT_TRUE(parse_input(ok).has_value());
  std::string deep(kMaxNesting + 1, '[');
  deep += std::string(kMaxNesting + 1, ']');
  auto parsed = parse_input(deep);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_NE(parsed.error().find("nesting"), std::string::npos);
  // Far past the cap: refused at once, no recursion.
  EXPECT_FALSE(parse_input(std::string(1'000'000, '[')).has_value());
}

}  // namespace
}  // namespace spokewright::json
