// Reads the input as a replacement PNG, and reads its size from its header as an override's is read.
// An image that loads must be within the texture cap and hold exactly width × height RGBA pixels;
// anything else must be a refusal with a message. A header size is inside libpng's default limit of a
// million a side, is the first chunk's when that is the IHDR (width and height big-endian at bytes 16
// and 20; libpng passes over unknown chunks before it), and is the size of an image that loads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "assets/cooked_texture.hpp"
#include "assets/png_size.hpp"
#include "assets/replacement_png.hpp"

namespace {

std::uint32_t big_endian(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto header = spokewright::read_png_size(bytes);
  if (header) {
    if (size < 24) std::abort();
    const bool first_is_header = data[12] == 'I' && data[13] == 'H' && data[14] == 'D' && data[15] == 'R';
    if (first_is_header && (header->width != big_endian(data + 16) || header->height != big_endian(data + 20)))
      std::abort();
    if (header->width == 0 || header->height == 0 || header->width > 1000000 || header->height > 1000000) std::abort();
  } else if (!std::string_view(header.error()).starts_with("Could not read PNG metadata: ")) {
    std::abort();
  }

  const auto image = spokewright::decode_replacement_png(bytes);
  if (!image) {
    if (image.error().empty()) std::abort();
    return 0;
  }
  const std::uint64_t pixels = std::uint64_t{image->width} * image->height;
  if (image->width == 0 || image->height == 0 || pixels > spokewright::kMaxTexturePixels) std::abort();
  if (image->rgba.size() != pixels * 4) std::abort();
  if (!header || header->width != image->width || header->height != image->height) std::abort();
  return 0;
}
