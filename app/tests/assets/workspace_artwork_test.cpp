// A record's artwork: the keys read from the workspace's table, the folder stage, the PAK stage with
// its tie-breaks and cache, every message an item can carry, and the command's own refusals.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <spokewright_test/seed_corpus.hpp>

#include "asset_test_support.hpp"
#include "assets/artwork.hpp"
#include "assets/asset_index.hpp"
#include "assets/workspace_artwork.hpp"
#include "editor/workspaces.hpp"
#include "fixtures/editor_fixtures.hpp"
#include "fixtures/profile_fixtures.hpp"
#include "lib/dispatcher.hpp"
#include "program/command_bodies.hpp"
#include "text/cell_value.hpp"

namespace spokewright {
namespace {

using spokewright_test::TempDir;
using testing::PakTexture;
namespace fs = std::filesystem;

// Position 1 in the profile list is assumed; the id check makes a reordered list show up as a
// failure instead of letting the tests run quietly on another game. It is EXPECT because gtest's
// ASSERT macros cannot be used in a function that returns a value.
const GameProfile& profile_2026() {
  const GameProfile& profile = game_profiles()[1];
  EXPECT_EQ(profile.id, "yrx-2026");
  return profile;
}

// Returns a reference into `db`, so it holds while the table list is not resized or moved. A
// missing table throws with its name, which fails the test at the cause.
yrx_mrd::MrdTable& table_named(yrx_mrd::MrdDatabase& db, std::string_view name) {
  for (auto& table : db.tables)
    if (table.name == name) return table;
  throw std::runtime_error("no table " + std::string(name));
}

// Overwrites one cell in place. Wrong assumptions about the schema fail loudly: an absent column
// throws by name, a column that does not hold text throws from `std::get`, and a row past the end
// throws from `at`.
void set_text(yrx_mrd::MrdDatabase& db, std::string_view table, std::string_view column, std::size_t row,
              std::string value) {
  for (auto& c : table_named(db, table).columns)
    if (c.name == column) {
      std::get<yrx_mrd::TextValues>(c.values).values.at(row) = std::move(value);
      return;
    }
  throw std::runtime_error("no column " + std::string(column));
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // The temporary stream is closed at the end of this statement, so the content is on disk before
  // a caller resizes or indexes the file.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Leaves the scope of a held guard by an exception, so the part counts as poisoned for later lock
// attempts. The thrown int is swallowed here, and the caller goes on with a state in which just
// this part is unusable.
template <class T>
void poison(Poisonable<T>& part) {
  try {
    auto guard = part.lock();
    throw 1;
  } catch (int) {
  }
}

// The pixel format stays at the spec's default, which the tests see reported as PF_B8G8R8A8. The
// seed varies the pixels, so two PAKs with equal paths and sizes can still be told apart by their
// decoded images.
fixtures::CookedTextureSpec bgra(std::uint32_t width, std::uint32_t height, std::uint64_t seed = 1) {
  fixtures::CookedTextureSpec spec;
  spec.width = width;
  spec.height = height;
  spec.seed = seed;
  return spec;
}

// Asset paths without extension; the expected answers append ".uasset". The names are lower case
// while the records hold "ABC" and " Cyclist_X ", so each hit on the logo or the photo also proves
// that case is ignored.
constexpr const char* kLogo = "YRX/Content/GUI/Logos/Team/logo_abc";
constexpr const char* kMini = "YRX/Content/GUI/MiniJersey/Team/abc_minimaillot";
constexpr const char* kRace = "YRX/Content/3D/Cyclist/Cloth/Team/abc_maillot";
constexpr const char* kPhoto = "YRX/Content/GUI/Single/CyclistPhoto/cyclist_x";

// A yrx-2026 database whose team row 0 has the keys ABC / abc and cyclist row 0 the photo key
// " Cyclist_X " (blanks kept); team row 1 has no abbreviation.
struct Record {
  // Declared first because `paks` and `pak` are built from it in declaration order, and so that
  // the folder outlives the state, which is destroyed before it.
  TempDir dir;
  AppState state;
  fs::path paks = dir / "Paks";
  fs::path pak = paks / "pakchunk0-Windows.pak";
  std::uint64_t teams = 0;

  Record() {
    auto db = fixtures::build_profile_database(profile_2026(), {.cyclists = 8, .seed = 5});
    set_text(db, "DYN_team", "abbreviation", 0, "ABC");
    set_text(db, "DYN_team", "jersey_sz_abbreviation", 0, "abc");
    set_text(db, "DYN_team", "abbreviation", 1, "");
    set_text(db, "DYN_team", "jersey_sz_abbreviation", 1, "abc");
    set_text(db, "DYN_cyclist", "gene_sz_photo", 0, " Cyclist_X ");
    // Must be read before the database is moved into the session. Being the row count, it is also
    // the first row index that does not exist.
    teams = table_named(db, "DYN_team").row_count;
    testing::open_session(state, std::move(db), &profile_2026());
  }
  // Each texture has its own size, so a size in a message identifies the slot that was decoded.
  // Calling this again overwrites the same file, and the index learns of the new content through a
  // following probe().
  void write_pak(std::uint64_t seed = 1) {
    testing::write_texture_pak(pak, {PakTexture{kLogo, bgra(4, 4, seed)}, PakTexture{kMini, bgra(8, 4, seed)},
                                     PakTexture{kRace, bgra(2, 2, seed)}, PakTexture{kPhoto, bgra(4, 6, seed)}});
  }
  // Rebuilds the index from the `Paks` folder while holding its lock. The lock is released on
  // return, before get() or cached() needs the same part.
  void probe() {
    auto guard = state.asset_index.lock();
    build_asset_index(guard->get(), paks.native());
  }
  // Labels are dealt out by position, so a single folder is labelled "User overrides". The ASSERT
  // ends just this helper, not the calling test.
  void folders(std::vector<fs::path> paths) {
    std::vector<ArtworkSourceInput> sources;
    const char* labels[] = {"User overrides", "Active mod", "Exported game assets"};
    for (std::size_t i = 0; i < paths.size(); ++i) sources.push_back({"s", labels[i % 3], paths[i].native()});
    ASSERT_TRUE(configure_artwork_sources(sources, state));
  }
  std::size_t cached() {
    auto guard = state.asset_index.lock();
    return guard->get().artwork_cache.size();
  }
  // On an error the failure is recorded and an empty artwork is returned, so the test continues
  // without dereferencing an error. That is why several tests assert the number of items before
  // they index into them.
  WorkspaceArtwork get(const std::string& workspace, std::uint64_t row) {
    auto answer = get_workspace_artwork(workspace, row, state);
    EXPECT_TRUE(answer) << answer.error();
    return answer ? *answer : WorkspaceArtwork{};
  }
};

std::vector<std::string> messages(const WorkspaceArtwork& artwork) {
  std::vector<std::string> out;
  for (const auto& item : artwork.items) out.push_back(item.message);
  return out;
}

TEST(WorkspaceArtwork, RefusalsOfTheCommand) {
  AppState empty;
  EXPECT_EQ(get_workspace_artwork("teams", 0, empty).error(), "Open a database first");
  Record record;
  auto unknown = get_workspace_artwork("bikes", 0, record.state);
  ASSERT_FALSE(unknown);
  // Compared with the record command's own answer instead of a literal, so both commands must
  // refuse an unknown workspace in the same words.
  EXPECT_EQ(unknown.error(), get_workspace_record("bikes", 0, record.state).error());
  EXPECT_EQ(get_workspace_artwork("teams", record.teams, record.state).error(),
            fmt::format("Row {} does not exist in DYN_team", record.teams));

  // A fresh record for each poisoned part: the poisoning stays in the state, and with two parts
  // poisoned the message would not show which check had answered.
  Record artwork_poisoned;
  poison(artwork_poisoned.state.artwork_index);
  EXPECT_EQ(get_workspace_artwork("teams", 0, artwork_poisoned.state).error(), "Artwork index is unavailable");
  Record asset_poisoned;
  poison(asset_poisoned.state.asset_index);
  EXPECT_EQ(get_workspace_artwork("teams", 0, asset_poisoned.state).error(), "Unreal asset index is unavailable");
  Record editor_poisoned;
  poison(editor_poisoned.state.editor_state);
  EXPECT_EQ(get_workspace_artwork("teams", 0, editor_poisoned.state).error(), "Editor state is unavailable");
}

TEST(WorkspaceArtwork, SlotsKeysAndNothingConfigured) {
  Record record;
  const WorkspaceArtwork team = record.get("teams", 0);
  EXPECT_EQ(team.workspace_id, "teams");
  EXPECT_EQ(team.row_index, 0u);
  ASSERT_EQ(team.items.size(), 3u);
  // The order matters, since other tests address the slots by position. The differing case shows
  // the source of each key: the logo takes `abbreviation`, both jerseys take
  // `jersey_sz_abbreviation`.
  const std::vector<std::tuple<std::string, std::string, std::string>> slots = {
      {"team_logo", "Team logo", "ABC"},
      {"team_race_jersey", "3D race jersey", "abc"},
      {"team_jersey", "Mini jersey", "abc"}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(team.items[i].id, std::get<0>(slots[i]));
    EXPECT_EQ(team.items[i].display_name, std::get<1>(slots[i]));
    EXPECT_EQ(team.items[i].key, std::get<2>(slots[i]));
    EXPECT_FALSE(team.items[i].available);
    EXPECT_FALSE(team.items[i].data_url || team.items[i].source_label || team.items[i].path);
    EXPECT_EQ(team.items[i].message, "Configure an artwork folder to enable previews");
  }
  // Messages are decided per item. The empty abbreviation affects the logo alone, and a missing
  // key is reported ahead of the missing configuration.
  EXPECT_EQ(messages(record.get("teams", 1)),
            (std::vector<std::string>{"No artwork key is set on this record",
                                      "Configure an artwork folder to enable previews",
                                      "Configure an artwork folder to enable previews"}));
  // A workspace without artwork slots gives a successful answer with no items, not an error.
  EXPECT_TRUE(record.get("races", 0).items.empty());
  const WorkspaceArtwork rider = record.get("cyclists", 0);
  ASSERT_EQ(rider.items.size(), 1u);
  EXPECT_EQ(rider.items[0].key, " Cyclist_X ");  // as displayed, not trimmed

  // The first call names a folder that does not exist yet and must still succeed; the second
  // repeats it once the folder is there.
  record.folders({record.dir / "art"});
  fs::create_directories(record.dir / "art");
  record.folders({record.dir / "art"});
  EXPECT_EQ(messages(record.get("teams", 1)),
            (std::vector<std::string>{"No artwork key is set on this record",
                                      "No matching image was found in the indexed folders",
                                      "No matching image was found in the indexed folders"}));
  record.write_pak();
  record.probe();
  // Relies on the generated photo key of row 1 being non-empty and unlike the four assets in the
  // PAK; an empty key would produce the message about the missing key instead.
  const WorkspaceArtwork rows = record.get("cyclists", 1);
  ASSERT_EQ(rows.items.size(), 1u);
  for (const auto& item : rows.items)
    EXPECT_EQ(item.message, "No matching image was found in the loose folders or indexed YRX PAKs") << item.id;
}

TEST(WorkspaceArtwork, FolderFirstThenPaks) {
  Record record;
  record.write_pak();
  record.probe();
  // The content is plain text on purpose: the folder stage is expected to pass the bytes on as
  // they are, so the data URL below is simply the base64 of "folder logo" under a PNG type.
  write_text(record.dir / "art" / "TeamLogo" / "logo_abc.png", "folder logo");
  record.folders({record.dir / "art"});
  const WorkspaceArtwork team = record.get("teams", 0);
  ASSERT_EQ(team.items.size(), 3u);
  const ArtworkItem& logo = team.items[0];
  EXPECT_TRUE(logo.available);
  EXPECT_EQ(logo.source_label, "User overrides");
  EXPECT_EQ(logo.path, (record.dir / "art" / "TeamLogo" / "logo_abc.png").native());
  EXPECT_EQ(logo.message, "Artwork found");
  EXPECT_EQ(logo.data_url, "data:image/png;base64,Zm9sZGVyIGxvZ28=");
  const ArtworkItem& race = team.items[1];
  EXPECT_TRUE(race.available);
  EXPECT_EQ(race.source_label, "YRX PAK \u00B7 PF_B8G8R8A8");
  EXPECT_EQ(race.path, record.pak.native() + "!" + kRace + ".uasset");
  EXPECT_EQ(race.message, "Decoded 2\u00D72 PF_B8G8R8A8 from pakchunk0-Windows.pak");
  // These characters are the base64 form of the PNG signature, which shows that the raw texture
  // was encoded as a real PNG.
  EXPECT_TRUE(race.data_url->starts_with("data:image/png;base64,iVBORw0KGgo"));
  // The PAK also holds `abc_maillot`, which fits the same key, so this checks the choice between
  // two candidates.
  EXPECT_EQ(team.items[2].path, record.pak.native() + "!" + kMini + ".uasset");  // "_minimaillot" first
  // The two entries are the jerseys.
  EXPECT_EQ(record.cached(), 2u);  // the logo was never looked for in the PAKs

  // A key with blanks around it is matched by its trimmed stem.
  const WorkspaceArtwork rider = record.get("cyclists", 0);
  ASSERT_EQ(rider.items.size(), 1u);
  EXPECT_TRUE(rider.items[0].available);
  EXPECT_EQ(rider.items[0].path, record.pak.native() + "!" + kPhoto + ".uasset");
}

TEST(WorkspaceArtwork, AFolderErrorGivesWayToThePaks) {
  Record record;
  write_text(record.dir / "art" / "TeamLogo" / "logo_abc.png", "");
  // One byte over the limit is the smallest size that must be refused. Growing the file this way
  // avoids building the content in memory.
  fs::resize_file(record.dir / "art" / "TeamLogo" / "logo_abc.png", kArtworkPreviewLimit + 1);
  record.folders({record.dir / "art"});
  const std::string too_large = "Artwork " + (record.dir / "art" / "TeamLogo" / "logo_abc.png").native() +
                                " is larger than the 20 MB preview limit";
  // Without PAKs the folder's error stays.
  EXPECT_EQ(record.get("teams", 0).items[0].message, too_large);
  // A PAK that holds the logo makes it available.
  record.write_pak();
  record.probe();
  const ArtworkItem logo = record.get("teams", 0).items[0];
  EXPECT_TRUE(logo.available);
  EXPECT_EQ(logo.path, record.pak.native() + "!" + kLogo + ".uasset");
  // With PAKs indexed but none matching, the PAK stage's text replaces the folder's error.
  testing::write_texture_pak(record.pak, {PakTexture{kMini, bgra(8, 4)}});
  // Without this probe the index would still list the logo of the previous PAK, and its image,
  // cached by the request above, could still be served.
  record.probe();
  EXPECT_EQ(record.get("teams", 0).items[0].message,
            "No matching image was found in the loose folders or indexed YRX PAKs");
}

TEST(WorkspaceArtwork, TheCacheServesRepeatsUntilTheNextProbe) {
  Record record;
  record.write_pak(1);
  record.probe();
  const WorkspaceArtwork first = record.get("teams", 0);
  // One entry per slot of the team, all decoded by the single request above.
  EXPECT_EQ(record.cached(), 3u);
  // The PAK is gone: only the cache can answer, and it answers the same texts.
  fs::remove(record.pak);
  const WorkspaceArtwork second = record.get("teams", 0);
  ASSERT_EQ(second.items.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(second.items[i].available);
    EXPECT_EQ(second.items[i].data_url, first.items[i].data_url);
    EXPECT_EQ(second.items[i].source_label, first.items[i].source_label);
    EXPECT_EQ(second.items[i].path, first.items[i].path);
    EXPECT_EQ(second.items[i].message, first.items[i].message);
  }
  // Team 1 shares the jerseys' key: the same assets, served from the cache as well.
  EXPECT_EQ(record.get("teams", 1).items[2].data_url, first.items[2].data_url);

  // A probe empties the cache; the new PAK's pixels are decoded.
  record.write_pak(2);
  record.probe();
  EXPECT_EQ(record.cached(), 0u);
  const WorkspaceArtwork third = record.get("teams", 0);
  // Path and size are the same as before; the pixels differ through the seed alone, so an equal
  // URL would mean a stale cache entry was served.
  EXPECT_NE(third.items[0].data_url, first.items[0].data_url);
  EXPECT_EQ(record.cached(), 3u);
}

TEST(WorkspaceArtwork, ErrorsAreNotCached) {
  Record record;
  record.write_pak();
  record.probe();
  // Renamed and not deleted, so the same file can come back later. The index still points at the
  // old path, which makes reopening it fail for all three slots.
  fs::rename(record.pak, record.dir / "aside.pak");
  const WorkspaceArtwork failed = record.get("teams", 0);
  for (const auto& item : failed.items) {
    EXPECT_FALSE(item.available);
    EXPECT_TRUE(item.message.starts_with("Could not reopen " + record.pak.native() + ": ")) << item.message;
  }
  // A stored failure would count here, and it would also be repeated once the file is back. The
  // requests below succeed without a new probe, so the index itself survived the failures.
  EXPECT_EQ(record.cached(), 0u);
  fs::rename(record.dir / "aside.pak", record.pak);
  for (const auto& item : record.get("teams", 0).items) EXPECT_TRUE(item.available) << item.message;
}

// Every candidate is cached by hand, so that the answer names the asset that won without decoding.
struct HandPaks {
  testing::HandIndex hand{3};
  // The cache key has to match the form the lookup uses, PAK index, colon, path, as in
  // "1:G/MiniJersey/Team/abc.uasset". The same text is stored as the data URL, so it comes back as
  // the name of the winner. No PAK file exists behind these entries.
  HandPaks& add(std::size_t pak, const std::string& path) {
    hand.add(pak, path);
    hand.index.artwork_cache[fmt::format("{}:{}", pak, path)] = {fmt::format("{}:{}", pak, path), "", "", ""};
    return *this;
  }
  // Folds the three outcomes into one string for the case table: an error with its text, "none"
  // when nothing matched, or the winner's cache key.
  std::string best(const ArtworkSlotDescriptor& slot, std::string_view key) {
    auto found = find_workspace_artwork(hand.index, slot, key);
    if (!found) return "error: " + found.error();
    return *found ? (*found)->data_url : "none";
  }
};

TEST(WorkspaceArtwork, PakTieBreaks) {
  const WorkspaceDescriptor& teams = *find_workspace_descriptor(profile_2026(), "teams");
  const WorkspaceDescriptor& cyclists = *find_workspace_descriptor(profile_2026(), "cyclists");
  // Positions follow the slot order checked in SlotsKeysAndNothingConfigured: 0 is the logo, 1 the
  // race jersey, 2 the mini jersey.
  const ArtworkSlotDescriptor& logo = teams.artwork[0];
  const ArtworkSlotDescriptor& mini = teams.artwork[2];
  const ArtworkSlotDescriptor& photo = cyclists.artwork[0];
  struct Case {
    const char* name;
    const ArtworkSlotDescriptor* slot;
    std::vector<std::pair<std::size_t, std::string>> assets;
    std::string expected;
  };
  // The rules apply in the order of the rows: PAK index, number of kind matches, name pattern,
  // path length, first come. In the third row "G/GUI/MiniJersey" matches more kinds than
  // "G/MiniJersey", which outweighs the better suffix. In the fourth, 18 characters beat 24. In
  // the logo rows "G/Somewhere/abc" has no logo kind, whereas "logo_abc" brings it in its file
  // name.
  const std::vector<Case> cases = {
      {"a higher pak index wins regardless",
       &mini,
       {{0, "G/GUI/MiniJersey/Team/abc_minimaillot.uasset"}, {1, "G/MiniJersey/Team/abc.uasset"}},
       "1:G/MiniJersey/Team/abc.uasset"},
      {"in one PAK \"_minimaillot\" before \"_maillot\"",
       &mini,
       {{0, "G/GUI/MiniJersey/Team/abc_maillot.uasset"}, {0, "G/GUI/MiniJersey/Team/abc_minimaillot.uasset"}},
       "0:G/GUI/MiniJersey/Team/abc_minimaillot.uasset"},
      {"more kind matches before an earlier pattern",
       &mini,
       {{0, "G/MiniJersey/Team/abc_minimaillot.uasset"}, {0, "G/GUI/MiniJersey/Team/abc_maillot.uasset"}},
       "0:G/GUI/MiniJersey/Team/abc_maillot.uasset"},
      {"then a strictly shorter path",
       &photo,
       {{2, "G/Long/Folder/abc.uasset"}, {2, "G/Short/abc.uasset"}},
       "2:G/Short/abc.uasset"},
      {"equal: the first stays", &photo, {{2, "G/A/abc.uasset"}, {2, "G/B/abc.uasset"}}, "2:G/A/abc.uasset"},
      {"the logo needs a logo kind", &logo, {{2, "G/Somewhere/abc.uasset"}}, "none"},
      {"the logo from \"logo_\" + key",
       &logo,
       {{0, "G/Somewhere/abc.uasset"}, {0, "G/X/logo_abc.uasset"}},
       "0:G/X/logo_abc.uasset"},
      {"a photo needs no kind", &photo, {{0, "G/Somewhere/abc.uasset"}}, "0:G/Somewhere/abc.uasset"},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so that assets of an earlier case cannot win a later one.
    HandPaks paks;
    for (const auto& [pak, path] : c.assets) paks.add(pak, path);
    // The padded upper-case key is used for every case, so each match also depends on trimming and
    // on ignoring case.
    EXPECT_EQ(paks.best(*c.slot, " ABC "), c.expected) << c.name;
  }
  HandPaks paks;
  paks.add(0, "G/A/abc.uasset");
  // A key that is blank after trimming matches nothing, even though an asset is present.
  EXPECT_EQ(paks.best(photo, " "), "none");
  // A key may be written as a path with an extension: "x/ABC.png" is reduced to the stem "ABC",
  // which matches "abc".
  EXPECT_EQ(paks.best(photo, "x/ABC.png"), "0:G/A/abc.uasset");
}

TEST(WorkspaceArtwork, ThroughTheTable) {
  Record record;
  Dispatcher dispatcher(make_command_table(), record.state, 4);
  // Row 1 is chosen because its answer holds both an empty key and set keys, so one reply covers
  // two messages.
  auto answer = dispatcher.call("get_workspace_artwork", R"({"workspaceId": "teams", "rowIndex": 1})");
  ASSERT_TRUE(answer) << answer.error();
  // `ordered_json` keeps the members as they were sent, so the comparison covers field order and
  // explicit nulls, while parsing and dumping removes differences in whitespace.
  EXPECT_EQ(nlohmann::ordered_json::parse(*answer).dump(),
            R"({"workspaceId":"teams","rowIndex":1,"items":[)"
            R"({"id":"team_logo","displayName":"Team logo","key":"","available":false,"dataUrl":null,)"
            R"("sourceLabel":null,"path":null,"message":"No artwork key is set on this record"},)"
            R"({"id":"team_race_jersey","displayName":"3D race jersey","key":"abc","available":false,"dataUrl":null,)"
            R"("sourceLabel":null,"path":null,"message":"Configure an artwork folder to enable previews"},)"
            R"({"id":"team_jersey","displayName":"Mini jersey","key":"abc","available":false,"dataUrl":null,)"
            R"("sourceLabel":null,"path":null,"message":"Configure an artwork folder to enable previews"}]})");
}

}  // namespace
}  // namespace spokewright
