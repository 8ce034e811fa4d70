#pragma once
// Shared pieces of the test-only LZNA and BitKnit encoders, written from the wire format alone (no
// decoder code is shared, so a misreading on one side shows in the round trips):
// - the forward pass runs the adaptive models and records every coded step in decode order;
// - ReverseCoder then codes the recorded steps backwards into two interleaved states, as a
//   range-variant ANS coder must, and puts the emitted words back in decode order;
// - MatchFinder finds earlier copies with hash chains;
// - encode_stream() cuts data into blocks and quanta, stores a quantum that does not pack.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <vector>

#include "oodle_test/stream_builder.hpp"

namespace oodle_test {

// One decode step: a symbol occupying [start, start + freq) of 1 << scale values (raw bits are a
// symbol of frequency 1), or a word that the decoder takes straight from the input.
struct CodedStep {
  std::uint32_t start = 0;
  std::uint32_t freq = 1;
  std::uint8_t scale = 0;
  bool word = false;
};

inline CodedStep raw_step(std::uint32_t value, unsigned bits) {
  return {value, 1, static_cast<std::uint8_t>(bits), false};
}

// TOP_BITS: states live in [1 << (TOP_BITS - WORD_BITS), 1 << TOP_BITS) after each step.
template <unsigned TopBits, unsigned WordBits>
struct ReverseCoder {
  static constexpr std::uint64_t kWordMask = (1ull << WordBits) - 1;

  // STATES are the two states after the last step (indexed by step number mod 2) and become those
  // before the first one. Answers the words in decode order.
  static std::vector<std::uint64_t> encode(const std::vector<CodedStep>& steps, std::uint64_t (&states)[2]) {
    std::size_t coded = 0;
    for (const CodedStep& step : steps) coded += !step.word;
    std::vector<std::uint64_t> words;
    for (std::size_t i = steps.size(); i-- > 0;) {
      const CodedStep& step = steps[i];
      if (step.word) {
        words.push_back(step.start);
        continue;
      }
      --coded;
      if (step.freq == 0) throw std::logic_error("symbol of zero width");
      std::uint64_t& x = states[coded % 2];
      if (x >= (static_cast<std::uint64_t>(step.freq) << (TopBits - step.scale))) {
        words.push_back(x & kWordMask);
        x >>= WordBits;
      }
      x = ((x / step.freq) << step.scale) + x % step.freq + step.start;
    }
    std::reverse(words.begin(), words.end());
    return words;
  }
};

inline void put_le(Bytes& out, std::uint64_t value, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline std::uint64_t get_le(std::span<const std::uint8_t> data, std::size_t at, unsigned bytes) {
  std::uint64_t v = 0;
  for (unsigned i = bytes; i-- > 0;) v = (v << 8) | data[at + i];
  return v;
}

// Hash chains over 3-byte prefixes; positions are inserted as the encoders pass them.
class MatchFinder {
 public:
  explicit MatchFinder(std::span<const std::uint8_t> data)
      : data_(data), head_(1u << 16, kNone), prev_(data.size(), kNone) {}

  void insert_to(std::size_t p) {
    for (; next_ < p && next_ + 3 <= data_.size(); ++next_) {
      const unsigned h = hash(next_);
      prev_[next_] = head_[h];
      head_[h] = static_cast<std::uint32_t>(next_);
    }
    next_ = std::max(next_, p);
  }

  std::size_t match_length(std::size_t p, std::size_t distance, std::size_t max_length) const {
    if (distance == 0 || distance > p) return 0;
    std::size_t n = 0;
    while (n < max_length && data_[p + n] == data_[p + n - distance]) ++n;
    return n;
  }

  struct Match {
    std::size_t length = 0;
    std::size_t distance = 0;
  };

  // The longest earlier copy at P among DEPTH candidates; P's predecessors must be inserted.
  Match find(std::size_t p, std::size_t max_length, unsigned depth) const {
    Match best;
    if (p + 3 > data_.size() || max_length < 3) return best;
    std::uint32_t candidate = head_[hash(p)];
    for (unsigned i = 0; i < depth && candidate != kNone; ++i, candidate = prev_[candidate]) {
      const std::size_t n = match_length(p, p - candidate, max_length);
      if (n > best.length) best = {n, p - candidate};
    }
    return best;
  }

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  unsigned hash(std::size_t p) const {
    const std::uint32_t v = data_[p] | data_[p + 1] << 8 | data_[p + 2] << 16;
    return (v * 2654435761u) >> 16;
  }

  std::span<const std::uint8_t> data_;
  std::vector<std::uint32_t> head_;
  std::vector<std::uint32_t> prev_;
  std::size_t next_ = 0;
};

struct StreamOptions {
  // Output positions (multiples of 0x40000) whose block header asks for a restart; 0 always does.
  std::vector<std::size_t> restarts{};
  // 0: a greedy parse; otherwise the seed of a parse that picks among the possible tokens at random,
  // to reach every token kind and model.
  std::uint64_t random_seed = 0;
  unsigned depth = 16;  // match candidates looked at per position
  // Quanta (by index in the call) to store or fill instead of coding.
  std::vector<std::size_t> stored_quanta{};
  std::vector<std::size_t> fill_quanta{};
};

// Codes DATA into an Oodle stream of TYPE. ENCODER provides:
//   using Model = ...; static Model fresh();
//   std::optional<Bytes> quantum(Model&, data, start, end, MatchFinder&, std::mt19937_64*, depth)
// and must leave the model untouched when it answers nothing. FINAL, when given, receives the model
// as the last coded quantum left it.
template <typename Encoder>
Bytes encode_stream(std::uint8_t type, std::span<const std::uint8_t> data, const StreamOptions& options,
                    typename Encoder::Model* final = nullptr) {
  using Model = typename Encoder::Model;
  constexpr std::size_t kQuantum = 0x4000;
  StreamBuilder builder;
  MatchFinder finder(data);
  std::mt19937_64 rng(options.random_seed);
  std::mt19937_64* random = options.random_seed != 0 ? &rng : nullptr;
  std::optional<Model> model;
  bool restart = false;
  auto listed = [](const std::vector<std::size_t>& list, std::size_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
  };
  for (std::size_t at = 0; at < data.size(); at += kQuantum) {
    if (at % kBlockBytes == 0) {
      const bool restart_here = at == 0 || listed(options.restarts, at);
      builder.block(type, {.restart = restart_here});
      // A new header replaces the one in force: a restart still pending from the last block is dropped.
      restart = restart_here;
    }
    const std::size_t end = std::min(data.size(), at + kQuantum);
    const std::span<const std::uint8_t> slice = data.subspan(at, end - at);
    const std::size_t index = at / kQuantum;
    std::optional<Bytes> payload;
    if (listed(options.fill_quanta, index)) {
      builder.fill(slice[0]);
      continue;
    }
    if (!listed(options.stored_quanta, index) && (model || restart)) {
      Model trial = restart ? Encoder::fresh() : *model;
      payload = Encoder::quantum(trial, data, at, end, finder, random, options.depth);
      if (payload && !payload->empty() && payload->size() <= 0x3FFF) {
        model = trial;
        restart = false;
      } else {
        payload.reset();
      }
    }
    if (payload) {
      builder.compressed(*payload);
    } else {
      builder.stored(slice);
    }
  }
  if (final != nullptr && model) *final = *model;
  return builder.bytes();
}

// Picks one of COUNT options: the first without randomness.
inline std::size_t pick(std::mt19937_64* random, std::size_t count) {
  if (random == nullptr || count <= 1) return 0;
  return std::uniform_int_distribution<std::size_t>(0, count - 1)(*random);
}

}  // namespace oodle_test
