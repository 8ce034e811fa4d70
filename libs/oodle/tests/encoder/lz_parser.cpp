/*
 * Greedy LZ parser: at each position it takes the best match found, or steps one byte on as a
 * literal. It tries the three recent distances first, then walks a chain of earlier positions with
 * the same four-byte hash. The chain index outlives a call, so a later chunk can match back into
 * earlier ones; chunks must therefore be parsed in ascending order, since a candidate beyond the
 * current position would make its distance wrap.
 */
#include "lz_parser.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace oodle_test::encoder {
namespace {

std::uint32_t load4(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// About one bucket per input byte, so that chains stay short and far matches are still found.
unsigned hash_bits_for(std::size_t size) { return std::clamp(static_cast<unsigned>(std::bit_width(size)), 12u, 22u); }

}  // namespace

HashChainMatcher::HashChainMatcher(std::span<const std::uint8_t> data)
    : data_(data),
      hash_bits_(hash_bits_for(data.size())),
      head_(std::size_t{1} << hash_bits_, -1),
      previous_(data.size(), -1) {}

std::uint32_t HashChainMatcher::hash4(std::size_t position) const {
  // Needs four readable bytes at the position. The product's top bits are the bucket, below
  // head_'s size.
  return (load4(data_.data() + position) * 2654435761u) >> (32 - hash_bits_);
}

void HashChainMatcher::insert_up_to(std::size_t position) {
  for (; inserted_ < position && inserted_ + 4 <= data_.size(); ++inserted_) {
    const std::uint32_t h = hash4(inserted_);
    previous_[inserted_] = head_[h];
    head_[h] = static_cast<std::int32_t>(inserted_);
  }
  // The last three bytes have no full hash, so the mark passes them unindexed.
  inserted_ = std::max(inserted_, position);
}

// The ranges may overlap, because the source bytes are already final in the input.
std::size_t HashChainMatcher::match_length(std::size_t at, std::size_t from, std::size_t end) const {
  std::size_t n = 0;
  while (at + n < end && data_[at + n] == data_[from + n]) ++n;
  return n;
}

LzParse HashChainMatcher::parse(std::size_t start, std::size_t end, std::size_t skip, const ParserOptions& options) {
  LzParse out;
  std::uint32_t recent[3] = {8, 8, 8};
  std::size_t position = start + skip;
  std::size_t literal_start = position;
  const std::size_t limit_of = options.max_length;

  auto allowed = [&](std::uint32_t distance, std::size_t length) {
    return distance >= 1 && distance <= position && distance >= options.min_distance &&
           (distance >= 8 || length <= distance);
  };

  while (position < end) {
    // Clamping the length before adding keeps a huge max_length from overflowing the sum.
    const std::size_t cap = std::min(end, position + std::min(limit_of, end - position));
    std::size_t best_length = 0;
    std::uint32_t best_distance = 0;
    bool best_recent = false;
    for (std::uint32_t d : recent) {
      if (d > position) continue;
      std::size_t n = match_length(position, position - d, cap);
      // Below 8 a match may not overlap its source: distance 3 gives at most 3 bytes.
      if (d < 8) n = std::min<std::size_t>(n, d);
      if (n >= options.min_recent_match && n > best_length && allowed(d, n)) {
        best_length = n;
        best_distance = d;
        best_recent = true;
      }
    }
    if (position + 4 <= data_.size()) {
      insert_up_to(position);
      std::int32_t candidate = head_[hash4(position)];
      for (unsigned depth = 0; candidate >= 0 && depth < options.chain_depth; ++depth) {
        const auto d = static_cast<std::uint32_t>(position - static_cast<std::size_t>(candidate));
        const auto from = static_cast<std::size_t>(candidate);
        if (d % options.distance_multiple == 0 && load4(data_.data() + from) == load4(data_.data() + position) &&
            (best_length == 0 ||
             (position + best_length < cap && data_[from + best_length] == data_[position + best_length]))) {
          std::size_t n = match_length(position, static_cast<std::size_t>(candidate), cap);
          if (d < 8) n = std::min<std::size_t>(n, d);
          // A new distance must beat a recent one by more than the cost of coding it.
          if (n >= options.min_match && n > best_length + (best_recent ? 2 : 0) && allowed(d, n)) {
            // After a recent match of 5 a new distance needs 8 bytes; after a new one, one more is
            // enough, and ties keep the nearer candidate.
            best_length = n;
            best_distance = d;
            best_recent = false;
          }
        }
        candidate = previous_[static_cast<std::size_t>(candidate)];
      }
    }
    // The command code stores length minus 2, so a single byte stays a literal.
    if (best_length < 2) {
      ++position;
      continue;
    }
    out.tokens.push_back(
        {static_cast<std::uint32_t>(position - literal_start), static_cast<std::uint32_t>(best_length), best_distance});
    // Move to front, as the decoder's recent-offset slots do.
    std::uint32_t* found = std::find(recent, recent + 3, best_distance);
    // An unknown distance evicts the last slot: {8, 16, 24} with 40 becomes {40, 8, 16}.
    if (found == recent + 3) found = recent + 2;
    std::rotate(recent, found, found + 1);
    recent[0] = best_distance;
    // Positions inside the match are indexed by the next insert_up_to.
    position += best_length;
    literal_start = position;
  }
  out.trailing_literals = end - literal_start;
  return out;
}

}  // namespace oodle_test::encoder
