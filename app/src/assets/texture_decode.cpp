/*
 * Turns the pixel payload of a cooked texture into bytes in R, G, B, A order. The overload for the
 * view does the work, and the one for the owning texture only forwards to it. The format name
 * picks the route: three uncompressed layouts are converted or copied here, while block formats go
 * through the block decoder and then through a reordering of its packed pixels. Only the block
 * route uses the width and height; the others take their length from the payload.
 */
#include "assets/texture_decode.hpp"

#include <bit>
#include <cstring>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "assets/bc_decode.hpp"

namespace spokewright {
namespace {

// An empty result means the format is not a block format, which the caller turns into its
// unsupported-format error. The comparison is exact, letter case included.
std::optional<BcKind> block_kind(std::string_view format) {
  if (format == "PF_DXT1") return BcKind::kBc1;
  if (format == "PF_DXT3") return BcKind::kBc2;
  if (format == "PF_DXT5") return BcKind::kBc3;
  if (format == "PF_BC4") return BcKind::kBc4;
  if (format == "PF_BC5") return BcKind::kBc5;
  if (format == "PF_BC7") return BcKind::kBc7;
  return std::nullopt;
}

// Pixels of 0xAARRGGBB become the bytes R, G, B, A.
std::vector<std::uint8_t> argb_to_rgba(const std::vector<std::uint32_t>& pixels) {
  std::vector<std::uint8_t> out(pixels.size() * 4);
  std::uint8_t* at = out.data();
  for (const std::uint32_t v : pixels) {
    // Example: 0xFF112233 becomes 0xFF332211, which a little-endian machine stores as 11 22 33 FF.
    // The other branch writes byte by byte and needs no assumption about memory order.
    if constexpr (std::endian::native == std::endian::little) {
      // In memory the value reads B, G, R, A: swap the first and third bytes.
      const std::uint32_t swapped = (v & 0xFF00FF00u) | (v >> 16 & 0xFFu) | (v & 0xFFu) << 16;
      std::memcpy(at, &swapped, 4);
    } else {
      at[0] = static_cast<std::uint8_t>(v >> 16);
      at[1] = static_cast<std::uint8_t>(v >> 8);
      at[2] = static_cast<std::uint8_t>(v);
      at[3] = static_cast<std::uint8_t>(v >> 24);
    }
    at += 4;
  }
  return out;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> decode_to_rgba(const CookedTexture& texture) {
  return decode_to_rgba(view_of(texture));
}

std::expected<std::vector<std::uint8_t>, std::string> decode_to_rgba(const CookedTextureView& texture) {
  const std::string_view format = texture.pixel_format;
  const std::span<const std::uint8_t> payload = texture.payload;
  if (format == "PF_G8") {
    std::vector<std::uint8_t> out(payload.size() * 4);
    for (std::size_t i = 0; i < payload.size(); ++i) {
      std::memset(out.data() + 4 * i, payload[i], 3);
      out[4 * i + 3] = 0xFF;
    }
    return out;
  }
  if (format == "PF_B8G8R8A8") {
    // Dividing before multiplying rounds down to whole groups, so a payload of 10 bytes gives 8
    // and the loop never reads past the payload.
    std::vector<std::uint8_t> out(payload.size() / 4 * 4);
    for (std::size_t i = 0; i < out.size(); i += 4) {
      out[i] = payload[i + 2];
      out[i + 1] = payload[i + 1];
      out[i + 2] = payload[i];
      out[i + 3] = payload[i + 3];
    }
    return out;
  }
  if (format == "PF_R8G8B8A8") return std::vector<std::uint8_t>(payload.begin(), payload.end());
  if (const auto kind = block_kind(format)) {
    auto pixels = decode_bc(*kind, texture.width, texture.height, payload);
    if (!pixels) return std::unexpected(fmt::format("Could not decode {}: {}", format, pixels.error()));
    return argb_to_rgba(*pixels);
  }
  return std::unexpected(fmt::format("Unsupported Unreal pixel format {}", format));
}

}  // namespace spokewright
