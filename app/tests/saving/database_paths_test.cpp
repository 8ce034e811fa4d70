/*
 * Table-driven checks of the path helpers for databases: recognising the extension, deriving the
 * companion's path and turning raw path bytes into valid UTF-8.
 */
#include "saving/database_paths.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace spokewright {
namespace {

// The extension must end the file name and follow a stem: "/g/.mrd" is all stem, and a trailing
// slash leaves no file name.
TEST(DatabasePaths, DatabaseExtension) {
  const std::pair<const char*, bool> cases[] = {
      {"/g/db.MRD", true},  {"db.mrd", true},        {"/g/db.mrd.bak", false}, {"/g/db", false},
      {"/g/.mrd", false},   {"/g/db.mrdx", false},   {"/g/db.md", false},      {"/g/db.mrd/", false},
      {"/g/a.b.mRd", true}, {"/g/db.\xffrd", false},
  };
  for (const auto& [path, accepted] : cases) EXPECT_EQ(has_database_extension(path), accepted) << path;
}

// Only the last extension is replaced, and a name without one gets it appended.
TEST(DatabasePaths, CompanionReplacesTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/data/db.MRD", "/data/db.mrq"},
      {"/data/a.b.mrd", "/data/a.b.mrq"},
      {"db", "db.mrq"},
      {"/", "/"},  // no component to rename
      {"/data/..", "/data/.."},
  };
  for (const auto& [path, companion] : cases) EXPECT_EQ(companion_target_path(path), companion) << path;
}

TEST(DatabasePaths, PathTextReplacesEachBrokenSequenceOnce) {
  // The bytes ef bf bd encode U+FFFD. One literal is split before "a", which would otherwise be
  // read as a further hex digit of the escape.
  const std::pair<std::string, std::string> cases[] = {
      {"/d/caf\xc3\xa9.mrd", "/d/caf\xc3\xa9.mrd"},
      {"/d/\xff.mrd", "/d/\xef\xbf\xbd.mrd"},
      {"/d/\xe2\x82.mrd", "/d/\xef\xbf\xbd.mrd"},                      // cut sequence: one
      {"/d/\xed\xa0\x80", "/d/\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate: each byte
      {"\xf0\x9f\x98"
       "a",
       "\xef\xbf\xbd"
       "a"},
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},  // overlong
  };
  for (const auto& [raw, text] : cases) EXPECT_EQ(lossy_path_text(raw), text) << raw;
}

}  // namespace
}  // namespace spokewright
