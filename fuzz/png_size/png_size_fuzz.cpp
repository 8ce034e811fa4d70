// Reads the size of a PNG held in the input, as an override's header is read. A size is answered only
// for a PNG whose header says so: the signature, then an IHDR whose width and height (big-endian at
// bytes 16 and 20) are the answer, inside libpng's default limit of a million pixels a side.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "assets/png_size.hpp"

namespace {

std::uint32_t big_endian(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | std::uint32_t{p[3]};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto answer = spokewright::read_png_size(std::span<const std::uint8_t>(data, size));
  if (!answer) {
    if (answer.error().rfind("Could not read PNG metadata: ", 0) != 0) std::abort();
    return 0;
  }
  if (size < 33) std::abort();
  if (answer->width != big_endian(data + 16) || answer->height != big_endian(data + 20)) std::abort();
  if (answer->width == 0 || answer->height == 0 || answer->width > 1000000 || answer->height > 1000000) std::abort();
  return 0;
}
