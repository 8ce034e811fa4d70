#pragma once
// Helpers of the block-decoder tests: one block decoded as a 4×4 texture, the index fields of
// BC1–BC5 built from per-pixel values, and the fuzz seed of a texture.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <spokewright_test/seed_corpus.hpp>

#include "assets/bc_decode.hpp"

namespace spokewright::testing {

using Block = std::vector<std::uint8_t>;
using Pixels = std::array<std::uint32_t, 16>;

inline std::size_t block_bytes(BcKind kind) { return kind == BcKind::kBc1 || kind == BcKind::kBc4 ? 8 : 16; }

// The fuzz target's input: kind, width and height (16-bit little-endian), then the payload.
inline void write_texture_seed(const std::string& name, BcKind kind, std::uint16_t width, std::uint16_t height,
                               std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> seed = {static_cast<std::uint8_t>(kind), static_cast<std::uint8_t>(width),
                                    static_cast<std::uint8_t>(width >> 8), static_cast<std::uint8_t>(height),
                                    static_cast<std::uint8_t>(height >> 8)};
  for (std::uint8_t b : payload) seed.push_back(b);
  spokewright_test::write_seed("texture_decode", name, seed);
}

// Decodes BLOCK as a 4×4 texture; a failure fails the test and gives zeros.
inline Pixels decode_block(BcKind kind, std::span<const std::uint8_t> block) {
  Pixels pixels{};
  auto decoded = decode_bc(kind, 4, 4, block);
  EXPECT_TRUE(decoded.has_value()) << (decoded ? "" : decoded.error());
  if (decoded && decoded->size() == 16) std::copy(decoded->begin(), decoded->end(), pixels.begin());
  return pixels;
}

// 2-bit indices of pixels 0..15, pixel 0 in the lowest bits: the 4 index bytes of a colour block.
inline std::array<std::uint8_t, 4> colour_indices(const std::array<unsigned, 16>& index) {
  std::uint32_t bits = 0;
  for (unsigned i = 0; i < 16; ++i) bits |= (index[i] & 3u) << (2 * i);
  return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits >> 16),
          static_cast<std::uint8_t>(bits >> 24)};
}

// 3-bit codes of pixels 0..15: the 6 index bytes of a channel block.
inline std::array<std::uint8_t, 6> channel_indices(const std::array<unsigned, 16>& code) {
  std::uint64_t bits = 0;
  for (unsigned i = 0; i < 16; ++i) bits |= std::uint64_t{code[i] & 7u} << (3 * i);
  std::array<std::uint8_t, 6> bytes{};
  for (unsigned i = 0; i < 6; ++i) bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  return bytes;
}

// (A loop: g++ 12 sees a false out-of-bounds copy in insert() on these small vectors.)
inline void append(Block& block, std::span<const std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) block.push_back(b);
}

}  // namespace spokewright::testing
