// Run-length blocks: a command area whose literal bytes are read from the front and whose commands are
// read from the back, either in the payload as it stands or entropy-coded into scratch A first.
#include <cstring>

#include "entropy_internal.hpp"

namespace oodle::entropy {

// Cursor A walks up through the literals while Z walks down through the commands, and the area is
// spent when they meet. Each command's output is checked before it is written, so D stays within
// SIZE and `size - d` cannot wrap.
Result<void> run_rle_commands(std::span<const std::uint8_t> area, std::uint8_t* out, std::size_t size) {
  const std::uint8_t* const bytes = area.data();
  std::size_t a = 0, z = area.size(), d = 0;
  // Runs are zeros until a command of 1 picks another fill byte, which then stays in force for
  // later runs.
  std::uint8_t run_byte = 0;
  while (a < z) {
    const unsigned c = bytes[z - 1];
    std::size_t literals = 0, run = 0;
    if (c == 1) {
      z -= 1;
      if (a >= z) return fail("Expected {} < {}", a, z);
      run_byte = bytes[a++];
      continue;
    }
    if (c == 0 || c >= 48) {
      z -= 1;
      // Command 0x35 gives 15 - 5 = 10 literals and then a run of 3.
      literals = c == 0 ? 15 : 15 - (c & 15);
      run = c >> 4;
      OODLE_CHECK(expect_le(literals + run, size - d));
      // Z has already dropped past the command, so the literals cannot reach into command bytes.
      OODLE_CHECK(expect_le(literals, z - a));
    } else {
      if (z - a < 2) return fail("Expected {} <= {}", 2, z - a);
      const std::size_t v = bytes[z - 2] | c << 8;
      z -= 2;
      if (c >= 16) {
        // V is 0x1000 to 0x2FFF here: 0x1085 gives 5 literals and a run of 0x85 >> 6 = 2.
        literals = v & 63;
        run = (v - 4096) >> 6;
        OODLE_CHECK(expect_le(literals + run, size - d));
        OODLE_CHECK(expect_le(literals, z - a));
      } else if (c <= 8) {
        // C is 2 to 8, so V starts at 512 and the shortest copy is 64 literals.
        literals = (v - 511) * 64;
        OODLE_CHECK(expect_le(literals, z - a));
        OODLE_CHECK(expect_le(literals, size - d));
      } else {
        // C is 9 to 15, so V starts at 2304 and the shortest run is 128.
        run = (v - 2303) * 128;
        OODLE_CHECK(expect_le(run, size - d));
      }
    }
    std::memcpy(out + d, bytes + a, literals);
    a += literals;
    d += literals;
    std::memset(out + d, run_byte, run);
    d += run;
  }
  OODLE_CHECK(expect_eq(a, z));
  OODLE_CHECK(expect_eq(d, size));
  return {};
}

Result<std::size_t> decode_rle_block(QuantumContext& context, Region region, std::size_t s, std::size_t payload_size,
                                     std::size_t destination, std::size_t decoded, std::size_t scratch_cursor,
                                     unsigned depth) {
  OODLE_CHECK(expect_ne(payload_size, 0));
  const std::span<const std::uint8_t> input = context.input;
  const std::size_t e = s + payload_size;
  if (e > input.size() || e < s) return fail();
  auto out = destination_range(context, region, destination, decoded);
  if (!out) return fail();
  if (payload_size == 1) {
    std::memset(*out, input[s], decoded);
    return std::size_t{1};
  }
  std::span<const std::uint8_t> area;
  // A nonzero first byte already belongs to the nested block, which therefore starts at S; a zero
  // is only a marker and is skipped.
  if (input[s] != 0) {
    const std::size_t scratch_size = context.scratch_a.size();
    if (scratch_cursor > scratch_size) return fail();
    auto nested = decode_nested(context, Region::ScratchA, scratch_cursor, s, e, scratch_size - scratch_cursor,
                                scratch_cursor, depth + 1);
    if (!nested) return fail();
    OODLE_CHECK(expect_lt(0, nested->consumed));
    const std::size_t raw = e - (s + nested->consumed);
    // Bytes after the nested block are appended to its output as they stand, so the commands at
    // the back may come from this raw tail.
    if (!copy_region(context, Region::ScratchA, Region::Input, scratch_cursor + nested->decoded, s + nested->consumed,
                     raw)) {
      return fail();
    }
    area = context.scratch_a.subspan(scratch_cursor, nested->decoded + raw);
  } else {
    area = input.subspan(s + 1, payload_size - 1);
  }
  OODLE_CHECK(run_rle_commands(area, *out, decoded));
  return payload_size;
}

}  // namespace oodle::entropy
