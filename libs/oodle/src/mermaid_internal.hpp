#pragma once
// The Mermaid LZ table and its far-offset reader, shared by mermaid.cpp and its tests.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "error.hpp"

namespace oodle::mermaid {

// A chunk runs as at most two parts of this many output bytes, each with its own far offsets.
inline constexpr std::size_t kPartSize = 0x10000;

// From this many output bytes before a part on, far-offset values of 0xC00000 and more take a fourth
// byte.
inline constexpr std::uint64_t kLongFarThreshold = 0xBFFFFF;

struct MermaidLzTable {
  std::size_t literals = 0;  // literal stream: scratch B [literals, literals + literal_count)
  std::size_t literal_count = 0;
  std::size_t commands = 0;  // command stream: scratch B, right behind the literals
  std::size_t command_count = 0;
  std::size_t cmd_stream_2_offs = 0;          // commands of the first part
  std::vector<std::uint16_t> near_offsets;    // taken in order by both parts
  std::vector<std::uint32_t> far_offsets[2];  // one array per part
  std::size_t length_stream = 0;              // input position of the first length byte
};

// Appends COUNT far-offset values of PART, read at input position P (before END), to the table.
// PRECEDING is the number of output bytes before the part's start; no value may exceed it. Answers the
// position after the values.
Result<std::size_t> decode_far_offsets(MermaidLzTable& table, std::span<const std::uint8_t> input, std::size_t p,
                                       std::size_t end, unsigned part, std::size_t count, std::uint64_t preceding);

}  // namespace oodle::mermaid
