#pragma once
// A fake game installation for tests and benchmarks: Velmora/YRX/Content/Paks/ with PAK files written
// by the project's PAK writer, holding cooked textures of every artwork category. The same options
// always give the same files.
//
//   UPPER.PAK              V3, Gzip: one logo; its extension is in capitals
//   broken.pak             not a PAK: its index cannot be read
//   dir.pak/               a folder, never counted
//   pakchunk0-Windows.pak  V11 with a path-hash seed: ASSETS textures cycling through the categories,
//                          placements and pixel formats, entries stored or Zlib, Zstd, LZ4; one logo
//                          of each of the nine known pixel formats inline and one in a .ubulk (18 × 10,
//                          under GUI/Logos/Formats/); a .uasset without its .uexp; a .uexp whose name
//                          differs in letter case; other files
//   pakchunk1-Windows.pak  V8B, Zlib: the first asset of pakchunk0 again, as a patch would
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace asset_gen {

struct Options {
  std::uint64_t seed = 1;
  std::size_t assets = 120;  // textures in pakchunk0 (the page's tests need at least 100)
};

struct GeneratedAsset {
  std::string pak_file;      // e.g. "pakchunk0-Windows.pak"
  std::string virtual_path;  // the .uasset path as the PAK stores it
  std::string category;      // "race_jersey", "mini_jersey", "photo" or "logo"
  std::string pixel_format;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool has_bulk = false;
  std::string placement;              // where the top mip lies: "inline", "bulk" or "fallback"
  std::vector<std::uint8_t> payload;  // its top mip as written
};

struct GeneratedGame {
  std::filesystem::path install;       // OUT/Velmora: what the user picks as the game folder
  std::filesystem::path paks;          // its YRX/Content/Paks
  std::vector<GeneratedAsset> assets;  // every indexed asset, in writing order
  std::string orphan_asset;            // the .uasset without a .uexp
  std::string mixed_case_asset;        // the .uasset whose .uexp differs in letter case
};

inline constexpr const char* kUpperPak = "UPPER.PAK";
inline constexpr const char* kBrokenPak = "broken.pak";
inline constexpr const char* kBasePak = "pakchunk0-Windows.pak";
inline constexpr const char* kPatchPak = "pakchunk1-Windows.pak";

// Writes the tree under OUT (created when missing; files of the same names are replaced).
std::expected<GeneratedGame, std::string> write_fake_installation(const std::filesystem::path& out,
                                                                  const Options& options = {});

}  // namespace asset_gen
