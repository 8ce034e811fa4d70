#pragma once
// The body the Kraken-family fuzz targets share. Input: 4 bytes little-endian output length (clamped),
// then an Oodle stream, as the tests' seeds for that codec are written. The stream is decoded whole,
// and its first compressed quantum of the codec's type is also handed to the codec's chunk loop
// directly, at a later output position, so that chunks which are not the call's first (and their far
// offsets) are reached too. A decode either fails or fills exactly its output.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <utility>

#include "lz_quantum.hpp"
#include "reused_buffer.hpp"
#include "stream.hpp"

namespace lz_quantum_fuzz {

// Two blocks and a short third; small enough for many runs a second.
inline constexpr std::size_t kMaxFuzzOutput = 0x90000;
inline constexpr std::size_t kLaterStart = 0x20000;

using QuantumDecoder = oodle::Result<std::size_t> (*)(oodle::QuantumContext&);

// The payload of the first compressed quantum of DECODER_TYPE (block header 0x0C, type, with or without flags).
inline std::pair<const std::uint8_t*, std::size_t> first_quantum(const std::uint8_t* data, std::size_t size,
                                                                 unsigned decoder_type) {
  if (size < 5 || (data[0] & 0x7F) != 0x0C || (data[1] & 0x7F) != decoder_type) return {nullptr, 0};
  const std::uint32_t v = static_cast<std::uint32_t>(data[2]) << 16 | data[3] << 8 | data[4];
  if ((v & 0x3FFFF) == 0x3FFFF) return {nullptr, 0};
  const std::size_t n = (v & 0x3FFFF) + 1;
  if (n > size - 5) return {nullptr, 0};
  return {data + 5, n};
}

inline int run(const std::uint8_t* data, std::size_t size, unsigned decoder_type, QuantumDecoder decode) {
  if (size < 4) return 0;
  const std::uint32_t requested = static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
                                  static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
  const std::size_t length = requested % (kMaxFuzzOutput + 1);
  // Kept across runs and reset where a run can have written them, so that a run never depends on
  // the one before.
  struct Buffers {
    oodle_fuzz::ReusedBuffer stream_output{kMaxFuzzOutput};
    oodle_fuzz::ReusedBuffer quantum_output{kLaterStart + 0x40000};
    oodle_fuzz::ReusedScratch scratch{oodle::kScratchSize};
  };
  static Buffers b;
  bool scratch_used = false;
  {
    oodle::OodleDecoderState state(b.scratch.a(), b.scratch.b());
    const std::span<std::uint8_t> output = b.stream_output.take(length);
    const std::size_t produced = oodle::decompress_with(state, {data + 4, size - 4}, output);
    if (produced != 0 && produced != length) std::abort();
    scratch_used = state.scratch_used();
  }
  const auto [quantum, quantum_size] = first_quantum(data + 4, size - 4, decoder_type);
  if (quantum == nullptr) {
    b.scratch.reset_if(scratch_used);
    return 0;
  }
  // The quantum finds the scratch pair as the stream decode left it, as a later quantum of a call
  // finds it; both are of this input alone, so one reset at the end of the run is enough.
  const std::size_t quantum_length = std::min<std::size_t>(length == 0 ? 0x40000 : length, 0x40000);
  // The whole buffer: room after the quantum's end, as a later quantum of the call leaves it.
  const std::span<std::uint8_t> output = b.quantum_output.take(kLaterStart + 0x40000);
  oodle::QuantumContext context{.input = {quantum, quantum_size},
                                .output = output,
                                .output_position = kLaterStart,
                                .quantum_start = kLaterStart,
                                .quantum_end = kLaterStart + quantum_length,
                                .scratch_a = b.scratch.a(),
                                .scratch_b = b.scratch.b()};
  auto consumed = decode(context);
  b.scratch.reset_if(true);
  if (consumed && (*consumed > quantum_size || context.output_position != context.quantum_end)) std::abort();
  return 0;
}

}  // namespace lz_quantum_fuzz
