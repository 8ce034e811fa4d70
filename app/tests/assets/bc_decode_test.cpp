// Hand-built blocks of every kind and mode, every pixel asserted; crops of edge blocks; truncated
// payloads. Each hand-built block is also a seed of the texture_decode fuzz target.
#include <gtest/gtest.h>

#include <random>

#include "assets/bc_decode.hpp"
#include "bc7_packer.hpp"
#include "bc_test_blocks.hpp"

namespace spokewright::testing {
namespace {

constexpr std::array<unsigned, 16> kColourPattern = {0, 1, 2, 3, 3, 2, 1, 0, 1, 1, 2, 2, 0, 3, 0, 3};
constexpr std::array<unsigned, 16> kCodeRamp = {0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1, 0};

Block colour_block(std::uint16_t c0, std::uint16_t c1, const std::array<unsigned, 16>& index) {
  Block block = {static_cast<std::uint8_t>(c0), static_cast<std::uint8_t>(c0 >> 8), static_cast<std::uint8_t>(c1),
                 static_cast<std::uint8_t>(c1 >> 8)};
  append(block, colour_indices(index));
  return block;
}

Block channel_block(std::uint8_t a0, std::uint8_t a1, const std::array<unsigned, 16>& code) {
  Block block = {a0, a1};
  append(block, channel_indices(code));
  return block;
}

void expect_pixels(const Pixels& actual, const Pixels& expected) {
  for (unsigned i = 0; i < 16; ++i)
    EXPECT_EQ(actual[i], expected[i]) << "pixel " << i << std::hex << ": 0x" << actual[i] << " against 0x"
                                      << expected[i];
}

// c0 = (255, 255, 8) and c1 = (8, 8, 255) once widened; the thirds are where truncation would differ.
constexpr std::uint16_t kYellowish = 0xFFE1, kBluish = 0x085F;

struct ColourCase {
  const char* name;
  std::uint16_t c0, c1;
  std::array<std::uint32_t, 4> palette;
};

TEST(Bc1Decode, BothColourModes) {
  const ColourCase cases[] = {
      // c0 > c1: four colours, the thirds rounded to nearest (519 / 3 = 173, 271 / 3 → 90).
      {"bc1_four_colour", kYellowish, kBluish, {0xFFFFFF08, 0xFF0808FF, 0xFFADAD5A, 0xFF5A5AAD}},
      // c0 < c1: three colours and transparent black; the half of 8 and 255 rounds up to 132.
      {"bc1_three_colour", kBluish, kYellowish, {0xFF0808FF, 0xFFFFFF08, 0xFF848484, 0x00000000}},
      // c0 == c1 is the 3-colour mode too; 0x1234 widens to (16, 69, 165).
      {"bc1_equal_ends", 0x1234, 0x1234, {0xFF1045A5, 0xFF1045A5, 0xFF1045A5, 0x00000000}},
  };
  for (const ColourCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Block block = colour_block(c.c0, c.c1, kColourPattern);
    Pixels expected;
    for (unsigned i = 0; i < 16; ++i) expected[i] = c.palette[kColourPattern[i]];
    expect_pixels(decode_block(BcKind::kBc1, block), expected);
    write_texture_seed(c.name, BcKind::kBc1, 4, 4, block);
  }
}

// The colour half of BC2 and BC3 keeps the 4-colour mode even when c0 < c1.
constexpr std::array<std::uint32_t, 4> kForcedFourColours = {0x0808FF, 0xFFFF08, 0x5A5AAD, 0xADAD5A};

TEST(Bc2Decode, ExplicitAlphaOverFourColourBlock) {
  Block block;
  for (unsigned i = 0; i < 8; ++i) block.push_back(static_cast<std::uint8_t>((2 * i) | (2 * i + 1) << 4));
  append(block, colour_block(kBluish, kYellowish, kColourPattern));
  Pixels expected;
  for (unsigned i = 0; i < 16; ++i) expected[i] = (17 * i) << 24 | kForcedFourColours[kColourPattern[i]];
  expect_pixels(decode_block(BcKind::kBc2, block), expected);
  write_texture_seed("bc2_alpha_ramp", BcKind::kBc2, 4, 4, block);
}

struct ChannelCase {
  const char* name;
  std::uint8_t a0, a1;
  std::array<unsigned, 8> values;  // by code
};

// Nearest rounding: 6·255 / 7 = 218.6 → 219, 254 / 5 = 50.8 → 51, 3·254 / 5 = 152.4 → 152.
constexpr ChannelCase kChannelCases[] = {
    {"eight_value", 255, 0, {255, 0, 219, 182, 146, 109, 73, 36}},
    {"eight_value_uneven", 200, 10, {200, 10, 173, 146, 119, 91, 64, 37}},
    {"six_value", 0, 254, {0, 254, 51, 102, 152, 203, 0, 255}},
    {"six_value_equal_ends", 77, 77, {77, 77, 77, 77, 77, 77, 0, 255}},
};

TEST(Bc3Decode, InterpolatedAlphaInBothModes) {
  for (const ChannelCase& c : kChannelCases) {
    SCOPED_TRACE(c.name);
    Block block = channel_block(c.a0, c.a1, kCodeRamp);
    append(block, colour_block(kBluish, kYellowish, kColourPattern));
    Pixels expected;
    for (unsigned i = 0; i < 16; ++i)
      expected[i] = c.values[kCodeRamp[i]] << 24 | kForcedFourColours[kColourPattern[i]];
    expect_pixels(decode_block(BcKind::kBc3, block), expected);
    write_texture_seed(std::string("bc3_") + c.name, BcKind::kBc3, 4, 4, block);
  }
}

TEST(Bc4Decode, OneChannelInRed) {
  for (const ChannelCase& c : kChannelCases) {
    SCOPED_TRACE(c.name);
    const Block block = channel_block(c.a0, c.a1, kCodeRamp);
    Pixels expected;
    for (unsigned i = 0; i < 16; ++i) expected[i] = 0xFF000000u | c.values[kCodeRamp[i]] << 16;
    expect_pixels(decode_block(BcKind::kBc4, block), expected);
    write_texture_seed(std::string("bc4_") + c.name, BcKind::kBc4, 4, 4, block);
  }
}

TEST(Bc5Decode, TwoChannelsInRedAndGreen) {
  constexpr std::size_t n = std::size(kChannelCases);
  std::array<unsigned, 16> reversed;
  for (unsigned i = 0; i < 16; ++i) reversed[i] = kCodeRamp[15 - i] ^ 5;
  for (std::size_t k = 0; k < n; ++k) {
    const ChannelCase& red = kChannelCases[k];
    const ChannelCase& green = kChannelCases[(k + 1) % n];
    SCOPED_TRACE(std::string(red.name) + " + " + green.name);
    Block block = channel_block(red.a0, red.a1, kCodeRamp);
    append(block, channel_block(green.a0, green.a1, reversed));
    Pixels expected;
    for (unsigned i = 0; i < 16; ++i)
      expected[i] = 0xFF000000u | red.values[kCodeRamp[i]] << 16 | green.values[reversed[i]] << 8;
    expect_pixels(decode_block(BcKind::kBc5, block), expected);
    write_texture_seed(std::string("bc5_") + red.name, BcKind::kBc5, 4, 4, block);
  }
}

// --- BC7 -----------------------------------------------------------------------------------------

TEST(Bc7Decode, LiteralModeSixBlocks) {
  // Mode 6 (bit 6), R0 = R1 = A0 = A1 = 127, G = B = 0, both p-bits 1, every index 0: opaque red,
  // with green and blue 0·2+1 = 1 from the p-bit.
  const Block solid = {0xC0, 0xFF, 0x1F, 0x00, 0x00, 0x00, 0xFE, 0xFF, 0x01, 0, 0, 0, 0, 0, 0, 0};
  Pixels red;
  red.fill(0xFFFF0101);
  expect_pixels(decode_block(BcKind::kBc7, solid), red);
  write_texture_seed("bc7_mode6_solid", BcKind::kBc7, 4, 4, solid);

  // RGB from 0 (p-bit 0) to 127·2 + 1 = 255 (p-bit 1); alpha from 254 to 255; pixel i has index i.
  const Block ramp = {0x40, 0xC0, 0x1F, 0xF0, 0x07, 0xFC, 0xFF, 0x7F, 0x11, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};
  // (w·255 + 32) >> 6 for the 4-bit weights 0, 4, 9, 13, …, 60, 64.
  constexpr unsigned kGrey[16] = {0, 16, 36, 52, 68, 84, 104, 120, 135, 151, 171, 187, 203, 219, 239, 255};
  Pixels expected;
  for (unsigned i = 0; i < 16; ++i) expected[i] = (i < 8 ? 254u : 255u) << 24 | kGrey[i] * 0x010101u;
  expect_pixels(decode_block(BcKind::kBc7, ramp), expected);
  write_texture_seed("bc7_mode6_ramp", BcKind::kBc7, 4, 4, ramp);
}

TEST(Bc7Decode, ReservedModeGivesTransparentBlack) {
  Block block(16, 0xFF);
  block[0] = 0x00;
  Pixels zero{};
  expect_pixels(decode_block(BcKind::kBc7, block), zero);
  write_texture_seed("bc7_reserved", BcKind::kBc7, 4, 4, block);
}

struct Bc7Case {
  const char* name;
  Bc7Fields fields;
  Pixels expected;
};

// Solid subsets where the partition is the point; ramps where the p-bits, anchors and weights are.
std::vector<Bc7Case> bc7_cases() {
  std::vector<Bc7Case> cases;
  {
    // Mode 0, partition 0: subsets {0,1,4,5,8}, {2,3,6,7,11}, {9,10,12,13,14,15}; anchors 3 and 15.
    // 4-bit ends with their own p-bits, on every channel: 15·2+1 = 31 → 255, 15·2 = 30 → 247,
    // 0·2+1 = 1 → 8.
    Bc7Fields f{.mode = 0, .partition = 0};
    f.endpoints[0] = {{{15, 0, 0, 0}, {15, 0, 0, 0}}};
    f.pbits[0] = {1, 1};
    f.endpoints[1] = {{{0, 15, 0, 0}, {0, 15, 0, 0}}};
    f.pbits[1] = {0, 0};
    f.endpoints[2] = {{{0, 0, 15, 0}, {0, 0, 15, 0}}};
    f.pbits[2] = {0, 1};
    f.indices = {0, 5, 7, 3, 1, 2, 6, 0, 4, 0, 7, 1, 0, 7, 4, 3};
    Pixels e;
    for (unsigned p : {0, 1, 4, 5, 8}) e[p] = 0xFFFF0808;
    for (unsigned p : {2, 3, 6, 7, 11}) e[p] = 0xFF00F700;
    // From (0, 0, 247) to (8, 8, 255) with 3-bit weights 0, 64, 0, 64, 37 and (anchor, index 3) 27.
    e[9] = 0xFF0000F7, e[10] = 0xFF0808FF, e[12] = 0xFF0000F7, e[13] = 0xFF0808FF, e[14] = 0xFF0505FC;
    e[15] = 0xFF0303FA;
    cases.push_back({"bc7_mode0_three_subsets", f, e});
  }
  {
    // Mode 1, partition 13: the top two rows are subset 0, the bottom two subset 1 (anchor 15).
    // One p-bit per subset, for both ends and every channel: subset 0 is 63·2 = 126 → 253 red;
    // subset 1 has red and green 0·2+1 = 1 → 2 and blue from 1 → 2 to 63·2+1 = 127 → 255.
    Bc7Fields f{.mode = 1, .partition = 13};
    f.endpoints[0] = {{{63, 0, 0, 0}, {63, 0, 0, 0}}};
    f.pbits[0] = {0, 1};  // the second is not stored: one p-bit per subset
    f.endpoints[1] = {{{0, 0, 0, 0}, {0, 0, 63, 0}}};
    f.pbits[1] = {1, 0};
    f.indices = {0, 7, 3, 5, 1, 2, 4, 6, 1, 2, 3, 4, 5, 6, 7, 3};
    Pixels e;
    for (unsigned p = 0; p < 8; ++p) e[p] = 0xFFFD0000;
    // ((64 − w)·2 + w·255 + 32) >> 6 for w = 9, 18, 27, 37, 46, 55, 64, 27.
    const unsigned blue[8] = {38, 73, 109, 148, 184, 219, 255, 109};
    for (unsigned p = 8; p < 16; ++p) e[p] = 0xFF020200u | blue[p - 8];
    cases.push_back({"bc7_mode1_shared_pbits", f, e});
  }
  {
    // Mode 2, partition 8: rows 0–1 subset 0, row 2 subset 1 (anchor 8), row 3 subset 2 (anchor 15).
    Bc7Fields f{.mode = 2, .partition = 8};
    f.endpoints[0] = {{{31, 0, 0, 0}, {31, 0, 0, 0}}};
    f.endpoints[1] = {{{0, 31, 0, 0}, {0, 31, 0, 0}}};
    f.endpoints[2] = {{{0, 0, 0, 0}, {0, 0, 31, 0}}};
    f.indices = {0, 1, 2, 3, 3, 2, 1, 0, 1, 3, 2, 0, 0, 1, 2, 1};
    Pixels e;
    for (unsigned p = 0; p < 8; ++p) e[p] = 0xFFFF0000;
    for (unsigned p = 8; p < 12; ++p) e[p] = 0xFF00FF00;
    e[12] = 0xFF000000, e[13] = 0xFF000054, e[14] = 0xFF0000AB, e[15] = 0xFF000054;  // weights 0, 21, 43, 21
    cases.push_back({"bc7_mode2_three_subsets", f, e});
  }
  {
    // Mode 3, partition 0: columns 0–1 subset 0, columns 2–3 subset 1 (anchor 15); 7-bit ends and a
    // p-bit each: subset 0 from 0·2+1 = 1 to 127·2 = 254.
    Bc7Fields f{.mode = 3, .partition = 0};
    f.endpoints[0] = {{{0, 0, 0, 0}, {127, 127, 127, 0}}};
    f.pbits[0] = {1, 0};
    f.endpoints[1] = {{{64, 32, 16, 0}, {64, 32, 16, 0}}};
    f.pbits[1] = {0, 0};
    f.indices = {0, 3, 2, 1, 1, 2, 0, 3, 3, 3, 1, 1, 2, 0, 0, 1};
    // Subset 0 by index: 1, (43·1 + 21·254 + 32) >> 6 = 84, (21 + 43·254 + 32) >> 6 = 171, 254.
    const unsigned grey[4] = {1, 84, 171, 254};
    Pixels e;
    for (unsigned p = 0; p < 16; ++p) e[p] = (p % 4 < 2) ? 0xFF000000u | grey[f.indices[p]] * 0x010101u : 0xFF804020u;
    cases.push_back({"bc7_mode3_pbits", f, e});
  }
  {
    // Mode 4 with index selection 1: colour takes the 3-bit set, alpha the 2-bit set.
    Bc7Fields f{.mode = 4, .rotation = 0, .index_selection = 1};
    f.endpoints[0] = {{{0, 0, 0, 0}, {31, 31, 31, 63}}};
    for (unsigned p = 0; p < 16; ++p) f.indices[p] = p % 4, f.indices2[p] = p % 8;
    const unsigned grey[8] = {0, 36, 72, 108, 147, 183, 219, 255};  // (w·255 + 32) >> 6, 3-bit weights
    const unsigned alpha[4] = {0, 84, 171, 255};                    // 2-bit weights
    Pixels e;
    for (unsigned p = 0; p < 16; ++p) e[p] = alpha[p % 4] << 24 | grey[p % 8] * 0x010101u;
    cases.push_back({"bc7_mode4_index_selection", f, e});

    // The same with selection 0 and rotation 2: colour on the 2-bit set, alpha on the 3-bit set,
    // then alpha and green trade places.
    Bc7Fields g = f;
    g.index_selection = 0;
    g.rotation = 2;
    for (unsigned p = 0; p < 16; ++p) {
      const unsigned c = alpha[p % 4], a = grey[p % 8];
      e[p] = c << 24 | c << 16 | a << 8 | c;
    }
    cases.push_back({"bc7_mode4_rotation", g, e});
  }
  {
    // Mode 5, rotation 1: colour (127, 64, 0) → (255, 129, 0), alpha 0 to 255 on its own indices;
    // then alpha and red trade places.
    Bc7Fields f{.mode = 5, .rotation = 1};
    f.endpoints[0] = {{{127, 64, 0, 0}, {127, 64, 0, 255}}};
    for (unsigned p = 0; p < 16; ++p) f.indices[p] = 0, f.indices2[p] = (p * 7) % 4;
    const unsigned alpha[4] = {0, 84, 171, 255};
    Pixels e;
    for (unsigned p = 0; p < 16; ++p) e[p] = 0xFF000000u | alpha[(p * 7) % 4] << 16 | 129u << 8;
    cases.push_back({"bc7_mode5_rotation", f, e});
  }
  {
    // Mode 7, partition 13: 5-bit colour and alpha with a p-bit per end, applied to alpha too:
    // subset 0 from (62, 0, 0, 62) → (251, 0, 0, 251) to (63, 1, 1, 63) → (255, 4, 4, 255); subset 1
    // from 0·2+1 = 1 → 4 in every channel to 0.
    Bc7Fields f{.mode = 7, .partition = 13};
    f.endpoints[0] = {{{31, 0, 0, 31}, {31, 0, 0, 31}}};
    f.pbits[0] = {0, 1};
    f.endpoints[1] = {{{0, 0, 0, 0}, {0, 0, 0, 0}}};
    f.pbits[1] = {1, 0};
    f.indices = {0, 3, 3, 0, 0, 3, 0, 3, 0, 3, 0, 3, 3, 3, 0, 1};
    Pixels e;
    for (unsigned p = 0; p < 8; ++p) e[p] = f.indices[p] == 0 ? 0xFBFB0000 : 0xFFFF0404;
    for (unsigned p = 8; p < 15; ++p) e[p] = f.indices[p] == 0 ? 0x04040404 : 0x00000000;
    e[15] = 0x03030303;  // the anchor's 1-bit index 1: (43·4 + 32) >> 6
    cases.push_back({"bc7_mode7_pbits_alpha", f, e});
  }
  return cases;
}

TEST(Bc7Decode, HandBuiltModes) {
  for (const Bc7Case& c : bc7_cases()) {
    SCOPED_TRACE(c.name);
    const auto block = pack_bc7(c.fields);
    expect_pixels(decode_block(BcKind::kBc7, block), c.expected);
    write_texture_seed(c.name, BcKind::kBc7, 4, 4, block);
  }
}

// --- whole textures ------------------------------------------------------------------------------

constexpr BcKind kAllKinds[] = {BcKind::kBc1, BcKind::kBc2, BcKind::kBc3, BcKind::kBc4, BcKind::kBc5, BcKind::kBc7};

Block random_bytes(std::size_t count, std::mt19937& rng) {
  Block bytes(count);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

TEST(BcDecode, EdgeBlocksAreCropped) {
  std::mt19937 rng(36);
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1}, {5, 3}, {4, 4}, {6, 6}, {9, 2}};
  for (BcKind kind : kAllKinds) {
    for (auto [width, height] : sizes) {
      SCOPED_TRACE(::testing::Message() << "kind " << static_cast<int>(kind) << ", " << width << "x" << height);
      const std::size_t across = (width + 3) / 4, down = (height + 3) / 4, bytes = block_bytes(kind);
      const Block payload = random_bytes(across * down * bytes, rng);
      auto decoded = decode_bc(kind, width, height, payload);
      ASSERT_TRUE(decoded.has_value()) << decoded.error();
      ASSERT_EQ(decoded->size(), std::size_t{width} * height);
      for (std::size_t by = 0; by < down; ++by) {
        for (std::size_t bx = 0; bx < across; ++bx) {
          const std::size_t at = (by * across + bx) * bytes;
          const Pixels tile = decode_block(kind, std::span(payload).subspan(at, bytes));
          for (std::size_t y = by * 4; y < std::min<std::size_t>(height, by * 4 + 4); ++y)
            for (std::size_t x = bx * 4; x < std::min<std::size_t>(width, bx * 4 + 4); ++x)
              EXPECT_EQ((*decoded)[y * width + x], tile[(y % 4) * 4 + x % 4]) << "pixel " << x << "," << y;
        }
      }
      write_texture_seed(
          "crop_" + std::to_string(static_cast<int>(kind)) + "_" + std::to_string(width) + "x" + std::to_string(height),
          kind, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height), payload);
    }
  }
}

TEST(BcDecode, ShortPayloadGivesMessage) {
  std::mt19937 rng(8);
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{1, 1}, {5, 3}, {6, 6}, {8, 8}};
  for (BcKind kind : kAllKinds) {
    for (auto [width, height] : sizes) {
      SCOPED_TRACE(::testing::Message() << "kind " << static_cast<int>(kind) << ", " << width << "x" << height);
      const std::size_t needed = ((width + 3) / 4) * ((height + 3) / 4) * block_bytes(kind);
      // A heap block of exactly the short size, so that a read past its end trips the sanitizer.
      for (std::size_t size : {std::size_t{0}, needed - 1, needed - block_bytes(kind) / 2}) {
        const Block payload = random_bytes(size, rng);
        auto decoded = decode_bc(kind, width, height, payload);
        ASSERT_FALSE(decoded.has_value()) << size << " bytes";
        EXPECT_NE(decoded.error().find("blocks that"), std::string::npos) << decoded.error();
      }
      // Bytes past the last block needed are ignored.
      const Block longer = random_bytes(needed + 5, rng);
      auto decoded = decode_bc(kind, width, height, longer);
      ASSERT_TRUE(decoded.has_value()) << decoded.error();
      EXPECT_EQ(*decoded, *decode_bc(kind, width, height, std::span(longer).first(needed)));
    }
  }
  const Block three_blocks(3 * 16 + 15, 0);
  EXPECT_EQ(decode_bc(BcKind::kBc3, 6, 6, three_blocks).error(),
            "the payload holds 3 of the 4 BC3 blocks that 6×6 pixels need");
  write_texture_seed("bc3_short", BcKind::kBc3, 6, 6, three_blocks);
}

TEST(BcDecode, EmptyTextureNeedsNoBlocks) {
  for (BcKind kind : kAllKinds) {
    auto decoded = decode_bc(kind, 0, 7, {});
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(decoded->empty());
  }
}

TEST(BcDecode, HugeSizeIsRefusedBeforeAnyAllocation) {
  const Block one_block(16, 0);
  auto decoded = decode_bc(BcKind::kBc7, 0xFFFFFFFF, 0xFFFFFFFF, one_block);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(decoded.error(),
            "the payload holds 1 of the 1152921504606846976 BC7 blocks that 4294967295×4294967295 pixels need");
}

}  // namespace
}  // namespace spokewright::testing
