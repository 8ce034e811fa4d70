/*
 * Builds entropy-coded blocks from plain bytes. encode_block picks the payload writer for the kind
 * asked for and coded_block puts the size header in front; stored data goes through stored_block
 * alone. The run-length, recursive and multi-array writers come back to encode_block for their
 * inner blocks, so kinds can be nested. A writer gives nullopt when the data does not fit its
 * form, and that passes up to the caller except where a stored block takes its place. Table
 * headers are padded to a whole byte before the symbol streams follow.
 */
#include "entropy_encoder.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <map>
#include <numeric>
#include <queue>
#include <stdexcept>

namespace oodle_test::encoder {
namespace {

// Maps signed differences to unsigned codes with the small ones first: 0, -1, 1, -2 become 0, 1,
// 2, 3.
unsigned zigzag(int d) { return d >= 0 ? static_cast<unsigned>(2 * d) : static_cast<unsigned>(-2 * d - 1); }
// The number of bits in V without leading zeros: 3 for 5, and 0 for 0.
unsigned width_of(std::uint64_t v) { return static_cast<unsigned>(std::bit_width(v)); }

std::vector<std::uint64_t> byte_counts(std::span<const std::uint8_t> data) {
  std::vector<std::uint64_t> counts(256, 0);
  for (std::uint8_t b : data) ++counts[b];
  return counts;
}

std::vector<unsigned> present_symbols(const std::vector<unsigned>& lengths) {
  std::vector<unsigned> out;
  for (unsigned s = 0; s < 256; ++s)
    if (lengths[s] != 0) out.push_back(s);
  return out;
}

// ---------------------------------------------------------------- Huffman

// Canonical codes in the order of the header's buckets: by length, then in the order the header lists
// the symbols. Each code is its bits, first bit most significant.
std::vector<std::uint32_t> canonical_codes(const std::vector<unsigned>& lengths, const std::vector<unsigned>& order) {
  std::vector<unsigned> sorted = order;
  // The sort has to be stable, since symbols of equal length take their codes in the order the
  // header lists them.
  std::stable_sort(sorted.begin(), sorted.end(), [&](unsigned a, unsigned b) { return lengths[a] < lengths[b]; });
  std::vector<std::uint32_t> codes(256, 0);
  std::uint32_t code = 0;
  unsigned previous = lengths[sorted.front()];
  bool first = true;
  for (unsigned s : sorted) {
    // Lengths 1, 2, 2 give the codes 0, 10 and 11: (0 + 1) << 1 = 2, then (2 + 1) << 0 = 3.
    if (!first) code = (code + 1) << (lengths[s] - previous);
    first = false;
    previous = lengths[s];
    codes[s] = code;
  }
  return codes;
}

void put_gamma(MsbBitWriter& w, unsigned g) {
  // λ zeros, then G in λ + 2 bits (its top bit is the closing 1).
  const unsigned bits = width_of(g);
  // A value of 5 (101) gets one zero and is written as 0101. The callers pass 2 or more, and 2 and
  // 3 need no zeros.
  for (unsigned i = 0; i + 2 < bits; ++i) w.put_bit(0);
  w.put(g, bits);
}

bool write_sparse_lengths(MsbBitWriter& w, const std::vector<unsigned>& lengths, const std::vector<unsigned>& symbols) {
  // The count has 8 bits, so a full set of 256 symbols cannot be listed in this form.
  if (symbols.size() > 255) return false;
  w.put(0, 1);
  w.put(0, 1);
  w.put(symbols.size(), 8);
  unsigned longest = 1;
  for (unsigned s : symbols) longest = std::max(longest, lengths[s]);
  // Lengths are written less 1 in a common width. A longest length of 5 gives 4 and so 3 bits; if
  // the lengths are all 1 the width is 0 and no length bits are written.
  const unsigned width = width_of(longest - 1);
  w.put(width, 3);
  for (unsigned s : symbols) {
    w.put(s, 8);
    w.put(lengths[s] - 1, width);
  }
  return true;
}

bool write_gamma_lengths(MsbBitWriter& w, const std::vector<unsigned>& lengths, unsigned f) {
  // The length codes: a zigzag difference from the running average, λ = v >> f zero bits, a 1, f bits.
  std::vector<unsigned> codes(256, 0);
  // The average is kept at about four times the length, so 32 predicts a length of 8. A first
  // length of 6 is coded as zigzag(-2) = 3, and the average becomes 6 + 98 / 4 = 30.
  unsigned average = 32, needed_f = 0;
  for (unsigned s = 0; s < 256; ++s) {
    if (lengths[s] == 0) continue;
    const unsigned v = zigzag(static_cast<int>(lengths[s]) - static_cast<int>((average + 2) / 4));
    codes[s] = v;
    while ((v >> needed_f) > (20u >> needed_f)) ++needed_f;
    average = lengths[s] + (3 * average + 2) / 4;
  }
  // The caller's f is only a lower bound. It is raised until the unary part of each code is at
  // most 20 >> f, and beyond 3 it no longer fits its two bits.
  f = std::max(f, needed_f);
  if (f > 3) return false;
  w.put(0, 1);
  w.put(1, 1);
  w.put(f, 2);
  const std::vector<unsigned> symbols = present_symbols(lengths);
  // This flag says that the first run starts at symbol 0. The gap before that run is then left
  // out, as a gap of 0 has no gamma code here.
  w.put(symbols.front() == 0 ? 1 : 0, 1);
  unsigned symbol = 0;
  std::size_t i = 0;
  while (i < symbols.size()) {
    std::size_t j = i;
    while (j + 1 < symbols.size() && symbols[j + 1] == symbols[j] + 1) ++j;
    // Present symbols go out as runs: the gap before the run, its size, then its lengths. Symbols
    // 97 to 99 write the gap as 98 and the size as 4, each one more than its value.
    const unsigned start = symbols[i], count = static_cast<unsigned>(j - i + 1);
    if (start != 0 || i != 0) put_gamma(w, start - symbol + 1);
    put_gamma(w, count + 1);
    for (std::size_t t = i; t <= j; ++t) {
      const unsigned v = codes[symbols[t]];
      for (unsigned z = 0; z < (v >> f); ++z) w.put_bit(0);
      w.put_bit(1);
      w.put(v & ((1u << f) - 1), f);
    }
    symbol = start + count;
    i = j + 1;
  }
  // The closing gap reaches up to 256. It is missing when the last run ends at symbol 255, where
  // nothing is left to skip.
  if (symbol != 256) put_gamma(w, 256 - symbol + 1);
  return true;
}

bool write_rice_lengths(MsbBitWriter& w, const std::vector<unsigned>& lengths, unsigned f) {
  const std::vector<unsigned> symbols = present_symbols(lengths);
  const unsigned k = static_cast<unsigned>(symbols.size());
  if (f > 3 || (k == 1 && f != 0)) return false;
  std::vector<unsigned> deltas;
  // The sum is about four times the length less 1, so 30 predicts a length of 8. A first length of
  // 6 gives d = -2, code 3, and a sum of 28.
  std::uint16_t sum = 30;
  for (unsigned s : symbols) {
    const int d = static_cast<int>(lengths[s]) - 1 - sum / 4;
    deltas.push_back(zigzag(d));
    sum = static_cast<std::uint16_t>(sum + d);
  }
  const RangeCode ranges = symbol_range_code(symbols);
  w.put(1, 1);
  w.put(0, 1);
  w.put(f, 2);
  // One less than the count is written, so that 256 symbols fit in 8 bits.
  w.put(k - 1, 8);
  put_truncated_count(w, k, static_cast<unsigned>(ranges.values.size()));
  // The unary parts of lengths and ranges come first, together, and the fixed-width bits follow in
  // the same order. Mixing the two would break the layout.
  for (unsigned v : deltas) w.put_unary(v >> f);
  for (unsigned v : ranges.values) w.put_unary(v);
  for (unsigned v : deltas) w.put(v & ((1u << f) - 1), f);
  for (auto [bits, width] : ranges.extra) w.put(bits, width);
  return true;
}

struct HuffmanStreams {
  Bytes forward, middle, backward;  // backward in memory order
};

HuffmanStreams huffman_streams(std::span<const std::uint8_t> data, const std::vector<unsigned>& lengths,
                               const std::vector<std::uint32_t>& codes) {
  std::array<LsbBitWriter, 3> w;  // forward, backward, middle: symbol i goes to stream i mod 3
  for (std::size_t i = 0; i < data.size(); ++i) {
    const unsigned s = data[i];
    // The bits of a code go in one at a time from its top, because this writer fills bytes from
    // the low end. Code 110 therefore sits in the byte as 011.
    for (unsigned b = lengths[s]; b-- > 0;) w[i % 3].put((codes[s] >> b) & 1u, 1);
  }
  // The writers are in symbol order, with the backward stream second, but the streams are returned
  // in the order they have in memory.
  return {w[0].bytes(), w[2].bytes(), backward(w[1].bytes())};
}

// ---------------------------------------------------------------- tANS

// Weights summing to 2^L_BITS, at least 1 for every present symbol; two symbols at least.
std::vector<unsigned> tans_weights(std::span<const std::uint8_t> symbols_data, unsigned l_bits) {
  const unsigned total = 1u << l_bits;
  std::vector<std::uint64_t> counts = byte_counts(symbols_data);
  unsigned present = 0;
  for (auto c : counts) present += c != 0;
  if (present < 2) {
    // One symbol (or none) needs a partner: tables hold at least two.
    unsigned s = 0;
    while (counts[s] != 0) ++s;
    // The partner is the lowest absent symbol, with a count of 1. With no data at all, symbols 0
    // and 1 both get one.
    counts[s] = 1;
    if (present == 0) counts[(s + 1) % 256] = 1;
  }
  const std::uint64_t n = std::accumulate(counts.begin(), counts.end(), std::uint64_t{0});
  std::vector<unsigned> weights(256, 0);
  unsigned sum = 0;
  for (unsigned s = 0; s < 256; ++s) {
    if (counts[s] == 0) continue;
    // Scaling rounds down but never below 1, so the sum can end up short of the total or beyond
    // it. Counts of 3 and 1 for a total of 256 give exactly 192 and 64.
    weights[s] = static_cast<unsigned>(std::max<std::uint64_t>(1, counts[s] * total / n));
    sum += weights[s];
  }
  // Settle the difference on the heaviest symbols, keeping every weight at least 1.
  while (sum != total) {
    const auto heaviest = static_cast<unsigned>(std::max_element(weights.begin(), weights.end()) - weights.begin());
    if (sum < total) {
      weights[heaviest] += total - sum;
      sum = total;
    } else {
      // An excess is taken from the heaviest weight down to 1 at the lowest, then from the next
      // heaviest, until the sum fits.
      const unsigned take = std::min(sum - total, weights[heaviest] - 1);
      weights[heaviest] -= take;
      sum -= take;
      // Nothing left to take means that the weights are all 1 and still too many. That cannot
      // happen with 8 bits or more, as there are at most 256 symbols.
      if (take == 0) return {};
    }
  }
  return weights;
}

bool write_tans_sparse(MsbBitWriter& w, const std::vector<unsigned>& weights, unsigned l_bits) {
  std::vector<unsigned> symbols;
  for (unsigned s = 0; s < 256; ++s)
    if (weights[s] != 0) symbols.push_back(s);
  if (symbols.size() < 2 || symbols.size() > 9) return false;
  // Ascending weights make the differences below non-negative, so they need no sign.
  std::stable_sort(symbols.begin(), symbols.end(), [&](unsigned a, unsigned b) { return weights[a] < weights[b]; });
  // The heaviest symbol is written without a weight, since its weight is what the others leave of
  // 2^L_BITS. Weights 3, 5 and 248 are stored as the differences 3 and 2, two bits each, and then
  // the last symbol.
  const unsigned last = symbols.back();
  symbols.pop_back();
  if (weights[last] < 2) return false;
  unsigned previous = 0, widest = 1;
  for (unsigned s : symbols) {
    widest = std::max(widest, width_of(weights[s] - previous));
    previous = weights[s];
  }
  if (widest > l_bits) return false;
  w.put(0, 1);
  // One to eight symbols remain besides the last, so their count less 1 fits in 3 bits.
  w.put(symbols.size() - 1, 3);
  w.put(widest, 4);
  previous = 0;
  for (unsigned s : symbols) {
    w.put(s, 8);
    w.put(weights[s] - previous, widest);
    previous = weights[s];
  }
  w.put(last, 8);
  return true;
}

bool write_tans_rice(MsbBitWriter& w, const std::vector<unsigned>& weights, unsigned q) {
  std::vector<unsigned> symbols;
  for (unsigned s = 0; s < 256; ++s)
    if (weights[s] != 0) symbols.push_back(s);
  const unsigned n = static_cast<unsigned>(symbols.size());
  if (n < 2 || q > 7) return false;
  // Each weight as (extra - Q) in unary and `extra` bits, inverting the decoder's averaging model.
  std::vector<unsigned> unary;
  std::vector<std::pair<std::uint32_t, unsigned>> bits;
  unsigned average = 6;
  for (unsigned s : symbols) {
    const unsigned target = weights[s] - 1;
    // Targets up to twice the quarter are folded around it, and larger ones stay as they are, so
    // no two share a code. At the start the quarter is 1: targets 0, 1, 2, 3 become 1, 0, 2, 3.
    const unsigned quarter = average / 4, limit = 2 * quarter;
    const unsigned raw = target <= limit ? zigzag(static_cast<int>(target) - static_cast<int>(quarter)) : target;
    // Adding 2^Q makes y at least Q + 1 bits wide, so the unary part extra - Q is never negative.
    // With Q = 0 and raw = 3, y is 4 and is written as two zeros, a one and two more bits of 0.
    const unsigned y = raw + (1u << q);
    const unsigned extra = width_of(y) - 1;
    if (extra > 15) return false;
    unary.push_back(extra - q);
    bits.emplace_back(y - (1u << extra), extra);
    // The step is capped by the limit, so a single huge weight barely moves the average: a target
    // of 100 takes it from 6 to 7.
    average = average + std::min(limit, target) - quarter;
  }
  const RangeCode ranges = symbol_range_code(symbols);
  w.put(1, 1);
  w.put(q, 3);
  w.put(n - 1, 8);
  put_truncated_count(w, n, static_cast<unsigned>(ranges.values.size()));
  for (unsigned v : unary) w.put_unary(v);
  for (unsigned v : ranges.values) w.put_unary(v);
  // Here the range bits come before the weight bits, the other way round from write_rice_lengths.
  for (auto [b, width] : ranges.extra) w.put(b, width);
  for (auto [b, width] : bits) w.put(b, width);
  return true;
}

// Where each (symbol, state value u in [w, 2w)) sits in the decode table. The table is laid out as the
// format spreads it: weight-1 symbols at the top, the others dealt over four interleaved regions, where
// the t-th of all weighted slots (t counted over the symbols in order) goes to region t mod 4.
std::vector<std::vector<unsigned>> tans_positions(const std::vector<unsigned>& weights, unsigned l_bits) {
  const unsigned total = 1u << l_bits;
  std::vector<std::vector<unsigned>> positions(256);
  unsigned singles = 0;
  for (unsigned s = 0; s < 256; ++s) singles += weights[s] == 1;
  const unsigned free = total - singles;
  // next[j] is the next unused slot of region j. With 10 free slots the regions hold 3, 3, 2 and
  // 2, and start at 0, 3, 6 and 8.
  std::array<unsigned, 4> next{};
  // Region j holds the slots t < free with t mod 4 = j, so it starts after those of the regions before.
  for (unsigned j = 1; j < 4; ++j) next[j] = next[j - 1] + (free + 3 - (j - 1)) / 4;
  unsigned single_index = 0, t = 0;
  for (unsigned s = 0; s < 256; ++s) {
    const unsigned w = weights[s];
    if (w == 0) continue;
    if (w == 1) {
      positions[s].push_back(free + single_index++);
      continue;
    }
    // This symbol's entries are written region by region (0 to 3), taking its state values in order.
    std::array<unsigned, 4> in_region{};
    // A symbol of weight 3 starting at t = 2 has one slot each in regions 2, 3 and 0. Region 0 is
    // served first, so state value 3 goes there, 4 to region 2 and 5 to region 3.
    for (unsigned i = 0; i < w; ++i) ++in_region[(t + i) % 4];
    for (unsigned j = 0; j < 4; ++j)
      for (unsigned c = 0; c < in_region[j]; ++c) positions[s].push_back(next[j]++);
    t += w;
  }
  return positions;
}

// ---------------------------------------------------------------- run-length

struct RleCommand {
  Bytes bytes;  // in memory order (a two-byte command: low byte, then the command byte)
};

// Adds the commands that copy LITS and then repeat the current run byte RUN times. Commands and
// literals are appended in decoding order; the caller turns the commands round afterwards. The
// value ranges of the commands do not overlap, so the command byte alone tells them apart.
void put_rle_commands(std::vector<RleCommand>& commands, Bytes& literals, std::span<const std::uint8_t> lits,
                      std::size_t run) {
  std::size_t l = lits.size();
  std::size_t at = 0;
  auto take_literals = [&](std::size_t n) {
    literals.insert(literals.end(), lits.begin() + static_cast<std::ptrdiff_t>(at),
                    lits.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
    l -= n;
  };
  // Long literal stretches in multiples of 64.
  while (l >= 64 + 63 || (l >= 64 && run == 0 && l % 64 == 0)) {
    // At most 1792 units keep the value within 512 to 2303, a command byte of 0x02 to 0x08. 128
    // literals are two units: value 513, bytes 01 02.
    const std::size_t units = std::min<std::size_t>(l / 64, 1792);
    const std::size_t v = units + 511;
    commands.push_back({{static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>(v >> 8)}});
    take_literals(units * 64);
  }
  // Long runs in multiples of 128; the literals before them go first, in commands of their own.
  if (run >= 128 + 127) {
    while (l > 0) {
      const std::size_t lit = std::min<std::size_t>(l, 63);
      const std::size_t v = 4096 + lit;
      commands.push_back({{static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>(v >> 8)}});
      take_literals(lit);
    }
    while (run >= 128 + 127) {
      // The same limit gives values from 2304 to 4095 here, just above the long literal commands
      // and below the general form at 4096.
      const std::size_t units = std::min<std::size_t>(run / 128, 1792);
      const std::size_t v = units + 2303;
      commands.push_back({{static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>(v >> 8)}});
      run -= units * 128;
    }
  }
  // A run only rides with the last of the literals: every command copies its literals before its run.
  while (l > 0 || run > 0) {
    if (l == 15 && run == 0) {
      commands.push_back({{0x00}});
      take_literals(15);
    } else if (l <= 15 && run >= 3 && run <= 15) {
      // One byte holds both numbers: the run in the upper half, 15 less the literals in the lower.
      // Two literals and a run of 3 give 0x3D. Runs below 3 would collide with the two-byte
      // commands.
      commands.push_back({{static_cast<std::uint8_t>(run * 16 + (15 - l))}});
      take_literals(l);
      run = 0;
    } else {
      const std::size_t lit = std::min<std::size_t>(l, 63);
      // While more than 63 literals are waiting the run part stays 0, so that the run cannot be
      // written ahead of the rest of them.
      const std::size_t r = l <= 63 ? std::min<std::size_t>(run, 127) : 0;
      const std::size_t v = 4096 + r * 64 + lit;
      commands.push_back({{static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>(v >> 8)}});
      take_literals(lit);
      run -= r;
    }
  }
}

// A sub-block in the child's form, stored where that form cannot hold it (empty or incompressible).
Bytes encode_or_store(std::span<const std::uint8_t> data, const BlockSpec& child) {
  if (!data.empty()) {
    if (auto block = encode_block(data, child)) return *block;
  }
  return stored_block(data);
}

}  // namespace

// ---------------------------------------------------------------- shared codes

void put_truncated_count(MsbBitWriter& w, unsigned n, unsigned value) {
  // With all 256 symbols present there is a single range and nothing to count, so no bits are
  // written.
  if (n == 256) return;
  const unsigned x = 2 * std::min(257 - n, n);
  if (value >= x) throw std::invalid_argument("truncated count out of range");
  // Truncated binary: the first z values take one bit less. For n = 3, x is 6, so y = 3 and z = 2:
  // values 0 and 1 take two bits, and 2 to 5 are written as 4 to 7 in three bits.
  const unsigned y = width_of(x - 1);
  const unsigned z = (1u << y) - x;
  if (value < z) {
    w.put(value, y - 1);
  } else {
    w.put(value + z, y);
  }
}

// Describes which symbols are present by the gaps and sizes of their ranges. SYMBOLS must be
// ascending and not empty. The size of the last range is left out, because the symbol count,
// written elsewhere in the header, already fixes it.
RangeCode symbol_range_code(const std::vector<unsigned>& symbols) {
  struct Range {
    unsigned start, count;
  };
  std::vector<Range> ranges;
  for (unsigned s : symbols) {
    if (!ranges.empty() && ranges.back().start + ranges.back().count == s) {
      ++ranges.back().count;
    } else {
      ranges.push_back({s, 1});
    }
  }
  RangeCode code;
  if (ranges.front().start > 0) {
    // For a first symbol of 97, v is 98, which gives the value 5 and the extra bits 98 - 64 = 34
    // in 6 bits.
    const unsigned v = ranges.front().start + 1;
    const unsigned a = width_of(v) - 2;
    code.values.push_back(static_cast<std::uint8_t>(a));
    code.extra.emplace_back(v - (1u << (a + 1)), a + 1);
  }
  for (std::size_t i = 0; i + 1 < ranges.size(); ++i) {
    const unsigned count = ranges[i].count;
    const unsigned a = width_of(count) - 1;
    // Ranges are maximal, so the gap is at least 1 and b cannot fall below 0. Symbols 97 to 99
    // followed by 120 have a gap of 20: 21 gives b = 3 and 5 in 4 extra bits.
    const unsigned gap = ranges[i + 1].start - (ranges[i].start + count);
    const unsigned b = width_of(gap + 1) - 2;
    code.values.push_back(static_cast<std::uint8_t>(a));
    code.values.push_back(static_cast<std::uint8_t>(b));
    code.extra.emplace_back(count - (1u << a), a);
    code.extra.emplace_back(gap + 1 - (1u << (b + 1)), b + 1);
  }
  return code;
}

// Builds a Huffman tree and reads the code lengths off the leaf depths. If a code is longer than
// 11 bits, the counts are evened out and the tree is built again. Absent symbols get length 0.
std::vector<unsigned> huffman_code_lengths(const std::vector<std::uint64_t>& input_counts) {
  std::vector<std::uint64_t> counts = input_counts;
  for (;;) {
    struct Node {
      std::uint64_t weight;
      int left, right;
    };
    std::vector<Node> nodes;
    using Item = std::pair<std::uint64_t, int>;
    // The lightest node comes out first, and equal weights are settled by the lower node index, so
    // the same counts always give the same lengths.
    std::priority_queue<Item, std::vector<Item>, std::greater<>> heap;
    std::vector<int> leaf_of(256, -1);
    for (unsigned s = 0; s < 256; ++s) {
      if (counts[s] == 0) continue;
      leaf_of[s] = static_cast<int>(nodes.size());
      nodes.push_back({counts[s], -1, -1});
      heap.emplace(counts[s], leaf_of[s]);
    }
    std::vector<unsigned> lengths(256, 0);
    // A lone symbol would be the root at depth 0, which reads as absent, so it is given length 1.
    if (nodes.size() == 1) {
      for (unsigned s = 0; s < 256; ++s)
        if (leaf_of[s] >= 0) lengths[s] = 1;
      return lengths;
    }
    while (heap.size() > 1) {
      auto [wa, a] = heap.top();
      heap.pop();
      auto [wb, b] = heap.top();
      heap.pop();
      nodes.push_back({wa + wb, a, b});
      heap.emplace(wa + wb, static_cast<int>(nodes.size()) - 1);
    }
    std::vector<unsigned> depth(nodes.size(), 0);
    // Parents are added after their children and have higher indexes, so walking down sets the
    // depth of a parent before it is needed.
    for (int i = static_cast<int>(nodes.size()) - 1; i >= 0; --i) {
      if (nodes[static_cast<std::size_t>(i)].left >= 0) {
        depth[static_cast<std::size_t>(nodes[static_cast<std::size_t>(i)].left)] =
            depth[static_cast<std::size_t>(i)] + 1;
        depth[static_cast<std::size_t>(nodes[static_cast<std::size_t>(i)].right)] =
            depth[static_cast<std::size_t>(i)] + 1;
      }
    }
    unsigned longest = 0;
    for (unsigned s = 0; s < 256; ++s) {
      if (leaf_of[s] < 0) continue;
      lengths[s] = depth[static_cast<std::size_t>(leaf_of[s])];
      longest = std::max(longest, lengths[s]);
    }
    if (longest <= 11) return lengths;
    // Rounding up keeps present symbols at 1 or more. At worst the counts all become 1, where 256
    // symbols need 8 bits, so the loop ends.
    for (auto& c : counts)
      if (c != 0) c = (c + 1) / 2;  // flatten the distribution until the code fits 11 bits
  }
}

// ---------------------------------------------------------------- blocks

Bytes stored_block(std::span<const std::uint8_t> data) {
  Bytes out;
  if (data.size() <= 4095) {
    // The short form has the top bit set and a 12-bit size: 300 bytes give 81 2C. The long form is
    // a plain 3-byte size with that bit clear.
    out = {static_cast<std::uint8_t>(0x80 | (data.size() >> 8)), static_cast<std::uint8_t>(data.size())};
  } else {
    if (data.size() >= (1u << 18)) throw std::invalid_argument("stored block too large");
    put_be(out, data.size(), 3);
  }
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

std::optional<Bytes> coded_block(unsigned type, std::span<const std::uint8_t> payload, std::size_t decoded) {
  const std::size_t compressed = payload.size();
  // A coded block must be smaller than what it decodes to; otherwise the caller gets nothing and
  // has to store the data.
  if (compressed >= decoded || decoded > (1u << 18) || compressed > 0x3FFFF) return std::nullopt;
  Bytes out;
  if (compressed < 1024 && decoded - compressed - 1 < 1024) {
    // The short header holds the bytes saved, less 1, and the payload size in 10 bits each. Type 2
    // with 60 bytes for 100 gives 0x800000 + 0x200000 + (39 << 10) + 60 = A0 9C 3C.
    put_be(out, 0x800000u | type << 20 | (decoded - compressed - 1) << 10 | compressed, 3);
  } else {
    // The long header writes the decoded size less 1, so that 1 << 18 fits in 18 bits: the top 4
    // share the first byte with the type, and 14 go above the payload size.
    const std::size_t d = decoded - 1;
    out.push_back(static_cast<std::uint8_t>(type << 4 | (d >> 14)));
    put_be(out, (d & 0x3FFF) << 18 | compressed, 4);
  }
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::optional<Bytes> huffman_payload(std::span<const std::uint8_t> data, bool six_streams, HuffmanHeader header,
                                     unsigned f) {
  if (data.empty()) return std::nullopt;
  const std::vector<unsigned> lengths = huffman_code_lengths(byte_counts(data));
  const std::vector<unsigned> symbols = present_symbols(lengths);
  MsbBitWriter w;
  if (symbols.size() == 1) {
    // One symbol: the header alone, sparse or Rice.
    if (header == HuffmanHeader::Rice) {
      std::vector<unsigned> one(256, 0);
      one[symbols[0]] = 1;
      if (!write_rice_lengths(w, one, 0)) return std::nullopt;
    } else {
      // Two zero bits, a count of 1 and the symbol are enough. No lengths or streams follow, as
      // the decoded size says how often to repeat it.
      w.put(0, 2);
      w.put(1, 8);
      w.put(symbols[0], 8);
    }
    return w.bytes();
  }
  // The sparse header lists the symbols in an order of its own: descending, so that bucket order and
  // symbol order differ.
  std::vector<unsigned> order = symbols;
  if (header == HuffmanHeader::Auto) header = symbols.size() <= 16 ? HuffmanHeader::Sparse : HuffmanHeader::Rice;
  bool ok = false;
  switch (header) {
    case HuffmanHeader::Sparse:
      std::reverse(order.begin(), order.end());
      ok = write_sparse_lengths(w, lengths, order);
      break;
    case HuffmanHeader::Gamma:
      ok = write_gamma_lengths(w, lengths, f);
      break;
    case HuffmanHeader::Rice:
    case HuffmanHeader::Auto:
      ok = write_rice_lengths(w, lengths, f);
      break;
  }
  if (!ok) return std::nullopt;
  // The order must be the one the header was written in, since it settles which of the symbols of
  // equal length gets the lower code.
  const std::vector<std::uint32_t> codes = canonical_codes(lengths, order);
  Bytes out = w.bytes();
  if (!six_streams) {
    const HuffmanStreams s = huffman_streams(data, lengths, codes);
    if (s.forward.size() > 0xFFFF) return std::nullopt;
    // Only the forward size is stored. The middle stream starts right after the forward one, and
    // the backward stream is read from the payload's end.
    put_le(out, s.forward.size(), 2);
    append(out, s.forward);
    append(out, s.middle);
    append(out, s.backward);
    return out;
  }
  // An odd byte goes to the first half. Both halves share one set of codes, but each starts its
  // own three streams.
  const std::size_t half = (data.size() + 1) / 2;
  const HuffmanStreams a = huffman_streams(data.first(half), lengths, codes);
  const HuffmanStreams b = huffman_streams(data.subspan(half), lengths, codes);
  if (a.forward.size() > 0xFFFF || b.forward.size() > 0xFFFF) return std::nullopt;
  // The second half's middle and backward streams must hold 2 bytes at least.
  if (b.middle.size() + b.backward.size() < 2) return std::nullopt;
  // The 3-byte size spans the first half, including the 2 bytes of its own forward size, and so
  // leads to the second half.
  put_le(out, 2 + a.forward.size() + a.middle.size() + a.backward.size(), 3);
  put_le(out, a.forward.size(), 2);
  append(out, a.forward);
  append(out, a.middle);
  append(out, a.backward);
  put_le(out, b.forward.size(), 2);
  append(out, b.forward);
  append(out, b.middle);
  append(out, b.backward);
  return out;
}

std::optional<Bytes> tans_payload(std::span<const std::uint8_t> data, unsigned l_bits, TansHeader header, unsigned q) {
  if (data.size() < 5 || l_bits < 8 || l_bits > 11) return std::nullopt;
  const unsigned total = 1u << l_bits;
  const std::size_t n = data.size() - 5;
  // The last five bytes are left out of the weights because they are carried by the final states
  // and never coded as symbols.
  const std::vector<unsigned> weights = tans_weights(data.first(n), l_bits);
  if (weights.empty()) return std::nullopt;
  MsbBitWriter w;
  w.put(0, 1);
  w.put(l_bits - 8, 2);
  bool ok = false;
  unsigned distinct = 0;
  for (unsigned x : weights) distinct += x != 0;
  if (header == TansHeader::Auto) header = distinct <= 9 ? TansHeader::Sparse : TansHeader::Rice;
  ok = header == TansHeader::Sparse ? write_tans_sparse(w, weights, l_bits) : write_tans_rice(w, weights, q);
  if (!ok) return std::nullopt;

  const std::vector<std::vector<unsigned>> positions = tans_positions(weights, l_bits);
  // Encode backward from the final states (the last five bytes). Symbol j is decoded by state j mod 5
  // from the forward stream in even groups of five and from the backward stream in odd ones.
  std::array<unsigned, 5> state{};
  for (unsigned k = 0; k < 5; ++k) state[k] = data[n + k];
  struct Emit {
    std::uint32_t bits;
    unsigned count;
  };
  std::vector<Emit> emits(n);
  // The coder runs from the last symbol to the first: each state is derived from the one the
  // decoder will have afterwards.
  for (std::size_t j = n; j-- > 0;) {
    const unsigned s = data[j];
    const unsigned weight = weights[s];
    const unsigned next = state[j % 5] + total;  // the decoder's next state, in [L, 2L)
    // The shift brings the state into [weight, 2 * weight). For L = 256, weight 3 and next 300 the
    // first try is 7, but 300 >> 7 = 2 is too small, so it becomes 6: u = 4, and the low bits 44
    // are emitted.
    unsigned shift = width_of(next) - width_of(weight);
    if ((next >> shift) < weight) --shift;
    const unsigned u = next >> shift;
    emits[j] = {next & ((1u << shift) - 1), shift};
    state[j % 5] = positions[s][u - weight];
  }
  LsbBitWriter fwd, bwd;
  // After the loop the states are those the decoder starts from, so they must go out ahead of the
  // symbol bits: 0, 2 and 4 forward, 1 and 3 backward.
  fwd.put(state[0], l_bits);
  fwd.put(state[2], l_bits);
  fwd.put(state[4], l_bits);
  bwd.put(state[1], l_bits);
  bwd.put(state[3], l_bits);
  // The bits were found in reverse but are written in decoding order, which is why they were kept
  // in emits.
  for (std::size_t j = 0; j < n; ++j) ((j / 5) % 2 == 0 ? fwd : bwd).put(emits[j].bits, emits[j].count);
  Bytes out = w.bytes();
  append(out, fwd.bytes());
  append(out, backward(bwd.bytes()));
  if (out.size() < 8) return std::nullopt;
  return out;
}

Bytes rle_command_area(std::span<const std::uint8_t> data) {
  std::vector<RleCommand> commands;
  Bytes literals;
  // The run byte starts at 0, so runs of zeros need no command to set it.
  int run_byte = 0;
  std::size_t i = 0, literal_start = 0;
  while (i < data.size()) {
    std::size_t j = i;
    while (j < data.size() && data[j] == data[i]) ++j;
    const std::size_t run = j - i;
    // Runs worth a command: long ones, or of the byte already set.
    if (run >= 8 || (run >= 3 && data[i] == run_byte)) {
      if (data[i] != run_byte) {
        // The literals before the run go first, so that the run byte sits after them.
        put_rle_commands(commands, literals, data.subspan(literal_start, i - literal_start), 0);
        literal_start = i;
        // Command 0x01 takes the new run byte from the literals, so both must be added at the same
        // point of the sequence.
        commands.push_back({{0x01}});
        literals.push_back(data[i]);
        run_byte = data[i];
      }
      put_rle_commands(commands, literals, data.subspan(literal_start, i - literal_start), run);
      // Runs not worth a command leave literal_start alone and so become part of the next
      // literals.
      literal_start = j;
    }
    i = j;
  }
  put_rle_commands(commands, literals, data.subspan(literal_start), 0);
  Bytes area = literals;
  // The commands lie behind the literals in reverse and are read from the end. Two letters "ab"
  // and ten zeros give 61 62 AD: 0xAD is a run of 10 after 15 - 13 = 2 literals.
  for (std::size_t c = commands.size(); c-- > 0;) append(area, commands[c].bytes);
  return area;
}

std::optional<Bytes> rle_payload(std::span<const std::uint8_t> data, const BlockSpec& spec) {
  if (data.empty()) return std::nullopt;
  // Data of one repeated byte needs no commands: that byte alone is the payload.
  if (spec.child == nullptr && std::all_of(data.begin(), data.end(), [&](std::uint8_t b) { return b == data[0]; })) {
    return Bytes{data[0]};
  }
  const Bytes area = rle_command_area(data);
  if (spec.child == nullptr) {
    // A leading 0 marks an area that is not coded further. A child's block takes its place
    // otherwise, which is why one starting with 0 is refused below.
    Bytes out{0};
    append(out, area);
    return out;
  }
  // The tail stays uncoded behind the inner block. Since commands are read from the end, it holds
  // the first ones.
  const std::size_t tail = std::min(spec.raw_tail, area.size());
  const std::span<const std::uint8_t> coded(area.data(), area.size() - tail);
  auto inner = encode_block(coded, *spec.child);
  // An area too small for the child's type goes as a short stored block (its first byte is never 0).
  if (!inner && coded.size() <= 4095) inner = stored_block(coded);
  if (!inner || inner->empty() || inner->front() == 0) return std::nullopt;
  Bytes out = *inner;
  out.insert(out.end(), area.end() - static_cast<std::ptrdiff_t>(tail), area.end());
  return out;
}

std::optional<Bytes> recursive_payload(std::span<const std::uint8_t> data, const BlockSpec& spec) {
  const unsigned parts = spec.parts;
  // The count has the top bit clear; a set bit marks the multi-array form, which shares type 5.
  // Having at least one byte per part keeps the parts from being empty.
  if (parts < 2 || parts > 127 || data.size() < parts) return std::nullopt;
  static const BlockSpec kStored{};
  const BlockSpec& child = spec.child != nullptr ? *spec.child : kStored;
  Bytes out{static_cast<std::uint8_t>(parts)};
  for (unsigned i = 0; i < parts; ++i) {
    // Multiplying before dividing spreads the remainder: 10 bytes in 3 parts are cut at 3 and 6,
    // giving sizes 3, 3 and 4.
    const std::size_t from = data.size() * i / parts, to = data.size() * (i + 1) / parts;
    append(out, encode_or_store(data.subspan(from, to - from), child));
  }
  return out;
}

std::optional<Bytes> multi_array_block(std::span<const Bytes> arrays, const BlockSpec& spec) {
  static const BlockSpec kStored{};
  const BlockSpec& child = spec.child != nullptr ? *spec.child : kStored;
  const unsigned k = spec.sources;
  if (k > 63 || (spec.packed && k > 15)) return std::nullopt;
  // Bit 6 is not looked at; set it so that a recursive block's count check (at least 2) passes for k < 2.
  Bytes out{static_cast<std::uint8_t>(0x80 | (k < 2 ? 0x40 : 0) | k)};
  if (k == 0) {
    for (const Bytes& a : arrays) append(out, encode_or_store(a, child));
    return out;
  }
  // Cut every array into segments and deal them to the sources in turn.
  MultiArrayParts parts;
  parts.sources.resize(k);
  unsigned next = 0;
  for (const Bytes& a : arrays) {
    for (std::size_t at = 0; at < a.size();) {
      // The position modulo 3 varies the segment length by 0 to 2, and the array's end cuts the
      // last one short.
      const std::size_t length = std::min(spec.segment_length + (at % 3), a.size() - at);
      Bytes& source = parts.sources[next];
      source.insert(source.end(), a.begin() + static_cast<std::ptrdiff_t>(at),
                    a.begin() + static_cast<std::ptrdiff_t>(at + length));
      parts.indexes.push_back(static_cast<std::uint8_t>(next + 1));
      parts.lengths.push_back(static_cast<std::uint32_t>(length));
      next = (next + 1) % k;
      at += length;
    }
    // Index 0 ends an array, so the sources are numbered from 1.
    parts.indexes.push_back(0);
    if (spec.packed) parts.lengths.push_back(1);  // a terminating index uses up a segment length in the packed form
  }
  parts.packed = spec.packed;
  return multi_array_from_parts(parts, child);
}

std::optional<Bytes> multi_array_from_parts(const MultiArrayParts& parts, const BlockSpec& child) {
  const std::size_t k = parts.sources.size();
  if (k == 0 || k > 63 || (parts.packed && k > 15)) return std::nullopt;
  // The packed form puts a width and an index into one byte, so the two lists must match entry by
  // entry.
  if (parts.packed && parts.lengths.size() != parts.indexes.size()) return std::nullopt;
  Bytes out{static_cast<std::uint8_t>(0x80 | (k < 2 ? 0x40 : 0) | k)};
  for (const Bytes& source : parts.sources) append(out, encode_or_store(source, child));
  std::vector<unsigned> widths;
  MsbBitWriter fwd, bwd;
  for (std::size_t i = 0; i < parts.lengths.size(); ++i) {
    const std::uint32_t length = parts.lengths[i];
    if (length == 0 || length >= (1u << 17)) return std::nullopt;
    // A length is split into its top bit's place and the bits below: 20 is width 4 and the bits
    // 0100. The bits alternate between the two streams by position, so each entry of lengths
    // counts as a turn, even with width 0.
    const unsigned width = width_of(length) - 1;
    if (width > (parts.packed ? 15u : 16u)) return std::nullopt;
    widths.push_back(width);
    (i % 2 == 0 ? fwd : bwd).put(length - (1u << width), width);
  }
  Bytes region = fwd.bytes();
  append(region, backward(bwd.bytes()));
  if (region.size() > 0x3FFF) return std::nullopt;
  // The region size has 14 bits, and bit 15 tells the packed form from the one with separate
  // lists.
  put_le(out, (parts.packed ? 0x8000u : 0u) | region.size(), 2);
  if (parts.packed) {
    Bytes packed;
    for (std::size_t i = 0; i < parts.indexes.size(); ++i) {
      packed.push_back(static_cast<std::uint8_t>(widths[i] << 4 | parts.indexes[i]));
    }
    append(out, encode_or_store(packed, child));
  } else {
    const Bytes width_bytes(widths.begin(), widths.end());
    append(out, encode_or_store(parts.indexes, child));
    append(out, encode_or_store(width_bytes, child));
  }
  append(out, region);
  return out;
}

// Codes DATA as a whole block with its header. Nullopt means that the form cannot hold the data or
// would not make it smaller; stored data that is too large throws instead.
std::optional<Bytes> encode_block(std::span<const std::uint8_t> data, const BlockSpec& spec) {
  std::optional<Bytes> payload;
  unsigned type = 0;
  switch (spec.kind) {
    case Kind::Stored:
      return stored_block(data);
    case Kind::Tans:
      type = 1;
      payload = tans_payload(data, spec.tans_bits, spec.tans_header, spec.tans_q);
      break;
    case Kind::Huffman3:
      type = 2;
      payload = huffman_payload(data, false, spec.huffman_header, spec.huffman_f);
      break;
    case Kind::Rle:
      type = 3;
      payload = rle_payload(data, spec);
      break;
    case Kind::Huffman6:
      type = 4;
      payload = huffman_payload(data, true, spec.huffman_header, spec.huffman_f);
      break;
    case Kind::Recursive:
      type = 5;
      payload = recursive_payload(data, spec);
      break;
    case Kind::MultiArray: {
      type = 5;
      const Bytes whole(data.begin(), data.end());
      // The data is passed as a single array; only direct callers of multi_array_block can supply
      // several.
      payload = multi_array_block(std::span(&whole, 1), spec);
      break;
    }
  }
  if (!payload) return std::nullopt;
  return coded_block(type, *payload, data.size());
}

}  // namespace oodle_test::encoder
