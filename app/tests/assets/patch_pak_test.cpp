// Patch PAKs on their own: names and slugs, the temporary and backup names, writing (format carried,
// entries stored, every failure of the output), the read-back check, and the move into place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <spokewright_test/seed_corpus.hpp>

#include "assets/patch_pak.hpp"
#include "assets/texture_decode.hpp"
#include "fixtures/cooked_texture_fixtures.hpp"
#include "fixtures/file_fixtures.hpp"
#include "pak/pak.hpp"

namespace spokewright {
namespace {

using spokewright_test::TempDir;
using testing::Crash;
using testing::FaultyFileSystem;
using testing::FsOp;
using testing::read_text;
using testing::write_text;
using Bytes = std::vector<std::uint8_t>;

// The rule behind the cases: ASCII letters, digits, "-" and "_" stay, each other character becomes
// one "_", the result is cut to 80 characters, and an empty text becomes "asset".
TEST(PatchPakNames, Slugs) {
  const std::string letters(100, 'k');
  const struct {
    std::string text, slug;
  } cases[] = {
      {"", "asset"},
      {letters, std::string(80, 'k')},
      {"\xC3\xA9.x", "__x"},  // é.x: one "_" for the two-byte character, one for the dot
      {"mini_jersey", "mini_jersey"},
      {"race_jersey", "race_jersey"},
      {"Logo-ABC 09", "Logo-ABC_09"},
      {"\xF0\x9F\x9A\xB2x", "_x"},  // a four-byte character
      {"a\xFF\xE2\x82z", "a__z"},   // a stray byte and a cut sequence count one each
      {std::string(40, 'a') + std::string(60, '\xC3'), std::string(40, 'a') + std::string(40, '_')},
  };
  for (const auto& c : cases) EXPECT_EQ(name_slug(c.text), c.slug) << c.text;
  // 90 accented letters are 180 bytes. Counting bytes would cut the input after 40 letters, while
  // the expected result is 80 underscores.
  std::string accents;
  for (int i = 0; i < 90; ++i) accents += "\xC3\xA9";
  EXPECT_EQ(name_slug(accents), std::string(80, '_'));  // characters, not bytes
  EXPECT_EQ(sanitize_mod_name(U'\u00E9'), '_');
  EXPECT_EQ(sanitize_mod_name(U'Z'), 'Z');
}

TEST(PatchPakNames, PathHash) {
  // Fixed values pin the hash. It is part of the patch's file name, so a changed hash would put
  // the next patch of the same asset under a new name beside the old one instead of replacing it.
  EXPECT_EQ(patch_path_hash("a"), "af63dc4c8601ec8c");
  EXPECT_EQ(patch_path_hash(""), "cbf29ce484222325");
  // Paths that differ in ASCII case give one hash, and so one patch file.
  EXPECT_EQ(patch_path_hash("Content/X.uasset"), patch_path_hash("content/x.uasset"));
  // Only ASCII letters fold: É and é stay apart.
  EXPECT_NE(patch_path_hash("Content/\xC3\x89.uasset"), patch_path_hash("Content/\xC3\xA9.uasset"));
  // A fixed width of 16 hex digits.
  EXPECT_EQ(patch_path_hash("x").size(), 16u);
}

// Sets the three fields that the patch name is made from and leaves the rest at their defaults.
UnrealAsset asset_record(std::string category, std::string key, std::string virtual_path) {
  UnrealAsset asset;
  asset.category = std::move(category);
  asset.asset_key = std::move(key);
  asset.virtual_path = std::move(virtual_path);
  return asset;
}

TEST(PatchPakNames, PatchPathBesideTheSourcePak) {
  std::vector<IndexedPak> paks(2);
  paks[0].path = "/game/Paks/pakchunk0-Windows.pak";
  paks[1].path = "pakchunk1.pak";  // no parent folder
  const auto a = asset_record("logo", "logo_abc", "YRX/Content/GUI/Logos/Team/logo_abc.uasset");
  const auto path = patch_pak_path(paks, 0, a);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(path->string(),
            "/game/Paks/pakchunk99-Spokewright-logo-logo_abc-" + patch_path_hash(a.virtual_path) + "_P.pak");
  // The same category and key in another folder: another name.
  const auto b = asset_record("logo", "logo_abc", "YRX/Content/GUI/Logos/Other/logo_abc.uasset");
  EXPECT_NE(*patch_pak_path(paks, 0, b), *path);
  // Index 1 has a path without a folder and index 2 is past the end of the two PAKs; both give an
  // error rather than a patch in the current folder.
  EXPECT_EQ(patch_pak_path(paks, 1, a).error(), "The game PAK directory is unavailable");
  EXPECT_EQ(patch_pak_path(paks, 2, a).error(), "The game PAK directory is unavailable");
  // The empty category and key each become the slug "asset", so the name keeps its shape.
  EXPECT_EQ(patch_pak_path(paks, 0, asset_record("", "", "x")).value().filename().string(),
            "pakchunk99-Spokewright-asset-asset-" + patch_path_hash("x") + "_P.pak");
}

TEST(PatchPakNames, TemporaryAndBackupNames) {
  // The last argument is a process id. It replaces the .pak ending, so two processes that work on
  // the same target do not share a temporary or backup file.
  EXPECT_EQ(*temporary_path_for("/g/Paks/x_P.pak", 4711), "/g/Paks/x_P.tmp-4711");
  EXPECT_EQ(*backup_path_for("/g/Paks/x_P.pak", 4711), "/g/Paks/x_P.previous-4711");
  // Without a .pak ending the suffix is appended. The same holds for a file named just ".pak",
  // where the dot begins the name and not an extension.
  EXPECT_EQ(*temporary_path_for("/g/Paks/readme", 7), "/g/Paks/readme.tmp-7");
  EXPECT_EQ(*temporary_path_for("/g/Paks/.pak", 7), "/g/Paks/.pak.tmp-7");
  // The root has no file name to build on, so there is no result.
  EXPECT_FALSE(temporary_path_for("/", 7));

  const std::filesystem::path folder = "/g/Paks";
  const std::filesystem::path target = "/g/Paks/pakchunk99-Spokewright-logo-x-0123456789abcdef_P.pak";
  // Accepted is a file directly in the given folder with the patch prefix and the exact ending
  // "_P.pak".
  EXPECT_TRUE(is_patch_pak_target(target, folder));
  // Each path breaks one part of the rule: the prefix, the case of the ending, the folder, a
  // complete ending, and lying directly in the folder.
  for (const char* other : {"/g/Paks/pakchunk0-Windows.pak", "/g/Paks/pakchunk99-Spokewright-x_P.PAK",
                            "/g/Other/pakchunk99-Spokewright-logo-x-0123456789abcdef_P.pak",
                            "/g/Paks/pakchunk99-Spokewright-_P.pa", "/g/Paks/sub/pakchunk99-Spokewright-x_P.pak"})
    EXPECT_FALSE(is_patch_pak_target(other, folder)) << other;
  // An unknown folder matches nothing, not even a well-formed name.
  EXPECT_FALSE(is_patch_pak_target(target, ""));
  // The number must be the given process id: the same name ending in 8 instead of 9 is refused
  // below.
  EXPECT_TRUE(is_temporary_of("/g/Paks/pakchunk99-Spokewright-logo-x-0123456789abcdef_P.tmp-9", target, 9));
  EXPECT_FALSE(is_temporary_of("/g/Paks/pakchunk99-Spokewright-logo-x-0123456789abcdef_P.tmp-8", target, 9));
  EXPECT_FALSE(is_temporary_of("/g/Paks/pakchunk0-Windows.pak", target, 9));
}

// An asset of one texture with its files, as the writer takes them.
struct Fixture {
  IndexedAsset asset;
  fixtures::CookedTextureFiles files;
  PatchPakFiles view() const {
    PatchPakFiles patch{files.uasset, files.uexp, std::nullopt};
    // An inline texture has no .ubulk, and its patch then holds two entries instead of three.
    if (files.ubulk) patch.ubulk = *files.ubulk;
    return patch;
  }
};

Fixture texture_fixture(bool bulk, std::string format = "PF_B8G8R8A8") {
  fixtures::CookedTextureSpec spec;
  spec.pixel_format = std::move(format);
  // 8 × 4 pixels are repeated in rgba_of, so the two have to change together.
  spec.width = 8;
  spec.height = 4;
  spec.placement = bulk ? fixtures::TexturePlacement::kBulk : fixtures::TexturePlacement::kInline;
  Fixture f;
  f.files = fixtures::build_cooked_texture(spec);
  const std::string stem = "YRX/Content/GUI/Logos/Team/logo_abc";
  f.asset.asset_path = stem + ".uasset";
  f.asset.uexp_path = stem + ".uexp";
  // Set exactly when the builder makes a .ubulk, so that the asset's paths and its files agree.
  if (bulk) f.asset.bulk_path = stem + ".ubulk";
  f.asset.normalized_path = "yrx/content/gui/logos/team/logo_abc";
  return f;
}

// Decodes the builder's payload directly, without a scan, which gives the verifier an independent
// answer to compare with: 8 × 4 pixels × 4 bytes = 128 bytes.
Bytes rgba_of(const fixtures::CookedTextureFiles& files, const std::string& format) {
  CookedTexture texture;
  texture.pixel_format = format;
  texture.width = 8;
  texture.height = 4;
  texture.payload = files.payload;
  // value() throws if the decoding fails, which fails the test that asked for the pixels.
  return decode_to_rgba(texture).value();
}

Bytes read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PatchPakWriting, CarriesTheSourceFormatAndStoresEveryEntry) {
  TempDir dir;
  struct Case {
    pak::PakVersion version;
    std::optional<std::uint64_t> seed;
    bool bulk;
  };
  // The four versions cover a path hash seed and none. The seed 0 of V10 has to come back as 0 and
  // not as absent, and V8B and V3 have to come back without one.
  for (const Case& c :
       {Case{pak::PakVersion::V11, 0x1234567890ull, true}, Case{pak::PakVersion::V10, 0, false},
        Case{pak::PakVersion::V8B, std::nullopt, true}, Case{pak::PakVersion::V3, std::nullopt, false}}) {
    SCOPED_TRACE(std::string(pak::format_pak_version(c.version)) + (c.bulk ? " bulk" : " inline"));
    const Fixture f = texture_fixture(c.bulk);
    const auto path = dir.path() / "x_P.tmp-1";
    std::filesystem::remove(path);  // as the install does: the sink creates the file anew
    const PatchPakFormat format{c.version, "../../../Game/", c.seed};
    ASSERT_TRUE(write_patch_pak(path, format, f.asset, f.view()));
    auto stream = pak::FileStream::open(path);
    ASSERT_TRUE(stream);
    auto archive = pak::open_pak_archive(*stream);
    ASSERT_TRUE(archive) << archive.error().text();
    EXPECT_EQ(archive->version, c.version);
    EXPECT_EQ(archive->mount_point, "../../../Game/");
    EXPECT_EQ(archive->path_hash_seed, c.seed);
    // Three entries with a .ubulk and two without; nothing else may be in the archive.
    ASSERT_EQ(archive->entries.size(), c.bulk ? 3u : 2u);
    std::vector<std::uint64_t> offsets;
    for (const auto& [entry_path, bytes] :
         {std::pair{f.asset.asset_path, &f.files.uasset}, std::pair{f.asset.uexp_path, &f.files.uexp}}) {
      // at() throws when the path is missing, so an entry stored under another name fails here.
      const pak::PakEntry& entry = archive->entries.at(entry_path);
      EXPECT_FALSE(entry.compression_slot);
      EXPECT_FALSE(entry.encrypted());
      offsets.push_back(entry.offset);
      // Reads through the PAK reader and compares all bytes, which also shows that the stored
      // offset and size are right.
      EXPECT_EQ(pak::read_pak_file(*archive, *stream, entry_path).value(), *bytes);
    }
    if (c.bulk) {
      EXPECT_EQ(pak::read_pak_file(*archive, *stream, *f.asset.bulk_path).value(), *f.files.ubulk);
      // Added after the other two, because the check below relies on the offsets standing here in
      // the order .uasset, .uexp, .ubulk.
      offsets.push_back(archive->entries.at(*f.asset.bulk_path).offset);
    }
    EXPECT_TRUE(std::is_sorted(offsets.begin(), offsets.end()));  // in the order written
    // The archive as a whole must not name a compression method either, even one that no entry
    // uses.
    EXPECT_TRUE(pak::used_compression_methods(*archive).empty());
    // What was written is a patch of the texture as it was.
    EXPECT_TRUE(verify_patch_pak(path, f.asset, rgba_of(f.files, "PF_B8G8R8A8")));
  }
}

// Memory, failing where it is told to: writes that would pass a byte position, flushes from a count.
class FailingSink final : public pak::PakSink {
 public:
  // The default is the largest position there is, so no write fails until a test lowers it.
  std::uint64_t fail_writes_past = ~std::uint64_t{0};
  int fail_flushes_from = 1 << 30;  // 1: every flush

  pak::PakResult<void> write(std::span<const std::uint8_t> bytes) override {
    // Refuses the whole write before storing any of it, so position() does not move. A write that
    // ends exactly at the limit still succeeds.
    if (memory_.position() + bytes.size() > fail_writes_past) return std::unexpected(pak::PakError::os(ENOSPC));
    return memory_.write(bytes);
  }
  std::uint64_t position() const override { return memory_.position(); }
  pak::PakResult<void> flush() override {
    // Counts first and compares then, so 1 fails from the first flush on and 2 lets one through.
    // Once reached, each later flush fails too.
    if (++flushes_ >= fail_flushes_from) return std::unexpected(pak::PakError::os(EIO));
    return {};
  }

 private:
  pak::MemorySink memory_;
  int flushes_ = 0;
};

TEST(PatchPakWriting, EveryFailureOfTheOutputIsNamed) {
  const Fixture f = texture_fixture(true);
  const PatchPakFormat format{pak::PakVersion::V11, "../../../", 5};
  // This folder need not exist: the sinks below are handed in, so the path is seen in messages
  // alone.
  const std::filesystem::path path = "/nowhere/x_P.tmp-3";
  // Where the .uexp starts and how long the whole patch is, from a sink that never fails.
  std::uint64_t whole = 0, uexp_at = 0;
  {
    // The writer's sink goes with the call, so it writes through into one that stays.
    pak::MemorySink copy;
    ASSERT_TRUE(write_patch_pak(path, format, f.asset, f.view(), [&](const std::filesystem::path&) {
      // Passes each write on to the sink outside. The pointer does not own it, so the outer sink
      // must live until the writer returns.
      struct Keep final : pak::PakSink {
        pak::MemorySink* into;
        pak::PakResult<void> write(std::span<const std::uint8_t> b) override { return into->write(b); }
        std::uint64_t position() const override { return into->position(); }
        pak::PakResult<void> flush() override { return {}; }
      };
      auto keep = std::make_unique<Keep>();
      keep->into = &copy;
      return pak::PakResult<std::unique_ptr<pak::PakSink>>(std::move(keep));
    }));
    pak::MemoryStream stream(copy.bytes());
    auto archive = pak::open_pak_archive(stream);
    ASSERT_TRUE(archive) << archive.error().text();
    whole = copy.position();
    // Read back from the finished archive instead of calculated, so the limits below stay right if
    // the layout changes.
    uexp_at = archive->entries.at(f.asset.uexp_path).offset;
  }
  // If the .uexp started at 0, the limit of uexp_at + 1 could not tell its failure from that of
  // the .uasset.
  ASSERT_GT(uexp_at, 0u);

  // Runs one write into a fresh failing sink. PAST is the last position that may be reached,
  // FLUSHES the number of the first flush that fails; 99 is more than the writer uses.
  const auto with = [&](std::uint64_t past, int flushes) {
    return write_patch_pak(path, format, f.asset, f.view(), [=](const std::filesystem::path&) {
      auto sink = std::make_unique<FailingSink>();
      sink->fail_writes_past = past;
      sink->fail_flushes_from = flushes;
      return pak::PakResult<std::unique_ptr<pak::PakSink>>(std::move(sink));
    });
  };
  const std::string no_space = pak::PakError::os(ENOSPC).text();
  // With a limit of 0 the first write of any bytes fails, and that belongs to the .uasset.
  EXPECT_EQ(with(0, 99).error(), "Could not add " + f.asset.asset_path + " to patch PAK: " + no_space);
  // The .uasset ends no later than uexp_at and still fits, while the .uexp has room for a single
  // byte.
  EXPECT_EQ(with(uexp_at + 1, 99).error(), "Could not add " + f.asset.uexp_path + " to patch PAK: " + no_space);
  // One byte short of the whole, the entries fit and the failure comes in what is written after
  // them.
  EXPECT_EQ(with(whole - 1, 99).error(), "Could not finish patch PAK: " + no_space);
  // The writer flushes as it finishes; the last flush is ours.
  EXPECT_EQ(with(whole, 1).error(), "Could not finish patch PAK: " + pak::PakError::os(EIO).text());
  EXPECT_EQ(with(whole, 2).error(), "Could not flush /nowhere/x_P.tmp-3: Input/output error (os error 5)");
  // Two flushes take place in all, so a failure set for the third is not reached.
  EXPECT_TRUE(with(whole, 3));

  // The file sink neither follows a link nor truncates a hard link planted at the temporary name.
  TempDir dir;
  write_text(dir.path() / "outside", "keep");
  // One link of each kind, because they go wrong differently: a followed symbolic link and a
  // truncated hard link would both destroy the file outside.
  std::filesystem::create_symlink(dir.path() / "outside", dir.path() / "x_P.tmp-3");
  std::filesystem::create_hard_link(dir.path() / "outside", dir.path() / "x_P.tmp-4");
  for (const char* name : {"x_P.tmp-3", "x_P.tmp-4"}) {
    EXPECT_EQ(write_patch_pak(dir.path() / name, format, f.asset, f.view()).error(),
              "Could not create " + (dir.path() / name).string() + ": File exists (os error 17)");
  }
  // The content shows that neither attempt wrote through its link.
  EXPECT_EQ(read_text(dir.path() / "outside"), "keep");
  EXPECT_EQ(
      write_patch_pak(dir.path() / "no" / "x_P.tmp-3", format, f.asset, f.view()).error(),
      "Could not create " + (dir.path() / "no" / "x_P.tmp-3").string() + ": No such file or directory (os error 2)");
}

TEST(PatchPakVerification, RejectsWhatDoesNotCarryTheReplacement) {
  TempDir dir;
  const Fixture f = texture_fixture(true);
  const Bytes rgba = rgba_of(f.files, "PF_B8G8R8A8");
  const auto path = dir.path() / "x_P.tmp-1";
  ASSERT_TRUE(write_patch_pak(path, {pak::PakVersion::V11, "../../../", 1}, f.asset, f.view()));
  // The finished patch also serves as a seed for the fuzz target that opens and reads PAKs.
  spokewright_test::write_seed("pak_open_read", "patch-pak", read_bytes(path));
  EXPECT_TRUE(verify_patch_pak(path, f.asset, rgba));

  Bytes other = rgba;
  // Flips the lowest bit of one colour value: byte 5 is the green of the second pixel. The
  // comparison has to be exact, without tolerance.
  other[5] ^= 1;
  EXPECT_EQ(verify_patch_pak(path, f.asset, other).error(),
            "Generated patch did not preserve the replacement PNG pixels");
  // One pixel short: the bytes that are there all match, so the lengths must be compared as well.
  EXPECT_EQ(verify_patch_pak(path, f.asset, std::span(rgba).first(rgba.size() - 4)).error(),
            "Generated patch did not preserve the replacement PNG pixels");

  IndexedAsset wrong = f.asset;
  // The archive is unchanged; the verifier takes the paths to look up from the asset it is given.
  wrong.uexp_path = "YRX/Content/Other.uexp";
  EXPECT_EQ(verify_patch_pak(path, wrong, rgba).error(),
            "Generated patch is missing YRX/Content/Other.uexp: " +
                pak::PakError::entry_not_found("YRX/Content/Other.uexp").text());
  // Starts again from the good asset, or the wrong .uexp path would be reported first.
  wrong = f.asset;
  wrong.bulk_path = "YRX/Content/Other.ubulk";
  EXPECT_EQ(
      verify_patch_pak(path, wrong, rgba).error(),
      "Generated patch has invalid bulk data: " + pak::PakError::entry_not_found("YRX/Content/Other.ubulk").text());
  EXPECT_EQ(verify_patch_pak(dir.path() / "missing", f.asset, rgba).error(),
            "Could not verify " + (dir.path() / "missing").string() + ": No such file or directory (os error 2)");
  write_text(dir.path() / "junk", "not a PAK at all, and long enough to hold some footer bytes ....");
  // The part after the prefix is the PAK reader's own message and is not fixed here.
  EXPECT_TRUE(
      verify_patch_pak(dir.path() / "junk", f.asset, rgba).error().starts_with("Generated patch PAK is invalid: "));
  // A .uexp whose texture the scan does not find: the scan's own message.
  Fixture blank = f;
  // Zeros of the same length keep the PAK itself valid, so the check gets as far as the scan for
  // the texture.
  blank.files.uexp.assign(blank.files.uexp.size(), 0);
  // The writer does not overwrite, so the first patch has to be removed.
  std::filesystem::remove(path);
  ASSERT_TRUE(write_patch_pak(path, {pak::PakVersion::V11, "../../../", 1}, blank.asset, blank.view()));
  EXPECT_EQ(verify_patch_pak(path, f.asset, rgba).error(),
            "The cooked Texture2D platform data layout was not recognized");
}

class InstallReplacingTest : public ::testing::Test {
 protected:
  std::filesystem::path at(const std::string& name) const { return dir_.path() / name; }
  // The names of source and backup must fit what the temporary and backup naming makes of this
  // target and process 77, the id that install() passes on.
  std::filesystem::path target() const { return at("mod_P.pak"); }
  std::filesystem::path source() const { return at("mod_P.tmp-77"); }
  std::filesystem::path backup() const { return at("mod_P.previous-77"); }
  std::expected<void, std::string> install() { return install_replacing(source(), target(), fs_, 77); }

  TempDir dir_;
  // Behaves like the real file system until a test sets its fail hook, which returns an errno
  // value, or 0 to let the step happen.
  FaultyFileSystem fs_;
};

TEST_F(InstallReplacingTest, OntoAFreeNameOrAnOldFile) {
  write_text(source(), "new");
  ASSERT_TRUE(install());
  EXPECT_EQ(read_text(target()), "new");
  // Neither the temporary file nor a backup may remain.
  EXPECT_EQ(testing::names_in(dir_.path()), std::vector<std::string>{"mod_P.pak"});

  write_text(source(), "newer");
  // A backup under this process's own name is left over from an earlier run with the same id; it
  // is cleared and must not end up as the target's content.
  write_text(backup(), "stale backup of an earlier run");
  ASSERT_TRUE(install());
  EXPECT_EQ(read_text(target()), "newer");
  EXPECT_EQ(testing::names_in(dir_.path()), std::vector<std::string>{"mod_P.pak"});
}

TEST_F(InstallReplacingTest, AFailedLastMovePutsTheOldFileBack) {
  write_text(target(), "old");
  write_text(source(), "new");
  fs_.fail = [&](FsOp op, const std::filesystem::path& from, const std::filesystem::path&) {
    // Fails the move from the temporary name alone. The move that brings the old file back starts
    // from another name, so it still works.
    return op == FsOp::kRenameReplace && from == source() ? EXDEV : 0;
  };
  EXPECT_EQ(install().error(), "Could not replace " + target().string() + ": Invalid cross-device link (os error 18)");
  EXPECT_EQ(read_text(target()), "old");
  EXPECT_EQ(read_text(source()), "new");  // the temporary file stays
  // The backup name is gone again after the old file was put back.
  EXPECT_EQ(testing::names_in(dir_.path()), (std::vector<std::string>{"mod_P.pak", "mod_P.tmp-77"}));
}

TEST_F(InstallReplacingTest, EachEarlierStepFailsWithItsMessage) {
  write_text(source(), "new");
  // Fails both linking and renaming, so there is no way left to move a file. Which message results
  // depends on whether the target exists: first it is free, then it holds an old file.
  fs_.fail = [](FsOp op, const std::filesystem::path&, const std::filesystem::path&) {
    return op == FsOp::kRenameReplace || op == FsOp::kLink ? EACCES : 0;
  };
  EXPECT_EQ(install().error(), "Could not install " + target().string() + ": Permission denied (os error 13)");
  write_text(target(), "old");
  EXPECT_EQ(install().error(), "Could not prepare existing mod " + target().string() +
                                   " for replacement: Permission denied (os error 13)");
  EXPECT_EQ(read_text(target()), "old");
  fs_.fail = [](FsOp, const std::filesystem::path&, const std::filesystem::path&) { return 0; };
  // A folder at the backup name cannot be unlinked like a file, so clearing that name fails.
  std::filesystem::create_directory(backup());
  EXPECT_EQ(install().error(), "Could not clear " + backup().string() + ": Is a directory (os error 21)");
  // The backup name is cleared before the target is touched, so this failure leaves both files as
  // they were.
  EXPECT_EQ(read_text(target()), "old");
  EXPECT_EQ(read_text(source()), "new");
}

TEST_F(InstallReplacingTest, ALinkOrFolderAtTheTargetIsMovedNeverFollowed) {
  write_text(at("outside"), "not ours");
  std::filesystem::create_symlink(at("outside"), target());
  write_text(source(), "new");
  ASSERT_TRUE(install());
  // The link itself has been replaced by a regular file; what it pointed to is checked two lines
  // below.
  EXPECT_FALSE(std::filesystem::is_symlink(target()));
  EXPECT_EQ(read_text(target()), "new");
  EXPECT_EQ(read_text(at("outside")), "not ours");
  EXPECT_EQ(testing::names_in(dir_.path()), (std::vector<std::string>{"mod_P.pak", "outside"}));

  // A folder cannot be unlinked: it stays under the backup name.
  std::filesystem::remove(target());
  std::filesystem::create_directory(target());
  write_text(target() / "inside", "kept");
  write_text(source(), "new");
  ASSERT_TRUE(install());
  EXPECT_EQ(read_text(target()), "new");
  // The content of the folder survives the install under the backup name, so no user data is lost.
  EXPECT_EQ(read_text(backup() / "inside"), "kept");
  // A dangling link at the backup name is unlinked like a file.
  std::filesystem::remove_all(backup());
  // A check that follows links would report that nothing is here, yet the name is taken and has to
  // be cleared.
  std::filesystem::create_symlink(at("gone"), backup());
  write_text(source(), "newest");
  ASSERT_TRUE(install());
  EXPECT_EQ(read_text(target()), "newest");
  EXPECT_EQ(testing::names_in(dir_.path()), (std::vector<std::string>{"mod_P.pak", "outside"}));
}

// A kill before each step of an install over an old file, in turn, with hard links and on a file system
// without them. With links the target's name holds the old file or the new one, whole, at every step;
// without, the old file may be only under the backup name. Either way the next run of another process
// puts it back or drops the extra names, so that the target alone is left, holding a whole file.
TEST_F(InstallReplacingTest, AKillAtAnyStepLeavesTheTargetWholeOrRecoverable) {
  for (bool links : {true, false}) {
    // Has no upper bound on purpose: the loop ends with the first round in which the install
    // finishes before reaching crash_at, so new steps in the install are covered without a change
    // here.
    for (int crash_at = 0;; ++crash_at) {
      SCOPED_TRACE(fmt::format("links {}, killed before step {}", links, crash_at));
      // Each round starts from the same three files, whatever the round before has left.
      for (const auto& name : testing::names_in(dir_.path())) std::filesystem::remove_all(at(name));
      write_text(target(), "old");
      write_text(source(), "new");
      write_text(backup(), "left by an earlier run");
      int steps = 0;
      bool crashed = false;
      // The hook counts steps and throws Crash at the chosen one. It reports through steps and
      // crashed, so both have to live as long as the hook is in use.
      fs_.fail = testing::crash_before_step(crash_at, links, steps, crashed);
      std::expected<void, std::string> result;
      try {
        // The exception stands in for the kill, and result keeps its initial value when it is
        // thrown.
        result = install();
      } catch (const Crash&) {
      }
      // The recovery below plays a new process, so its file operations have to work again.
      fs_.fail = [](FsOp, const std::filesystem::path&, const std::filesystem::path&) { return 0; };
      if (!crashed) {
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(read_text(target()), "new");
        EXPECT_EQ(testing::names_in(dir_.path()), std::vector<std::string>{"mod_P.pak"});
        break;
      }
      if (std::filesystem::exists(target())) {
        const std::string content = read_text(target());
        EXPECT_TRUE(content == "old" || content == "new") << content;
      } else {
        // A missing target is tolerated only where hard links are not available; with them there
        // must be no such gap.
        EXPECT_FALSE(links);
        // It must be the old file and not the planted leftover, which shows that the leftover was
        // cleared before the old file was moved.
        EXPECT_EQ(read_text(backup()), "old");
      }
      // Runs as process 78 with 77 reported as ended, so the names that the killed install left
      // may be cleaned up.
      clear_stale_install_names(target(), fs_, 78, [](std::uint64_t pid) { return pid != 77; });
      const std::string content = read_text(target());
      EXPECT_TRUE(content == "old" || content == "new") << content;
      // The target alone remains, so recovery also dropped the temporary file and any backup.
      EXPECT_EQ(testing::names_in(dir_.path()), std::vector<std::string>{"mod_P.pak"});
    }
  }
}

TEST(StaleInstallNames, OnlyEndedProcessesNamesOfThisTargetGo) {
  // Process 78 runs this; 500 still runs; every other process has ended.
  const auto running = [](std::uint64_t pid) { return pid == 500; };
  struct Case {
    std::string what;
    std::optional<std::string> target;  // its content; none: nothing there, "/": a folder
    std::map<std::string, std::string> planted;
    std::optional<std::string> target_after;
    std::vector<std::string> left;  // besides the target
  };
  // Names that must survive: those of the caller's own id 78 and of the running 500, numbers with
  // a leading zero, a trailing letter or no digits, another target's file, and a name that still
  // contains .pak.
  const std::map<std::string, std::string> kept = {{"mod_P.tmp-78", "own"},
                                                   {"mod_P.tmp-500", "running"},
                                                   {"mod_P.previous-500", "running"},
                                                   {"mod_P.tmp-0900", "not ours"},
                                                   {"mod_P.tmp-900x", "not ours"},
                                                   {"mod_P.tmp-", "not ours"},
                                                   {"other_P.tmp-900", "another target's"},
                                                   {"mod_P.pak.tmp-900", "not ours"}};
  std::vector<std::string> kept_names;
  for (const auto& [name, content] : kept) kept_names.push_back(name);
  std::map<std::string, std::string> with_stale = kept;
  // Processes 900 and 901 have ended, so these two names are stale and may go.
  with_stale["mod_P.tmp-900"] = "torn";
  with_stale["mod_P.previous-901"] = "old";
  // A backup is dropped when the target is a whole file, and moved back when there is nothing at
  // the target. With a folder there it is kept, as it may be the last copy of the old file. A
  // temporary file is not put back, since it may be torn.
  const std::vector<Case> cases = {
      {"beside a whole target", "current", with_stale, "current", kept_names},
      {"the only copy goes back", std::nullopt, {{"mod_P.previous-901", "old"}, {"mod_P.tmp-900", "torn"}}, "old", {}},
      {"a folder at the target keeps the backup", "/", {{"mod_P.previous-901", "old"}}, "/", {"mod_P.previous-901"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const auto target = dir.path() / "mod_P.pak";
    // An empty optional does not equal "/", so a case without a target plants nothing here.
    if (c.target == "/") {
      std::filesystem::create_directory(target);
    } else if (c.target) {
      write_text(target, *c.target);
    }
    for (const auto& [name, content] : c.planted) write_text(dir.path() / name, content);
    FaultyFileSystem fs;
    clear_stale_install_names(target, fs, 78, running);
    if (c.target_after == "/") {
      EXPECT_TRUE(std::filesystem::is_directory(target));
    } else {
      EXPECT_EQ(read_text(target), *c.target_after);
    }
    std::vector<std::string> expected = c.left;
    expected.push_back("mod_P.pak");
    // Sorted because the whole list is compared, and the target's name was added at the end.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(testing::names_in(dir.path()), expected);
    // The content shows that a surviving name still holds its own file and that nothing was moved
    // over it.
    for (const std::string& name : c.left) EXPECT_EQ(read_text(dir.path() / name), c.planted.at(name)) << name;
  }
  // Without a way to tell which processes run, nothing is touched.
  TempDir dir;
  write_text(dir.path() / "mod_P.tmp-900", "torn");
  FaultyFileSystem fs;
  // The empty braces pass no callback, so an ended process cannot be told from a running one.
  // Deleting on a guess could take the file of an install in progress.
  clear_stale_install_names(dir.path() / "mod_P.pak", fs, 78, {});
  EXPECT_EQ(testing::names_in(dir.path()), std::vector<std::string>{"mod_P.tmp-900"});
}

}  // namespace
}  // namespace spokewright
