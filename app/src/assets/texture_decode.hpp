#pragma once
// The top mip of a cooked texture as 8-bit RGBA.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "assets/cooked_texture.hpp"

namespace spokewright {

// Rows top to bottom, bytes R, G, B, A per pixel, by the texture's pixel format:
//   PF_G8        each byte g becomes g, g, g, 255
//   PF_B8G8R8A8  each whole group b, g, r, a becomes r, g, b, a (a trailing part of a group is dropped)
//   PF_R8G8B8A8  the payload as it is
//   PF_DXT1, PF_DXT3, PF_DXT5, PF_BC4, PF_BC5, PF_BC7
//                width × height pixels from the block decoder of BC1, BC2, BC3, BC4, BC5 or BC7;
//                its failure: "Could not decode " + the format + ": " + its message
// Any other format: "Unsupported Unreal pixel format " + its name.
std::expected<std::vector<std::uint8_t>, std::string> decode_to_rgba(const CookedTexture& texture);
std::expected<std::vector<std::uint8_t>, std::string> decode_to_rgba(const CookedTextureView& texture);

}  // namespace spokewright
