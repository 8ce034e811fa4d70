// The top mip as RGBA bytes: the byte order of the 8-bit formats, each block format's decoder and
// channel placement, and the two messages.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "assets/texture_decode.hpp"
#include "bc7_packer.hpp"
#include "bc_test_blocks.hpp"

namespace spokewright {
namespace {

using Bytes = std::vector<std::uint8_t>;

CookedTexture texture(std::string format, std::uint32_t width, std::uint32_t height, Bytes payload) {
  CookedTexture t;
  t.pixel_format = std::move(format);
  t.width = width;
  t.height = height;
  t.payload = std::move(payload);
  return t;
}

// A 4 × 4 texture of one colour, as RGBA bytes.
Bytes solid(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  Bytes out;
  for (int i = 0; i < 16; ++i) out.insert(out.end(), {r, g, b, a});
  return out;
}

Bytes block_of(std::initializer_list<std::uint8_t> head, std::size_t size) {
  Bytes block(head);
  block.resize(size, 0);  // index bits 0: every pixel takes the first endpoint
  return block;
}

TEST(TextureDecode, EightBitFormats) {
  struct Case {
    const char* format;
    std::uint32_t width, height;
    Bytes payload, rgba;
  };
  const Case cases[] = {
      {"PF_G8", 2, 1, {200, 7}, {200, 200, 200, 255, 7, 7, 7, 255}},
      {"PF_B8G8R8A8", 2, 1, {1, 2, 3, 4, 9, 8, 7, 6}, {3, 2, 1, 4, 7, 8, 9, 6}},
      {"PF_B8G8R8A8", 1, 1, {1, 2, 3, 4, 5, 6}, {3, 2, 1, 4}},  // the part of a second group is dropped
      {"PF_R8G8B8A8", 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const Case& c : cases) {
    const auto rgba = decode_to_rgba(texture(c.format, c.width, c.height, c.payload));
    ASSERT_TRUE(rgba) << c.format;
    EXPECT_EQ(*rgba, c.rgba) << c.format;
  }
}

TEST(TextureDecode, BlockFormatsAndTheirChannels) {
  // Mode 6 of BC7: 7-bit endpoints with a p-bit each; every index 0 takes the first endpoint.
  testing::Bc7Fields bc7;
  bc7.mode = 6;
  bc7.endpoints[0][0] = {0x55, 0x20, 0x10, 0x60};
  bc7.endpoints[0][1] = {0x7F, 0x7F, 0x7F, 0x7F};
  bc7.pbits[0] = {1, 1};
  const auto bc7_block = testing::pack_bc7(bc7);
  const std::uint32_t bc7_pixel = testing::bc7_pixels(bc7)[0];

  struct Case {
    const char* format;
    Bytes block;
    Bytes rgba;
  };
  const Case cases[] = {
      // c0 = pure red (0xF800) > c1 = 0: the four-colour mode, index 0 is c0.
      {"PF_DXT1", block_of({0x00, 0xF8, 0x00, 0x00}, 8), solid(255, 0, 0, 255)},
      // 4-bit alpha 8 of every pixel widens to 136; the colour half is pure green.
      {"PF_DXT3", block_of({0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0xE0, 0x07}, 16), solid(0, 255, 0, 136)},
      {"PF_DXT5", block_of({77, 10, 0, 0, 0, 0, 0, 0, 0x1F, 0x00}, 16), solid(0, 0, 255, 77)},
      {"PF_BC4", block_of({200, 10}, 8), solid(200, 0, 0, 255)},
      {"PF_BC5", block_of({200, 10, 0, 0, 0, 0, 0, 0, 90, 3}, 16), solid(200, 90, 0, 255)},
      {"PF_BC7", Bytes(bc7_block.begin(), bc7_block.end()),
       solid(static_cast<std::uint8_t>(bc7_pixel >> 16), static_cast<std::uint8_t>(bc7_pixel >> 8),
             static_cast<std::uint8_t>(bc7_pixel), static_cast<std::uint8_t>(bc7_pixel >> 24))},
  };
  EXPECT_EQ(bc7_pixel, 0xC1AB4121u);  // each 7-bit endpoint and its p-bit: (v << 1) | 1
  for (const Case& c : cases) {
    const auto rgba = decode_to_rgba(texture(c.format, 4, 4, c.block));
    ASSERT_TRUE(rgba) << c.format << ": " << rgba.error();
    EXPECT_EQ(*rgba, c.rgba) << c.format;
  }

  // An edge block is cropped: 3 × 2 pixels out of one block.
  const auto cropped = decode_to_rgba(texture("PF_BC4", 3, 2, block_of({200, 10}, 8)));
  ASSERT_TRUE(cropped);
  EXPECT_EQ(cropped->size(), 3u * 2 * 4);
}

TEST(TextureDecode, Messages) {
  const auto short_payload = decode_to_rgba(texture("PF_DXT5", 8, 4, Bytes(16)));
  ASSERT_FALSE(short_payload);
  EXPECT_TRUE(short_payload.error().starts_with("Could not decode PF_DXT5: ")) << short_payload.error();
  EXPECT_GT(short_payload.error().size(), std::string("Could not decode PF_DXT5: ").size());

  const auto unknown = decode_to_rgba(texture("PF_FloatRGBA", 1, 1, Bytes(8)));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Unsupported Unreal pixel format PF_FloatRGBA");
}

}  // namespace
}  // namespace spokewright
