#pragma once
// Oodle block decoding. Read-only: nothing here compresses.
#include <cstddef>
#include <cstdint>
#include <span>

namespace oodle {

// Decodes one Oodle-compressed block into OUTPUT, which must be exactly the block's unpacked size.
// Returns the number of bytes produced (== output.size()) on success; 0 is the only failure signal.
std::size_t oodle_decompress(std::span<const std::uint8_t> compressed, std::span<std::uint8_t> output);

}  // namespace oodle
