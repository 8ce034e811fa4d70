// The BC7 tables against their invariants and against the packer's own copies, and a round trip of
// seeded random fields of every mode: packed by the test packer, decoded, and held against the
// pixels the format's formulas give for those fields.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>

#include "assets/bc7_tables.hpp"
#include "bc7_packer.hpp"
#include "bc_test_blocks.hpp"

namespace spokewright::testing {
namespace {

// Checks that each partition uses all its subsets and no others, besides comparing it pixel by
// pixel with the packer's masks.
void expect_partitions(const std::array<bc7::Partition, 64>& partitions, unsigned subsets, const char* name) {
  std::set<bc7::Partition> distinct;
  for (unsigned p = 0; p < 64; ++p) {
    SCOPED_TRACE(::testing::Message() << name << " partition " << p);
    EXPECT_EQ(partitions[p][0], 0) << "pixel 0 lies in subset 0";
    std::set<unsigned> seen;
    for (unsigned i = 0; i < 16; ++i) {
      EXPECT_LT(partitions[p][i], subsets);
      seen.insert(partitions[p][i]);
      EXPECT_EQ(partitions[p][i], bc7_subset_of(subsets, p, i)) << "pixel " << i << " against the packer";
    }
    EXPECT_EQ(seen.size(), subsets) << "every subset holds a pixel";
    distinct.insert(partitions[p]);
  }
  // A row entered twice would shrink the set below 64.
  EXPECT_EQ(distinct.size(), 64u);
}

TEST(Bc7Tables, PartitionsHoldTheirSubsets) {
  expect_partitions(bc7::kPartitions2, 2, "2-subset");
  expect_partitions(bc7::kPartitions3, 3, "3-subset");
}

TEST(Bc7Tables, EveryAnchorLiesInItsSubset) {
  for (unsigned p = 0; p < 64; ++p) {
    SCOPED_TRACE(::testing::Message() << "partition " << p);
    EXPECT_EQ(bc7::kPartitions2[p][bc7::kAnchors2[p]], 1);
    // The two lines for three subsets tell the anchor tables apart: one must point into subset 1,
    // the other into subset 2. The comparison further down accepts the pair in either order, so
    // exchanged tables would fail only here.
    EXPECT_EQ(bc7::kPartitions3[p][bc7::kAnchors3a[p]], 1);
    EXPECT_EQ(bc7::kPartitions3[p][bc7::kAnchors3b[p]], 2);
    // The packer's copy names the same pixels (and no others) as anchors.
    for (unsigned i = 0; i < 16; ++i) {
      EXPECT_EQ(bc7_is_anchor(2, p, i), i == 0 || i == bc7::kAnchors2[p]) << "pixel " << i;
      EXPECT_EQ(bc7_is_anchor(3, p, i), i == 0 || i == bc7::kAnchors3a[p] || i == bc7::kAnchors3b[p]) << "pixel " << i;
    }
  }
}

// N is the number of indices of one width: 4, 8 or 16.
template <std::size_t N>
void expect_weights(const std::array<std::uint8_t, N>& weights) {
  SCOPED_TRACE(::testing::Message() << N << " weights");
  for (std::size_t i = 0; i < N; ++i) {
    // Each weight is 64·i / (N − 1) rounded to nearest, so the table runs 0..64 and is symmetric.
    EXPECT_EQ(weights[i], std::lround(64.0 * static_cast<double>(i) / static_cast<double>(N - 1))) << "index " << i;
    // With 8 weights, index 3 gives 27.43 and index 4 gives 36.57, rounded to 27 and 37, which add
    // up to 64.
    EXPECT_EQ(weights[i] + weights[N - 1 - i], 64) << "index " << i;
    if (i > 0) {
      EXPECT_GT(weights[i], weights[i - 1]);
    }
  }
}

TEST(Bc7Tables, WeightTablesAreComplete) {
  expect_weights(bc7::kWeights2);
  expect_weights(bc7::kWeights3);
  expect_weights(bc7::kWeights4);
}

// Draws each field at the width its mode stores, so pack_bc7 accepts every result.
Bc7Fields random_fields(unsigned mode, std::mt19937& rng) {
  const Bc7Layout l = bc7_layout(mode);
  // A width of 0 gives 0 without drawing a number, which leaves fields the mode does not store at
  // the zero the packer requires.
  auto bits = [&](unsigned width) { return width == 0 ? 0u : static_cast<unsigned>(rng() & ((1u << width) - 1)); };
  Bc7Fields f{.mode = mode};
  // Drawn before the indices, because the partition decides which pixels are anchors.
  f.partition = bits(l.partition_bits);
  f.rotation = bits(l.rotation_bits);
  f.index_selection = bits(l.selection_bits);
  for (unsigned s = 0; s < l.subsets; ++s) {
    for (unsigned e = 0; e < 2; ++e) {
      for (unsigned c = 0; c < 4; ++c) f.endpoints[s][e][c] = bits(c == 3 ? l.alpha_bits : l.colour_bits);
      // Drawn in every mode; packer and formulas both pass over the p-bits a mode does not have.
      f.pbits[s][e] = bits(1);
    }
  }
  for (unsigned p = 0; p < 16; ++p) {
    // An anchor gets one bit less: in a 3-bit set it is drawn from 0 to 3, the other pixels from 0
    // to 7.
    f.indices[p] = bits(l.index_bits - (bc7_is_anchor(l.subsets, f.partition, p) ? 1 : 0));
    if (l.index_bits2 != 0) f.indices2[p] = bits(l.index_bits2 - (p == 0 ? 1 : 0));
  }
  return f;
}

TEST(Bc7Decode, RandomFieldsOfEveryModeRoundTrip) {
  // The fixed seed and the standard's definition of this generator make a run repeat the same
  // fields, so a reported case number can be found again.
  std::mt19937 rng(0xBC7);
  for (unsigned mode = 0; mode < 8; ++mode) {
    for (unsigned n = 0; n < 4000; ++n) {
      const Bc7Fields fields = random_fields(mode, rng);
      const auto block = pack_bc7(fields);
      const Pixels decoded = decode_block(BcKind::kBc7, block);
      const Pixels expected = bc7_pixels(fields);
      // The whole block is compared first, and single pixels are listed only after a mismatch.
      if (decoded != expected) {
        ADD_FAILURE() << "mode " << mode << " partition " << fields.partition << " rotation " << fields.rotation
                      << " selection " << fields.index_selection << " (case " << n << ")";
        for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(decoded[i], expected[i]) << std::hex << "pixel " << i;
        // Ends this mode at its first bad block; the next mode still runs.
        break;
      }
      // The first two blocks of each mode that decode as expected are also passed on under a name
      // made of the mode and the case number.
      if (n < 2) {
        write_texture_seed("bc7_random_mode" + std::to_string(mode) + "_" + std::to_string(n), BcKind::kBc7, 4, 4,
                           block);
      }
    }
  }
}

}  // namespace
}  // namespace spokewright::testing
