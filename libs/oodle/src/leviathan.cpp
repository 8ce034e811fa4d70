#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "diagnostics.hpp"
#include "entropy.hpp"
#include "lz_quantum.hpp"

namespace oodle {
namespace {

constexpr LzCodec kLeviathanCodec{"Leviathan", decode_leviathan};

constexpr unsigned kMaxMode = 5;
constexpr std::uint8_t kSplitCommandsMarker = 0x83;
constexpr std::size_t kCommandStreams = 8;
constexpr std::size_t kMaxLiteralStreams = 16;
constexpr unsigned kRecentOffsets = 7;

// The wide copies move whole 8- or 16-byte steps and may write up to this many bytes past a run's end.
// They are used only in a chunk whose offsets all lie 8 or more back and only while the steps stay
// inside the chunk: then nothing ever reads a byte ahead of the decode position, so the overshoot is
// never seen and the output equals that of the exact copies byte for byte.
constexpr std::size_t kSlack = 16;

// A decoded stream in scratch B: the next byte to read and the stream's end.
struct Stream {
  std::size_t position = 0;
  std::size_t end = 0;
};

struct LeviathanLzTable {
  std::array<Stream, kMaxLiteralStreams> literals{};
  std::array<Stream, kCommandStreams> commands{};  // one, or eight chosen by output position
  bool split_commands = false;
  std::size_t command_count = 0;
  std::vector<std::int32_t> offsets;
  std::vector<std::uint32_t> lengths;
};

// The literal streams of each mode: 1, 1, 2, 4, 16, 16.
constexpr std::size_t literal_stream_count(unsigned mode) {
  constexpr std::size_t kCounts[] = {1, 1, 2, 4, 16, 16};
  return kCounts[mode];
}

// Decodes one entropy block into scratch B at *AT (at most MAXIMUM bytes and no further than scratch B's
// end), moving *AT past it and *SRC past the block.
Result<Stream> scratch_block(QuantumContext& context, std::size_t& at, std::size_t& src, std::size_t src_end,
                             std::size_t maximum) {
  const std::size_t room = context.scratch_b.size() - at;
  auto block = decode_entropy_bytes(context, Region::ScratchB, at, src, src_end, std::min(maximum, room), 0);
  if (!block) return fail();
  const Stream stream{at, at + block->decoded};
  at += block->decoded;
  src += block->consumed;
  return stream;
}

// Decodes a multi-array block of STREAMS.size() arrays into scratch B at *AT, bounded by scratch B only.
Result<void> scratch_arrays(QuantumContext& context, std::size_t& at, std::size_t& src, std::size_t src_end,
                            std::span<Stream> streams) {
  std::array<ArrayRange, kMaxLiteralStreams> arrays{};
  const std::span<ArrayRange> ranges(arrays.data(), streams.size());
  auto multi = decode_multi_array(context, Region::ScratchB, src, src_end, at, kUnboundedDestination, ranges, 0);
  if (!multi) return fail();
  for (std::size_t i = 0; i < streams.size(); ++i) {
    streams[i] = {ranges[i].start, ranges[i].start + ranges[i].length};
    at = std::max(at, streams[i].end);
  }
  src += multi->consumed;
  return {};
}

Result<void> read_lz_table(QuantumContext& context, unsigned mode, std::size_t src, std::size_t src_end,
                           std::size_t chunk_size, LeviathanLzTable& table) {
  const std::span<const std::uint8_t> input = context.input;
  std::size_t at = 0;
  PackedLzStreams packed{.scratch = Region::ScratchB};
  if (src >= src_end) return fail();
  if (input[src] & 0x80u) {
    packed.scaling = input[src] - 127u;
    ++src;
  }
  auto offsets = scratch_block(context, at, src, src_end, chunk_size / 3);
  if (!offsets) return fail();
  packed.offsets = offsets->position;
  packed.offset_count = offsets->end - offsets->position;
  if (packed.scaling >= 2) {
    auto extra = scratch_block(context, at, src, src_end, chunk_size / 3);
    if (!extra) return fail();
    if (auto ok = expect_eq(extra->end - extra->position, packed.offset_count); !ok) return ok;
    packed.has_extra = true;
    packed.extra = extra->position;
  }
  auto lengths = scratch_block(context, at, src, src_end, chunk_size / 5);
  if (!lengths) return fail();
  packed.lengths = lengths->position;
  packed.length_count = lengths->end - lengths->position;

  if (mode <= 1) {
    auto literals = scratch_block(context, at, src, src_end, chunk_size);
    if (!literals) return fail();
    table.literals[0] = *literals;
  } else {
    const std::span<Stream> streams(table.literals.data(), literal_stream_count(mode));
    if (auto ok = scratch_arrays(context, at, src, src_end, streams); !ok) return ok;
  }

  if (auto ok = expect_lt(src, src_end); !ok) return ok;
  if ((input[src] & 0x80u) == 0) {
    auto commands = scratch_block(context, at, src, src_end, chunk_size);
    if (!commands) return fail();
    table.commands[0] = *commands;
    table.command_count = commands->end - commands->position;
  } else {
    if (auto ok = expect_eq(input[src], kSplitCommandsMarker); !ok) return ok;
    ++src;
    if (auto ok = scratch_arrays(context, at, src, src_end, table.commands); !ok) return ok;
    table.split_commands = true;
    for (const Stream& s : table.commands) table.command_count += s.end - s.position;
  }

  table.offsets.assign(packed.offset_count, 0);
  table.lengths.assign(packed.length_count, 0);
  return unpack_offsets_and_lengths(context, src, src_end, packed, table.offsets, table.lengths);
}

// The command loop of one literal mode. Every literal run and match is checked against the chunk's end,
// every stream read against its stream's end, and every source against the output's start before
// anything is written. The runner is a local of run_mode with everything inlined into it and its
// address never handed out (failure texts get copies), so that the compiler keeps its state in
// registers across the byte stores through the output instead of reloading it after each.
template <unsigned Mode>
class CommandRunner {
 public:
  CommandRunner(QuantumContext& context, const LeviathanLzTable& table, std::size_t output_start,
                std::size_t chunk_start, std::size_t chunk_end)
      : context_(context),
        out_(context.output.data()),
        scratch_(context.scratch_b.data()),
        scratch_size_(context.scratch_b.size()),
        literals_(table.literals),
        output_start_(output_start),
        chunk_start_(chunk_start),
        chunk_end_(chunk_end),
        zone_end_(chunk_end - chunk_start >= 16 ? chunk_end - 16 : chunk_start) {
    bool all_far = true;
    for (const std::int32_t offset : table.offsets) all_far &= offset <= -8;
    wide_end_ = all_far ? std::min(chunk_end, context.output.size()) : 0;
  }

  template <bool Split>
  [[gnu::always_inline]] Result<void> run(const LeviathanLzTable& table, std::size_t p) {
    std::array<Stream, kCommandStreams> commands = table.commands;
    const std::int32_t* const offsets = table.offsets.data();
    const std::size_t offset_count = table.offsets.size();
    const std::uint32_t* const lengths = table.lengths.data();
    std::size_t front = 0, back = table.lengths.size();
    std::size_t next_offset = 0;
    std::int64_t recent[kRecentOffsets] = {-8, -8, -8, -8, -8, -8, -8};  // newest first
    std::int64_t last_offset = -8;

    for (std::size_t n = 0; n < table.command_count; ++n) {
      unsigned c;
      if constexpr (Split) {
        Stream& s = commands[(p - chunk_start_) % kCommandStreams];
        if (s.position == s.end) return fail("Expected {} < {}", std::size_t{s.position}, std::size_t{s.end});
        c = scratch_[s.position++];
      } else {
        c = scratch_[commands[0].position + n];
      }

      std::size_t literal_count = (c >> 3) & 3u;
      const bool long_literals = literal_count == 3;
      if (long_literals) {
        if (front == back) return fail();
        literal_count = lengths[front++];
      }
      if constexpr (Mode == 1) {
        // No branch on an empty run: the 16-byte step copies nothing that is not overwritten later.
        if (literal_count > chunk_end_ - p) return fail("(dst_end - dst) >= length");
        if (auto ok = raw_run(p, literal_count); !ok) return ok;
        p += literal_count;
      } else if (literal_count != 0) {
        if (p <= zone_end_) {
          if constexpr (Mode == 2) {
            if (auto ok = expect_lt(p + literal_count, zone_end_); !ok) return ok;
          } else if constexpr (Mode == 3 || Mode == 5) {
            if (long_literals) {
              if (auto ok = expect_le(p + literal_count, zone_end_); !ok) return ok;
            }
          }
        }
        if (literal_count > chunk_end_ - p) return fail("(dst_end - dst) >= length");
        if (auto ok = put_literals(p, literal_count, last_offset); !ok) return ok;
        p += literal_count;
      }

      // Move to front; index 7 pushes the next new offset in front and the oldest drops out.
      const unsigned i = c >> 5;
      const std::int64_t candidate = next_offset < offset_count ? offsets[next_offset] : 0;
      const std::int64_t offset = i == 7 ? candidate : recent[i];
      next_offset += i == 7;
      // Slots 0 .. i - 1 move up by one (all of them for index 7, the oldest dropping out): fixed
      // conditional moves rather than a shift of variable length.
      for (unsigned k = kRecentOffsets - 1; k > 0; --k) recent[k] = k <= i ? recent[k - 1] : recent[k];
      recent[0] = offset;
      last_offset = offset;
      // A source at or after the destination names no decoded byte: the copy would pass the output's
      // earlier contents off as decoded.
      if (offset >= 0 || static_cast<std::uint64_t>(-offset) > p - output_start_) {
        return fail("Expected {} <= {} + {}", std::size_t{output_start_}, std::size_t{p}, std::int64_t{offset});
      }

      std::size_t match_length = (c & 7u) + 2;
      if (match_length == 9) {
        if (front == back) return fail();
        match_length = std::size_t{lengths[--back]} + 6;
        if (chunk_end_ - p >= 8) {
          if (auto ok = expect_le(match_length, chunk_end_ - p - 8); !ok) return ok;
        }
      }
      if (match_length > chunk_end_ - p) return fail("(dst_end - dst) >= length");
      put_match(p, offset, match_length);
      p += match_length;
    }

    if (auto ok = expect_eq(next_offset, offset_count); !ok) return ok;
    if (auto ok = expect_eq(front, back); !ok) return ok;
    if (p < chunk_end_) return put_literals(p, chunk_end_ - p, last_offset);
    if (p != chunk_end_) return fail("Expected Output[{}] == Output[{}]", std::size_t{p}, std::size_t{chunk_end_});
    return {};
  }

 private:
  // One literal byte from stream S, or a failure when the stream is used up.
  [[gnu::always_inline]] bool next_literal(Stream& s, std::uint8_t& byte) {
    if (s.position == s.end) return false;
    byte = scratch_[s.position++];
    return true;
  }

  // N raw literals from the single stream to output D.
  [[gnu::always_inline]] Result<void> raw_run(std::size_t d, std::size_t n) {
    Stream& s = literals_[0];
    if (n > s.end - s.position) return fail("(lit_stream_end - lit_stream) >= length");
    const std::uint8_t* const from = scratch_ + s.position;
    if (n <= 16 && d + 16 <= wide_end_ && s.position + 16 <= scratch_size_) {
      std::memcpy(out_ + d, from, 16);
    } else if (d + n + kSlack <= wide_end_ && s.position + n + kSlack <= scratch_size_) {
      for (std::size_t k = 0; k < n; k += 16) std::memcpy(out_ + d + k, from + k, 16);
    } else {
      std::memcpy(out_ + d, from, n);
    }
    s.position += n;
    return {};
  }

  // N delta literals from stream S to output D, added to the bytes at D + LAST_OFFSET (checked by the
  // caller to lie inside the output): the 8- and 16-byte step of add_delta_literals.
  [[gnu::always_inline]] Result<void> delta_run(Stream& s, std::size_t d, std::size_t n, std::int64_t last_offset) {
    if (n > s.end - s.position) return fail("(lit_stream_end - lit_stream) >= length");
    const auto source = static_cast<std::size_t>(static_cast<std::int64_t>(d) + last_offset);
    if (last_offset <= -8 && d + n + kSlack <= wide_end_ && s.position + n + kSlack <= scratch_size_) {
      const std::uint8_t* const from = scratch_ + s.position;
      for (std::size_t k = 0; k < n; k += 8) {
        std::uint64_t a, b;
        std::memcpy(&a, from + k, 8);
        std::memcpy(&b, out_ + source + k, 8);
        const std::uint64_t sum = detail::add_bytes(a, b);
        std::memcpy(out_ + d + k, &sum, 8);
      }
    } else if (auto ok = add_delta_literals(context_, Region::ScratchB, d, s.position, source, n); !ok) {
      return ok;
    }
    s.position += n;
    return {};
  }

  // N literals at output D by the mode's rule; LAST_OFFSET is the offset of the previous match.
  [[gnu::always_inline]] Result<void> put_literals(std::size_t d, std::size_t n, std::int64_t last_offset) {
    if constexpr (Mode == 1) {
      return raw_run(d, n);
    } else if constexpr (Mode == 4) {
      // Order-1 context: the stream is picked by the high nibble of the byte before.
      // The byte before is kept in a register rather than read back from the store just made.
      if (d == 0) return fail();
      std::uint8_t previous = out_[d - 1];
      for (std::size_t k = 0; k < n; ++k) {
        if (!next_literal(literals_[previous >> 4], previous)) return fail();
        out_[d + k] = previous;
      }
      return {};
    } else {
      if (static_cast<std::uint64_t>(-last_offset) > d - output_start_) return fail();
      const auto source = static_cast<std::size_t>(static_cast<std::int64_t>(d) + last_offset);
      if constexpr (Mode == 0) {
        return delta_run(literals_[0], d, n, last_offset);
      } else if constexpr (Mode == 2) {
        // The first literal of a run has a stream of its own.
        std::uint8_t first;
        if (!next_literal(literals_[1], first)) return fail();
        out_[d] = static_cast<std::uint8_t>(first + out_[source]);
        return delta_run(literals_[0], d + 1, n - 1, last_offset);
      } else {
        // Modes 3 and 5: the stream is picked by the output position, modulo 4 or 16.
        constexpr std::size_t kMask = Mode == 3 ? 3 : 15;
        std::size_t k = 0;
        if (last_offset <= -8 && d + n + kSlack <= wide_end_) {
          // Up to eight literals gathered into one word and added to the eight bytes at the last
          // offset, all of them already final: one store instead of eight, which later wide loads can
          // forward from. The last word's bytes past the run are overwritten later.
          for (; k < n; k += 8) {
            const std::size_t m = std::min<std::size_t>(8, n - k);
            std::uint64_t word = 0;
            for (unsigned i = 0; i < m; ++i) {
              Stream& s = literals_[(d + k + i - chunk_start_) & kMask];
              if (s.position == s.end) return fail();
              word |= std::uint64_t{scratch_[s.position++]} << (8 * i);
            }
            std::uint64_t base;
            std::memcpy(&base, out_ + source + k, 8);
            const std::uint64_t sum = detail::add_bytes(word, base);
            std::memcpy(out_ + d + k, &sum, 8);
          }
        }
        for (; k < n; ++k) {
          std::uint8_t literal;
          if (!next_literal(literals_[(d + k - chunk_start_) & kMask], literal)) return fail();
          out_[d + k] = static_cast<std::uint8_t>(literal + out_[source + k]);
        }
        return {};
      }
    }
  }

  // A match of N bytes at output D from D + OFFSET (negative, checked by the caller, and the whole match
  // inside the chunk). Distances of 8 and more are plain forward copies, made in wide steps where
  // allowed; shorter ones take the step copy of copy_match, whose result the streams rely on.
  [[gnu::always_inline]] void put_match(std::size_t d, std::int64_t offset, std::size_t n) {
    const auto distance = static_cast<std::size_t>(-offset);
    const std::size_t s = d - distance;
    if (d + n + kSlack <= wide_end_) {
      if (n <= 8) {
        // One 8-byte step (every short match, distance 8 or more here): a source just written then
        // lies inside one earlier store more often, which the processor can forward.
        std::uint64_t a;
        std::memcpy(&a, out_ + s, 8);
        std::memcpy(out_ + d, &a, 8);
        return;
      }
      // 8-byte steps also for far sources: a 16-byte load of bytes just written by two 8-byte stores
      // cannot be forwarded from them and waits for both.
      for (std::size_t k = 0; k < n; k += 8) std::memcpy(out_ + d + k, out_ + s + k, 8);
      return;
    }
    // Inside the output: the caller checked the source and the chunk's end.
    (void)copy_match(context_, d, s, n);
  }

  QuantumContext& context_;
  std::uint8_t* const out_;
  const std::uint8_t* const scratch_;
  const std::size_t scratch_size_;
  std::array<Stream, kMaxLiteralStreams> literals_;
  const std::size_t output_start_;
  const std::size_t chunk_start_;
  const std::size_t chunk_end_;
  const std::size_t zone_end_;
  std::size_t wide_end_ = 0;
};

template <unsigned Mode>
Result<void> run_mode(QuantumContext& context, const LeviathanLzTable& table, std::size_t output_start,
                      std::size_t chunk_start, std::size_t p, std::size_t chunk_end) {
  CommandRunner<Mode> runner(context, table, output_start, chunk_start, chunk_end);
  return table.split_commands ? runner.template run<true>(table, p) : runner.template run<false>(table, p);
}

}  // namespace

Result<void> decode_leviathan(QuantumContext& context, unsigned mode, std::size_t payload, std::size_t payload_size,
                              std::size_t output_start, std::size_t position, std::size_t chunk_size) {
  if (auto ok = expect_le(mode, kMaxMode); !ok) return ok;
  if (auto ok = expect_le(13, payload_size); !ok) return ok;
  if (!range_fits(context.input.size(), payload, payload_size)) return fail();
  if (!range_fits(context.output.size(), position, chunk_size) || chunk_size <= payload_size) return fail();
  if (position < output_start) return fail();
  std::size_t src = payload;
  const std::size_t src_end = payload + payload_size;
  std::size_t p = position;
  const std::size_t chunk_end = position + chunk_size;
  if (position == output_start) {
    if (auto ok = copy_region(context, Region::Output, Region::Input, position, src, 8); !ok) return ok;
    src += 8;
    p += 8;
  }
  LeviathanLzTable table;
  if (auto ok = read_lz_table(context, mode, src, src_end, chunk_size, table); !ok) return ok;
  switch (mode) {
    case 0:
      return run_mode<0>(context, table, output_start, position, p, chunk_end);
    case 1:
      return run_mode<1>(context, table, output_start, position, p, chunk_end);
    case 2:
      return run_mode<2>(context, table, output_start, position, p, chunk_end);
    case 3:
      return run_mode<3>(context, table, output_start, position, p, chunk_end);
    case 4:
      return run_mode<4>(context, table, output_start, position, p, chunk_end);
    default:
      return run_mode<5>(context, table, output_start, position, p, chunk_end);
  }
}

Result<std::size_t> decode_leviathan_quantum(QuantumContext& context) {
  return decode_lz_quantum(context, kLeviathanCodec);
}

}  // namespace oodle
