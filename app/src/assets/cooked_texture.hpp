#pragma once
// Where a cooked texture keeps its top mip. The Unreal object format is not parsed: the scan looks in
// the .uexp for a known pixel-format name and reads the platform data at fixed distances around it
// (all little-endian; p is where the name starts, E the byte after its NUL):
//
//   p - 16  i32  width, > 0            E + 4   i32  mip count, > 0
//   p - 12  i32  height, > 0           E + 8   u32  bulk flags; 0x40: the mip is stored inline
//   p       the name, then a NUL       E + 12       the mip, in the layout without stored fields
//                                      E + 16  i32  stored size of the top mip
//                                      E + 20  i64  offset of the top mip in the .ubulk
//                                      E + 28       the mip, when it is stored inline
//
// Every position and size read from the files is checked against the bytes that are there, with sums
// that cannot overflow, before anything is read or copied.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace spokewright {

inline constexpr std::string_view kTextureLayoutUnrecognized =
    "The cooked Texture2D platform data layout was not recognized";

// Textures up to 4096 × 4096 pixels.
inline constexpr std::uint64_t kMaxTexturePixels = 16'777'216;

// The top mip of a texture and where it was found.
struct CookedTexture {
  bool payload_in_bulk = false;       // false: in the .uexp bytes; true: in the .ubulk bytes
  std::uint64_t payload_offset = 0;   // of the top mip in that file
  std::string pixel_format;           // as found, e.g. "PF_DXT5"
  std::vector<std::uint8_t> payload;  // a copy of the top mip, exactly its mip size
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The same, with the top mip left where it was found: PAYLOAD views the .uexp or .ubulk bytes the scan
// was given and lives as long as they do. For callers that only rewrite or decode it once.
struct CookedTextureView {
  bool payload_in_bulk = false;
  std::uint64_t payload_offset = 0;
  std::string_view pixel_format;  // one of the known names below
  std::span<const std::uint8_t> payload;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A view of TEXTURE and its own payload copy.
CookedTextureView view_of(const CookedTexture& texture);

// A pixel format the scan knows: blocks of BLOCK_EDGE × BLOCK_EDGE pixels, BLOCK_BYTES each.
struct PixelFormat {
  std::string_view name;
  std::uint32_t block_edge;
  std::uint32_t block_bytes;
};

// The nine known formats: PF_DXT1, PF_DXT3, PF_DXT5, PF_BC4, PF_BC5, PF_BC7, PF_G8, PF_B8G8R8A8 and
// PF_R8G8B8A8 (names compared exactly); none for any other name.
std::optional<PixelFormat> find_pixel_format(std::string_view name);

// max(1, ceil(width / edge)) * max(1, ceil(height / edge)) * bytes per block.
std::uint64_t texture_mip_size(const PixelFormat& format, std::uint32_t width, std::uint32_t height);

// The first position of the .uexp whose fields describe a texture whose top mip fits where they say:
// inline at E + 28 (flags with 0x40), in UBULK at the stored offset (flags without 0x40), or, for bulk
// flags 0 when neither applies, at E + 12. Reads only its inputs; the one error is
// kTextureLayoutUnrecognized.
std::expected<CookedTexture, std::string> find_cooked_texture(std::span<const std::uint8_t> uexp,
                                                              std::optional<std::span<const std::uint8_t>> ubulk);
// find_cooked_texture without the copy of the top mip.
std::expected<CookedTextureView, std::string> locate_cooked_texture(std::span<const std::uint8_t> uexp,
                                                                    std::optional<std::span<const std::uint8_t>> ubulk);

// The .ubulk argument of the two above from the bytes of an asset that may have none.
inline std::optional<std::span<const std::uint8_t>> bulk_view(const std::optional<std::vector<std::uint8_t>>& bytes) {
  if (!bytes) return std::nullopt;
  return std::span<const std::uint8_t>(*bytes);
}

}  // namespace spokewright
