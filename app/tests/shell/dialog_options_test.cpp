/*
 * Checks how the options a page sends for open, save and message dialogs are read from JSON, and
 * two helpers that prepare a file dialog. Those helpers turn a file extension into a match pattern
 * and split a default path into a starting folder and a file name. For optional keys, null reads
 * the same as absent, while a value of the wrong type is refused. The error texts are compared in
 * full, so a change of wording must be made here too.
 */
#include "platform/shell/dialog_options.hpp"

#include <gtest/gtest.h>

namespace spokewright::shell {
namespace {

using Json = nlohmann::json;

TEST(ExtensionPattern, MatchesAnyLetterCaseAndEscapesPatternCharacters) {
  const struct {
    const char* extension;
    // Each letter becomes a pair of both cases, so mrd gives [mM][rR][dD], while digits and dots
    // stay as they are. The characters *, ? and [ get a backslash so that they match themselves. A
    // lone * is the exception and stays a pattern for any name.
    const char* pattern;
  } cases[] = {
      {"mrd", "*.[mM][rR][dD]"},
      {"PNG", "*.[pP][nN][gG]"},
      {"7z", "*.7[zZ]"},
      {"tar.gz", "*.[tT][aA][rR].[gG][zZ]"},
      {"*", "*"},
      {"a*b", "*.[aA]\\*[bB]"},
      {"x?[", "*.[xX]\\?\\["},
  };
  for (const auto& c : cases) EXPECT_EQ(extension_pattern(c.extension), c.pattern) << c.extension;
}

TEST(DialogOptions, ReadsWhatThePageSends) {
  auto open = read_open_dialog_options(Json::parse(
      R"({"directory":false,"title":"Open","defaultPath":"/home/u/a.mrd","filters":[{"name":"YRX database","extensions":["mrd"]}]})"));
  ASSERT_TRUE(open) << open.error();
  EXPECT_FALSE(open->directory);
  EXPECT_EQ(open->title, "Open");
  EXPECT_EQ(open->default_path, "/home/u/a.mrd");
  // Stops the test here if the list is empty, because the next lines index its first element.
  ASSERT_EQ(open->filters.size(), 1u);
  EXPECT_EQ(open->filters[0].name, "YRX database");
  EXPECT_EQ(open->filters[0].extensions, std::vector<std::string>{"mrd"});

  auto folder = read_open_dialog_options(Json::parse(R"({"directory":true,"title":null})"));
  ASSERT_TRUE(folder);
  EXPECT_TRUE(folder->directory);
  // A null title stays unset in a file dialog, so the reader does not put in a default text.
  EXPECT_FALSE(folder->title);
  EXPECT_TRUE(folder->filters.empty());

  auto save = read_save_dialog_options(Json::parse(R"({"defaultPath":"out.csv"})"));
  ASSERT_TRUE(save);
  // A bare file name is kept as sent, without being made into a full path.
  EXPECT_EQ(save->default_path, "out.csv");

  auto box =
      read_message_box_options(Json::parse(R"({"message":"Discard?","title":"Unsaved changes","kind":"warning"})"));
  ASSERT_TRUE(box);
  EXPECT_EQ(box->message, "Discard?");
  EXPECT_EQ(box->title, "Unsaved changes");
  EXPECT_EQ(box->kind, MessageBoxKind::kWarning);
  auto plain = read_message_box_options(Json::parse(R"({"message":"Go?","title":null,"kind":null})"));
  ASSERT_TRUE(plain);
  // Unlike the file dialogs, a message box fills the gap itself: a null title becomes the app's
  // name and a null kind becomes info.
  EXPECT_EQ(plain->title, "Spokewright");
  EXPECT_EQ(plain->kind, MessageBoxKind::kInfo);

  auto nulls = read_open_dialog_options(Json::parse(R"({"directory":null,"defaultPath":null,"filters":null})"));
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->directory);
  EXPECT_FALSE(nulls->default_path);
  EXPECT_TRUE(nulls->filters.empty());

  // Unknown keys are passed over, whatever they hold, even one named like the parser's own list of
  // repeated keys.
  auto extra = read_open_dialog_options(Json::parse(R"({"title":"Open","\u0000duplicates":5,"other":[1]})"));
  ASSERT_TRUE(extra) << extra.error();
  // The known key is still read correctly beside the odd ones, so skipping them does not disturb
  // the rest.
  EXPECT_EQ(extra->title, "Open");
}

TEST(DialogOptions, RefusesMalformedArguments) {
  const struct {
    int which;  // 0 open, 1 save, 2 message box
    const char* args;
    // A null in a required place counts as missing, so a null name is "required", while the number
    // 5 "must be a text". One bad extension, even in the second filter, refuses the whole request.
    // The rows for the save dialog show that it applies the same filter rules. The kind "error" is
    // a text, but not one of the known kinds.
    const char* error;
  } cases[] = {
      {0, R"({"directory":"yes"})", "`directory` must be true or false"},
      {0, R"({"title":5})", "`title` must be a text"},
      {0, R"({"filters":{}})", "`filters` must be a list"},
      {0, R"({"filters":[{"extensions":["mrd"]}]})", "`name` is required"},
      {0, R"({"filters":[{"name":"x"}]})", "a filter's `extensions` must be a list"},
      {1, R"({"filters":[{"name":"x","extensions":[""]}]})", "a filter's extensions must be non-empty texts"},
      {0, R"({"filters":[5]})", "each filter must be {name, extensions}"},
      {0, R"({"filters":[{"name":5,"extensions":["mrd"]}]})", "`name` must be a text"},
      {0, R"({"filters":[{"name":null,"extensions":["mrd"]}]})", "`name` is required"},
      {0, R"({"filters":[{"name":"x","extensions":null}]})", "a filter's `extensions` must be a list"},
      {0, R"({"filters":[{"name":"x","extensions":["mrd"]},{"name":"y","extensions":["a",3]}]})",
       "a filter's extensions must be non-empty texts"},
      {1, R"({"defaultPath":["a"]})", "`defaultPath` must be a text"},
      {1, R"({"filters":"mrd"})", "`filters` must be a list"},
      {2, R"({"title":"t"})", "`message` is required"},
      {2, R"({"message":null})", "`message` is required"},
      {2, R"({"message":["m"]})", "`message` must be a text"},
      {2, R"({"message":"m","title":false})", "`title` must be a text"},
      {2, R"({"message":"m","kind":1})", "`kind` must be a text"},
      {2, R"({"message":"m","kind":"error"})", "Unknown message kind `error`"},
  };
  for (const auto& c : cases) {
    const Json args = Json::parse(c.args);
    // The error is copied out of each branch because r ends with the branch. One comparison below
    // then serves all three readers.
    std::string error;
    if (c.which == 0) {
      auto r = read_open_dialog_options(args);
      ASSERT_FALSE(r) << c.args;
      error = r.error();
    } else if (c.which == 1) {
      auto r = read_save_dialog_options(args);
      ASSERT_FALSE(r) << c.args;
      error = r.error();
    } else {
      auto r = read_message_box_options(args);
      ASSERT_FALSE(r) << c.args;
      error = r.error();
    }
    // ASSERT_FALSE has already shown that the reader refused, so this text is a real error and not
    // the empty starting value.
    EXPECT_EQ(error, c.error) << c.args;
  }
}

TEST(DialogStart, SplitsADefaultPathIntoFolderAndName) {
  const struct {
    const char* path;
    // The caller states whether the path is an existing folder, so none of these paths has to
    // exist on the machine that runs the test.
    bool folder_exists;
    std::optional<std::string> folder;
    // An existing folder is used whole and gives no name. Otherwise the last part becomes the
    // name: /home/u/saves/career.mrd splits into /home/u/saves and career.mrd. A file directly
    // under the root keeps "/" as its folder, a bare name has no folder, and an empty path gives
    // neither.
    std::optional<std::string> name;
  } cases[] = {
      {"/home/u/saves/career.mrd", false, "/home/u/saves", "career.mrd"},
      {"/home/u/saves", true, "/home/u/saves", std::nullopt},
      {"career.mrd", false, std::nullopt, "career.mrd"},
      {"/career.mrd", false, "/", "career.mrd"},
      {"", false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const DialogStart start = dialog_start(c.path, c.folder_exists);
    EXPECT_EQ(start.folder, c.folder) << c.path;
    EXPECT_EQ(start.name, c.name) << c.path;
  }
}

}  // namespace
}  // namespace spokewright::shell
