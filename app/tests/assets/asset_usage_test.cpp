// Which records show an asset, on a database shaped like the 2026 edition.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "assets/asset_usage.hpp"
#include "fixtures/editor_fixtures.hpp"
#include "fixtures/profile_fixtures.hpp"
#include "text/case.hpp"

namespace spokewright {
namespace {

using yrx_mrd::MrdDatabase;

// Finds the profile by its id, so its place in the list does not matter, and throws when no
// profile has that id. The result is a reference because open() passes its address on to the
// session.
const GameProfile& profile_2026() {
  for (const auto& profile : game_profiles())
    if (profile.id == "yrx-2026") return profile;
  throw std::runtime_error("no yrx-2026 profile");
}

// Gives the column's own vector inside DB, so a test changes the database by assigning to its
// elements. An unknown name throws, and so does a column that holds something other than text,
// through std::get.
std::vector<std::string>& texts(MrdDatabase& db, std::string_view table, std::string_view column) {
  for (auto& t : db.tables)
    if (t.name == table)
      for (auto& c : t.columns)
        if (c.name == column) return std::get<yrx_mrd::TextValues>(c.values).values;
  throw std::runtime_error("no column " + std::string(column));
}

// The part of a usage that the table of cases compares. Equality is member by member, so the key
// has to agree in letter case as well.
struct Found {
  std::string workspace;
  std::uint64_t row;
  std::string key;
  bool operator==(const Found&) const = default;
};

class AssetUsageTest : public ::testing::Test {
 protected:
  void open(MrdDatabase db) { testing::open_session(state_, std::move(db), &profile_2026()); }
  MrdDatabase database(std::size_t cyclists = 40) {
    return fixtures::build_profile_database(profile_2026(), {.cyclists = cyclists, .seed = 4});
  }
  // Looks KEY up at PATH and keeps the order of the answer, dropping titles and the total.
  std::vector<Found> found(std::string key, std::string path) {
    auto result = get_unreal_asset_usage(std::move(key), std::move(path), state_);
    EXPECT_TRUE(result) << result.error();
    std::vector<Found> out;
    for (const auto& item : result->items) out.push_back({item.workspace_id, item.row_index, item.key});
    return out;
  }
  AppState state_;
};

// The expected key is the text of the matching cell, not the searched one. For the same team a
// logo path answers "AAK" and a jersey path "aak", which tells the two slots apart.
TEST_F(AssetUsageTest, SlotsThatRequireKindsLookOnlyAtTheirPaths) {
  open(database());
  const std::string abbreviation = fixtures::fixture_team_abbreviation(0);  // "AAK"
  const std::string logos = "YRX/Content/GUI/Logos/Team/";
  struct Case {
    std::string key, path;
    std::vector<Found> found;
  };
  // A searched key may carry an affix such as "logo_" or "_maillot", other letter case, outer
  // blanks and an extension: " Cyclist_00003.png " finds the cell "cyclist_00003". Rows count from
  // 0, so that cyclist is row 2. An empty key finds nothing, even at a logo path.
  const std::vector<Case> cases = {
      {"logo_aak", logos + "logo_aak.uasset", {{"teams", 0, abbreviation}}},
      {"AAK_Logo", logos + "AAK_Logo.uasset", {{"teams", 0, abbreviation}}},
      {"teamlogo_aak", "YRX\\Content\\GUI\\TeamLogo\\x.uasset", {{"teams", 0, abbreviation}}},
      {"aak", logos + "aak.uasset", {{"teams", 0, abbreviation}}},
      {"logo_aak", "YRX/Content/GUI/Badges/T_Badge.uasset", {}},  // no logo kind in the path
      {"aak", "YRX/Content/Misc/aak.uasset", {}},
      {"aak_maillot", "YRX/Content/3D/Cyclist/Cloth/Team/aak_maillot.uasset", {{"teams", 0, "aak"}}},
      {"aak", "YRX/Content/3D/Cyclist/Cloth/Team/aak.uasset", {{"teams", 0, "aak"}}},
      {"aak_minimaillot", "YRX/Content/GUI/MiniJersey/Team/aak_minimaillot.uasset", {{"teams", 0, "aak"}}},
      {"aak_maillot", "YRX/Content/GUI/MiniJersey/Team/aak_maillot.uasset", {{"teams", 0, "aak"}}},
      // The photo slot requires no kind: any path will do.
      {" Cyclist_00003.png ", "Somewhere/else/entirely.uasset", {{"cyclists", 2, "cyclist_00003"}}},
      {"cyclist_00003", "YRX/Content/GUI/Logos/Team/cyclist_00003.uasset", {{"cyclists", 2, "cyclist_00003"}}},
      {"", "YRX/Content/GUI/Logos/Team/x.uasset", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(found(c.key, c.path), c.found) << c.key << " at " << c.path;
}

// 150 cyclists and one team share the key, so the total is 151 while the list stops at 100. The
// team is counted but is not among the kept items.
TEST_F(AssetUsageTest, CountsEveryUsageAndKeepsAHundredSorted) {
  MrdDatabase db = database(160);
  auto& photos = texts(db, "DYN_cyclist", "gene_sz_photo");
  for (std::size_t row = 0; row < 150; ++row) photos[row] = "Shared_Photo.png";
  // With both names blank, row 7 has to fall back to a title made of the table name and the row
  // counted from 1: "DYN_cyclist row 8".
  texts(db, "DYN_cyclist", "gene_sz_firstname")[7] = "";
  texts(db, "DYN_cyclist", "gene_sz_lastname")[7] = "";
  // Copies, not references, because the database is moved into the session before the titles are
  // checked.
  const std::vector<std::string> names = texts(db, "DYN_cyclist", "gene_sz_firstname");
  const std::vector<std::string> last_names = texts(db, "DYN_cyclist", "gene_sz_lastname");
  // One team shares the key through its jersey abbreviation, in a path both slots accept.
  texts(db, "DYN_team", "jersey_sz_abbreviation")[1] = "shared_photo";
  open(std::move(db));

  auto result = get_unreal_asset_usage("SHARED_PHOTO", "YRX/GUI/MiniJersey/Team/shared_photo.uasset", state_);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->total, 151u);
  ASSERT_EQ(result->items.size(), 100u);
  std::vector<std::string> titles;
  for (const auto& item : result->items) {
    EXPECT_EQ(item.workspace_name, "Cyclists");
    EXPECT_EQ(item.key, "Shared_Photo.png");
    // Lowercased the way the sort compares titles; checking the raw titles would report a false
    // disorder wherever letter case differs.
    titles.push_back(ascii_lowercase(item.title));
    const std::size_t row = item.row_index;
    if (row == 7) {
      EXPECT_EQ(item.title, "DYN_cyclist row 8");
    } else {
      EXPECT_EQ(item.title, names[row] + " " + last_names[row]);
    }
  }
  EXPECT_TRUE(std::is_sorted(titles.begin(), titles.end()));
  // Equal titles keep row order.
  for (std::size_t i = 1; i < result->items.size(); ++i) {
    // These titles are equal after folding, so only the row index can settle their order.
    if (titles[i] == titles[i - 1]) {
      EXPECT_LT(result->items[i - 1].row_index, result->items[i].row_index);
    }
  }
}

// "Z" folds to "z" (0x7A), below the lead byte 0xC3 of both accented letters, so "Zed" comes
// first. Folding "É" to "é" as well would leave "a" and "b" to decide and put "éa" before "Éb",
// the reverse of what is expected here.
TEST_F(AssetUsageTest, TitlesSortWithAsciiFoldingOnly) {
  MrdDatabase db = database(10);
  auto& photos = texts(db, "DYN_cyclist", "gene_sz_photo");
  auto& first = texts(db, "DYN_cyclist", "gene_sz_firstname");
  auto& last = texts(db, "DYN_cyclist", "gene_sz_lastname");
  for (std::size_t row : {2u, 5u, 8u}) {
    photos[row] = "p";
    // An empty last name leaves the first name alone as the title, with no space after it.
    last[row] = "";
  }
  // Split in two because a hex escape takes in every hex digit that follows: "\xA9a" would be read
  // as one oversized character. The "b" below needs the same split.
  first[2] =
      "\xC3\xA9"
      "a";  // éa
  first[5] =
      "\xC3\x89"
      "b";  // Éb: "É" sorts before "é" by bytes
  first[8] = "Zed";
  open(std::move(db));
  auto result = get_unreal_asset_usage("p", "x", state_);
  ASSERT_TRUE(result);
  std::vector<std::string> titles;
  for (const auto& item : result->items) titles.push_back(item.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Zed",
                                              "\xC3\x89"
                                              "b",
                                              "\xC3\xA9"
                                              "a"}));
}

// The first lookup has no session at all, the second a database without a profile. Both must
// succeed with nothing found, although "cyclist_00001" does match once a profile is set.
TEST_F(AssetUsageTest, NoDatabaseOrNoProfileIsNoFailure) {
  auto result = get_unreal_asset_usage("aak", "x", state_);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->total, 0u);
  testing::open_session(state_, database(), nullptr);
  result = get_unreal_asset_usage("cyclist_00001", "x", state_);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->total, 0u);
  EXPECT_TRUE(result->items.empty());
}

TEST_F(AssetUsageTest, TakesTheEditorLockOnly) {
  open(database());
  // The exception leaves the block while the guard is held, which is what poisons the lock.
  try {
    auto guard = state_.asset_index.lock();
    throw std::runtime_error("probe failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(found("cyclist_00001", "x").size(), 1u);  // the poisoned asset index is never looked at
  // Has to come after the successful lookup, since from here on the editor lock itself is poisoned
  // and the lookup answers with an error.
  testing::poison_editor_state(state_);
  EXPECT_EQ(get_unreal_asset_usage("cyclist_00001", "x", state_).error(), "Editor state is unavailable");
}

}  // namespace
}  // namespace spokewright
