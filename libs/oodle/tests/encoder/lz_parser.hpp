#pragma once
// Test-only LZ parser: a hash-chain matcher over the whole input (so that matches reach back across
// chunks and quanta) and a greedy parse of one chunk into literal runs and matches, with the three
// most recent distances tried first in move-to-front order as the Kraken tables keep them.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace oodle_test::encoder {

struct LzToken {
  std::uint32_t literals = 0;  // literal bytes before the match
  std::uint32_t length = 0;    // match length, at least 2
  std::uint32_t distance = 0;  // bytes back from the match's first byte, at least 1
};

struct LzParse {
  std::vector<LzToken> tokens;
  std::size_t trailing_literals = 0;  // literal bytes after the last match, up to the chunk's end
};

struct ParserOptions {
  unsigned min_match = 4;         // for a new distance
  unsigned min_recent_match = 3;  // for a recent one
  unsigned chain_depth = 16;
  std::size_t max_length = SIZE_MAX;
  // Distances below this are never used. At 8 and above every overlapping copy is a plain forward
  // copy; below 8 a match is taken only when it does not overlap its source (length <= distance).
  // Delta literals read at the last distance too, so with them this stays at 8.
  std::uint32_t min_distance = 8;
  std::uint32_t distance_multiple = 1;  // only distances that are a multiple of this (new ones only)
};

class HashChainMatcher {
 public:
  explicit HashChainMatcher(std::span<const std::uint8_t> data);

  // Greedy parse of [start, end): commands from START + SKIP on (the first chunk keeps 8 raw bytes).
  LzParse parse(std::size_t start, std::size_t end, std::size_t skip, const ParserOptions& options);

 private:
  void insert_up_to(std::size_t position);
  std::size_t match_length(std::size_t at, std::size_t from, std::size_t end) const;

  std::uint32_t hash4(std::size_t position) const;

  std::span<const std::uint8_t> data_;
  unsigned hash_bits_;
  std::vector<std::int32_t> head_;
  std::vector<std::int32_t> previous_;
  std::size_t inserted_ = 0;
};

}  // namespace oodle_test::encoder
