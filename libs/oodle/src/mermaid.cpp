// Mermaid (decoder type 10): an LZ chunk whose table holds two entropy-coded streams (literals and
// commands); offsets come as plain 16-bit near values or as 3- and 4-byte far values, and long lengths
// are bytes of the payload read while the commands run. A chunk runs as at most two parts of 0x10000
// output bytes, sharing the literals, commands, near offsets and lengths, each with its own far offsets.
#include <algorithm>
#include <cstring>

#include "mermaid_internal.hpp"
#include "oodle/diagnostics.hpp"
#include "oodle/entropy.hpp"
#include "oodle/lz_quantum.hpp"

namespace oodle {
namespace mermaid {

Result<std::size_t> decode_far_offsets(MermaidLzTable& table, std::span<const std::uint8_t> input, std::size_t p,
                                       std::size_t end, unsigned part, std::size_t count, std::uint64_t preceding) {
  if (part > 1 || end > input.size() || p > end) return fail();
  // Every value takes 3 bytes or more: a count the payload cannot hold fails before anything is reserved.
  if (count > (end - p) / 3) return fail("(src_end - src_cur) >= 3");
  std::vector<std::uint32_t>& values = table.far_offsets[part];
  values.reserve(values.size() + count);
  const bool long_values = preceding >= kLongFarThreshold;
  for (std::size_t i = 0; i < count; ++i) {
    if (end - p < 3) return fail("(src_end - src_cur) >= 3");
    std::uint32_t v = std::uint32_t{input[p]} | std::uint32_t{input[p + 1]} << 8 | std::uint32_t{input[p + 2]} << 16;
    p += 3;
    if (long_values && v >= 0xC00000u) {
      if (p == end) return fail("(src_end - src_cur) >= 4");
      v += std::uint32_t{input[p]} * 0x400000u;  // at most 0xFFFFFF + 255 * 0x400000, below 2^31
      ++p;
    }
    if (v > preceding) return fail("off <= offset");
    values.push_back(v);
  }
  return p;
}

}  // namespace mermaid

namespace {

using mermaid::kPartSize;
using mermaid::MermaidLzTable;

constexpr LzCodec kMermaidCodec{"Mermaid", decode_mermaid};

// The wide copies move whole 8- or 16-byte steps and may write up to this many bytes past a run's end.
// They are used only in a chunk whose matches all lie 8 or more bytes back, and only while the steps stay
// inside the chunk: then no copy reads a byte ahead of the decode position, and the output equals that of
// the exact copies byte for byte. A chunk with a nearer match takes the exact copies throughout, since
// their 8-byte steps read ahead and the streams are made for exactly that result.
constexpr std::size_t kSlack = 16;

inline std::uint16_t load_le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Decodes one entropy block into scratch B at AT (at most MAXIMUM bytes and no further than scratch B's
// end), moving AT past its bytes and SRC past the block. Scratch A serves as the block's temporary area.
Result<std::size_t> scratch_block(QuantumContext& context, std::size_t& at, std::size_t& src, std::size_t src_end,
                                  std::size_t maximum) {
  const std::size_t room = context.scratch_b.size() - at;
  auto block = decode_entropy_bytes(context, Region::ScratchB, at, src, src_end, std::min(maximum, room), 0);
  if (!block) return fail();
  at += block->decoded;
  src += block->consumed;
  return block->decoded;
}

// Reads the table from SRC on; PRECEDING is the number of output bytes before the chunk. Leaves SRC at
// the length stream.
Result<void> read_lz_table(QuantumContext& context, std::size_t& src, std::size_t src_end, std::size_t chunk_size,
                           std::uint64_t preceding, MermaidLzTable& table) {
  const std::span<const std::uint8_t> input = context.input;
  std::size_t at = 0;
  table.literals = at;
  auto literals = scratch_block(context, at, src, src_end, chunk_size);
  if (!literals) return fail();
  table.literal_count = *literals;
  table.commands = at;
  auto commands = scratch_block(context, at, src, src_end, chunk_size);
  if (!commands) return fail();
  table.command_count = *commands;

  table.cmd_stream_2_offs = table.command_count;
  if (chunk_size > kPartSize) {
    if (src_end - src < 2) return fail("(src_end - src) >= 2");
    table.cmd_stream_2_offs = load_le16(input.data() + src);
    src += 2;
    if (table.cmd_stream_2_offs > table.command_count) {
      return fail("self.cmd_stream_2_offs <= self.cmd_stream_2_offs_end");
    }
  }

  if (src_end - src < 2) return fail("(src_end - src) >= 2");
  const std::size_t near_count = load_le16(input.data() + src);
  src += 2;
  if (near_count == 0xFFFF) {
    const std::size_t high = at;
    auto high_count = scratch_block(context, at, src, src_end, chunk_size / 2);
    if (!high_count) return fail();
    const std::size_t low = at;
    auto low_count = scratch_block(context, at, src, src_end, chunk_size / 2);
    if (!low_count) return fail();
    if (auto ok = expect_eq(*high_count, *low_count); !ok) return ok;
    table.near_offsets.resize(*high_count);
    const std::uint8_t* const b = context.scratch_b.data();
    for (std::size_t i = 0; i < *high_count; ++i) {
      table.near_offsets[i] = static_cast<std::uint16_t>(b[high + i] << 8 | b[low + i]);
    }
  } else {
    if (near_count > (src_end - src) / 2) return fail("(src_end - src) >= 2");
    table.near_offsets.resize(near_count);
    for (std::size_t i = 0; i < near_count; ++i) table.near_offsets[i] = load_le16(input.data() + src + 2 * i);
    src += 2 * near_count;
  }

  if (src_end - src < 3) return fail("(src_end - src) >= 3");
  const std::uint32_t v = std::uint32_t{input[src]} | std::uint32_t{input[src + 1]} << 8 |
                          std::uint32_t{input[src + 2]} << 16;
  src += 3;
  if (v != 0) {
    std::size_t first = v >> 12, second = v & 0xFFFu;
    if (first == 0xFFF) {
      if (src_end - src < 2) return fail("(src_end - src) >= 2");
      first = load_le16(input.data() + src);
      src += 2;
    }
    if (second == 0xFFF) {
      if (src_end - src < 2) return fail("(src_end - src) >= 2");
      second = load_le16(input.data() + src);
      src += 2;
    }
    auto after_first = mermaid::decode_far_offsets(table, input, src, src_end, 0, first, preceding);
    if (!after_first) return fail();
    auto after_second =
        mermaid::decode_far_offsets(table, input, *after_first, src_end, 1, second, preceding + kPartSize);
    if (!after_second) return fail();
    src = *after_second;
  }
  table.length_stream = src;
  return {};
}

// Where the streams stand between the two parts of a chunk.
struct Cursor {
  std::size_t lit = 0;      // next literal, in scratch B
  std::size_t near = 0;     // next near offset
  std::size_t length = 0;   // next length byte, in the input
  std::int64_t recent = -8; // source - position of the last match
};

struct Part {
  unsigned index = 0;
  std::size_t start = 0, out = 0, end = 0;  // part start, first position to decode, part end
  std::size_t first_command = 0, end_command = 0;
};

// A run of N literals from scratch B at LIT to output D: copied (RAW) or added to the bytes at
// D + RECENT. The caller has checked the run against the part and the literal stream.
template <bool kRaw>
Result<void> exact_literals(QuantumContext& context, std::size_t d, std::size_t lit, std::size_t n,
                            std::int64_t recent) {
  if (n == 0) return {};
  if constexpr (kRaw) {
    return copy_region(context, Region::Output, Region::ScratchB, d, lit, n);
  } else {
    const std::int64_t s = static_cast<std::int64_t>(d) + recent;
    if (s < 0) return fail();
    return add_delta_literals(context, Region::ScratchB, d, lit, static_cast<std::size_t>(s), n);
  }
}

// The same in whole steps; RECENT is -8 or less and D + N + kSlack lies inside the chunk.
template <bool kRaw>
inline void wide_literals(std::uint8_t* base, const std::uint8_t* lit, std::size_t d, std::size_t n,
                          std::int64_t recent) {
  if constexpr (kRaw) {
    for (std::size_t k = 0; k < n; k += 16) std::memcpy(base + d + k, lit + k, 16);
  } else {
    const std::uint8_t* from = base + d + recent;
    for (std::size_t k = 0; k < n; k += 8) {
      std::uint64_t a, b;
      std::memcpy(&a, lit + k, 8);
      std::memcpy(&b, from + k, 8);
      const std::uint64_t sum = detail::add_bytes(a, b);
      std::memcpy(base + d + k, &sum, 8);
    }
  }
}

// A match of N bytes from D - DISTANCE (8 or more) to D in whole steps; D + N + kSlack lies inside the chunk.
inline void wide_match(std::uint8_t* base, std::size_t d, std::size_t distance, std::size_t n) {
  const std::uint8_t* src = base + d - distance;
  std::uint8_t* dst = base + d;
  if (distance >= 16) {
    for (std::size_t k = 0; k < n; k += 16) std::memcpy(dst + k, src + k, 16);
  } else {
    for (std::size_t k = 0; k < n; k += 8) std::memcpy(dst + k, src + k, 8);
  }
}

// Runs the commands of one part. Every literal run and match is checked against the part's end, the
// literal stream's end and the output's start before anything is written. The loop's state is held in
// locals: the byte stores through the output would otherwise make the compiler reload it.
template <bool kRaw, bool kWide>
Result<void> run_part(QuantumContext& context, const MermaidLzTable& table, const Part& part, std::size_t output_start,
                      std::size_t src_end, std::size_t wide_end, Cursor& cursor) {
  std::uint8_t* const base = context.output.data();
  const std::uint8_t* const scratch = context.scratch_b.data();
  const std::size_t wide_lit_end = context.scratch_b.size() - kSlack;
  const std::uint8_t* const input = context.input.data();
  const std::uint8_t* const commands = scratch + table.commands;
  const std::uint16_t* const near = table.near_offsets.data();
  const std::size_t near_count = table.near_offsets.size();
  const std::uint32_t* const far = table.far_offsets[part.index].data();
  const std::size_t far_count = table.far_offsets[part.index].size();
  const std::size_t lit_end = table.literals + table.literal_count;
  const std::size_t part_start = part.start, part_end = part.end;
  std::size_t out = part.out;
  std::size_t lit = cursor.lit, next_near = cursor.near, ls = cursor.length, next_far = 0;
  std::int64_t recent = cursor.recent;

  // Literal run of N at OUT (checked against the part and the literal stream by the caller).
  auto literals = [&](std::size_t n) -> Result<void> {
    if (kWide && out + n + kSlack <= wide_end && lit + n <= wide_lit_end) {
      wide_literals<kRaw>(base, scratch + lit, out, n, recent);
    } else if (auto ok = exact_literals<kRaw>(context, out, lit, n, recent); !ok) {
      return ok;
    }
    out += n;
    lit += n;
    return {};
  };
  // Match of N from OUT + RECENT (whose source the caller has checked).
  auto match = [&](std::size_t n) -> Result<void> {
    const auto distance = static_cast<std::size_t>(-recent);
    if (kWide && out + n + kSlack <= wide_end) {
      wide_match(base, out, distance, n);
    } else if (auto ok = copy_match(context, out, out - distance, n); !ok) {
      return ok;
    }
    out += n;
    return {};
  };
  auto length_value = [&]() -> Result<std::size_t> {
    if (ls >= src_end) return fail("Expected {} < {}", ls, src_end);
    const std::size_t b = input[ls];
    if (b < 252) {
      ++ls;
      return b;
    }
    if (src_end - ls < 3) return fail("(src_end - length_stream) >= 3");
    const std::size_t v = b + 4 * std::size_t{load_le16(input + ls + 1)};
    ls += 3;
    return v;
  };
  // The next near offset becomes the recent one; a source before the output's start or not before the
  // position (offset 0) names no decoded byte.
  auto take_near = [&]() -> Result<void> {
    if (next_near == near_count) return fail("near offset queue empty");
    const std::size_t d = near[next_near++];
    if (d == 0 || d > out - output_start) return fail("Expected 0 < {} <= {}", d, out - output_start);
    recent = -static_cast<std::int64_t>(d);
    return {};
  };
  auto take_far = [&]() -> Result<void> {
    if (next_far == far_count) return fail("far offset array empty");
    const std::size_t source = part_start - far[next_far++];  // the table read kept it at or after output_start
    if (source >= out) return fail("Expected {} < {}", source, out);
    recent = static_cast<std::int64_t>(source) - static_cast<std::int64_t>(out);
    return {};
  };

  for (std::size_t c = part.first_command; c < part.end_command; ++c) {
    const unsigned f = commands[c];
    if (f >= 24) {
      const std::size_t n = f & 7u, m = (f >> 3) & 15u;
      if (n + m > part_end - out) return fail("(dst_end - dst) >= length");
      if (n > lit_end - lit) return fail("(lit_stream_end - lit_stream) >= length");
      if (kWide && out + 32 <= wide_end && lit < wide_lit_end) {
        // The common short command: at most 7 literals and 15 match bytes, each one fixed-size step.
        if constexpr (kRaw) {
          std::memcpy(base + out, scratch + lit, 8);
        } else {
          wide_literals<false>(base, scratch + lit, out, 8, recent);
        }
        out += n;
        lit += n;
        if (f < 128) {
          if (auto ok = take_near(); !ok) return ok;
        }
        // Two 8-byte steps in order: for distances from 8 to 15 the second reads what the first wrote.
        const std::uint8_t* src = base + out + recent;
        std::uint64_t a, b;
        std::memcpy(&a, src, 8);
        std::memcpy(base + out, &a, 8);
        std::memcpy(&b, src + 8, 8);
        std::memcpy(base + out + 8, &b, 8);
        out += m;
        continue;
      }
      if (auto ok = literals(n); !ok) return ok;
      if (f < 128) {
        if (auto ok = take_near(); !ok) return ok;
      }
      if (auto ok = match(m); !ok) return ok;
    } else if (f >= 3) {
      const std::size_t m = f + 5;
      if (m > part_end - out) return fail("(dst_end - dst) >= length");
      if (auto ok = take_far(); !ok) return ok;
      if (auto ok = match(m); !ok) return ok;
    } else if (f == 0) {
      auto v = length_value();
      if (!v) return fail();
      const std::size_t n = *v + 64;
      if (n > part_end - out) return fail("(dst_end - dst) >= length");
      if (n > lit_end - lit) return fail("(lit_stream_end - lit_stream) >= length");
      if (auto ok = literals(n); !ok) return ok;
    } else {
      auto v = length_value();
      if (!v) return fail();
      const std::size_t m = *v + (f == 1 ? 91 : 29);
      if (m > part_end - out) return fail("(dst_end - dst) >= length");
      if (auto ok = f == 1 ? take_near() : take_far(); !ok) return ok;
      if (auto ok = match(m); !ok) return ok;
    }
  }

  // The rest of the part comes from the literal stream. Literals beyond its end would be the command
  // bytes behind it, so a stream that runs out fails here rather than decoding them as data.
  const std::size_t rest = part_end - out;
  if (rest > lit_end - lit) return fail("(lit_stream_end - lit_stream) >= length");
  if (auto ok = exact_literals<kRaw>(context, out, lit, rest, recent); !ok) return ok;
  cursor = Cursor{.lit = lit + rest, .near = next_near, .length = ls, .recent = recent};
  return {};
}

// True when every match of the chunk lies 8 or more bytes back: near offsets of 8 and more, and far
// values that put their source 8 or more before the part's first position.
bool all_matches_far(const MermaidLzTable& table, std::size_t first_part_lead) {
  for (const std::uint16_t d : table.near_offsets)
    if (d < 8) return false;
  for (unsigned p = 0; p < 2; ++p)
    for (const std::uint32_t v : table.far_offsets[p])
      if (v + (p == 0 ? first_part_lead : 0) < 8) return false;
  return true;
}

template <bool kRaw, bool kWide>
Result<void> run_parts(QuantumContext& context, const MermaidLzTable& table, std::span<const Part> parts,
                       std::size_t output_start, std::size_t src_end, std::size_t wide_end) {
  Cursor cursor{.lit = table.literals, .near = 0, .length = table.length_stream, .recent = -8};
  for (const Part& part : parts) {
    if (auto ok = run_part<kRaw, kWide>(context, table, part, output_start, src_end, wide_end, cursor); !ok) {
      return ok;
    }
  }
  return expect_eq(cursor.length, src_end);
}

}  // namespace

Result<void> decode_mermaid(QuantumContext& context, unsigned mode, std::size_t payload, std::size_t payload_size,
                            std::size_t output_start, std::size_t position, std::size_t chunk_size) {
  if (auto ok = expect_le(mode, 1); !ok) return ok;
  if (payload_size < 10) return fail("(src_end - src) >= 10");
  if (!range_fits(context.input.size(), payload, payload_size)) return fail();
  if (output_start > position || !range_fits(context.output.size(), position, chunk_size) ||
      chunk_size <= payload_size || chunk_size > 2 * kPartSize) {
    return fail();
  }
  std::size_t src = payload;
  const std::size_t src_end = payload + payload_size;
  std::size_t out = position;
  if (position == output_start) {
    if (auto ok = copy_region(context, Region::Output, Region::Input, position, src, 8); !ok) return ok;
    src += 8;
    out += 8;
  }
  // The recent offset starts 8 back. A chunk less than 8 bytes after the output start (never one the
  // chunk loop hands over) would have it name bytes before the start.
  if (out - output_start < 8) return fail();
  MermaidLzTable table;
  if (auto ok = read_lz_table(context, src, src_end, chunk_size, position - output_start, table); !ok) return ok;

  Part parts[2];
  parts[0] = Part{.index = 0, .start = position, .out = out, .end = position + std::min(chunk_size, kPartSize),
                  .first_command = 0, .end_command = table.cmd_stream_2_offs};
  const std::size_t part_count = chunk_size > kPartSize ? 2 : 1;
  if (part_count == 2) {
    parts[1] = Part{.index = 1, .start = parts[0].end, .out = parts[0].end, .end = position + chunk_size,
                    .first_command = table.cmd_stream_2_offs, .end_command = table.command_count};
  }
  const std::span<const Part> run{parts, part_count};
  const bool raw = mode == 1;
  if (all_matches_far(table, out - position)) {
    const std::size_t wide_end = position + chunk_size;
    return raw ? run_parts<true, true>(context, table, run, output_start, src_end, wide_end)
               : run_parts<false, true>(context, table, run, output_start, src_end, wide_end);
  }
  return raw ? run_parts<true, false>(context, table, run, output_start, src_end, 0)
             : run_parts<false, false>(context, table, run, output_start, src_end, 0);
}

Result<std::size_t> decode_mermaid_quantum(QuantumContext& context) {
  return decode_lz_quantum(context, kMermaidCodec);
}

}  // namespace oodle
