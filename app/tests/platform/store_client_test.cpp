// The store client's folders and its library list.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <span>

#include <spokewright_test/seed_corpus.hpp>

#include "platform/store_client.hpp"

namespace spokewright {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The name serves both as the seed's name and as the test's suffix, so it has to be unique and
// made of letters and digits only.
struct VdfCase {
  const char* name;
  std::string text;
  std::vector<std::string> folders;
};

class SteamLibraryFolders : public ::testing::TestWithParam<VdfCase> {};

TEST_P(SteamLibraryFolders, ReadsFolderLines) {
  const VdfCase& c = GetParam();
  // The seed gets the same bytes that are parsed below. The span only borrows them from the case,
  // which outlives the call.
  spokewright_test::write_seed("vdf", c.name,
                               std::span(reinterpret_cast<const std::uint8_t*>(c.text.data()), c.text.size()));
  EXPECT_EQ(read_steam_library_folders(c.text), c.folders);
}

// The cases fix these rules. The first two quoted tokens of a line are key and value. The key
// "path", in any letter case, accepts any value, even a relative one; a key of digits, or an empty
// one, counts only when its value is a rooted path, which keeps app numbers with sizes out.
// Backslashes are halved in pairs from the left, so three become two and four become two. A
// missing closing quote lets the value run to the end of the line. Order and repeats are kept.
INSTANTIATE_TEST_SUITE_P(
    Lines, SteamLibraryFolders,
    ::testing::Values(
        VdfCase{"realistic",
                "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"/home/ana/.local/share/Steam\"\n"
                "\t\t\"label\"\t\t\"\"\n\t\t\"contentid\"\t\t\"4417323476812349054\"\n\t\t\"totalsize\"\t\t\"0\"\n"
                "\t\t\"apps\"\n\t\t{\n\t\t\t\"228980\"\t\t\"1024\"\n\t\t}\n\t}\n\t\"1\"\n\t{\n"
                "\t\t\"path\"\t\t\"/mnt/games/SteamLibrary\"\n\t}\n}\n",
                {"/home/ana/.local/share/Steam", "/mnt/games/SteamLibrary"}},
        VdfCase{"pathInCapitals", "\"PATH\" \"relative\"", {"relative"}},
        VdfCase{"doubledBackslashes", "\"1\"\t\t\"D:\\\\Games\"", {"D:\\Games"}},
        VdfCase{"pairsFromTheLeft", "\"path\" \"a\\\\\\b\\\\\\\\c\"", {"a\\\\b\\\\c"}},
        VdfCase{"appNumberIsNoFolder", "\"2999990\"\t\t\"2048\"", {}},
        VdfCase{"wordKeyWithDrive", "\"label\" \"C:\\\\x\"", {}},
        VdfCase{"emptyKeyWithDrive", "\"\" \"C:\\\\x\"", {"C:\\x"}},
        VdfCase{"digitKeyWithRootedValue", "\"01\" \"/srv/steam\"", {"/srv/steam"}},
        VdfCase{"crlfLines", "\"path\" \"/a\"\r\n\"path\" \"/b\"\r\n", {"/a", "/b"}},
        VdfCase{"lastLineKeepsItsReturn", "\"path\" \"/a\r", {"/a\r"}},
        VdfCase{"unpairedQuoteRunsToLineEnd", "\"path\" \"/a b\n\"path\" \"/c\"", {"/a b", "/c"}},
        VdfCase{"oneTokenLine", "\"path\"\n\"path\"\"", {""}},
        VdfCase{"textOutsideQuotesIgnored", "x\"path\"y\"/p\"z\"extra\"", {"/p"}},
        VdfCase{"repeatsStay", "\"path\" \"/a\"\n\"path\" \"/a\"", {"/a", "/a"}}, VdfCase{"empty", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Stands in for the real environment. The map moves into the returned function, which therefore
// owns its values and can outlive this call. The transparent std::less<> lets find take a
// string_view without building a string first.
EnvironmentLookup lookup(std::map<std::string, std::string, std::less<>> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(StoreClientFolders, EnvironmentFoldersThenTheLinuxOnes) {
  EXPECT_THAT(store_client_folders(lookup({})), IsEmpty());
  // A lookup that holds no function gives no folders, just like an environment without variables.
  EXPECT_THAT(store_client_folders(EnvironmentLookup{}), IsEmpty());
  // The result order is set by store_client_folders, not by the order of the variables here: the
  // x86 folder comes first although it is listed second.
  EXPECT_THAT(store_client_folders(lookup({{"ProgramW6432", "/w64"}, {"ProgramFiles(x86)", "/x86"}})),
              ElementsAre("/x86/Steam", "/w64/Steam"));
  // None of these folders has to exist; candidates are returned without being checked on disk.
  EXPECT_THAT(store_client_folders(lookup({{"HOME", "/nonexistent-home"}, {"PROGRAMFILES", "/pf"}})),
              ElementsAre("/pf/Steam", "/nonexistent-home/.steam/steam", "/nonexistent-home/.local/share/Steam",
                          "/nonexistent-home/.var/app/com.valvesoftware.Steam/.local/share/Steam"));
}

TEST(StoreClientFolders, TheUsualLinkNamesTheFolderItPointsTo) {
  spokewright_test::TempDir temp;
  // The temporary folder may itself lie behind a link. Starting from its canonical path keeps the
  // resolved results below comparable.
  const std::filesystem::path home = std::filesystem::canonical(temp.path());
  std::filesystem::create_directories(home / ".local" / "share" / "Steam");
  std::filesystem::create_directories(home / ".steam");
  std::filesystem::create_directory_symlink(home / ".local" / "share" / "Steam", home / ".steam" / "steam");
  auto folders = store_client_folders(lookup({{"HOME", home.native()}}));
  // The link and its target now name the same folder, yet both entries stay, so the list can hold
  // duplicates. The third entry is the one under .var.
  ASSERT_EQ(folders.size(), 3u);
  EXPECT_EQ(folders[0], home / ".local" / "share" / "Steam");
  EXPECT_EQ(folders[1], home / ".local" / "share" / "Steam");
}

TEST(SystemEnvironment, EmptyCountsAsUnset) {
  ::setenv("SPOKEWRIGHT_TEST_EMPTY", "", 1);
  ::setenv("SPOKEWRIGHT_TEST_SET", "value", 1);
  EnvironmentLookup environment = system_environment_lookup();
  // An empty variable has to give nullopt rather than an empty string, so that no folder is built
  // from an empty base.
  EXPECT_EQ(environment("SPOKEWRIGHT_TEST_EMPTY"), std::nullopt);
  EXPECT_EQ(environment("SPOKEWRIGHT_TEST_SET"), "value");
  EXPECT_EQ(environment("SPOKEWRIGHT_TEST_UNSET_NAME"), std::nullopt);
}

}  // namespace
}  // namespace spokewright
