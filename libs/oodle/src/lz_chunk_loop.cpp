/*
 * Fills the output up to quantum_end chunk by chunk, letting each chunk's big-endian header choose
 * between an entropy block, a codec payload and a plain copy. Progress lives in the context's two
 * positions, so the caller must set these and quantum_end beforehand. The first failure ends the
 * call without rolling the positions back.
 */
#include <algorithm>

#include "diagnostics.hpp"
#include "entropy.hpp"
#include "lz_quantum.hpp"

namespace oodle {

Result<std::size_t> decode_lz_quantum(QuantumContext& context, const LzCodec& codec) {
  if (codec.decode_chunk == nullptr) return fail();
  // Checked once here, this keeps every chunk's output range inside the buffer.
  if (auto ok = expect_le(context.quantum_end, context.output.size()); !ok) return std::unexpected(ok.error());
  const std::size_t input_size = context.input.size();
  while (context.output_position < context.quantum_end) {
    // Only the last chunk can be shorter: 0x30000 bytes left give chunks of 0x20000 and 0x10000.
    const std::size_t chunk_size = std::min(context.quantum_end - context.output_position, kLzChunkSize);
    // Without this test the unsigned subtraction below could wrap to a huge size and pass the
    // length check.
    if (context.input_position > input_size) return fail();
    // A chunk takes at least 4 input bytes although its header has 3.
    if (auto ok = expect_le(4, input_size - context.input_position); !ok) return std::unexpected(ok.error());
    auto header_value = read_be(context, context.input_position, 3);
    if (!header_value) return fail();
    const auto header = static_cast<std::uint32_t>(*header_value);
    debug_record("index: {}, chunk header: {}", context.input_position, header);

    if ((header & 0x800000u) == 0) {
      // The header bytes are the entropy block's own header: nothing is skipped.
      debug_record("Stored as entropy without any match copying.");
      auto block =
          decode_entropy_bytes(context, context.output_position, context.input_position, input_size, chunk_size);
      if (!block) return fail();
      if (auto ok = expect_eq(block->decoded, chunk_size); !ok) return std::unexpected(ok.error());
      context.input_position += block->consumed;
    } else {
      context.input_position += 3;
      // For example, header 0x880010 has the top bit set, payload size 16 and mode 1.
      const std::size_t payload_size = header & 0x7FFFFu;
      const unsigned mode = (header >> 19) & 15u;
      if (auto ok = expect_le(payload_size, input_size - context.input_position); !ok) {
        return std::unexpected(ok.error());
      }
      if (payload_size < chunk_size) {
        debug_record("processing with {}", codec.name);
        if (!codec.decode_chunk(context, mode, context.input_position, payload_size, 0, context.output_position,
                                chunk_size)) {
          return fail();
        }
      } else if (payload_size > chunk_size || mode != 0) {
        // A payload as long as its chunk is stored bytes, which is valid only with mode 0.
        return fail("Bad data. src_used: {}, dst_count: {}, mode: {}", payload_size, chunk_size, mode);
      } else {
        debug_record("copying {} bytes", chunk_size);
        if (!copy_region(context, Region::Output, Region::Input, context.output_position, context.input_position,
                         chunk_size)) {
          return fail();
        }
      }
      context.input_position += payload_size;
    }
    context.output_position += chunk_size;
  }
  // An absolute position in the input, not the count of bytes this call consumed.
  return context.input_position;
}

}  // namespace oodle
