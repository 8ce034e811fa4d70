// Asset ids, the UnrealAsset record and the asset library: one asset per path, filters, order, paging.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <spokewright_test/seed_corpus.hpp>

#include "asset_gen/generator.hpp"
#include "asset_test_support.hpp"
#include "assets/asset_index.hpp"
#include "assets/asset_listing.hpp"
#include "lib/dispatcher.hpp"
#include "program/command_bodies.hpp"

namespace spokewright {
namespace {

using testing::HandIndex;

// Keeps the order of the page, so a comparison with a list of ids checks the sorting as well as
// the members.
std::vector<std::string> ids(const AssetListPage& page) {
  std::vector<std::string> out;
  for (const auto& item : page.items) out.push_back(item.id);
  return out;
}

void seed_id(std::string_view name, std::string_view id) {
  // The seed is one leading byte 0x41 followed by the id. The string has to live until write_seed
  // returns, since the call gets only a pointer and a size into it.
  std::string bytes = "\x41";
  bytes += id;
  spokewright_test::write_seed("cell_text", name, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

TEST(AssetIds, ParsedStrictly) {
  HandIndex hand(2);
  // The same path stands in both PAKs, so only the number in the id can tell the two records
  // apart. The path with a bar in it shows that an id is split at its first bar and at no later
  // one.
  hand.add(0, "/Game/x.uasset").add(1, "/Game/x.uasset").add(0, "/Game/a|b.uasset");
  struct Case {
    std::string_view id;
    std::optional<std::string_view> found;  // the asset path, or the error
    // Compared only for ids that are found; the rows that expect an error leave it at 0.
    std::size_t pak = 0;
  };
  // The table holds views, so these two strings must be declared before it and outlive the loop
  // that reads it.
  const std::string invalid(kAssetIdInvalid);
  const std::string gone(kAssetNotIndexed);
  // The number may have one plus sign and leading zeros, so "0001" is PAK 1, but no minus, space
  // or hex prefix. 18446744073709551615 is the largest 64-bit value: it parses and then names no
  // PAK, while one more no longer parses. A well-formed id without a record gets the other error,
  // which keeps "malformed" and "gone" apart.
  const std::vector<Case> cases = {
      {"0|/Game/x.uasset", "/Game/x.uasset", 0},
      {"+0|/Game/x.uasset", "/Game/x.uasset", 0},
      {"1|/Game/x.uasset", "/Game/x.uasset", 1},
      {"0001|/Game/x.uasset", "/Game/x.uasset", 1},
      {"0|/Game/a|b.uasset", "/Game/a|b.uasset", 0},
      {"-0|/Game/x.uasset", invalid},
      {"0x1|/Game/x.uasset", invalid},
      {"++0|/Game/x.uasset", invalid},
      {"+|/Game/x.uasset", invalid},
      {"|/Game/x.uasset", invalid},
      {" 0|/Game/x.uasset", invalid},
      {"0/Game/x.uasset", invalid},
      {"", invalid},
      {"18446744073709551616|/Game/x.uasset", invalid},  // overflows
      {"18446744073709551615|/Game/x.uasset", gone},
      {"2|/Game/x.uasset", gone},
      {"0|/game/x.uasset", gone},  // byte for byte
      {"0|/Game/x.uasset ", gone},
  };
  for (const Case& c : cases) {
    auto found = find_indexed_asset(hand.index, c.id);
    if (found) {
      EXPECT_EQ((*found)->asset_path, c.found) << c.id;
      EXPECT_EQ((*found)->pak_index, c.pak) << c.id;
    } else {
      EXPECT_EQ(found.error(), c.found) << c.id;
    }
  }
  seed_id("id_plus", "+0|/Game/x.uasset");
  seed_id("id_overflow", "18446744073709551616|/Game/x.uasset");
  seed_id("id_bars", "0|/Game/a|b.uasset");
}

TEST(AssetIds, DescribedRecords) {
  HandIndex hand(1);
  // The record's PAK name is taken from this path, so it has to be set before the first
  // describe_asset.
  hand.index.paks[0].path = "/game/Paks/pakchunk0-Windows.pak";
  hand.add(0, "YRX\\GUI\\Logos\\T_Logo_ABC.hd.uasset").add(0, "YRX/3D/Cyclist/Cloth/Team/aak_maillot.uasset");
  const IndexedAsset& logo =
      hand.index.assets_by_key.at("t_logo_abc").front();  // the key of the stem: its ".hd" goes too
  const auto record = describe_asset(hand.index.paks, logo);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->id, "0|YRX\\GUI\\Logos\\T_Logo_ABC.hd.uasset");
  EXPECT_EQ(record->name, "T_Logo_ABC.hd");
  EXPECT_EQ(record->asset_key, "t_logo_abc");
  EXPECT_EQ(record->category, "logo");
  EXPECT_EQ(record->virtual_path, "YRX\\GUI\\Logos\\T_Logo_ABC.hd.uasset");
  EXPECT_EQ(record->pak_name, "pakchunk0-Windows.pak");

  // A copy, so that the changes below do not reach the record inside the index.
  IndexedAsset stray = logo;
  // With a single PAK, 1 is the first number out of range: no record comes back.
  stray.pak_index = 1;
  EXPECT_FALSE(describe_asset(hand.index.paks, stray));
  stray.pak_index = 0;
  // The PAK number is valid again, so the refusal can only come from the path, whose last part is
  // "..".
  stray.asset_path = "YRX/..";
  EXPECT_FALSE(describe_asset(hand.index.paks, stray));
  hand.index.paks[0].path = "/";
  EXPECT_EQ(describe_asset(hand.index.paks, logo)->pak_name, "/");  // no file name: the whole path

  struct Category {
    std::string_view normalized, category;
  };
  // The inputs are already normalized: lower case with forward slashes. The first one holds the
  // folders of both jersey kinds and counts as a race jersey, the second holds mini jersey and
  // photo folders and counts as a mini jersey, so the order of the checks matters. A path that
  // fits no folder falls back to "logo".
  for (const Category& c : std::vector<Category>{{"a/3d/cyclist/cloth/team/gui/minijersey/team/x", "race_jersey"},
                                                 {"a/gui/minijersey/team/gui/single/cyclistphoto/x", "mini_jersey"},
                                                 {"a/gui/single/cyclistphoto/x", "photo"},
                                                 {"a/gui/logos/x", "logo"},
                                                 {"anything", "logo"}})
    EXPECT_EQ(asset_category(c.normalized), c.category) << c.normalized;
}

TEST(AssetListing, OneAssetPerPathFromTheLatestPak) {
  HandIndex hand(4);
  // Five records make two assets. For logo_a the PAK numbers 0, 3 and 2 are added in that order
  // and 3 wins, so the highest number decides and not the last record added.
  hand.add(0, "G/GUI/Logos/logo_a.uasset")
      .add(3, "G/GUI/Logos/logo_a.uasset")
      .add(2, "g\\gui\\logos\\LOGO_A.uasset")  // the same path normalized, in an earlier PAK
      .add(1, "G/GUI/Logos/logo_b.uasset")
      .add(1, "G\\GUI\\Logos\\logo_b.uasset");  // the same PAK: the first in discovery order stays
  const auto page = list_assets(hand.index, "", "", 0, 50);
  EXPECT_EQ(page.total, 2u);
  EXPECT_EQ(ids(page), (std::vector<std::string>{"3|G/GUI/Logos/logo_a.uasset", "1|G/GUI/Logos/logo_b.uasset"}));
}

// Many folders may hold a texture of the same name: one key, many paths, each listed once, with the
// same rules as a short list.
TEST(AssetListing, ALongListUnderOneKey) {
  HandIndex hand(3);
  for (int folder = 0; folder < 12; ++folder) {
    // Both spellings normalize to one path, so each folder must end up as a single item.
    const std::string slash = "G/GUI/Logos/Set" + std::to_string(folder) + "/logo_a.uasset";
    const std::string backslash = "G\\GUI\\Logos\\Set" + std::to_string(folder) + "\\logo_a.uasset";
    if (folder % 2 == 0) {
      hand.add(0, slash).add(0, backslash);  // one PAK: the first stays
    } else {
      // The record that must win, from PAK 2, is added between the other two, so neither taking
      // the first nor taking the last would pass.
      hand.add(1, backslash).add(2, slash).add(1, slash);  // the latest PAK wins
    }
  }
  // Guards the premise of the test: six even folders with two records and six odd ones with three
  // put 30 records under this key.
  ASSERT_GT(hand.index.assets_by_key.at("logo_a").size(), 8u);
  const auto page = list_assets(hand.index, "", "", 0, 50);
  ASSERT_EQ(page.total, 12u);
  for (const auto& item : page.items) {
    // std::stoi stops at the slash after the digits, so "10/logo_a.uasset" gives 10.
    const int folder = std::stoi(item.virtual_path.substr(std::string("G/GUI/Logos/Set").size()));
    EXPECT_EQ(item.id, (folder % 2 == 0 ? "0|" : "2|") + item.virtual_path);
    EXPECT_TRUE(item.virtual_path.starts_with("G/GUI/")) << item.id;
  }
}

TEST(AssetListing, FiltersSortsAndPages) {
  HandIndex hand(1);
  hand.add(0, "Y/3D/Cyclist/Cloth/Team/aak_maillot.uasset")
      .add(0, "Y/GUI/Single/CyclistPhoto/cyclist_00002.uasset")
      .add(0, "Y/GUI/MiniJersey/Team/aak_minimaillot.uasset")
      .add(0, "Y/GUI/Logos/Team/logo_Zeta.uasset")
      .add(0, "Y/GUI/Logos/Team/LOGO_alpha.uasset")
      .add(0, "Y/GUI/Single/CyclistPhoto/cyclist_00001.uasset");
  // The limit of 100 is far above the six assets, so one page holds the whole result.
  auto names = [&](std::string_view search, std::string_view category) {
    std::vector<std::string> out;
    for (const auto& item : list_assets(hand.index, search, category, 0, 100).items) out.push_back(item.name);
    return out;
  };
  // Categories come in the order logo, mini_jersey, photo, race_jersey, and names are sorted
  // inside each category.
  EXPECT_EQ(names("", ""), (std::vector<std::string>{"LOGO_alpha", "logo_Zeta", "aak_minimaillot", "cyclist_00001",
                                                     "cyclist_00002", "aak_maillot"}));
  // "all" stands for no category filter, and like other categories it is trimmed and case folded
  // first.
  EXPECT_EQ(names("", " ALL "), names("", ""));
  EXPECT_EQ(names("", "Photo "), (std::vector<std::string>{"cyclist_00001", "cyclist_00002"}));
  // A category has to match as a whole: "photos" finds nothing, and "jersey" below finds neither
  // mini_jersey nor race_jersey.
  EXPECT_TRUE(names("", "photos").empty());
  EXPECT_EQ(list_assets(hand.index, "", "jersey", 0, 100).total, 0u);
  EXPECT_EQ(names(" LOGO_Z ", ""), std::vector<std::string>{"logo_Zeta"});        // name, case folded
  EXPECT_EQ(names("00002", "photo"), std::vector<std::string>{"cyclist_00002"});  // key
  EXPECT_EQ(names("cloth/team", ""), std::vector<std::string>{"aak_maillot"});    // path
  // Both filters must hold: "aak" alone would also find the race jersey aak_maillot.
  EXPECT_EQ(names("aak", "mini_jersey"), std::vector<std::string>{"aak_minimaillot"});

  // Offset 2 with limit 3 takes the sorted items 2, 3 and 4. The total still counts all six
  // matches, not the page.
  auto page = list_assets(hand.index, "", "", 2, 3);
  EXPECT_EQ(page.total, 6u);
  EXPECT_EQ(page.offset, 2u);
  ASSERT_EQ(page.items.size(), 3u);
  EXPECT_EQ(page.items[0].name, "aak_minimaillot");
  EXPECT_EQ(list_assets(hand.index, "", "", 0, 0).items.size(), 1u);  // a limit of 0 counts as 1
  // An offset equal to the total is no error: the page is empty and still repeats the offset and
  // the total.
  page = list_assets(hand.index, "", "", 6, 10);
  EXPECT_TRUE(page.items.empty());
  EXPECT_EQ(page.total, 6u);
  EXPECT_EQ(page.offset, 6u);
  // Offset plus limit would wrap around in 64 bits here; the result must still be an empty page.
  EXPECT_TRUE(list_assets(hand.index, "", "", UINT64_MAX, UINT64_MAX).items.empty());
}

TEST(AssetListing, AtMostFiveHundredItems) {
  HandIndex hand(1);
  // Counting from 1000 keeps every number at four digits, so the order by text is the order by
  // number and the 500th item is 1000 + 499.
  for (int i = 0; i < 620; ++i) hand.add(0, "Y/GUI/Logos/logo_" + std::to_string(1000 + i) + ".uasset");
  const auto page = list_assets(hand.index, "", "", 0, 10'000);
  EXPECT_EQ(page.total, 620u);
  ASSERT_EQ(page.items.size(), 500u);
  EXPECT_EQ(page.items.back().name, "logo_1499");
}

// Only A-Z fold: "É" and "é" stay apart in the search and in the order.
TEST(AssetListing, FoldsAsciiLettersOnly) {
  HandIndex hand(1);
  // The letters after the accents are chosen to show folding: if "É" became "é", "éa" would sort
  // before "éb" and the expected order below would turn round.
  hand.add(0, "Y/GUI/Logos/logo_éa.uasset").add(0, "Y/GUI/Logos/LOGO_Éb.uasset");
  auto names = [&](std::string_view search) {
    std::vector<std::string> out;
    for (const auto& item : list_assets(hand.index, search, "", 0, 10).items) out.push_back(item.name);
    return out;
  };
  EXPECT_EQ(names(""), (std::vector<std::string>{"LOGO_Éb", "logo_éa"}));  // "É" sorts before "é" by bytes
  EXPECT_EQ(names("_É"), std::vector<std::string>{"LOGO_Éb"});
  EXPECT_EQ(names("_é"), std::vector<std::string>{"logo_éa"});
}

TEST(AssetListing, ThroughTheCommandTable) {
  spokewright_test::TempDir dir;
  AppState state;
  Dispatcher dispatcher(make_command_table(), state, 2);
  const nlohmann::json query = {{"search", ""}, {"category", ""}, {"offset", 0}, {"limit", 500}};
  // An index without PAKs answers with an error, so a caller can tell "not probed" from a search
  // without matches.
  EXPECT_EQ(dispatcher.call("list_unreal_assets", query.dump()).error(),
            "Probe the YRX installation before opening the asset library");

  auto game = asset_gen::write_fake_installation(dir.path(), {.seed = 2, .assets = 12});
  ASSERT_TRUE(game) << game.error();
  auto probe =
      dispatcher.call("probe_unreal_assets", nlohmann::json{{"gameInstallPath", game->install.string()}}.dump());
  ASSERT_TRUE(probe) << probe.error();
  EXPECT_EQ(nlohmann::json::parse(*probe)["readablePaks"], 3);

  auto listed = dispatcher.call("list_unreal_assets", query.dump());
  ASSERT_TRUE(listed) << listed.error();
  const auto page = nlohmann::json::parse(*listed);
  // pakchunk1's asset replaces pakchunk0's; UPPER.PAK and the mixed case add one, the pixel formats 18.
  EXPECT_EQ(page["total"], 12 + 2 + 18);
  const auto& first_photo = *std::find_if(page["items"].begin(), page["items"].end(),
                                          [](const auto& item) { return item["category"] == "photo"; });
  // The 2 is the PAK's position in the index, not the chunk number in its file name, which is 1.
  EXPECT_EQ(first_photo["id"], "2|YRX/Content/GUI/Single/CyclistPhoto/cyclist_00001.uasset");
  EXPECT_EQ(first_photo["pakName"], "pakchunk1-Windows.pak");
  EXPECT_EQ(first_photo["assetKey"], "cyclist_00001");

  // Offset must be a JSON integer that is not negative, so -1, 1.5 and the string "0" are refused,
  // and a null search does not count as an empty one.
  for (const char* bad :
       {R"({"search":"","category":"","offset":-1,"limit":1})", R"({"search":"","category":"","offset":1.5,"limit":1})",
        R"({"search":"","category":"","offset":"0","limit":1})",
        R"({"search":null,"category":"","offset":0,"limit":1})"})
    EXPECT_FALSE(dispatcher.call("list_unreal_assets", bad)) << bad;

  // A probe that finds nothing empties the index again.
  ASSERT_TRUE(dispatcher.call("probe_unreal_assets", R"({"gameInstallPath":"/nowhere"})"));
  // The 32 assets listed before are gone too, so a failed probe does not keep showing the previous
  // installation.
  EXPECT_EQ(dispatcher.call("list_unreal_assets", query.dump()).error(),
            "Probe the YRX installation before opening the asset library");
}

}  // namespace
}  // namespace spokewright
