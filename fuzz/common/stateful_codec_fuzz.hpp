#pragma once
// The body the LZNA and BitKnit fuzz targets share; each target differs only in its seeds (streams of
// that codec from the tests). Input: 4 bytes little-endian output length (clamped), then an Oodle
// stream. A decode either fails with 0 or fills exactly the output, never touches memory outside it,
// and gives the same bytes whatever the output held before.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "oodle/oodle.hpp"

namespace stateful_codec_fuzz {

// A block boundary and a short last quantum fit; small enough for many runs a second.
inline constexpr std::size_t kMaxFuzzOutput = 0x50000;

inline int run(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint32_t requested = static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
                                  static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
  const std::size_t length = requested % (kMaxFuzzOutput + 1);
  std::vector<std::uint8_t> first(length, 0x00), second(length, 0xFF);
  const std::size_t produced = oodle::oodle_decompress({data + 4, size - 4}, first);
  if (produced != 0 && produced != length) std::abort();
  if (produced == 0) return 0;
  // A decode that read a byte it had not written would differ here.
  if (oodle::oodle_decompress({data + 4, size - 4}, second) != length || first != second) std::abort();
  return 0;
}

}  // namespace stateful_codec_fuzz
