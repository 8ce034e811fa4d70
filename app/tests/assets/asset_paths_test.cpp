// The path rules of the asset room, the relevance test and data URLs. Interesting texts also seed the
// cell-text fuzz target's asset mode (first byte 0x40).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spokewright_test/seed_corpus.hpp>

#include "assets/asset_paths.hpp"
#include "assets/data_url.hpp"

namespace spokewright {
namespace {

using Opt = std::optional<std::string_view>;

// The mode byte goes in front of the text, so a seed file is one byte longer than its text and
// even an empty text gives a one-byte input.
void seed(std::string_view name, std::string_view text) {
  std::string bytes = "\x40";
  bytes += text;
  // The pointer and length borrow the local string's buffer, which lives only until this function
  // returns.
  spokewright_test::write_seed("cell_text", name, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

TEST(AssetPaths, LastComponentStemAndExtension) {
  struct Case {
    std::string_view path;
    PathSeparators separators;
    // An absent value and an empty one differ here: "dir/name." has the extension "", while
    // "dir/name" has none at all.
    Opt component, stem, extension;
  };
  const auto host = PathSeparators::kHost;
  const auto asset = PathSeparators::kAsset;
  // Host rules split at '/' alone, so a backslash stays part of the name; asset rules split at
  // both. A trailing slash or "." part is dropped before the last part is taken, but a final ".."
  // names no file and gives nothing. In "..pak" the last dot is at index 1, not 0, so it does
  // start an extension and leaves "." as the stem.
  const std::vector<Case> cases = {
      {"Game/T_Logo.uasset", asset, "T_Logo.uasset", "T_Logo", "uasset"},
      {"Game\\Sub\\name.hd.uasset", asset, "name.hd.uasset", "name.hd", "uasset"},
      {"Game\\Sub\\name.hd.uasset", host, "Game\\Sub\\name.hd.uasset", "Game\\Sub\\name.hd", "uasset"},
      {".pak", host, ".pak", ".pak", std::nullopt},  // a leading dot starts no extension
      {"a/..pak", host, "..pak", ".", "pak"},
      {"dir/name.", host, "name.", "name", ""},
      {"dir/name", host, "name", "name", std::nullopt},
      {"/x/Paks/", host, "Paks", "Paks", std::nullopt},
      {"/x/Paks/./", host, "Paks", "Paks", std::nullopt},
      {"/x/Paks/..", host, std::nullopt, std::nullopt, std::nullopt},
      {"..", host, std::nullopt, std::nullopt, std::nullopt},
      {".", host, std::nullopt, std::nullopt, std::nullopt},
      {"./", host, std::nullopt, std::nullopt, std::nullopt},
      {"/", host, std::nullopt, std::nullopt, std::nullopt},
      {"", host, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(last_path_component(c.path, c.separators), c.component) << c.path;
    EXPECT_EQ(path_file_stem(c.path, c.separators), c.stem) << c.path;
    EXPECT_EQ(path_extension(c.path, c.separators), c.extension) << c.path;
  }
}

TEST(AssetPaths, ExtensionReplacement) {
  struct Case {
    std::string_view path, extension;
    std::optional<std::string> replaced;
  };
  // An empty replacement takes the dot away too, so "a.b.pak" becomes "a.b" and not "a.b.". Since
  // ".pak" is all stem, the new extension is added after it instead of replacing it. A trailing
  // slash does not survive the change.
  const std::vector<Case> cases = {
      {"/Paks/pakchunk0.pak", "tmp-42", "/Paks/pakchunk0.tmp-42"},
      {"/Paks/archive", "tmp-42", "/Paks/archive.tmp-42"},
      {"/Paks/a.b.pak", "", "/Paks/a.b"},
      {"/Paks/.pak", "tmp-1", "/Paks/.pak.tmp-1"},
      {"/Paks/name.pak/", "zip", "/Paks/name.zip"},
      {"/Paks/..", "zip", std::nullopt},
      {"/", "zip", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(replace_path_extension(c.path, c.extension, PathSeparators::kHost), c.replaced) << c.path;
  EXPECT_EQ(file_name_or_whole_path("/Paks/x.pak"), "x.pak");
  // With no last component to show, the path itself is returned, so the caller has some text in
  // either case.
  EXPECT_EQ(file_name_or_whole_path("/Paks/.."), "/Paks/..");
  // The byte 0xFF cannot occur in UTF-8; it comes back as U+FFFD, encoded EF BF BD, so the name
  // stays valid text.
  EXPECT_EQ(file_name_or_whole_path("/Paks/\xff.pak"), "\xEF\xBF\xBD.pak");
}

TEST(AssetPaths, NormalizedPathsAndKeys) {
  // Only ASCII letters are folded and the outer spaces stay: trimming belongs to asset_key, not to
  // this step.
  EXPECT_EQ(normalize_asset_path(" Game\\GUI/Logo_ÉA.UASSET "), " game/gui/logo_Éa.uasset ");
  struct Case {
    std::string_view text, key;
  };
  // A key is the last part after either separator, trimmed, cut at its last dot and lower-cased.
  // For "a/ b .png" the part " b .png" is cut to " b ", which is why a second trim is needed.
  // Unlike path_file_stem, the cut also applies to a leading dot, so ".hidden" leaves an empty
  // key.
  const std::vector<Case> cases = {
      {"YRX/Content/GUI/T_Logo_ABC.uasset", "t_logo_abc"},
      {"T_Logo_ABC", "t_logo_abc"},
      {"  t_logo_abc.png \t", "t_logo_abc"},
      {"Game\\Textures\\name.hd.uasset", "name.hd"},
      {"dir/.hidden", ""},  // the only dot begins the part
      {"dir/", ""},
      {"a/ b .png", "b"},                    // trimmed again after the cut
      {"\u00A0Éclair.png\u3000", "Éclair"},  // Unicode white space trimmed, É not folded
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(asset_key(c.text), c.key) << c.text;
  // Stated as a rule of its own: a key is a single path part, whatever folders came before it.
  for (const Case& c : cases) EXPECT_EQ(asset_key(c.text).find('/'), std::string::npos);
  seed("asset_key_backslash", "Game\\Textures\\name.hd.uasset");
  seed("asset_key_white_space", "\u00A0Éclair.png\u3000");
}

TEST(AssetPaths, RelevantPaths) {
  struct Case {
    std::string_view path;
    bool relevant;
  };
  // Case and separator style do not matter, but the extension must be uasset, uexp or ubulk. The
  // same kind of helmet file is refused in the plain cloth folder and accepted once the path also
  // holds "/gui/" and "logo", so the rules are alternatives and one match is enough.
  const std::vector<Case> cases = {
      {"YRX/Content/GUI/Single/CyclistPhoto/cyclist_00001.uasset", true},
      {"YRX\\Content\\GUI\\Single\\CyclistPhoto\\cyclist_00001.UEXP", true},
      {"YRX/Content/GUI/Single/CyclistPhoto/cyclist_00001.ubulk", true},
      {"YRX/Content/GUI/Single/CyclistPhoto/cyclist_00001.png", false},
      {"YRX/Content/GUI/MiniJersey/Team/aak_minimaillot.uasset", true},
      {"YRX/Content/3D/Cyclist/Cloth/Team/aak_maillot.uexp", true},
      {"YRX/Content/3D/Cyclist/Cloth/Team/aak_helmet.uasset", false},
      {"YRX/Content/3D/Cyclist/Cloth/Team/x_maillot/aak.uasset", false},  // "_maillot" must be in the name
      {"YRX/GUI/Cloth/3D/Cyclist/Cloth/Team/logo_helmet.uasset", true},   // saved by the logo rule
      {"YRX/Content/GUI/Logos/Team/logo_aak.uasset", true},
      {"YRX/Content/GUI/Sponsors/BigLogo.uasset", true},
      {"YRX/Content/Logos/logo_aak.uasset", false},  // no "/gui/"
      {"gui/logo.uasset", false},                    // "/gui/" needs the slash before it
  };
  for (const Case& c : cases) EXPECT_EQ(is_relevant_asset_path(c.path), c.relevant) << c.path;
  seed("relevant_photo", "YRX\\Content\\GUI\\Single\\CyclistPhoto\\cyclist_00001.UEXP");
  seed("relevant_jersey", "YRX/Content/3D/Cyclist/Cloth/Team/aak_maillot.uexp");
}

// The probe's quick test may let a path through, never turn a relevant one away.
TEST(AssetPaths, QuickRelevanceTestKeepsEveryRelevantPath) {
  struct Case {
    std::string_view path;
    bool may_be;
  };
  // This test looks for the folder parts alone, with either separator in any mix, and ignores name
  // and extension. "/gui/" by itself passes, and so does "x.uasset" in the jersey folder, although
  // it lacks "_maillot". The closing separator matters: without it "guide" would pass as "gui".
  const std::vector<Case> cases = {
      {"YRX\\Content\\GUI\\Single\\CyclistPhoto\\cyclist_00001.UEXP", true},
      {"YRX/Content/gUi\\Logos/logo.uasset", true},
      {"YRX/Content/3D/Cyclist/Cloth/Team/aak_maillot.uexp", true},
      {"YRX/Content/3d\\CYCLIST/cloth\\Team/x.uasset", true},
      {"/gui/", true},
      {"/3D/Cyclist/Cloth/Team/", true},
      {"gui/logo.uasset", false},  // no separator before it
      {"YRX/Content/GUI", false},  // none after it
      {"YRX/Content/3D/Cyclist/Cloth/Team", false},
      {"YRX/Content/3D/Bikes/Meshes/T_1.uasset", false},
      {"YRX/Content/guide/logo.uasset", false},
      {"YRX/Content/Maps/Stage/T_1.uasset", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(may_be_relevant_asset_path(c.path), c.may_be) << c.path;
    // Reads as "relevant implies may be": it fails only for a path that the full test accepts and
    // the quick one would drop.
    EXPECT_TRUE(c.may_be || !is_relevant_asset_path(c.path)) << c.path;
  }
}

TEST(DataUrl, StandardBase64InPieces) {
  const auto bytes = [](std::string_view text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
  struct Case {
    std::string_view input, base64;
  };
  const std::vector<Case> cases = {{"", ""},
                                   {"f", "Zg=="},
                                   {"fo", "Zm8="},
                                   {"foo", "Zm9v"},
                                   {"foob", "Zm9vYg=="},
                                   {"fooba", "Zm9vYmE="},
                                   {"foobar", "Zm9vYmFy"}};
  for (const Case& c : cases) {
    // A piece of 4 is not a multiple of 3. Encoding "foobar" naively as "foob" and "ar" would give
    // "Zm9vYg==YXI=", with padding in the middle; the expected text is the same for each piece
    // size.
    for (std::size_t piece : {std::size_t{3}, std::size_t{4}, std::size_t{6}, kBase64Piece}) {
      // The text already in the string must survive, since the function appends and does not
      // assign.
      std::string out = "x";
      append_base64(out, bytes(c.input), piece);
      EXPECT_EQ(std::string_view(out).substr(1), c.base64) << c.input << " in pieces of " << piece;
      EXPECT_EQ(out.front(), 'x');
    }
  }
  // These 24 bits split into the values 62, 63, 62, 63, the last two characters of the alphabet.
  // They tell the standard "+/" from the URL-safe "-_".
  const std::vector<std::uint8_t> high = {0xFB, 0xFF, 0xBF};
  EXPECT_EQ(data_url("image/png", high), "data:image/png;base64,+/+/");
}

}  // namespace
}  // namespace spokewright
