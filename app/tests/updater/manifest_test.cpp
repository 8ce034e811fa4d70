/*
 * Feeds JSON texts to parse_manifest and checks either the fields it returns or the exact error
 * text. The tests share no state and touch no network, as the addresses in them are only compared
 * as strings.
 */
#include "platform/updater/manifest.hpp"

#include <gtest/gtest.h>

namespace spokewright::updater {
namespace {

TEST(Manifest, ReadsEveryField) {
  auto m = parse_manifest(R"({"version":"0.4.0","date":"2026-12-01","notes":"Faster pages",
    "url":"https://example.test/spokewright","signature":"sig","extra":[1,2]})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version, "0.4.0");
  EXPECT_EQ(m->date, "2026-12-01");
  EXPECT_EQ(m->notes, "Faster pages");
  EXPECT_EQ(m->url, "https://example.test/spokewright");
  EXPECT_EQ(m->signature, "sig");
}

// An explicit null counts as a missing key: date and notes both end up without a value. A missing
// signature does not fail the parse but gives an empty string.
TEST(Manifest, OptionalFieldsMayBeMissingOrNull) {
  auto m = parse_manifest(R"({"version":"0.4.0","url":"https://x.test/a","date":null})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_FALSE(m->date);
  EXPECT_FALSE(m->notes);
  EXPECT_EQ(m->signature, "");  // refused later, with the version in the message
}

TEST(Manifest, RefusesMalformedDocuments) {
  struct Case {
    std::string json;
    const char* message;
  };
  // Messages are compared whole, so rewording one in the parser means changing it here too. An
  // empty version is reported like a missing one, while the number 4 is a type error. The last
  // text is one byte over the limit and all blanks, so its message also shows that size is checked
  // before the JSON is parsed.
  const Case cases[] = {
      {"{", "The update manifest is not valid JSON"},
      {"[]", "The update manifest is not a JSON object"},
      {R"({"url":"https://x.test/a"})", "The update manifest has no \"version\""},
      {R"({"version":"","url":"https://x.test/a"})", "The update manifest has no \"version\""},
      {R"({"version":"0.4.0"})", "The update manifest has no \"url\""},
      {R"({"version":4,"url":"https://x.test/a"})", "The update manifest's \"version\" is not a text"},
      {R"({"version":"0.4.0","url":"https://x.test/a","notes":["a"]})",
       "The update manifest's \"notes\" is not a text"},
      {R"({"version":"0.4.0","url":"https://x.test/a","signature":{}})",
       "The update manifest's \"signature\" is not a text"},
      {std::string(kMaxManifestBytes + 1, ' '), "The update manifest is larger than 65536 bytes"},
  };
  for (const auto& c : cases) {
    auto m = parse_manifest(c.json);
    // The text is cut to 80 characters because the oversized case would fill the log.
    ASSERT_FALSE(m) << c.json.substr(0, 80);
    EXPECT_EQ(m.error(), c.message);
  }
}

}  // namespace
}  // namespace spokewright::updater
