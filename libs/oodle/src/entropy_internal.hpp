#pragma once
// The decoders of the coded entropy block types, behind the dispatcher of entropy.cpp. Each takes its
// payload [s, s + payload_size) of the context's input and fills [destination, destination + decoded)
// of its region; each answers the payload bytes it used, which the dispatcher requires to be all.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "bit_reader.hpp"
#include "diagnostics.hpp"
#include "entropy.hpp"
#include "quantum_context.hpp"

// Returns the failure of a check (a Result<void>) from the enclosing function.
#define OODLE_CHECK(expr)                                                  \
  do {                                                                     \
    if (auto oodle_check_ = (expr); !oodle_check_) return ::oodle::fail(); \
  } while (0)

namespace oodle::entropy {

// A destination range inside its region, checked once before any byte is written.
inline Result<std::uint8_t*> destination_range(QuantumContext& context, Region region, std::size_t position,
                                               std::size_t size) {
  const std::span<std::uint8_t> bytes = writable_region(context, region);
  if (!range_fits(bytes.size(), position, size)) {
    return fail("Expected {}[{}] <= {}[{}]", region_name(region), position + size, region_name(region), bytes.size());
  }
  return bytes.data() + position;
}

Result<EntropyDecoded> decode_nested(QuantumContext& context, Region destination, std::size_t destination_position,
                                     std::size_t p, std::size_t e, std::size_t maximum_size, std::size_t scratch_cursor,
                                     unsigned depth);

Result<MultiArrayDecoded> decode_multi_array_nested(QuantumContext& context, Region destination, std::size_t p0,
                                                    std::size_t e, std::size_t destination_position,
                                                    std::size_t destination_end, std::span<ArrayRange> arrays,
                                                    std::size_t scratch_cursor, unsigned depth);

// ---- Huffman ----

enum class HuffmanStreamForm : std::uint8_t { Three = 1, Six = 2 };

// Symbols appended per code length, in the fixed bucket layout of the format.
struct LengthBuckets {
  static constexpr std::array<std::uint16_t, 12> kStart{0, 0, 2, 6, 14, 30, 62, 126, 254, 510, 766, 1022};
  std::array<std::uint8_t, 1280> symbols{};
  std::array<std::uint16_t, 12> cursor = kStart;

  // A bucket filled past its room runs into the next; the table build refuses such a code.
  void append(unsigned length, std::uint8_t symbol) {
    if (cursor[length] < symbols.size()) symbols[cursor[length]] = symbol;
    ++cursor[length];
  }
  unsigned count(unsigned length) const { return cursor[length] - kStart[length]; }
};

struct HuffmanLut {
  std::array<std::uint8_t, 2048> lengths{};
  std::array<std::uint8_t, 2048> symbols{};
};

// The header reads answer the number of symbols; a one-symbol header also sets SINGLE.
Result<unsigned> read_gamma_code_lengths(std::span<const std::uint8_t> input, BitReader& r, LengthBuckets& buckets,
                                         std::uint8_t& single);
Result<unsigned> read_rice_code_lengths(std::span<const std::uint8_t> input, BitReader& r, LengthBuckets& buckets,
                                        std::uint8_t& single);
Result<void> build_huffman_lut(const LengthBuckets& buckets, HuffmanLut& lut);
void reverse_lut_order(std::array<std::uint8_t, 2048>& bytes);

// The same code as build_huffman_lut, already in stream bit order, one entry per 11-bit index:
// symbol << 8 | length. The decoder takes both from one load.
using HuffmanDecodeTable = std::array<std::uint16_t, 2048>;
Result<void> build_huffman_decode_table(const LengthBuckets& buckets, HuffmanDecodeTable& table);

Result<std::size_t> decode_huffman_block(QuantumContext& context, Region region, std::size_t s,
                                         std::size_t payload_size, std::size_t destination, std::size_t decoded,
                                         HuffmanStreamForm form);

// Which lookups the stream decoder uses: Auto takes two codes per lookup in long blocks, Single one
// code always. Every payload decodes the same either way (tests compare the two).
enum class HuffmanLookup : std::uint8_t { Auto, Single };
Result<std::size_t> decode_huffman_block(QuantumContext& context, Region region, std::size_t s,
                                         std::size_t payload_size, std::size_t destination, std::size_t decoded,
                                         HuffmanStreamForm form, HuffmanLookup lookup);

// ---- tANS ----

struct TansTable {
  std::vector<std::uint8_t> single_symbols;  // weight 1, ascending
  std::vector<std::uint32_t> weighted;       // symbol << 16 | weight, ascending by symbol
};

struct TansLutEntry {
  std::uint32_t mask = 0;
  std::uint16_t base = 0;
  std::uint8_t bit_count = 0;
  std::uint8_t symbol = 0;
};

Result<TansTable> read_tans_table(std::span<const std::uint8_t> input, BitReader& r, unsigned l_bits);
// Fails only on a table whose weights do not fill the L entries exactly (never for a table read above).
Result<void> build_tans_lut(const TansTable& table, unsigned l_bits, std::span<TansLutEntry> lut);

Result<std::size_t> decode_tans_block(QuantumContext& context, Region region, std::size_t s, std::size_t payload_size,
                                      std::size_t destination, std::size_t decoded);

// ---- run-length and recursive ----

Result<std::size_t> decode_rle_block(QuantumContext& context, Region region, std::size_t s, std::size_t payload_size,
                                     std::size_t destination, std::size_t decoded, std::size_t scratch_cursor,
                                     unsigned depth);

// Runs the commands of AREA (literals from the front, commands from the back) into [OUT, OUT + SIZE).
Result<void> run_rle_commands(std::span<const std::uint8_t> area, std::uint8_t* out, std::size_t size);

Result<std::size_t> decode_recursive_block(QuantumContext& context, Region region, std::size_t s,
                                           std::size_t payload_size, std::size_t destination, std::size_t decoded,
                                           std::size_t scratch_cursor, unsigned depth);

}  // namespace oodle::entropy
