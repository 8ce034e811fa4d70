/*
 * Parses the header of an entropy block, bounds its sizes, and either copies a stored payload or
 * hands a coded one to the decoder of its type. Decoding enters at depth 0, and the run-length and
 * recursive decoders receive the current depth so that nested blocks stay under the cap. The size
 * peek shares the header parser and the size tests but writes nothing. The parser leaves payload
 * bounds to its callers, which must compare header and payload with the end position before using
 * either.
 */
#include "entropy.hpp"

#include "entropy_internal.hpp"

namespace oodle {
namespace entropy {
namespace {

// For a stored block both sizes are equal; for a coded one the decoded size is strictly larger, by
// construction in the short form and by a check in the long form.
struct BlockHeader {
  unsigned type = 0;
  std::size_t header_length = 0;
  std::size_t compressed = 0;  // payload bytes after the header (the size, for a stored block)
  std::size_t decoded = 0;
};

// Reads the header at P, checking only what the header itself must satisfy and that it lies before E.
Result<BlockHeader> read_header(std::span<const std::uint8_t> input, std::size_t p, std::size_t e) {
  // Callers have already ensured p <= e, which keeps the e - p subtractions below from wrapping.
  if (p >= input.size()) return fail();
  const std::uint8_t b0 = input[p];
  BlockHeader h;
  h.type = (b0 >> 4) & 7;
  if (h.type == 0) {
    if (b0 & 0x80) {
      h.header_length = 2;
      if (!range_fits(input.size(), p, 2)) return fail();
      // A 12-bit size: bytes 0x81 0x23 give 0x123, or 291. The room test above uses the whole
      // input, so the caller still has to compare the header's end with e.
      h.compressed = static_cast<std::size_t>(b0 & 15) << 8 | input[p + 1];
    } else {
      OODLE_CHECK(expect_le(3, e - p));
      h.header_length = 3;
      auto v = read_be(input, p, 3);
      if (!v) return fail();
      // The size has 18 bits; the bits above it must be zero.
      OODLE_CHECK(expect_eq(*v & 0xFC0000, 0));
      h.compressed = static_cast<std::size_t>(*v);
    }
    h.decoded = h.compressed;
    return h;
  }
  if (b0 & 0x80) {
    OODLE_CHECK(expect_le(3, e - p));
    auto v = read_be(input, p, 3);
    if (!v) return fail();
    h.header_length = 3;
    h.compressed = static_cast<std::size_t>(*v & 1023);
    // The field holds the difference less one, so decoded always exceeds compressed. Bytes A0 14
    // 64 give type 2, compressed 100 and a field of 5, hence decoded 106.
    h.decoded = h.compressed + static_cast<std::size_t>((*v >> 10) & 1023) + 1;
  } else {
    OODLE_CHECK(expect_le(5, e - p));
    auto w = read_be(input, p + 1, 4);
    if (!w) return fail();
    h.header_length = 5;
    h.compressed = static_cast<std::size_t>(*w & 0x3FFFF);
    // Decoded size less one is an 18-bit number split over two places: its top 4 bits in the first
    // byte, its low 14 at the top of the next four bytes. The range is 1 to 262144.
    h.decoded = ((static_cast<std::size_t>(b0 & 15) << 14) + static_cast<std::size_t>(*w >> 18)) + 1;
    OODLE_CHECK(expect_lt(h.compressed, h.decoded));
  }
  return h;
}

}  // namespace

Result<EntropyDecoded> decode_nested(QuantumContext& context, Region destination, std::size_t destination_position,
                                     std::size_t p, std::size_t e, std::size_t maximum_size, std::size_t scratch_cursor,
                                     unsigned depth) {
  // Depth 16 is still accepted and 17 fails, before any input is read.
  if (depth > kMaxEntropyNesting) return fail("Expected {} <= {}", depth, kMaxEntropyNesting);
  const std::span<const std::uint8_t> input = context.input;
  if (e > input.size() || p > e) return fail();
  OODLE_CHECK(expect_le(2, e - p));
  auto header = read_header(input, p, e);
  if (!header) return fail();
  const std::size_t payload = p + header->header_length;
  // Must come before the e - payload subtractions below, which would wrap if the header ran past
  // e.
  if (payload > e) return fail();

  if (header->type == 0) {
    OODLE_CHECK(expect_le(header->compressed, maximum_size));
    OODLE_CHECK(expect_le(header->compressed, e - payload));
    if (!copy_region(context, destination, Region::Input, destination_position, payload, header->compressed)) {
      return fail();
    }
    return EntropyDecoded{header->compressed, header->header_length + header->compressed};
  }

  OODLE_CHECK(expect_le(header->compressed, e - payload));
  OODLE_CHECK(expect_le(header->decoded, maximum_size));
  // Nested work follows the block's own output in scratch A; the output form starts it at 0.
  std::size_t nested_cursor = scratch_cursor;
  if (destination == Region::Output) nested_cursor = 0;
  // The block's own output is taken to begin at scratch_cursor, not destination_position: cursor
  // 1000 and decoded size 300 put nested work at 1300. A cursor below the destination position
  // could let nested work overwrite that output.
  if (destination == Region::ScratchA) nested_cursor = scratch_cursor + header->decoded;

  Result<std::size_t> consumed;
  switch (static_cast<EntropyBlockType>(header->type)) {
    case EntropyBlockType::Tans:
      consumed =
          decode_tans_block(context, destination, payload, header->compressed, destination_position, header->decoded);
      break;
    case EntropyBlockType::Huffman3:
      consumed = decode_huffman_block(context, destination, payload, header->compressed, destination_position,
                                      header->decoded, HuffmanStreamForm::Three);
      break;
    case EntropyBlockType::Rle:
      consumed = decode_rle_block(context, destination, payload, header->compressed, destination_position,
                                  header->decoded, nested_cursor, depth);
      break;
    case EntropyBlockType::Huffman6:
      consumed = decode_huffman_block(context, destination, payload, header->compressed, destination_position,
                                      header->decoded, HuffmanStreamForm::Six);
      break;
    case EntropyBlockType::Recursive:
      consumed = decode_recursive_block(context, destination, payload, header->compressed, destination_position,
                                        header->decoded, nested_cursor, depth);
      break;
    // The 3-bit type field can also hold 6 and 7, which have no decoder.
    default:
      return fail("{}", header->type);
  }
  if (!consumed) return fail();
  // A decoder that stops short of the declared payload fails the block, even though its output is
  // already written.
  OODLE_CHECK(expect_eq(*consumed, header->compressed));
  return EntropyDecoded{header->decoded, header->header_length + header->compressed};
}

}  // namespace entropy

Result<EntropyDecoded> decode_entropy_bytes(QuantumContext& context, Region destination,
                                            std::size_t destination_position, std::size_t p, std::size_t e,
                                            std::size_t maximum_size, std::size_t scratch_cursor) {
  return entropy::decode_nested(context, destination, destination_position, p, e, maximum_size, scratch_cursor, 0);
}

// Success means that the header is sound and the sizes fit, not that the payload will decode,
// since its contents are never examined.
Result<std::size_t> peek_entropy_block_size(const QuantumContext& context, std::size_t p, std::size_t e,
                                            std::size_t capacity) {
  const std::span<const std::uint8_t> input = context.input;
  if (e > input.size() || p > e) return fail();
  if (p >= input.size()) return fail();
  const unsigned type = (input[p] >> 4) & 7;
  // Refuses types 6 and 7 here, as no decoder switch follows to catch them.
  if (type != 0) OODLE_CHECK(expect_lt(type, 6));
  auto header = entropy::read_header(input, p, e);
  if (!header) return fail();
  const std::size_t payload = p + header->header_length;
  // Also catches a two-byte stored header with just one byte left before e, which the parser
  // accepts when the input itself continues.
  if (payload > e) return fail();
  if (type == 0) {
    OODLE_CHECK(expect_le(header->compressed, capacity));
    OODLE_CHECK(expect_le(header->compressed, e - payload));
    return header->compressed;
  }
  OODLE_CHECK(expect_le(header->compressed, e - payload));
  OODLE_CHECK(expect_le(header->decoded, capacity));
  return header->decoded;
}

}  // namespace oodle
