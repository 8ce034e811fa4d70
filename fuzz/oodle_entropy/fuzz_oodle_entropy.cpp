// Input: one entropy block (header and payload) as a quantum's input. The block is decoded into each
// destination (the output, scratch A, scratch B) and, as a multi-array block, into four arrays of
// scratch B. A decode either fails or stays within its limits; memory errors are the sanitizers' part.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "entropy.hpp"

namespace {

// Kept across runs. A decode writes its destination and, for nested work, scratch A only; the size
// peek writes nothing. The decodes of one run find the buffers as the run's earlier decodes left them,
// as the blocks of one quantum do: that depends on this input alone, so the buffers are reset once, at
// the end of the run.
struct Buffers {
  std::vector<std::uint8_t> output = std::vector<std::uint8_t>(oodle::kScratchSize);
  std::vector<std::uint8_t> scratch_a = std::vector<std::uint8_t>(oodle::kScratchSize);
  std::vector<std::uint8_t> scratch_b = std::vector<std::uint8_t>(oodle::kScratchSize);

  void reset() {
    for (std::vector<std::uint8_t>* written : {&output, &scratch_a, &scratch_b}) {
      std::memset(written->data(), 0, written->size());
    }
  }
};

oodle::QuantumContext context_for(Buffers& b, const std::uint8_t* data, std::size_t size) {
  return oodle::QuantumContext{.input = {data, size},
                               .output = b.output,
                               .quantum_end = b.output.size(),
                               .scratch_a = b.scratch_a,
                               .scratch_b = b.scratch_b};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Buffers buffers;
  struct Target {
    oodle::Region region;
    std::size_t position;
  };
  // Each destination at a position its callers use: scratch A at a cursor, so nested work follows.
  static constexpr Target kTargets[] = {
      {oodle::Region::Output, 0}, {oodle::Region::ScratchA, 0x100}, {oodle::Region::ScratchB, 0}};
  for (const Target& target : kTargets) {
    oodle::QuantumContext context = context_for(buffers, data, size);
    const std::size_t maximum = oodle::kScratchSize - target.position;
    const std::size_t cursor = target.region == oodle::Region::ScratchA ? target.position : 0;
    auto result = oodle::decode_entropy_bytes(context, target.region, target.position, 0, size, maximum, cursor);
    if (result && (result->decoded > maximum || result->consumed > size)) std::abort();
  }
  {
    const oodle::QuantumContext context = context_for(buffers, data, size);
    auto peeked = oodle::peek_entropy_block_size(context, 0, size, oodle::kScratchSize);
    if (peeked && *peeked > oodle::kScratchSize) std::abort();
  }
  {
    oodle::QuantumContext context = context_for(buffers, data, size);
    oodle::ArrayRange arrays[4];
    auto result = oodle::decode_multi_array(context, oodle::Region::ScratchB, 0, size, 0, oodle::kUnboundedDestination,
                                            arrays, 0);
    if (result) {
      std::size_t end = 0;
      for (const oodle::ArrayRange& a : arrays) {
        if (a.start != end) std::abort();
        end = a.start + a.length;
      }
      if (end > oodle::kScratchSize || result->consumed > size) std::abort();
    }
  }
  buffers.reset();
  return 0;
}
