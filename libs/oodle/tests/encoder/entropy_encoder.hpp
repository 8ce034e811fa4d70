#pragma once
// Test-only encoder of the Kraken-family entropy blocks, written from the format's description and
// sharing no code with the decoder (its own canonical codes, spread tables and models), so that a
// misreading on either side shows up as a mismatch. Never linked into the program.
//
// encode_block(data, spec) answers a whole entropy block (header and payload) or nothing when the type
// cannot hold DATA (a coded block must be smaller than what it decodes to, and each type has limits of
// its own).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "bit_writer.hpp"

namespace oodle_test::encoder {

enum class Kind : std::uint8_t { Stored, Huffman3, Huffman6, Tans, Rle, Recursive, MultiArray };

enum class HuffmanHeader : std::uint8_t { Auto, Sparse, Gamma, Rice };
enum class TansHeader : std::uint8_t { Auto, Sparse, Rice };

struct BlockSpec {
  Kind kind = Kind::Stored;
  HuffmanHeader huffman_header = HuffmanHeader::Auto;
  unsigned huffman_f =
      0;  // gamma: the 2-bit f field (raised when a length code would not fit); Rice: the low-bit plane width
  unsigned tans_bits = 11;
  TansHeader tans_header = TansHeader::Auto;
  unsigned tans_q = 0;
  // Run-length: the command area is entropy-coded with CHILD when set (inline otherwise); RAW_TAIL of
  // its last bytes stay raw after the coded part.
  // Recursive: the PARTS sub-blocks use CHILD (stored when unset).
  // Multi-array: source arrays, index and width streams use CHILD (stored when unset).
  const BlockSpec* child = nullptr;
  std::size_t raw_tail = 0;
  unsigned parts = 2;
  unsigned sources = 3;             // multi-array: k (0 = the direct form)
  bool packed = false;              // multi-array: widths and indexes in one stream
  std::size_t segment_length = 37;  // multi-array: the segments' length (the last of a source may be shorter)
};

// ---- block headers ----
Bytes stored_block(std::span<const std::uint8_t> data);
// A coded header of TYPE (1 to 5) for PAYLOAD, which must be smaller than DECODED.
std::optional<Bytes> coded_block(unsigned type, std::span<const std::uint8_t> payload, std::size_t decoded);

// ---- payloads of the coded types ----
std::optional<Bytes> huffman_payload(std::span<const std::uint8_t> data, bool six_streams, HuffmanHeader header,
                                     unsigned f);
std::optional<Bytes> tans_payload(std::span<const std::uint8_t> data, unsigned l_bits, TansHeader header, unsigned q);
// The command area of DATA: literal bytes from the front, commands from the back.
Bytes rle_command_area(std::span<const std::uint8_t> data);
std::optional<Bytes> rle_payload(std::span<const std::uint8_t> data, const BlockSpec& spec);
std::optional<Bytes> recursive_payload(std::span<const std::uint8_t> data, const BlockSpec& spec);
// A multi-array block whose destination arrays are ARRAYS, laid end to end.
std::optional<Bytes> multi_array_block(std::span<const Bytes> arrays, const BlockSpec& spec);

// A multi-array block (k > 0) from its parts as they stand: the sources, the index stream (source numbers,
// 0 ending a destination array) and the segment lengths in reading order (in the packed form one per index).
struct MultiArrayParts {
  std::vector<Bytes> sources;
  Bytes indexes;
  std::vector<std::uint32_t> lengths;
  bool packed = false;
};
std::optional<Bytes> multi_array_from_parts(const MultiArrayParts& parts, const BlockSpec& child);

std::optional<Bytes> encode_block(std::span<const std::uint8_t> data, const BlockSpec& spec);

// ---- shared integer codes, written as the table headers hold them ----
void put_truncated_count(MsbBitWriter& w, unsigned n, unsigned value);

// The range values and their extra bits for the ascending SYMBOLS of a table header.
struct RangeCode {
  std::vector<std::uint8_t> values;
  std::vector<std::pair<std::uint32_t, unsigned>> extra;  // (bits, width) in reading order
};
RangeCode symbol_range_code(const std::vector<unsigned>& symbols);

// Code lengths (1 to 11) of a complete prefix code for the symbols with a non-zero count; 0 elsewhere.
std::vector<unsigned> huffman_code_lengths(const std::vector<std::uint64_t>& counts);

}  // namespace oodle_test::encoder
