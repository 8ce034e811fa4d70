// Loose artwork folders: the walk that indexes them (names, links, mount points, loops), the image
// types, and the lookup of the best file for a key with its tie-breaks and its four failure texts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <spokewright_test/seed_corpus.hpp>

#include "assets/artwork.hpp"
#include "lib/dispatcher.hpp"
#include "profiles/profile.hpp"
#include "program/command_bodies.hpp"

namespace spokewright {
namespace {

using spokewright_test::TempDir;
namespace fs = std::filesystem;

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A file of SIZE bytes that takes no room on the disk.
void write_sparse(const fs::path& path, std::uint64_t size) {
  write_text(path, "");
  fs::resize_file(path, size);
}

// Decodes the base64 part of a data URL so tests can compare file contents. Six bits per character
// gather in `bits`; four characters give three bytes, and "=" ends the data.
std::string decoded_text(std::string_view data_url) {
  static const std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::size_t comma = data_url.find(',');
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : data_url.substr(comma + 1)) {
    if (c == '=') break;
    bits = bits << 6 | static_cast<std::uint32_t>(kAlphabet.find(c));
    if (++count % 4 == 0) {
      out += static_cast<char>(bits >> 16);
      out += static_cast<char>(bits >> 8);
      out += static_cast<char>(bits);
      bits = 0;
    }
  }
  // Two leftover characters hold 12 bits: one byte above 4 padding bits. "eA==" gives 30 << 6 | 0
  // = 1920, and 1920 >> 4 is 120, the "x" that several tests write.
  if (count % 4 == 2) out += static_cast<char>(bits >> 4);
  // Three leftover characters hold 18 bits: two bytes above 2 padding bits, hence the shifts by 10
  // and 2.
  if (count % 4 == 3) {
    out += static_cast<char>(bits >> 10);
    out += static_cast<char>(bits >> 2);
  }
  return out;
}

// The profile is taken by position; the id check reports a reordered table here instead of leaving
// it to show up as odd lookup results.
const WorkspaceDescriptor& workspace(std::string_view id) {
  const GameProfile& profile = game_profiles()[1];
  EXPECT_EQ(profile.id, "yrx-2026");
  const WorkspaceDescriptor* found = find_workspace_descriptor(profile, id);
  EXPECT_NE(found, nullptr);
  return *found;
}
// These three pick slots by position in a workspace's artwork list, so reordering a list changes
// which rules the lookup tests exercise.
const ArtworkSlotDescriptor& photo_slot() { return workspace("cyclists").artwork[0]; }
const ArtworkSlotDescriptor& logo_slot() { return workspace("teams").artwork[0]; }
const ArtworkSlotDescriptor& mini_jersey_slot() { return workspace("teams").artwork[2]; }

// Ids and labels follow position: overrides, then mod, then base. An empty or missing path still
// takes its place, so a test can put a folder at a chosen rank.
std::vector<ArtworkSourceInput> sources(std::initializer_list<fs::path> paths) {
  const char* ids[] = {"overrides", "mod", "base"};
  const char* labels[] = {"User overrides", "Active mod", "Exported game assets"};
  std::vector<ArtworkSourceInput> out;
  std::size_t i = 0;
  for (const fs::path& path : paths) {
    out.push_back({ids[i % 3], labels[i % 3], path.native()});
    ++i;
  }
  return out;
}

// Every indexed path by key, in the order found.
std::map<std::string, std::vector<std::string>> indexed(const ArtworkIndex& index) {
  std::map<std::string, std::vector<std::string>> out;
  for (const auto& [key, files] : index.files_by_key)
    for (const ArtworkFile& file : files) out[key].push_back(file.path);
  return out;
}

// Only the last dot in the last path component starts an extension, and a name must come before
// it: ".png" and "dir.png/file" have no type, while "a.txt.png" is a PNG. Letter case is ignored.
TEST(ArtworkMimeType, ByTheExtensionOfTheName) {
  const std::vector<std::pair<std::string, std::optional<std::string_view>>> cases = {
      {"a.png", "image/png"},     {"/x/A.PNG", "image/png"},      {"b.jpg", "image/jpeg"},
      {"b.JpEg", "image/jpeg"},   {"c.gif", "image/gif"},         {"d.webp", "image/webp"},
      {"e.BMP", "image/bmp"},     {"f.txt", std::nullopt},        {".png", std::nullopt},
      {"png", std::nullopt},      {"a.", std::nullopt},           {"a.png.txt", std::nullopt},
      {"a.txt.png", "image/png"}, {"dir.png/file", std::nullopt}, {"a.\xFFpng", std::nullopt},
      {"a.pngg", std::nullopt},
  };
  for (const auto& [path, mime] : cases) EXPECT_EQ(artwork_mime_type(path), mime) << path;
}

TEST(ArtworkIndexing, SourceStatuses) {
  TempDir dir;
  write_text(dir / "art" / "abc.png", "x");
  write_text(dir / "file.png", "x");
  ArtworkIndex index;
  // One usable folder among four kinds of unusable source: empty, missing, a file rather than a
  // folder, and blanks only. U+3000 is White_Space outside ASCII, so the last one trims to
  // nothing.
  const std::vector<ArtworkSourceInput> request = {
      {"overrides", "User overrides", "  " + (dir / "art").native() + " \t"},
      {"mod", "Active mod", ""},
      {"base", "Exported game assets", (dir / "missing").native()},
      {"x", "A file", (dir / "file.png").native()},
      {"y", "Blanks", " \u3000 "}};
  const ArtworkIndexSummary summary = index_artwork_sources(index, request);
  EXPECT_EQ(summary.total_files, 1u);
  ASSERT_EQ(summary.sources.size(), 5u);
  EXPECT_EQ(index.available_sources, 1u);
  const std::vector<bool> available = {true, false, false, false, false};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(summary.sources[i].id, request[i].id);
    EXPECT_EQ(summary.sources[i].label, request[i].label);
    EXPECT_EQ(summary.sources[i].available, available[i]) << i;
    EXPECT_EQ(summary.sources[i].indexed_files, available[i] ? 1u : 0u) << i;
  }
  EXPECT_EQ(summary.sources[0].path, (dir / "art").native());  // trimmed
  EXPECT_EQ(summary.sources[1].path, "");
  EXPECT_EQ(summary.sources[4].path, "");
  EXPECT_EQ(summary.sources[2].path, (dir / "missing").native());

  // Same index as before: the call must drop the old file and reset the source count, even when
  // nothing replaces them.
  const auto none = index_artwork_sources(index, sources({"", "", ""}));
  EXPECT_EQ(none.total_files, 0u);
  for (const auto& status : none.sources) EXPECT_FALSE(status.available);
  EXPECT_TRUE(index.files_by_key.empty());
  EXPECT_EQ(index.available_sources, 0u);
}

TEST(ArtworkIndexing, NamesKeysLinksAndKinds) {
  TempDir dir;
  const fs::path art = dir / "art";
  write_text(art / "Logo_ABC.PNG", "1");
  write_text(art / "TeamLogo" / "logo_abc.png", "2");
  write_text(art / "abc.txt", "no");
  write_text(art / ".png", "no");
  write_text(art / "  .png", "no");          // a blank stem
  write_text(art / "\xFF\xFE.png", "no");    // a stem that is not UTF-8
  write_text(art / "\xFF" / "ok.jpg", "3");  // a folder that is not UTF-8: its files still count
  write_text(art / " Spaced Name .Gif", "4");
  write_text(dir / "elsewhere" / "linked.png", "no");
  fs::create_directory_symlink(dir / "elsewhere", art / "linkfolder");
  fs::create_symlink(art / "Logo_ABC.PNG", art / "filelink.png");
  ASSERT_EQ(::mkfifo((art / "x.png").c_str(), 0600), 0);
  fs::create_directory_symlink(art, dir / "artlink");

  ArtworkIndex index;
  const auto summary = index_artwork_sources(index, sources({art}));
  const auto found = indexed(index);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(summary.total_files, 4u);
  ASSERT_EQ(found.at("logo_abc").size(), 2u);
  EXPECT_EQ(found.count("ok"), 1u);
  EXPECT_EQ(found.count("spaced name"), 1u);
  EXPECT_EQ(found.count("linked"), 0u);
  EXPECT_EQ(found.count("filelink"), 0u);
  EXPECT_EQ(found.count("x"), 0u);
  const ArtworkFile& odd = index.files_by_key.at("ok").front();
  // `path` keeps the raw bytes so the file can still be opened; `normalized_path` is text, with
  // the byte 0xFF shown as one U+FFFD.
  EXPECT_EQ(odd.path, (art / "\xFF" / "ok.jpg").native());
  EXPECT_EQ(odd.normalized_path, (dir / "art").native() + "/\xEF\xBF\xBD/ok.jpg");

  // A source that is itself a link to a folder is walked; its paths keep the link's name.
  const auto through_link = index_artwork_sources(index, sources({dir / "artlink"}));
  // Links met inside a walk are passed over, but a link given as the source itself is resolved;
  // the four files are the same as above.
  EXPECT_EQ(through_link.total_files, 4u);
  EXPECT_TRUE(through_link.sources[0].available);
  for (const auto& file : index.files_by_key.at("logo_abc"))
    EXPECT_TRUE(file.path.starts_with((dir / "artlink").native())) << file.path;

  // A rebuild keeps only the second list's files.
  write_text(dir / "other" / "zzz.png", "5");
  index_artwork_sources(index, sources({dir / "other"}));
  EXPECT_EQ(indexed(index).size(), 1u);
  EXPECT_EQ(indexed(index).count("zzz"), 1u);
}

TEST(ArtworkIndexing, FilesCarryTheirSourceAndOverlappingSourcesCountTwice) {
  TempDir dir;
  write_text(dir / "base" / "Sub" / "ABC.png", "base");
  ArtworkIndex index;
  // The missing first source keeps position 0, so the two finds carry 1 and 2. "Sub" is reached
  // both through "base" and as a source itself, and the file is not deduplicated.
  const auto summary = index_artwork_sources(index, sources({dir / "none", dir / "base", dir / "base" / "Sub"}));
  EXPECT_EQ(summary.total_files, 2u);
  const auto& files = index.files_by_key.at("abc");
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].source_position, 1u);
  EXPECT_EQ(files[0].source_label, "Active mod");
  EXPECT_EQ(files[0].normalized_path, (dir / "base").native() + "/sub/abc.png");
  EXPECT_EQ(files[1].source_position, 2u);
  EXPECT_EQ(files[1].source_label, "Exported game assets");
}

// Listings and metadata by path only: nothing here touches the disk.
class FakeTree final : public LibraryFileSystem {
 public:
  std::map<fs::path, std::vector<DirectoryEntry>> listings;
  std::map<fs::path, FileMetadata> folders;
  // Calls per folder, counted even when the listing fails, so a test can prove that a folder was
  // never opened.
  std::map<fs::path, int> listed;

  std::expected<std::vector<DirectoryEntry>, OsError> list_directory(const fs::path& folder) override {
    ++listed[folder];
    if (auto it = listings.find(folder); it != listings.end()) return it->second;
    return std::unexpected(OsError{ENOENT});
  }
  // Knows folders only: asking about a file gives ENOENT, so the counts below hold only if
  // indexing does not depend on a file's metadata.
  std::expected<FileMetadata, OsError> metadata(const fs::path& path, bool) override {
    if (auto it = folders.find(path); it != folders.end()) return it->second;
    return std::unexpected(OsError{ENOENT});
  }
  std::expected<std::vector<std::uint8_t>, OsError> read_file(const fs::path&, std::uint64_t) override {
    return std::unexpected(OsError{EIO});
  }
  // Registers metadata and listing together. All folders get the same 1 in the field before the
  // inode, so the inode alone tells them apart.
  void folder(const fs::path& path, std::uint64_t inode, std::vector<DirectoryEntry> entries) {
    folders[path] = FileMetadata{EntryKind::kDirectory, 0, 0, 0, 1, inode};
    listings[path] = std::move(entries);
  }
};

TEST(ArtworkIndexing, MountPointsAreSkippedAndABindMountLoopIsWalkedOnce) {
  FakeTree tree;
  using K = EntryKind;
  // The third field marks an entry as a mount point; "mounted" has it set and must be skipped
  // without a listing.
  tree.folder("/art", 10,
              {{"a.png", K::kRegular, false}, {"mounted", K::kDirectory, true}, {"sub", K::kDirectory, false}});
  tree.folder("/art/mounted", 11, {{"m.png", K::kRegular, false}});
  // "sub/again" is /art itself, mounted again on the same device: same identity.
  tree.folder("/art/sub", 12, {{"b.png", K::kRegular, false}, {"again", K::kDirectory, false}});
  // The listing is passed by value, so this is a copy of /art's. The entry "again" is not marked
  // as a mount point, so only the repeated inode 10 in its metadata reveals the loop.
  tree.folder("/art/sub/again", 10, tree.listings["/art"]);
  ArtworkIndex index;
  const auto summary = index_artwork_sources(index, sources({"/art"}), tree);
  EXPECT_EQ(summary.total_files, 2u);
  EXPECT_EQ(indexed(index),
            (std::map<std::string, std::vector<std::string>>{{"a", {"/art/a.png"}}, {"b", {"/art/sub/b.png"}}}));
  EXPECT_EQ(tree.listed.count("/art/mounted"), 0u);
  EXPECT_EQ(tree.listed.count("/art/sub/again"), 0u);
  EXPECT_EQ(tree.listed["/art"], 1);

  // A folder that cannot be listed is skipped; the rest is indexed.
  tree.listings.erase("/art/sub");
  // Metadata still calls /art/sub a folder, so the walk fails only at the listing, with ENOENT;
  // b.png is lost and a.png remains.
  EXPECT_EQ(index_artwork_sources(index, sources({"/art"}), tree).total_files, 1u);
}

// Fills an index by hand instead of walking, so a test controls the source position of a file and
// the order in which files are found. The files exist on disk because a load reads them.
struct Lookup {
  TempDir dir;
  ArtworkIndex index;
  // Adds a real file at RELATIVE (its content is its name) to the index by hand.
  void add(const std::string& key, const std::string& relative, std::size_t position) {
    const fs::path path = dir / relative;
    write_text(path, relative);
    std::string normalized = path.native();
    for (char& c : normalized) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    index.files_by_key[key].push_back({path.native(), normalized, "source " + std::to_string(position), position});
  }
  // Flattens the three outcomes into one string: "error: " with the message for a failed load,
  // "none" when nothing matches, else the content of the chosen file.
  std::string best(const ArtworkSlotDescriptor& slot, std::string_view key) {
    auto image = load_artwork_data_url(index, slot, key);
    if (!image) return "error: " + image.error();
    if (!*image) return "none";
    return decoded_text((*image)->data_url);
  }
};

// For the key "abc" these match "abc" and "abc_x"; the position in the list is the pattern's rank.
constexpr ArtworkKeyPattern kTiePatterns[] = {{ArtworkKeyPatternKind::kExact, ""},
                                              {ArtworkKeyPatternKind::kSuffix, "_x"}};
// "KA" is in upper case while the test paths use "ka", so the kind comparison has to ignore case.
constexpr std::string_view kTieKinds[] = {"KA", "kb"};
constexpr ArtworkSlotDescriptor kTieSlot = {"tie", "Tie", "col", kTiePatterns, kTieKinds, false};
constexpr ArtworkSlotDescriptor kTieSlotRequired = {"tie", "Tie", "col", kTiePatterns, kTieKinds, true};

TEST(ArtworkLookup, TieBreaks) {
  struct File {
    std::string key, path;
    std::size_t position;
  };
  struct Case {
    const char* name;
    std::vector<File> files;
    std::string expected;
  };
  // Candidates rank by source position, then number of kinds in the path, then pattern, then path
  // length, then order found. In the first case two kinds at source 1 lose to none at source 0,
  // though that file was added first; in the last, one kind outranks the earlier pattern.
  const std::vector<Case> cases = {
      {"an earlier source wins over more kinds", {{"abc", "b/ka/kb/abc.png", 1}, {"abc", "a/abc.png", 0}}, "a/abc.png"},
      {"at one source more kinds win", {{"abc", "a/abc.png", 0}, {"abc", "ka/abc.png", 0}}, "ka/abc.png"},
      {"at equal kinds an earlier pattern wins",
       {{"abc_x", "ka/abc_x.png", 0}, {"abc", "ka/abc.png", 0}},
       "ka/abc.png"},
      {"then a strictly shorter path", {{"abc", "ka/long/abc.png", 0}, {"abc", "ka/abc.png", 0}}, "ka/abc.png"},
      {"equal files: the first found", {{"abc", "ka/1/abc.png", 0}, {"abc", "ka/2/abc.png", 0}}, "ka/1/abc.png"},
      {"a later pattern with more kinds", {{"abc", "a/abc.png", 0}, {"abc_x", "ka/abc_x.png", 0}}, "ka/abc_x.png"},
  };
  for (const Case& c : cases) {
    Lookup lookup;
    for (const File& f : c.files) lookup.add(f.key, f.path, f.position);
    EXPECT_EQ(lookup.best(kTieSlot, "ABC"), c.expected) << c.name;
  }
}

TEST(ArtworkLookup, KeysKindsAndNothingFound) {
  Lookup lookup;
  EXPECT_EQ(lookup.best(kTieSlot, "abc"), "none");  // an empty index
  lookup.add("abc", "plain/abc.png", 0);
  // Blanks, the folder before the backslash and the extension are dropped, and the rest is
  // lower-cased to "abc".
  EXPECT_EQ(lookup.best(kTieSlot, " Folder\\ABC.dds "), "plain/abc.png");  // asset_key of the key text
  EXPECT_EQ(lookup.best(kTieSlot, "  "), "none");
  EXPECT_EQ(lookup.best(kTieSlot, "zzz"), "none");
  EXPECT_EQ(lookup.best(kTieSlotRequired, "abc"), "none");  // no kind in its path
  // A later source, yet it wins: the file at source 0 has no kind in its path and is out before
  // ranking starts.
  lookup.add("abc", "kb/abc.png", 1);
  EXPECT_EQ(lookup.best(kTieSlotRequired, "abc"), "kb/abc.png");
}

TEST(ArtworkLookup, OverridesWinOverBaseAndKindsGateTheTeamLogo) {
  TempDir dir;
  write_text(dir / "overrides" / "abc_minimaillot.png", "override");
  write_text(dir / "base" / "GUI" / "MiniJersey" / "Team" / "abc_minimaillot.png", "base");
  write_text(dir / "plain" / "abc.png", "no kind");
  write_text(dir / "plain" / "TeamLogo" / "logo_abc.png", "logo");
  ArtworkIndex index;
  // The overrides copy lies in no kind folder: the mini jersey requires kinds, so only the base counts.
  index_artwork_sources(index, sources({dir / "overrides", dir / "plain", dir / "base"}));
  auto jersey = load_artwork_data_url(index, mini_jersey_slot(), "ABC");
  ASSERT_TRUE(jersey && *jersey);
  EXPECT_EQ(decoded_text((*jersey)->data_url), "base");
  EXPECT_EQ((*jersey)->source_label, "Exported game assets");

  // The index is a snapshot of the folders, so the new file counts only after the rebuild on the
  // next line.
  write_text(dir / "overrides" / "MiniJersey" / "Team" / "abc_minimaillot.png", "override");
  index_artwork_sources(index, sources({dir / "overrides", dir / "plain", dir / "base"}));
  jersey = load_artwork_data_url(index, mini_jersey_slot(), "abc");
  ASSERT_TRUE(jersey && *jersey);
  EXPECT_EQ(decoded_text((*jersey)->data_url), "override");  // the first source, though the base matches more
  EXPECT_EQ((*jersey)->source_label, "User overrides");
  EXPECT_EQ((*jersey)->path, (dir / "overrides" / "MiniJersey" / "Team" / "abc_minimaillot.png").native());
  EXPECT_TRUE((*jersey)->data_url.starts_with("data:image/png;base64,"));

  auto logo = load_artwork_data_url(index, logo_slot(), "abc");
  ASSERT_TRUE(logo && *logo);
  EXPECT_EQ(decoded_text((*logo)->data_url), "logo");  // "logo_" + key, in a path holding "logo_"
  EXPECT_EQ((*logo)->source_label, "Active mod");
  auto photo = load_artwork_data_url(index, photo_slot(), "abc");  // any path will do for a photo
  ASSERT_TRUE(photo && *photo);
  EXPECT_EQ(decoded_text((*photo)->data_url), "no kind");
}

TEST(ArtworkLookup, TheTwentyMegabyteLimitAndNoFallback) {
  TempDir dir;
  write_sparse(dir / "a" / "exact.png", kArtworkPreviewLimit);
  write_sparse(dir / "a" / "big.png", kArtworkPreviewLimit + 1);
  write_text(dir / "b" / "big.png", "small");
  ArtworkIndex index;
  index_artwork_sources(index, sources({dir / "a", dir / "b"}));
  auto exact = load_artwork_data_url(index, photo_slot(), "exact");
  ASSERT_TRUE(exact) << exact.error();
  ASSERT_TRUE(*exact);
  // Base64 turns 3 bytes into 4 characters. The division drops a remainder of 1 or 2 bytes, and
  // the final 4 is the padded group for it, so this sum holds only while the limit is not a
  // multiple of 3.
  EXPECT_EQ((*exact)->data_url.size(),
            std::string_view("data:image/png;base64,").size() + kArtworkPreviewLimit / 3 * 4 + 4);
  // A small "big.png" waits in the next source, but the winner is chosen without regard to size,
  // and its failure is returned as it is.
  auto big = load_artwork_data_url(index, photo_slot(), "big");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), "Artwork " + (dir / "a" / "big.png").native() + " is larger than the 20 MB preview limit");
}

TEST(ArtworkLookup, InspectReadAndFormatFailures) {
  TempDir dir;
  write_text(dir / "a" / "gone.png", "x");
  write_text(dir / "a" / "pipe.png", "x");
  ArtworkIndex index;
  index_artwork_sources(index, sources({dir / "a"}));
  // Files vanish or change after the walk, so the stale index still offers them and the failure
  // comes at load time.
  fs::remove(dir / "a" / "gone.png");
  fs::remove(dir / "a" / "pipe.png");
  ASSERT_EQ(::mkfifo((dir / "a" / "pipe.png").c_str(), 0600), 0);
  // Inspection comes before reading: the missing file fails at the first stage, while the FIFO
  // fails at the second, with different wording.
  EXPECT_EQ(
      load_artwork_data_url(index, photo_slot(), "gone").error(),
      "Could not inspect artwork " + (dir / "a" / "gone.png").native() + ": No such file or directory (os error 2)");
  // A FIFO swapped in after the walk is refused, never waited on.
  EXPECT_EQ(load_artwork_data_url(index, photo_slot(), "pipe").error(),
            "Could not read artwork " + (dir / "a" / "pipe.png").native() + ": Invalid argument (os error 22)");

  write_text(dir / "b" / "odd.tiff", "x");
  // Added by hand to give the lookup a match whose extension has no image type. The made-up
  // normalized path differs from the real one, so the message shows that it is built from `path`.
  index.files_by_key["odd"].push_back({(dir / "b" / "odd.tiff").native(), "/b/odd.tiff", "Hand", 0});
  EXPECT_EQ(load_artwork_data_url(index, photo_slot(), "odd").error(),
            "Unsupported artwork format: " + (dir / "b" / "odd.tiff").native());
}

TEST(ArtworkCommand, ConfiguresThroughTheTable) {
  TempDir dir;
  write_text(dir / "art" / "abc.png", "x");
  AppState state;
  Dispatcher dispatcher(make_command_table(), state);
  // One source comes as an array in field order, the other as an object with an unknown member:
  // both must be accepted, and "extra" ignored.
  auto answer = dispatcher.call("configure_artwork_sources",
                                R"({"sources": [["overrides", "User overrides", ""],
                                            {"id": "base", "label": "Exported game assets", "path": ")" +
                                    (dir / "art").native() + R"(", "extra": 1}]})");
  ASSERT_TRUE(answer) << answer.error();
  // Parsing and dumping again removes differences in spacing, while ordered_json keeps the members
  // in order, so their order is checked too. The path goes in unescaped, which works as long as
  // the temporary folder's path has no quote or backslash.
  EXPECT_EQ(nlohmann::ordered_json::parse(*answer).dump(),
            R"({"totalFiles":1,"sources":[{"id":"overrides","label":"User overrides","path":"","available":false,)"
            R"("indexedFiles":0},{"id":"base","label":"Exported game assets","path":")" +
                (dir / "art").native() + R"(","available":true,"indexedFiles":1}]})");
  // Looks into the shared state itself: the command has to fill this index, not just answer with
  // the right counts.
  auto guard = state.artwork_index.lock();
  ASSERT_TRUE(guard);
  EXPECT_EQ(guard->get().available_sources, 1u);
}

TEST(ArtworkCommand, APoisonedLockIsUnavailable) {
  AppState state;
  try {
    auto guard = state.artwork_index.lock();
    // Unwinding destroys the guard while an exception is in flight, and that is what marks the
    // lock as poisoned.
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(configure_artwork_sources({}, state).error(), "Artwork index is unavailable");
}

}  // namespace
}  // namespace spokewright
