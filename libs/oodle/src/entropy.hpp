#pragma once
// Entropy-coded byte blocks of the Kraken family: a header giving the block's type, payload size and
// decoded size, then the payload. A block decodes into one region of a QuantumContext (the output,
// scratch A or scratch B) and fills exactly its declared decoded size.
//
// The scratch cursor is the first position of scratch A that nested work may use (the coded command
// area of a run-length block, the source arrays of a multi-array block). Scratch-A callers pass the
// destination position, and nested work then starts after the block's own output; scratch-B callers
// pass what they have free of scratch A (0 when they do not use it); the output form needs none.
#include <cstddef>
#include <cstdint>
#include <span>

#include "error.hpp"
#include "quantum_context.hpp"

namespace oodle {

enum class EntropyBlockType : std::uint8_t {
  Stored = 0,
  Tans = 1,
  Huffman3 = 2,
  Rle = 3,
  Huffman6 = 4,
  Recursive = 5,
};

// Blocks nested inside run-length and recursive blocks, deeper than this, fail the decode. Each level
// costs a header of a few bytes only, so without a cap a crafted quantum could nest deep enough to
// exhaust the stack.
inline constexpr unsigned kMaxEntropyNesting = 16;

struct EntropyDecoded {
  std::size_t decoded = 0;   // bytes written at the destination position
  std::size_t consumed = 0;  // header and payload
  bool operator==(const EntropyDecoded&) const = default;
};

// Decodes the block whose header is at input position P (the block must end by input position E) into
// DESTINATION at DESTINATION_POSITION, refusing a decoded size above MAXIMUM_SIZE.
Result<EntropyDecoded> decode_entropy_bytes(QuantumContext& context, Region destination,
                                            std::size_t destination_position, std::size_t p, std::size_t e,
                                            std::size_t maximum_size, std::size_t scratch_cursor);

// The output form, as the chunk loop calls it.
inline Result<EntropyDecoded> decode_entropy_bytes(QuantumContext& context, std::size_t destination_position,
                                                   std::size_t p, std::size_t e, std::size_t maximum_size) {
  return decode_entropy_bytes(context, Region::Output, destination_position, p, e, maximum_size, 0);
}

// The decoded size of the block at P, which must fit in CAPACITY; nothing is decoded.
Result<std::size_t> peek_entropy_block_size(const QuantumContext& context, std::size_t p, std::size_t e,
                                            std::size_t capacity);

struct ArrayRange {
  std::size_t start = 0;
  std::size_t length = 0;
  bool operator==(const ArrayRange&) const = default;
};

struct MultiArrayDecoded {
  std::size_t consumed = 0;
  std::size_t total = 0;  // the sum of the source arrays' sizes (of the arrays' sizes in the direct form)
};

// A destination end meaning "up to the end of the destination region".
inline constexpr std::size_t kUnboundedDestination = SIZE_MAX;

// Decodes the multi-array block at P0 into ARRAYS.size() destination arrays laid end to end in
// DESTINATION from DESTINATION_POSITION, none passing DESTINATION_END; fills ARRAYS with their ranges.
Result<MultiArrayDecoded> decode_multi_array(QuantumContext& context, Region destination, std::size_t p0, std::size_t e,
                                             std::size_t destination_position, std::size_t destination_end,
                                             std::span<ArrayRange> arrays, std::size_t scratch_cursor);

}  // namespace oodle
