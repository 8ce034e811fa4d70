// Decodes the input as a block-compressed texture. Input: the kind (byte 0, modulo the six kinds),
// width and height (16-bit little-endian each, clamped to 0..kMaxEdge), then the payload, as the
// tests' seeds are written. A decode succeeds exactly when the payload holds every block, and then
// gives width × height pixels.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "assets/bc_decode.hpp"

namespace {

constexpr std::uint32_t kMaxEdge = 256;

constexpr spokewright::BcKind kKinds[] = {spokewright::BcKind::kBc1, spokewright::BcKind::kBc2,
                                          spokewright::BcKind::kBc3, spokewright::BcKind::kBc4,
                                          spokewright::BcKind::kBc5, spokewright::BcKind::kBc7};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const spokewright::BcKind kind = kKinds[data[0] % 6];
  const std::uint32_t width = (data[1] | data[2] << 8) % (kMaxEdge + 1);
  const std::uint32_t height = (data[3] | data[4] << 8) % (kMaxEdge + 1);
  const std::span<const std::uint8_t> payload(data + 5, size - 5);
  const std::size_t block_bytes = kind == spokewright::BcKind::kBc1 || kind == spokewright::BcKind::kBc4 ? 8 : 16;
  const std::size_t needed = ((width + 3) / 4) * ((height + 3) / 4) * block_bytes;
  const auto pixels = spokewright::decode_bc(kind, width, height, payload);
  if (pixels.has_value() != (payload.size() >= needed)) std::abort();
  if (pixels && pixels->size() != std::size_t{width} * height) std::abort();
  return 0;
}
