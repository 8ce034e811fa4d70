// Indexed textures as PNG previews and exports: the whole road from writer-made PAK files (every pixel
// format, every entry compression, Oodle included) to the page's record, the labels, every failure
// and the export's path rule, lock order and write.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <spokewright_test/seed_corpus.hpp>

#include "asset_gen/generator.hpp"
#include "asset_test_support.hpp"
#include "assets/asset_index.hpp"
#include "assets/asset_listing.hpp"
#include "assets/png.hpp"
#include "assets/texture_decode.hpp"
#include "assets/texture_preview.hpp"
#include "cooked_texture_seed.hpp"
#include "fixtures/file_fixtures.hpp"
#include "fixtures/png_fixtures.hpp"
#include "kraken_encoder.hpp"
#include "lib/dispatcher.hpp"
#include "program/command_bodies.hpp"
// GCC 12 warns falsely on the raw builders' vector appends once they are inlined here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#include "raw_pak.hpp"
#pragma GCC diagnostic pop

namespace spokewright {
namespace {

using fixtures::CookedTextureSpec;
using fixtures::TexturePlacement;
using spokewright_test::TempDir;
using testing::write_texture_pak;
using Bytes = std::vector<std::uint8_t>;

// shown() checks that a data URL opens with this text, then cuts off exactly this many characters,
// so what is left must be pure base64.
constexpr std::string_view kPngPrefix = "data:image/png;base64,";

// Makes the parent folders first, because nothing else creates the Paks folder when a test lays
// out its PAK by hand. An existing file is truncated, so the disk holds exactly the given bytes.
void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A missing file reads as an empty vector, so a comparison with the expected bytes fails instead
// of throwing.
Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gathers four characters of six bits each into 24 bits and emits three bytes. "TWFu" has the
// values 19, 22, 5 and 46, which join to 0x4D616E, the text "Man". A wrong length or a foreign
// character is recorded as a test failure, but decoding goes on.
Bytes base64_decode(std::string_view text) {
  static const std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  EXPECT_EQ(text.size() % 4, 0u);
  Bytes out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    // Padding ends the data. The count then covers real characters only, and its remainder by four
    // tells the code below how many bytes are still due.
    if (c == '=') break;
    const std::size_t v = kAlphabet.find(c);
    EXPECT_NE(v, std::string_view::npos) << c;
    bits = bits << 6 | static_cast<std::uint32_t>(v);
    if (++count % 4 == 0) {
      out.insert(out.end(), {static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 8),
                             static_cast<std::uint8_t>(bits)});
      bits = 0;
    }
  }
  // Two characters left over are 12 bits: one byte and four filler bits, which the shift drops.
  // "TQ==" gives 19 and 16, joined 0x4D0, and so the single byte 0x4D.
  if (count % 4 == 2) out.push_back(static_cast<std::uint8_t>(bits >> 4));
  // Three characters left over are 18 bits: two bytes and two filler bits. "TWE=" gives 0x13584,
  // from which the shifts by 10 and 2 take 0x4D and 0x61.
  if (count % 4 == 3)
    out.insert(out.end(), {static_cast<std::uint8_t>(bits >> 10), static_cast<std::uint8_t>(bits >> 2)});
  return out;
}

// What the decoder makes of the mip as the builder wrote it.
Bytes expected_rgba(const std::string& format, std::uint32_t width, std::uint32_t height, const Bytes& payload) {
  // Filled straight from the values given to the builder, so the expectation does not depend on
  // reading a PAK or on finding the texture inside a cooked file.
  CookedTexture texture;
  texture.pixel_format = format;
  texture.width = width;
  texture.height = height;
  texture.payload = payload;
  auto rgba = decode_to_rgba(texture);
  EXPECT_TRUE(rgba) << rgba.error();
  // The failure is already recorded above. Empty pixels let the caller carry on and fail its own
  // comparison.
  return rgba ? *rgba : Bytes{};
}

// Sets only format, size and placement. The payload stays as the spec has it, so tests that
// compare pixels take the bytes from what the builder returns.
CookedTextureSpec spec_of(std::string format, std::uint32_t width, std::uint32_t height,
                          TexturePlacement placement = TexturePlacement::kInline) {
  CookedTextureSpec spec;
  spec.pixel_format = std::move(format);
  spec.width = width;
  spec.height = height;
  spec.placement = placement;
  return spec;
}

// The pixels of a preview's data URL, with its PNG bytes.
struct Shown {
  // Kept beside the pixels so that a test can compare the encoded file byte for byte, not just the
  // image in it.
  Bytes png;
  Bytes rgba;
  // Width and height stay zero, and the pixels empty, when the PNG cannot be read.
  std::uint32_t width = 0, height = 0;
};

// Undoes the page's encoding in three steps: prefix, base64, PNG. A function that returns a value
// cannot use ASSERT, so each check records its failure and goes on. A URL shorter than the prefix
// makes substr throw, which also fails the test.
Shown shown(const std::string& data_url) {
  Shown s;
  // Only the first 40 characters are printed, since the rest is a whole image in base64.
  EXPECT_TRUE(data_url.starts_with(kPngPrefix)) << data_url.substr(0, 40);
  s.png = base64_decode(std::string_view(data_url).substr(kPngPrefix.size()));
  auto image = fixtures::read_rgba_png(s.png);
  EXPECT_TRUE(image) << image.error();
  if (image) {
    s.rgba = std::move(image->rgba);
    s.width = image->width;
    s.height = image->height;
  }
  return s;
}

TEST(TexturePreview, EveryGeneratedAssetThroughTheCommandTable) {
  TempDir dir;
  // The coverage loop at the end needs every format in both placements from this one installation,
  // so another seed or asset count may leave a pair out.
  auto game = asset_gen::write_fake_installation(dir.path(), {.seed = 3, .assets = 8});
  ASSERT_TRUE(game) << game.error();
  AppState state;
  Dispatcher dispatcher(make_command_table(), state, 4);
  // Has to come before the previews, because their ids are looked up in the index that the probe
  // leaves in the state.
  auto probe =
      dispatcher.call("probe_unreal_assets", nlohmann::json{{"gameInstallPath", game->install.string()}}.dump());
  ASSERT_TRUE(probe) << probe.error();

  std::set<std::pair<std::string, std::string>> formats_and_placements;
  for (const asset_gen::GeneratedAsset& asset : game->assets) {
    SCOPED_TRACE(asset.pak_file + " " + asset.virtual_path);
    // An id begins with the position of the PAK in the index. It is spelled out here as upper 0,
    // base 1 and any other 2, so a change in the order of the PAKs makes the lookups fail.
    const std::size_t pak = asset.pak_file == asset_gen::kUpperPak ? 0 : asset.pak_file == asset_gen::kBasePak ? 1 : 2;
    const std::string id = std::to_string(pak) + "|" + asset.virtual_path;
    auto answer = dispatcher.call("get_unreal_asset_preview", nlohmann::json{{"assetId", id}}.dump());
    ASSERT_TRUE(answer) << answer.error();
    // ordered_json keeps the keys as they were written. Plain json would sort them, and the check
    // of their order below would mean nothing.
    const auto preview = nlohmann::ordered_json::parse(*answer);
    std::vector<std::string> keys;
    for (const auto& item : preview.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"asset", "dataUrl", "width", "height", "pixelFormat", "sourceLabel",
                                              "path", "message"}));
    EXPECT_EQ(preview["asset"]["id"], id);
    EXPECT_EQ(preview["asset"]["pakName"], asset.pak_file);
    EXPECT_EQ(preview["width"], asset.width);
    EXPECT_EQ(preview["height"], asset.height);
    EXPECT_EQ(preview["pixelFormat"], asset.pixel_format);
    EXPECT_EQ(preview["sourceLabel"], "YRX PAK \u00B7 " + asset.pixel_format);
    // The shown path is the PAK's path on disk, an exclamation mark and the path inside the PAK.
    EXPECT_EQ(preview["path"], (game->paks / asset.pak_file).string() + "!" + asset.virtual_path);
    EXPECT_EQ(preview["message"], "Decoded " + std::to_string(asset.width) + "\u00D7" + std::to_string(asset.height) +
                                      " " + asset.pixel_format + " from " + asset.pak_file);
    const Shown image = shown(preview["dataUrl"]);
    EXPECT_EQ(image.width, asset.width);
    EXPECT_EQ(image.height, asset.height);
    // Compared inside EXPECT_TRUE so that a mismatch does not print two whole images.
    EXPECT_TRUE(image.rgba == expected_rgba(asset.pixel_format, asset.width, asset.height, asset.payload));
    formats_and_placements.emplace(asset.pixel_format, asset.placement);
  }
  // Nine formats times two placements: all 18 pairs must have come up above, or the loop over the
  // assets proved less than the test's name claims.
  for (const char* format :
       {"PF_DXT1", "PF_DXT3", "PF_DXT5", "PF_BC4", "PF_BC5", "PF_BC7", "PF_G8", "PF_B8G8R8A8", "PF_R8G8B8A8"})
    for (const char* placement : {"inline", "bulk"})
      EXPECT_TRUE(formats_and_placements.count({format, placement})) << format << " " << placement;
}

class TexturePreviewTest : public ::testing::Test {
 protected:
  std::filesystem::path paks() const { return dir_ / "Paks"; }
  std::filesystem::path pak(const std::string& name) const { return paks() / name; }
  // Call it after the PAKs are written, since only files already in the folder can be indexed. The
  // report is dropped; the Oodle test calls build_asset_index itself because it needs it.
  void probe() { build_asset_index(index_, paks().string()); }
  // For tests with a single texture. The index must hold at least one asset: EXPECT notes a wrong
  // count but does not stop, and begin() of an empty map must not be followed.
  const IndexedAsset& only_asset() const {
    EXPECT_EQ(index_.assets_by_key.size(), 1u);
    return index_.assets_by_key.begin()->second.front();
  }

  TempDir dir_;
  UnrealAssetIndex index_;
};

TEST_F(TexturePreviewTest, LabelsOfA256By256Dxt5) {
  const std::string stem = "YRX/Content/GUI/Logos/Team/logo_abc";
  // Keeps what the builder returns, because its payload is the source of the expected pixels. The
  // texture is both Zlib-compressed and bulk-placed, so the preview has to unpack and to reach
  // into the .ubulk.
  const auto built =
      write_texture_pak(pak("pakchunk0-Windows.pak"), {{stem, spec_of("PF_DXT5", 256, 256, TexturePlacement::kBulk)}},
                        {pak::CompressionMethod::Zlib});
  probe();
  const auto preview = render_asset_preview(index_, "0|" + stem + ".uasset");
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(preview->message, "Decoded 256\u00D7256 PF_DXT5 from pakchunk0-Windows.pak");
  EXPECT_EQ(preview->source_label, "YRX PAK \u00B7 PF_DXT5");
  EXPECT_EQ(preview->path, pak("pakchunk0-Windows.pak").string() + "!" + stem + ".uasset");
  EXPECT_EQ(preview->asset.name, "logo_abc");
  EXPECT_EQ(preview->asset.category, "logo");

  // The data URL holds exactly the PNG that the decoder makes.
  const auto decoded = decode_indexed_texture(index_.paks, only_asset());
  ASSERT_TRUE(decoded) << decoded.error();
  const Shown image = shown(preview->data_url);
  // Equality of the whole files also requires that encoding the same pixels twice gives the same
  // PNG.
  EXPECT_EQ(image.png, decoded->png);
  EXPECT_TRUE(image.rgba == expected_rgba("PF_DXT5", 256, 256, built[0].payload));
  EXPECT_EQ(decoded->path, preview->path);
  EXPECT_EQ(decoded->message, preview->message);
}

TEST_F(TexturePreviewTest, AnOodleCompressedUexp) {
  // The writer refuses Oodle, so the PAK is laid out by hand: the .uexp in 64 KiB blocks, each its
  // own Kraken stream, and the .uasset stored. Slot 2 of the fixed list before V8 is Oodle.
  const std::string stem = "YRX/Content/GUI/Single/CyclistPhoto/cyclist_oodle";
  // 160 by 128 pixels of four bytes are 81,920 bytes, more than the 65,536 of one block, so a
  // second and shorter block is needed.
  const auto files = fixtures::build_cooked_texture(spec_of("PF_B8G8R8A8", 160, 128));
  constexpr std::size_t kBlock = 0x10000;
  ASSERT_GT(files.uexp.size(), kBlock);  // two blocks
  pak_test::RawFile uexp{stem + ".uexp", {}, {}, {}, false};
  // Each pass encodes one block by itself, and the last is cut at the end of the file. The
  // compressed length of each stream is noted as well, since the streams lie end to end in the
  // stored bytes.
  for (std::size_t at = 0; at < files.uexp.size(); at += kBlock) {
    const std::size_t end = std::min(files.uexp.size(), at + kBlock);
    const Bytes stream = oodle_test::encoder::encode_kraken(std::span(files.uexp).subspan(at, end - at));
    uexp.stored.insert(uexp.stored.end(), stream.begin(), stream.end());
    uexp.block_lengths.push_back(stream.size());
  }
  uexp.record.compressed_size = uexp.stored.size();
  uexp.record.uncompressed_size = files.uexp.size();
  // One more than the slot named above: slot 2 is written as 3.
  uexp.record.compression = 3;
  uexp.record.block_size = kBlock;
  pak_test::RawFile uasset{stem + ".uasset", files.uasset, {}, {}, false};
  // For a stored file both sizes are the same.
  uasset.record.compressed_size = uasset.record.uncompressed_size = files.uasset.size();
  const auto raw = pak_test::build_pre_v10(pak::PakVersion::V5, {uasset, uexp});
  write_file(pak("pakchunk0-Windows.pak"), raw.bytes);

  UnrealAssetIndex& index = index_;
  const auto report = build_asset_index(index, paks().string());
  // Shows that the archive was really read as Oodle, so the preview below cannot pass by way of
  // another method.
  EXPECT_EQ(report.compression_methods, std::vector<std::string>{"Oodle"});
  const auto preview = render_asset_preview(index, "0|" + stem + ".uasset");
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_EQ(preview->asset.category, "photo");
  EXPECT_TRUE(shown(preview->data_url).rgba == expected_rgba("PF_B8G8R8A8", 160, 128, files.payload));
}

TEST_F(TexturePreviewTest, FailuresOnTheWay) {
  const std::string good = "YRX/Content/GUI/Logos/Team/logo_good";
  write_texture_pak(pak("a.pak"), {{good, spec_of("PF_G8", 4, 4)}});
  const std::string unknown = "YRX/Content/GUI/Logos/Team/logo_float";
  auto float_spec = spec_of("PF_G8", 4, 4);
  // Swaps in a format that the preview does not support. The error further down is the one about
  // the layout, so an unsupported format and an unrecognized layout look the same to the user.
  float_spec.pixel_format = "PF_FloatRGBA";
  float_spec.payload = Bytes(64, 1);
  write_texture_pak(pak("b.pak"), {{unknown, float_spec}});
  {
    // An empty .uasset beside a .uexp.
    auto sink = pak::FileSink::create(pak("c.pak"));
    ASSERT_TRUE(sink);
    pak::PakArchiveWriter writer(pak::new_pak_archive(pak::PakVersion::V11, "../../../", 3), *sink);
    ASSERT_TRUE(pak::add_pak_file(writer, "YRX/Content/GUI/Logos/Team/logo_empty.uasset", Bytes{}));
    ASSERT_TRUE(pak::add_pak_file(writer, "YRX/Content/GUI/Logos/Team/logo_empty.uexp", Bytes{1, 2}));
    // Takes the writer over, so nothing can be added after it. The block then ends the sink's life
    // before the folder is probed.
    ASSERT_TRUE(pak::finish_pak_archive(std::move(writer)));
  }
  // One probe for all three files: a.pak becomes 0, b.pak 1 and c.pak 2 in the ids below.
  probe();
  ASSERT_EQ(index_.paks.size(), 3u);
  EXPECT_EQ(render_asset_preview(index_, "1|" + unknown + ".uasset").error(),
            "The cooked Texture2D platform data layout was not recognized");
  EXPECT_EQ(render_asset_preview(index_, "2|YRX/Content/GUI/Logos/Team/logo_empty.uasset").error(),
            "YRX/Content/GUI/Logos/Team/logo_empty.uasset is empty");
  // An id without the bar is malformed. The next one has the right form but names PAK 7 of three,
  // and so counts as gone from the index.
  EXPECT_EQ(render_asset_preview(index_, "no bar").error(), "The asset identifier is invalid");
  EXPECT_EQ(render_asset_preview(index_, "7|" + good + ".uasset").error(),
            "The asset is no longer present in the current game index");

  // Entries the index names but the PAK does not hold.
  IndexedAsset missing = index_.assets_by_key.at("logo_good").front();
  // The name inside the PAK ends in ".uexp", so this also shows that extraction matches letter
  // case exactly. Only the copy is changed; the index stays intact.
  missing.uexp_path = good + ".UEXP";
  EXPECT_EQ(decode_indexed_texture(index_.paks, missing).error(),
            "Could not extract " + good + ".UEXP: " + pak::PakError::entry_not_found(good + ".UEXP").text());
  // A fresh copy, so that the .ubulk path is the only thing wrong with it.
  missing = index_.assets_by_key.at("logo_good").front();
  missing.bulk_path = good + ".ubulk";
  EXPECT_TRUE(
      decode_indexed_texture(index_.paks, missing).error().starts_with("Could not extract " + good + ".ubulk: "));
  // The .ubulk path is still wrong, yet the error names the .uasset, which is therefore extracted
  // first.
  missing.asset_path = good + ".UASSET";
  EXPECT_TRUE(
      decode_indexed_texture(index_.paks, missing).error().starts_with("Could not extract " + good + ".UASSET: "));
  // All the wrong paths are still there, so this answer shows that the PAK's position is checked
  // before anything is extracted.
  missing.pak_index = 9;
  EXPECT_EQ(decode_indexed_texture(index_.paks, missing).error(), "The indexed PAK is no longer available");

  // An asset whose PAK left the index: describe_asset has nothing to show.
  testing::HandIndex hand(1);
  hand.add(0, good + ".uasset");
  // Drops the PAK but keeps the asset's entry, so the id can still be matched while its PAK number
  // leads nowhere.
  hand.index.paks.clear();
  EXPECT_EQ(render_asset_preview(hand.index, "0|" + good + ".uasset").error(),
            "The indexed PAK is no longer available");
}

TEST_F(TexturePreviewTest, APakGoneSinceTheProbe) {
  const std::string stem = "YRX/Content/GUI/Logos/Team/logo_gone";
  write_texture_pak(pak("gone.pak"), {{stem, spec_of("PF_G8", 2, 2)}});
  probe();
  // Must succeed first, so that the failures below can only come from the change on disk.
  ASSERT_TRUE(render_asset_preview(index_, "0|" + stem + ".uasset"));
  std::filesystem::remove(pak("gone.pak"));
  // The PAK is opened anew for each preview, so a deleted file is noticed although the index still
  // lists it.
  EXPECT_EQ(render_asset_preview(index_, "0|" + stem + ".uasset").error(),
            "Could not reopen " + pak("gone.pak").string() + ": No such file or directory (os error 2)");
  EXPECT_EQ(index_.paks.size(), 1u);  // the index is left as the probe made it
  EXPECT_EQ(index_.assets_by_key.size(), 1u);
  // Linux lets a folder be opened for reading and reports error 21 only when it is read, so this
  // is a different case from the missing file.
  std::filesystem::create_directory(pak("gone.pak"));
  EXPECT_EQ(render_asset_preview(index_, "0|" + stem + ".uasset").error(),
            "Could not reopen " + pak("gone.pak").string() + ": Is a directory (os error 21)");
}

// Gives the export commands an AppState whose index holds one texture. The commands take the
// index's lock themselves, so a test must not hold it on the same thread while calling them.
class TextureExportTest : public TexturePreviewTest {
 protected:
  void SetUp() override {
    write_texture_pak(pak("pakchunk0-Windows.pak"), {{stem_, spec_of("PF_DXT1", 12, 8)}});
    probe();
    // The guard lives until the end of the statement, so the move happens under the lock.
    // Afterwards index_ is moved from, and tests here go through state_.
    state_.asset_index.lock().value().get() = std::move(index_);
  }
  std::string id() const { return "0|" + stem_ + ".uasset"; }
  // Decodes the texture again to get the bytes an export should write. It takes the index's lock,
  // so it must not be called while the caller holds a guard.
  Bytes png() {
    auto guard = state_.asset_index.lock();
    auto decoded = decode_indexed_texture(guard->get().paks, guard->get().assets_by_key.begin()->second.front());
    EXPECT_TRUE(decoded) << decoded.error();
    return decoded ? decoded->png : Bytes{};
  }

  const std::string stem_ = "YRX/Content/GUI/MiniJersey/Team/abc_minimaillot";
  AppState state_;
};

TEST_F(TextureExportTest, WritesTheTrimmedDestinationAndAnswersIt) {
  // The upper-case extension must be accepted, as the path rule ignores letter case.
  const std::string destination = (dir_ / "Export.PNG").string();
  testing::write_text(destination, std::string(100000, 'x'));  // replaced, not appended to
  auto written = export_unreal_asset_png(id(), " \t" + destination + " \n", state_);
  ASSERT_TRUE(written) << written.error();
  // The answer is the trimmed path, not the text that was passed in.
  EXPECT_EQ(*written, destination);
  EXPECT_EQ(read_file(destination), png());

  // Through the command table the answer is one JSON string.
  Dispatcher dispatcher(make_command_table(), state_, 2);
  const std::string other = (dir_ / "other.png").string();
  auto answer = dispatcher.call("export_unreal_asset_png",
                                nlohmann::json{{"assetId", id()}, {"destination", " " + other + " "}}.dump());
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(nlohmann::json::parse(*answer), other);
  EXPECT_EQ(read_file(other), png());
}

TEST_F(TextureExportTest, RefusalsAndFailures) {
  {
    // The path rule comes before the lock: the call answers while another holds it.
    auto guard = state_.asset_index.lock();
    ASSERT_TRUE(guard);
    // Run on another thread because a call that waited for the lock would hang here. The id is
    // invalid too, so the message shows that the path is judged before the id.
    auto refused = std::async(std::launch::async,
                              [&] { return export_unreal_asset_png("not an id", (dir_ / "x.jpg").string(), state_); });
    EXPECT_EQ(refused.get().error(), "Choose a PNG file");
  }
  // A blank destination gets the same message as a wrong extension.
  EXPECT_EQ(export_unreal_asset_png(id(), "   ", state_).error(), "Choose a PNG file");
  EXPECT_EQ(export_unreal_asset_png("not an id", (dir_ / "x.png").string(), state_).error(),
            "The asset identifier is invalid");
  // The id is resolved before the file is opened, so a bad id leaves no empty file behind.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "x.png"));

  const auto nowhere = dir_ / "missing" / "x.png";
  EXPECT_EQ(export_unreal_asset_png(id(), nowhere.string(), state_).error(),
            "Could not write " + nowhere.string() + ": No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));  // no folders are made
  // A pipe without a reader fails at once rather than holding the lock while it waits for one.
  ASSERT_EQ(::mkfifo((dir_ / "pipe.png").c_str(), 0600), 0);
  // Opening a pipe for writing without blocking fails with error 6 when nobody reads from it,
  // which is the message expected here.
  EXPECT_EQ(export_unreal_asset_png(id(), (dir_ / "pipe.png").string(), state_).error(),
            "Could not write " + (dir_ / "pipe.png").string() + ": No such device or address (os error 6)");
  // The name passes the path rule, so the refusal can only come from opening it.
  std::filesystem::create_directory(dir_ / "folder.png");
  EXPECT_EQ(export_unreal_asset_png(id(), (dir_ / "folder.png").string(), state_).error(),
            "Could not write " + (dir_ / "folder.png").string() + ": Is a directory (os error 21)");
}

TEST_F(TextureExportTest, APoisonedIndex) {
  try {
    auto guard = state_.asset_index.lock();
    // Leaves the block while the guard is alive, which is what marks the lock as poisoned.
    // Catching the exception does not undo that.
    throw std::runtime_error("probe failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(get_unreal_asset_preview(id(), state_).error(), "Unreal asset index is unavailable");
  EXPECT_EQ(export_unreal_asset_png(id(), (dir_ / "x.png").string(), state_).error(),
            "Unreal asset index is unavailable");
  // Even with a poisoned index the path rule answers first.
  EXPECT_EQ(export_unreal_asset_png(id(), (dir_ / "x.gif").string(), state_).error(), "Choose a PNG file");
}

}  // namespace
}  // namespace spokewright
