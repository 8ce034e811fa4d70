#pragma once
// A test-only BC7 block packer and the format's formulas for the pixels of a block, both written
// from the block format's own description and sharing nothing with the decoder (own tables, own bit
// writer), so that a misreading in one shows up against the other.
#include <array>
#include <cstdint>

namespace spokewright::testing {

struct Bc7Layout {
  unsigned subsets;
  unsigned partition_bits;
  unsigned rotation_bits;
  unsigned selection_bits;
  unsigned colour_bits;  // per stored endpoint channel, before the p-bit
  unsigned alpha_bits;   // 0: the mode stores no alpha (it is 255)
  bool pbit_per_endpoint;
  bool pbit_per_subset;
  unsigned index_bits;
  unsigned index_bits2;  // 0: one index set
};

Bc7Layout bc7_layout(unsigned mode);

// Every field of a block, each value at its stored width.
struct Bc7Fields {
  unsigned mode = 0;
  unsigned partition = 0;
  unsigned rotation = 0;
  unsigned index_selection = 0;
  // endpoints[subset][end] = {r, g, b, a}
  std::array<std::array<std::array<unsigned, 4>, 2>, 3> endpoints{};
  // pbits[subset][end]; a mode with one p-bit per subset uses pbits[subset][0] for both ends.
  std::array<std::array<unsigned, 2>, 3> pbits{};
  // The first index set (modes 4 and 5: the 2-bit one) and the second (modes 4 and 5 only). An
  // anchor's index must fit in one bit less.
  std::array<unsigned, 16> indices{};
  std::array<unsigned, 16> indices2{};
};

unsigned bc7_subset_of(unsigned subsets, unsigned partition, unsigned pixel);
bool bc7_is_anchor(unsigned subsets, unsigned partition, unsigned pixel);

std::array<std::uint8_t, 16> pack_bc7(const Bc7Fields& fields);

// The pixels of the block, 0xAARRGGBB, computed from the fields.
std::array<std::uint32_t, 16> bc7_pixels(const Bc7Fields& fields);

}  // namespace spokewright::testing
