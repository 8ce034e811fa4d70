#include "oodle/oodle.hpp"

#include "stream.hpp"

namespace oodle {

std::size_t decompress_with(OodleDecoderState& state, std::span<const std::uint8_t> compressed,
                            std::span<std::uint8_t> output) {
  if (output.empty()) return 0;
  try {
    InputCursor input(compressed);
    auto produced = decode_oodle_stream(state, input, output);
    if (!produced || *produced != output.size()) return 0;
    return *produced;
  } catch (...) {
    // Out of memory for the scratch buffers or a codec's tables: still just a block that did not decode.
    return 0;
  }
}

std::size_t oodle_decompress(std::span<const std::uint8_t> compressed, std::span<std::uint8_t> output) {
  OodleDecoderState state;
  return decompress_with(state, compressed, output);
}

}  // namespace oodle
