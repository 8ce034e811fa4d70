// About 100,000 seeded random BC1–BC5 blocks against libsquish's decoder (test-only): endpoints and
// fixed values agree exactly; interpolated values may differ by the 1 that its truncating rounding
// costs (see bc_decode.hpp).
//
// The libsquish of the distribution decodes its kBc4 and kBc5 flags as BC1, so a BC4 block (the
// same layout as the BC3 alpha half) goes through its BC3 decoder as the alpha of a BC3 block.
#include <gtest/gtest.h>
#include <squish.h>

#include <cstdlib>
#include <random>

#include "bc_test_blocks.hpp"

namespace spokewright::testing {
namespace {

constexpr int kBlocksPerKind = 20000;

struct Channel {
  unsigned ours, theirs;
  bool exact;  // an endpoint or a fixed value: no rounding involved
};

// Tallies one channel; false (and a failure) when it is off by more than the rounding allows.
struct Tally {
  long exact = 0, off_by_one = 0;
  bool check(const Channel& c, const char* what, int block, unsigned pixel) {
    const int diff = std::abs(static_cast<int>(c.ours) - static_cast<int>(c.theirs));
    if (diff == 0) {
      ++exact;
      return true;
    }
    if (diff == 1 && !c.exact) {
      ++off_by_one;
      return true;
    }
    ADD_FAILURE() << what << " of block " << block << " pixel " << pixel << ": " << c.ours << " against libsquish's "
                  << c.theirs;
    return false;
  }
};

unsigned byte_of(std::uint32_t pixel, unsigned shift) { return (pixel >> shift) & 0xFF; }

// Whether the 2-bit colour index of PIXEL names an endpoint; in BC1's 3-colour mode index 3 is
// transparent black, exact too.
bool colour_is_exact(const std::uint8_t* colour, unsigned pixel, bool bc1) {
  const unsigned index = (colour[4 + pixel / 4] >> (2 * (pixel % 4))) & 3;
  const unsigned c0 = colour[0] | colour[1] << 8, c1 = colour[2] | colour[3] << 8;
  return index < 2 || (bc1 && c0 <= c1 && index == 3);
}

// Whether the 3-bit code of PIXEL names an endpoint or the 6-value mode's fixed 0 or 255.
bool channel_is_exact(const std::uint8_t* channel, unsigned pixel) {
  std::uint64_t bits = 0;
  for (unsigned i = 0; i < 6; ++i) bits |= std::uint64_t{channel[2 + i]} << (8 * i);
  const unsigned code = (bits >> (3 * pixel)) & 7;
  return code < 2 || (channel[0] <= channel[1] && code >= 6);
}

void check_colour(Tally& tally, const Pixels& ours, const std::uint8_t* rgba, const std::uint8_t* colour, bool bc1,
                  int block) {
  for (unsigned i = 0; i < 16; ++i) {
    const bool exact = colour_is_exact(colour, i, bc1);
    const char* names[] = {"red", "green", "blue"};
    const unsigned shifts[] = {16, 8, 0};
    for (unsigned c = 0; c < 3; ++c)
      if (!tally.check({byte_of(ours[i], shifts[c]), rgba[4 * i + c], exact}, names[c], block, i)) return;
  }
}

TEST(BcDecodeAgainstLibsquish, Bc1) {
  std::mt19937 rng(1);
  Tally tally;
  for (int n = 0; n < kBlocksPerKind && !HasFailure(); ++n) {
    Block block(8);
    for (auto& b : block) b = static_cast<std::uint8_t>(rng());
    std::uint8_t rgba[64];
    squish::Decompress(rgba, block.data(), squish::kDxt1);
    const Pixels ours = decode_block(BcKind::kBc1, block);
    check_colour(tally, ours, rgba, block.data(), true, n);
    for (unsigned i = 0; i < 16; ++i) tally.check({byte_of(ours[i], 24), rgba[4 * i + 3], true}, "alpha", n, i);
  }
  RecordProperty("off_by_one", std::to_string(tally.off_by_one));
  RecordProperty("exact", std::to_string(tally.exact));
}

TEST(BcDecodeAgainstLibsquish, Bc2) {
  std::mt19937 rng(2);
  Tally tally;
  for (int n = 0; n < kBlocksPerKind && !HasFailure(); ++n) {
    Block block(16);
    for (auto& b : block) b = static_cast<std::uint8_t>(rng());
    std::uint8_t rgba[64];
    squish::Decompress(rgba, block.data(), squish::kDxt3);
    const Pixels ours = decode_block(BcKind::kBc2, block);
    check_colour(tally, ours, rgba, block.data() + 8, false, n);
    for (unsigned i = 0; i < 16; ++i) tally.check({byte_of(ours[i], 24), rgba[4 * i + 3], true}, "alpha", n, i);
  }
  RecordProperty("off_by_one", std::to_string(tally.off_by_one));
}

TEST(BcDecodeAgainstLibsquish, Bc3) {
  std::mt19937 rng(3);
  Tally tally;
  for (int n = 0; n < kBlocksPerKind && !HasFailure(); ++n) {
    Block block(16);
    for (auto& b : block) b = static_cast<std::uint8_t>(rng());
    std::uint8_t rgba[64];
    squish::Decompress(rgba, block.data(), squish::kDxt5);
    const Pixels ours = decode_block(BcKind::kBc3, block);
    check_colour(tally, ours, rgba, block.data() + 8, false, n);
    for (unsigned i = 0; i < 16; ++i)
      tally.check({byte_of(ours[i], 24), rgba[4 * i + 3], channel_is_exact(block.data(), i)}, "alpha", n, i);
  }
  RecordProperty("off_by_one", std::to_string(tally.off_by_one));
}

// libsquish's decode of CHANNEL (8 bytes) as the alpha half of a BC3 block.
std::array<std::uint8_t, 16> squish_channel(const std::uint8_t* channel) {
  std::uint8_t block[16] = {};
  std::copy(channel, channel + 8, block);
  std::uint8_t rgba[64];
  squish::Decompress(rgba, block, squish::kDxt5);
  std::array<std::uint8_t, 16> values;
  for (unsigned i = 0; i < 16; ++i) values[i] = rgba[4 * i + 3];
  return values;
}

TEST(BcDecodeAgainstLibsquish, Bc4) {
  std::mt19937 rng(4);
  Tally tally;
  for (int n = 0; n < kBlocksPerKind && !HasFailure(); ++n) {
    Block block(8);
    for (auto& b : block) b = static_cast<std::uint8_t>(rng());
    const auto red = squish_channel(block.data());
    const Pixels ours = decode_block(BcKind::kBc4, block);
    for (unsigned i = 0; i < 16; ++i) {
      tally.check({byte_of(ours[i], 16), red[i], channel_is_exact(block.data(), i)}, "red", n, i);
      EXPECT_EQ(ours[i] & 0xFF00FFFFu, 0xFF000000u);
    }
  }
  RecordProperty("off_by_one", std::to_string(tally.off_by_one));
}

TEST(BcDecodeAgainstLibsquish, Bc5) {
  std::mt19937 rng(5);
  Tally tally;
  for (int n = 0; n < kBlocksPerKind && !HasFailure(); ++n) {
    Block block(16);
    for (auto& b : block) b = static_cast<std::uint8_t>(rng());
    const auto red = squish_channel(block.data());
    const auto green = squish_channel(block.data() + 8);
    const Pixels ours = decode_block(BcKind::kBc5, block);
    for (unsigned i = 0; i < 16; ++i) {
      tally.check({byte_of(ours[i], 16), red[i], channel_is_exact(block.data(), i)}, "red", n, i);
      tally.check({byte_of(ours[i], 8), green[i], channel_is_exact(block.data() + 8, i)}, "green", n, i);
      EXPECT_EQ(ours[i] & 0xFF0000FFu, 0xFF000000u);
    }
  }
  RecordProperty("off_by_one", std::to_string(tally.off_by_one));
}

}  // namespace
}  // namespace spokewright::testing
