#pragma once
// A quantum context around one entropy block: the block sits a few bytes into the input with padding
// after it (a stream is never the last thing a decoder may look ahead into), and the destination
// position of each region is away from 0 so that an off-by-position write shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "entropy.hpp"
#include "oodle_test/stream_builder.hpp"
#include "quantum_context.hpp"

namespace oodle_test {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t kLead = 3;
inline constexpr std::size_t kPadding = 16;

struct Destination {
  oodle::Region region;
  std::size_t position;
  const char* name;
};

// The three destinations, each at the position and with the scratch cursor its callers use.
inline constexpr Destination kDestinations[] = {
    {oodle::Region::Output, 5, "output"},
    {oodle::Region::ScratchA, 0x100, "scratch A"},
    {oodle::Region::ScratchB, 0x80, "scratch B"},
};

struct Harness {
  Bytes input;
  Bytes output;
  Bytes scratch_a = Bytes(oodle::kScratchSize, 0xEE);
  Bytes scratch_b = Bytes(oodle::kScratchSize, 0xDD);

  // BLOCK at kLead with padding behind; the output region holds DECODED bytes after the destination.
  Harness(const Bytes& block, std::size_t decoded, std::size_t padding = kPadding) : padding_(padding) {
    input.assign(kLead, 0x5A);
    input.insert(input.end(), block.begin(), block.end());
    input.insert(input.end(), padding, 0xA5);
    output.assign(kDestinations[0].position + decoded + 8, 0xCC);
  }

  oodle::QuantumContext context() {
    return oodle::QuantumContext{.input = input, .output = output, .scratch_a = scratch_a, .scratch_b = scratch_b};
  }

  std::size_t block_end() const { return input.size() - padding_; }

  Bytes& region(oodle::Region r) {
    switch (r) {
      case oodle::Region::Output:
        return output;
      case oodle::Region::ScratchA:
        return scratch_a;
      case oodle::Region::ScratchB:
        return scratch_b;
      case oodle::Region::Input:
        break;
    }
    return input;
  }

  // Decodes the block into DESTINATION with MAXIMUM as the size limit.
  oodle::Result<oodle::EntropyDecoded> decode(const Destination& destination, std::size_t maximum) {
    oodle::QuantumContext c = context();
    const std::size_t cursor = destination.region == oodle::Region::ScratchA ? destination.position : 0;
    return oodle::decode_entropy_bytes(c, destination.region, destination.position, kLead, block_end(), maximum,
                                       cursor);
  }

  Bytes decoded_bytes(const Destination& destination, std::size_t size) {
    const Bytes& r = region(destination.region);
    return Bytes(r.begin() + static_cast<std::ptrdiff_t>(destination.position),
                 r.begin() + static_cast<std::ptrdiff_t>(destination.position + size));
  }

 private:
  std::size_t padding_;
};

// Decodes BLOCK into DESTINATION and answers the bytes, or nothing when the decode fails or does not
// consume exactly the block.
inline std::optional<Bytes> decode_block(const Bytes& block, std::size_t decoded, const Destination& destination,
                                         std::size_t padding = kPadding) {
  Harness h(block, decoded, padding);
  auto result = h.decode(destination, decoded);
  if (!result || result->consumed != block.size() || result->decoded != decoded) return std::nullopt;
  return h.decoded_bytes(destination, decoded);
}

inline std::optional<Bytes> decode_block(const Bytes& block, std::size_t decoded) {
  return decode_block(block, decoded, kDestinations[0]);
}

}  // namespace oodle_test
