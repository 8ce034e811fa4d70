// Reads the input as a replacement PNG. An image that loads must be within the texture cap and hold
// exactly width × height RGBA pixels; anything else must be a refusal with a message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "assets/cooked_texture.hpp"
#include "assets/replacement_png.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto image = spokewright::decode_replacement_png(std::span<const std::uint8_t>(data, size));
  if (!image) {
    if (image.error().empty()) std::abort();
    return 0;
  }
  const std::uint64_t pixels = std::uint64_t{image->width} * image->height;
  if (image->width == 0 || image->height == 0 || pixels > spokewright::kMaxTexturePixels) std::abort();
  if (image->rgba.size() != pixels * 4) std::abort();
  return 0;
}
