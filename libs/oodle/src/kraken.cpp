#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "diagnostics.hpp"
#include "entropy.hpp"
#include "lz_quantum.hpp"

namespace oodle {
namespace {

constexpr LzCodec kKrakenCodec{"Kraken", decode_kraken};

// The wide copies below move whole 8- or 16-byte steps and may write past a run's end: up to this many
// bytes in put_literals and put_match, up to 64 in the command loop, which checks its own room. They
// are used only in a chunk whose matches all lie 8 or more bytes back and only while the steps stay
// inside the chunk: then no copy reads a byte ahead of the decode position, so what the overshoot left
// there is never seen, and the output equals that of the exact copies byte for byte. A chunk with a
// nearer offset takes the exact copies throughout, since its step copies read ahead.
constexpr std::size_t kSlack = 16;

// The streams of one chunk's LZ table, as positions in scratch A, and the unpacked offsets and lengths.
struct KrakenLzTable {
  std::size_t literals = 0;
  std::size_t literal_count = 0;
  std::size_t commands = 0;
  std::size_t command_count = 0;
  std::span<std::int32_t> offsets;   // followed by a slot holding 0 (see ArrayStorage)
  std::span<std::uint32_t> lengths;  // the same
};

// The offset and length arrays of the chunks decoded on this thread, grown to the largest chunk seen
// and reused, so that a chunk allocates nothing. They stay out of the scratch buffers, whose bytes past
// the streams a decode may read. unpack_offsets_and_lengths fills them completely before any is used.
// Each array is followed by one slot holding 0: the command loop reads the next new offset and the
// next length before it knows whether the command takes them.
struct ArrayStorage {
  std::vector<std::int32_t> offsets;
  std::vector<std::uint32_t> lengths;
};

void place_arrays(KrakenLzTable& table, std::size_t offset_count, std::size_t length_count) {
  thread_local ArrayStorage storage;
  if (storage.offsets.size() < offset_count + 1) storage.offsets.resize(offset_count + 1);
  if (storage.lengths.size() < length_count + 1) storage.lengths.resize(length_count + 1);
  storage.offsets[offset_count] = 0;
  storage.lengths[length_count] = 0;
  table.offsets = std::span(storage.offsets).first(offset_count);
  table.lengths = std::span(storage.lengths).first(length_count);
}

// Decodes one entropy block into scratch A at *AT (at most MAXIMUM bytes, and no further than the end
// of scratch A), moving *AT past it and *SRC past the block.
Result<std::size_t> scratch_block(QuantumContext& context, std::size_t& at, std::size_t& src, std::size_t src_end,
                                  std::size_t maximum) {
  const std::size_t room = context.scratch_a.size() - at;
  auto block = decode_entropy_bytes(context, Region::ScratchA, at, src, src_end, std::min(maximum, room), at);
  if (!block) return fail();
  at += block->decoded;
  src += block->consumed;
  return block->decoded;
}

Result<void> read_lz_table(QuantumContext& context, std::size_t src, std::size_t src_end, std::size_t chunk_size,
                           KrakenLzTable& table) {
  if (src >= src_end) return fail();
  if (auto ok = expect_eq(context.input[src] & 0x80u, 0); !ok) return ok;
  std::size_t at = 0;
  table.literals = at;
  auto literals = scratch_block(context, at, src, src_end, chunk_size);
  if (!literals) return fail();
  table.literal_count = *literals;
  table.commands = at;
  auto commands = scratch_block(context, at, src, src_end, chunk_size);
  if (!commands) return fail();
  table.command_count = *commands;

  if (auto ok = expect_le(3, src_end - src); !ok) return ok;
  PackedLzStreams packed{.scratch = Region::ScratchA};
  if (context.input[src] & 0x80u) {
    packed.scaling = context.input[src] - 127u;
    ++src;
  }
  packed.offsets = at;
  auto offsets = scratch_block(context, at, src, src_end, table.command_count);
  if (!offsets) return fail();
  packed.offset_count = *offsets;
  if (packed.scaling >= 2) {
    packed.has_extra = true;
    packed.extra = at;
    auto extra = scratch_block(context, at, src, src_end, packed.offset_count);
    if (!extra) return fail();
    if (auto ok = expect_eq(*extra, packed.offset_count); !ok) return ok;
  }
  packed.lengths = at;
  auto lengths = scratch_block(context, at, src, src_end, chunk_size / 4);
  if (!lengths) return fail();
  packed.length_count = *lengths;

  place_arrays(table, packed.offset_count, packed.length_count);
  return unpack_offsets_and_lengths(context, src, src_end, packed, table.offsets, table.lengths);
}

// Literal run of N bytes from scratch A at LIT to output D; raw (mode 1) or added to the bytes at
// D + LAST_OFFSET (mode 0). The caller has checked that the run fits the chunk and the literal stream.
// WIDE_END: the end up to which wide steps may write (0 for none).
Result<void> put_literals(QuantumContext& context, bool raw, std::size_t d, std::size_t lit, std::size_t n,
                          std::int64_t last_offset, std::size_t wide_end) {
  if (n == 0) return {};
  std::uint8_t* const out = context.output.data();
  const std::uint8_t* const from = context.scratch_a.data() + lit;
  const bool wide = d + n + kSlack <= wide_end && lit + n + kSlack <= context.scratch_a.size();
  if (raw) {
    if (wide) {
      for (std::size_t k = 0; k < n; k += 16) std::memcpy(out + d + k, from + k, 16);
    } else {
      std::memcpy(out + d, from, n);
    }
    return {};
  }
  const std::int64_t s = static_cast<std::int64_t>(d) + last_offset;
  if (s < 0) return fail();
  if (wide && last_offset <= -8) {
    for (std::size_t k = 0; k < n; k += 8) {
      std::uint64_t a, b;
      std::memcpy(&a, from + k, 8);
      std::memcpy(&b, out + static_cast<std::size_t>(s) + k, 8);
      const std::uint64_t sum = detail::add_bytes(a, b);
      std::memcpy(out + d + k, &sum, 8);
    }
    return {};
  }
  return add_delta_literals(context, Region::ScratchA, d, lit, static_cast<std::size_t>(s), n);
}

// A match of N bytes at output D from D + OFFSET; OFFSET is negative and reaches no further back than
// the output's start (checked by the caller). Distances of 8 and more are plain forward copies, made
// in wide steps where allowed; shorter ones take the step copy of copy_match, whose result the streams
// rely on.
Result<void> put_match(QuantumContext& context, std::size_t d, std::int64_t offset, std::size_t n,
                       std::size_t wide_end) {
  const auto distance = static_cast<std::size_t>(-offset);
  const std::size_t s = d - distance;
  std::uint8_t* const base = context.output.data();
  if (d + n + kSlack <= wide_end) {
    if (distance >= 16) {
      for (std::size_t k = 0; k < n; k += 16) std::memcpy(base + d + k, base + s + k, 16);
      return {};
    }
    if (distance >= 8) {
      for (std::size_t k = 0; k < n; k += 8) std::memcpy(base + d + k, base + s + k, 8);
      return {};
    }
  }
  return copy_match(context, d, s, n);
}

// The failure of a match source before the output's start or at the decode position. Out of line and
// by value: the command loop's position, handed to the formatter by reference, would live in memory.
[[gnu::cold, gnu::noinline]] std::unexpected<OodleDecodeError> fail_source(std::size_t out, std::int64_t offset) {
  return fail("Expected 0 <= {} + {}", out, offset);
}

// The command loop. Every literal run and match is checked against the chunk's end and the literal
// stream's end before it is written. All the loop's state is held in locals: the byte stores through
// the output would otherwise make the compiler reload it.
//
// A short command (literal count and match length from the command byte, so at most 2 literals and a
// match of at most 16) far enough from the chunk's end takes the fast step: 16 literal bytes (raw) or
// 8 (delta) and a match of two 8-byte steps, all inside the 18 bytes after the decode position. Those
// bounds imply the exact checks, all but the match source's, which the step still makes.
//
// Kept out of line: inlined into decode_kraken, the loops would share the registers with the table
// reading.
template <bool Raw>
[[gnu::noinline]] Result<void> run_commands(QuantumContext& context, const KrakenLzTable& table, std::size_t out,
                                            std::size_t end) {
  std::uint8_t* const base = context.output.data();
  const std::size_t output_size = context.output.size();
  const std::uint8_t* const scratch = context.scratch_a.data();
  const std::size_t scratch_size = context.scratch_a.size();
  const std::uint8_t* command = scratch + table.commands;
  const std::uint8_t* const commands_end = command + table.command_count;
  const std::int32_t* const offsets = table.offsets.data();
  const std::size_t offset_count = table.offsets.size();
  const std::uint32_t* length = table.lengths.data();
  const std::uint32_t* const lengths_end = length + table.lengths.size();
  // The wide copies need every offset 8 or more back (see kSlack); a maximum, so that it vectorises.
  std::int32_t nearest = -8;
  for (std::size_t i = 0; i < offset_count; ++i) nearest = std::max(nearest, offsets[i]);
  const std::size_t wide_end = nearest <= -8 ? std::min(end, output_size) : 0;
  const std::uint8_t* lit = scratch + table.literals;
  const std::uint8_t* const literal_end = lit + table.literal_count;
  // The wide literal copies read up to 64 bytes past a run, which scratch A holds after the literal
  // stream (it starts there and is at most a chunk long); without that room the exact copies serve.
  const bool literal_room = static_cast<std::size_t>(scratch + scratch_size - literal_end) >= 64;
  // out < fast_stop: 18 bytes of room for the fast step.
  const std::size_t fast_stop = literal_room && wide_end >= 17 ? wide_end - 17 : 0;
  // The next new offset; the slot after the last holds 0, which the source check refuses.
  const std::int32_t* next_offset = offsets;
  // The three recent offsets, newest first, in registers: an index picks one and moves it to the
  // front, index 3 pushes the next new offset in front.
  std::int64_t r3 = -8, r4 = -8, r5 = -8;

  // Index 0-2 picks a recent offset, 3 the next new one; the pick moves to the front. New offsets are
  // the common case, so they take the straight path.
  const auto select_offset = [&](unsigned i) {
    std::int64_t offset;
    if (i == 3) [[likely]] {
      offset = *next_offset++;
      r5 = r4;
      r4 = r3;
    } else {
      offset = i == 0 ? r3 : i == 1 ? r4 : r5;
      r5 = i == 2 ? r4 : r5;
      r4 = i != 0 ? r3 : r4;
    }
    r3 = offset;
    return offset;
  };

  while (command != commands_end) {
    // Fast steps, in a loop of their own so that its few values keep their registers.
    for (; command != commands_end; ++command) {
      const unsigned f = *command;
      const std::size_t literal_count = f & 3u;
      if (literal_count == 3 || (f & 0x3Cu) == 0x3Cu || out >= fast_stop ||
          literal_count > static_cast<std::size_t>(literal_end - lit)) {
        break;
      }
      std::uint8_t* const d = base + out;
      if constexpr (Raw) {
        std::memcpy(d, lit, 16);
      } else {
        if (static_cast<std::uint64_t>(-r3) > out) break;
        std::uint64_t a, b;
        std::memcpy(&a, lit, 8);
        std::memcpy(&b, d + r3, 8);
        const std::uint64_t sum = detail::add_bytes(a, b);
        std::memcpy(d, &sum, 8);
      }
      out += literal_count;
      lit += literal_count;
      const std::int64_t offset = select_offset(f >> 6);
      // A source at or after the destination names no decoded byte: the copy would report the output's
      // earlier contents as decoded. (-offset - 1 wraps to a huge value for an offset of 0 or more.)
      if (static_cast<std::uint64_t>(-offset - 1) >= out) [[unlikely]] {
        return fail_source(out, offset);
      }
      // The second step reads only bytes before its own destination, the first step's included.
      std::uint8_t* const m = base + out;
      std::uint64_t step;
      std::memcpy(&step, m + offset, 8);
      std::memcpy(m, &step, 8);
      std::memcpy(&step, m + offset + 8, 8);
      std::memcpy(m + 8, &step, 8);
      out += ((f >> 2) & 15u) + 2;
    }
    if (command == commands_end) break;

    // Any other command, with every check. Long counts are picked without branches from the next
    // length (the slot after the last reads 0): whether a command has one is as good as random.
    const unsigned f = *command++;
    const std::int64_t last_offset = r3;
    const std::int64_t offset = select_offset(f >> 6);
    const bool long_literals = (f & 3u) == 3;
    if (long_literals & (length == lengths_end)) return fail();
    const std::size_t literal_count = long_literals ? std::size_t{*length} : f & 3u;
    length += long_literals;
    if ((literal_count > end - out) | (literal_count > static_cast<std::size_t>(literal_end - lit))) {
      if (literal_count > end - out) return fail("(dst_end - dst) >= length");
      return fail("(lit_stream_end - lit_stream) >= length");
    }
    if (Raw && literal_room && out + literal_count + 64 <= wide_end) [[likely]] {
      // The first 64 bytes whatever the count, so that most runs take no loop.
      std::uint8_t* const d = base + out;
      for (std::size_t k = 0; k < 64; k += 16) std::memcpy(d + k, lit + k, 16);
      for (std::size_t k = 64; k < literal_count; k += 16) std::memcpy(d + k, lit + k, 16);
    } else if (literal_count != 0) {
      const auto lit_position = static_cast<std::size_t>(lit - scratch);
      if (auto ok = put_literals(context, Raw, out, lit_position, literal_count, last_offset, wide_end); !ok) {
        return ok;
      }
    }
    out += literal_count;
    lit += literal_count;

    const bool long_match = ((f >> 2) & 15u) == 15;
    if (long_match & (length == lengths_end)) return fail();
    const std::size_t match_length = long_match ? std::size_t{*length} + 14 : ((f >> 2) & 15u) + 2;
    length += long_match;
    if ((static_cast<std::uint64_t>(-offset - 1) >= out) | (match_length > end - out)) {
      if (offset >= 0 || static_cast<std::uint64_t>(-offset) > out) return fail_source(out, offset);
      return fail("(dst_end - dst) >= length");
    }
    if (offset <= -16 && out + match_length + 32 <= wide_end) [[likely]] {
      // 16-byte steps, each reading only bytes before its own destination; the first two whatever
      // the length.
      std::uint8_t* const m = base + out;
      const auto step = [m, offset](std::size_t k) {
        std::uint8_t bytes[16];
        std::memcpy(bytes, m + offset + static_cast<std::int64_t>(k), 16);
        std::memcpy(m + k, bytes, 16);
      };
      step(0);
      step(16);
      for (std::size_t k = 32; k < match_length; k += 16) step(k);
    } else if (auto ok = put_match(context, out, offset, match_length, wide_end); !ok) {
      return ok;
    }
    out += match_length;
  }

  const auto used_offsets = static_cast<std::size_t>(next_offset - offsets);
  if (auto ok = expect_eq(offset_count - used_offsets, 0); !ok) return ok;
  if (auto ok = expect_eq(static_cast<std::size_t>(lengths_end - length), 0); !ok) return ok;
  if (auto ok = expect_eq(end - out, static_cast<std::size_t>(literal_end - lit)); !ok) return ok;
  return put_literals(context, Raw, out, static_cast<std::size_t>(lit - scratch), end - out, r3, wide_end);
}

}  // namespace

Result<void> decode_kraken(QuantumContext& context, unsigned mode, std::size_t payload, std::size_t payload_size,
                           std::size_t output_start, std::size_t position, std::size_t chunk_size) {
  if (auto ok = expect_le(mode, 1); !ok) return ok;
  if (auto ok = expect_le(13, payload_size); !ok) return ok;
  if (!range_fits(context.input.size(), payload, payload_size)) return fail();
  if (!range_fits(context.output.size(), position, chunk_size) || chunk_size <= payload_size) return fail();
  std::size_t src = payload;
  const std::size_t src_end = payload + payload_size;
  std::size_t out = position;
  const std::size_t end = position + chunk_size;
  if (position == output_start) {
    if (auto ok = copy_region(context, Region::Output, Region::Input, position, src, 8); !ok) return ok;
    src += 8;
    out += 8;
  }
  KrakenLzTable table;
  if (auto ok = read_lz_table(context, src, src_end, chunk_size, table); !ok) return ok;
  return mode == 1 ? run_commands<true>(context, table, out, end) : run_commands<false>(context, table, out, end);
}

Result<std::size_t> decode_kraken_quantum(QuantumContext& context) { return decode_lz_quantum(context, kKrakenCodec); }

}  // namespace oodle
