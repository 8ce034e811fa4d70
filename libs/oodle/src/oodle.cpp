#include "oodle/oodle.hpp"

namespace oodle {

// Placeholder until the block stream lands: every block fails to decode.
std::size_t oodle_decompress(std::span<const std::uint8_t>, std::span<std::uint8_t>) { return 0; }

}  // namespace oodle
