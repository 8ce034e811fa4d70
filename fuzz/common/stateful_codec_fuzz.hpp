#pragma once
// The body the LZNA and BitKnit fuzz targets share; each target differs only in its seeds (streams of
// that codec from the tests). Input: 4 bytes little-endian output length (clamped), then an Oodle
// stream. A decode either fails with 0 or fills exactly the output, never touches memory outside it,
// and gives the same bytes whatever the output held before.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "reused_buffer.hpp"
#include "stream.hpp"

namespace stateful_codec_fuzz {

// A block boundary and a short last quantum fit; small enough for many runs a second.
inline constexpr std::size_t kMaxFuzzOutput = 0x50000;

inline int run(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint32_t requested = static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
                                  static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
  const std::size_t length = requested % (kMaxFuzzOutput + 1);
  // Kept across runs and reset where a run can have written them. The scratch is there for a stream
  // whose header names a Kraken-family codec.
  static oodle_fuzz::ReusedBuffer zeros(kMaxFuzzOutput, 0x00), ones(kMaxFuzzOutput, 0xFF);
  static oodle_fuzz::ReusedScratch scratch(oodle::kScratchSize);
  const auto decode = [&](std::span<std::uint8_t> output) {
    oodle::OodleDecoderState state(scratch.a(), scratch.b());
    const std::size_t produced = oodle::decompress_with(state, {data + 4, size - 4}, output);
    scratch.reset_if(state.scratch_used());
    return produced;
  };
  const std::span<std::uint8_t> first = zeros.take(length);
  const std::size_t produced = decode(first);
  if (produced != 0 && produced != length) std::abort();
  if (produced == 0) return 0;
  // A decode that read a byte it had not written would differ here.
  const std::span<std::uint8_t> second = ones.take(length);
  if (decode(second) != length || !std::equal(first.begin(), first.end(), second.begin())) std::abort();
  return 0;
}

}  // namespace stateful_codec_fuzz
