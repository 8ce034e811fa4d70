// Input: 4 bytes little-endian output length (clamped), then the Oodle stream. Checks that a decode
// either fails with 0 or fills exactly the output, and never touches memory outside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "../common/reused_buffer.hpp"
#include "stream.hpp"

namespace {
// A block boundary and a short last quantum fit; small enough for many runs a second.
constexpr std::size_t kMaxFuzzOutput = 0x50000;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint32_t requested = static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
                                  static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
  const std::size_t length = requested % (kMaxFuzzOutput + 1);
  // Kept across runs and reset where a run can have written them.
  static oodle_fuzz::ReusedBuffer output(kMaxFuzzOutput);
  static oodle_fuzz::ReusedScratch scratch(oodle::kScratchSize);
  oodle::OodleDecoderState state(scratch.a(), scratch.b());
  const std::size_t produced = oodle::decompress_with(state, {data + 4, size - 4}, output.take(length));
  scratch.reset_if(state.scratch_used());
  if (produced != 0 && produced != length) std::abort();
  return 0;
}
