// Scans the input for a cooked texture and decodes what it finds. Input, as the tests' seeds are
// written: one byte (bit 0: a .ubulk follows), the .uexp's length as 32-bit little-endian (cut to what
// is there), the .uexp, then the .ubulk. A texture found must be a whole top mip copied from inside
// the file it names, and it must decode to width × height RGBA pixels.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>

#include "assets/cooked_texture.hpp"
#include "assets/texture_decode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const bool has_bulk = (data[0] & 1) != 0;
  std::size_t uexp_size =
      std::size_t{data[1]} | std::size_t{data[2]} << 8 | std::size_t{data[3]} << 16 | std::size_t{data[4]} << 24;
  const std::span<const std::uint8_t> rest(data + 5, size - 5);
  if (uexp_size > rest.size()) uexp_size = rest.size();
  const auto uexp = rest.first(uexp_size);
  std::optional<std::span<const std::uint8_t>> ubulk;
  if (has_bulk) ubulk = rest.subspan(uexp_size);

  const auto texture = spokewright::find_cooked_texture(uexp, ubulk);
  if (!texture) return 0;
  const auto format = spokewright::find_pixel_format(texture->pixel_format);
  if (!format || texture->width == 0 || texture->height == 0) std::abort();
  if (std::uint64_t{texture->width} * texture->height > spokewright::kMaxTexturePixels) std::abort();
  const std::uint64_t mip = spokewright::texture_mip_size(*format, texture->width, texture->height);
  if (texture->payload.size() != mip) std::abort();
  if (texture->payload_in_bulk && !ubulk) std::abort();
  const std::span<const std::uint8_t> holder = texture->payload_in_bulk ? *ubulk : uexp;
  if (texture->payload_offset > holder.size() || mip > holder.size() - texture->payload_offset) std::abort();
  if (mip > 0 && std::memcmp(holder.data() + texture->payload_offset, texture->payload.data(), mip) != 0) std::abort();

  const auto rgba = spokewright::decode_to_rgba(*texture);
  if (!rgba || rgba->size() != std::size_t{texture->width} * texture->height * 4) std::abort();
  return 0;
}
