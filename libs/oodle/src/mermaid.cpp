// Mermaid (decoder type 10): an LZ chunk whose table holds two entropy-coded streams (literals and
// commands); offsets come as plain 16-bit near values or as 3- and 4-byte far values, and long lengths
// are bytes of the payload read while the commands run. A chunk runs as at most two parts of 0x10000
// output bytes, sharing the literals, commands, near offsets and lengths, each with its own far offsets.
#include <algorithm>
#include <cstring>

#include "diagnostics.hpp"
#include "entropy.hpp"
#include "lz_quantum.hpp"
#include "mermaid_internal.hpp"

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

// How many far matches ahead the source of a far match is prefetched.
constexpr std::size_t kFarPrefetch = 4;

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
    if (near_count != 0)
      std::memcpy(table.near_offsets.data(), input.data() + src, 2 * near_count);  // little-endian host
    src += 2 * near_count;
  }

  if (src_end - src < 3) return fail("(src_end - src) >= 3");
  const std::uint32_t v =
      std::uint32_t{input[src]} | std::uint32_t{input[src + 1]} << 8 | std::uint32_t{input[src + 2]} << 16;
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
  std::size_t lit = 0;       // next literal, in scratch B
  std::size_t near = 0;      // next near offset
  std::size_t length = 0;    // next length byte, in the input
  std::int64_t recent = -8;  // source - position of the last match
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
    using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
    using Words2 = std::uint64_t __attribute__((vector_size(16)));
    const std::uint8_t* from = base + d + recent;
    if (recent == -8) {
      // Each byte adds the one 8 back, which this same run wrote: 16 bytes a step in registers, the
      // second half taking the first half's sums (the literals shifted up by 8 bytes, plus the carry).
      std::uint64_t before;
      std::memcpy(&before, from, 8);
      Words2 carry = {before, before};
      for (std::size_t k = 0; k < n; k += 16) {
        Bytes16 l;
        std::memcpy(&l, lit + k, 16);
        const Words2 words = reinterpret_cast<Words2>(l);
        const Words2 shifted = {0, words[0]};
        const Bytes16 sum = l + reinterpret_cast<Bytes16>(shifted) + reinterpret_cast<Bytes16>(carry);
        std::memcpy(base + d + k, &sum, 16);
        const Words2 high = reinterpret_cast<Words2>(sum);
        carry = Words2{high[1], high[1]};
      }
      return;
    }
    if (recent <= -16) {
      // 16 bytes a step, which the compiler keeps in one vector register.
      for (std::size_t k = 0; k < n; k += 16) {
        Bytes16 a, b;
        std::memcpy(&a, lit + k, 16);
        std::memcpy(&b, from + k, 16);
        a += b;
        std::memcpy(base + d + k, &a, 16);
      }
      return;
    }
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

// What one part's commands read, fixed for the part.
struct PartView {
  QuantumContext* context;
  std::uint8_t* base;           // the output
  const std::uint8_t* scratch;  // scratch B: literals and commands
  std::size_t wide_lit_end;     // literals up to here may be read in whole steps
  const std::uint8_t* input;
  const std::uint16_t* near;
  std::size_t near_count;
  const std::uint32_t* far;  // this part's far offsets
  std::size_t far_count;
  std::size_t lit_end;
  std::size_t part_start, part_end, output_start, src_end;
  std::size_t wide_end;  // whole steps may write up to here (0: none)
};

// The state the commands move.
struct LoopState {
  std::size_t out, lit, next_near, ls, next_far;
  std::int64_t recent;  // source - position of the last match
};

// A literal run of N at the position (checked against the part and the literal stream by the caller).
// Near the chunk's end the whole 16-byte steps still go wide, as they write nothing past the run; the
// last few bytes take the exact copy.
template <bool kRaw, bool kWide>
Result<void> put_literals(const PartView& v, LoopState& s, std::size_t n) {
  std::size_t wide = 0;
  if constexpr (kWide) {
    wide = s.out + n + kSlack <= v.wide_end && s.lit + n <= v.wide_lit_end ? n : n & ~std::size_t{15};
    wide_literals<kRaw>(v.base, v.scratch + s.lit, s.out, wide, s.recent);
  }
  if (wide < n) {
    if (auto ok = exact_literals<kRaw>(*v.context, s.out + wide, s.lit + wide, n - wide, s.recent); !ok) return ok;
  }
  s.out += n;
  s.lit += n;
  return {};
}

// A match of N from the position + recent offset (a source the caller has checked).
template <bool kWide>
Result<void> put_match(const PartView& v, LoopState& s, std::size_t n) {
  const auto distance = static_cast<std::size_t>(-s.recent);
  if (kWide && s.out + n + kSlack <= v.wide_end) {
    wide_match(v.base, s.out, distance, n);
  } else if (auto ok = copy_match(*v.context, s.out, s.out - distance, n); !ok) {
    return ok;
  }
  s.out += n;
  return {};
}

Result<std::size_t> length_value(const PartView& v, LoopState& s) {
  if (s.ls >= v.src_end) return fail("Expected {} < {}", s.ls, v.src_end);
  const std::size_t b = v.input[s.ls];
  if (b < 252) {
    ++s.ls;
    return b;
  }
  if (v.src_end - s.ls < 3) return fail("(src_end - length_stream) >= 3");
  const std::size_t value = b + 4 * std::size_t{load_le16(v.input + s.ls + 1)};
  s.ls += 3;
  return value;
}

// The next near offset becomes the recent one. A source before the output's start, or not before the
// position (offset 0), names no decoded byte.
Result<void> take_near(const PartView& v, LoopState& s) {
  if (s.next_near == v.near_count) return fail("near offset queue empty");
  const std::size_t d = v.near[s.next_near++];
  if (d == 0 || d > s.out - v.output_start) return fail("Expected 0 < {} <= {}", d, s.out - v.output_start);
  s.recent = -static_cast<std::int64_t>(d);
  return {};
}

Result<void> take_far(const PartView& v, LoopState& s) {
  if (s.next_far == v.far_count) return fail("far offset array empty");
  // Far sources are mostly out of cache; their addresses are known ahead, so ask for one early.
  if (s.next_far + kFarPrefetch < v.far_count)
    __builtin_prefetch(v.base + v.part_start - v.far[s.next_far + kFarPrefetch]);
  const std::size_t source = v.part_start - v.far[s.next_far++];  // the table read kept it at or after output_start
  if (source >= s.out) return fail("Expected {} < {}", source, s.out);
  s.recent = static_cast<std::int64_t>(source) - static_cast<std::int64_t>(s.out);
  return {};
}

// Any one command, every bound checked before anything is written. Kept out of the main loop, whose
// state then stays in registers.
template <bool kRaw, bool kWide>
[[gnu::noinline]] Result<void> any_command(const PartView& v, LoopState& s, unsigned f) {
  if (f >= 24) {
    const std::size_t n = f & 7u, m = (f >> 3) & 15u;
    if (n + m > v.part_end - s.out) return fail("(dst_end - dst) >= length");
    if (n > v.lit_end - s.lit) return fail("(lit_stream_end - lit_stream) >= length");
    if (auto ok = put_literals<kRaw, kWide>(v, s, n); !ok) return ok;
    if (f < 128) {
      if (auto ok = take_near(v, s); !ok) return ok;
    }
    return put_match<kWide>(v, s, m);
  }
  if (f >= 3) {
    const std::size_t m = f + 5;
    if (m > v.part_end - s.out) return fail("(dst_end - dst) >= length");
    if (auto ok = take_far(v, s); !ok) return ok;
    return put_match<kWide>(v, s, m);
  }
  auto value = length_value(v, s);
  if (!value) return fail();
  if (f == 0) {
    const std::size_t n = *value + 64;
    if (n > v.part_end - s.out) return fail("(dst_end - dst) >= length");
    if (n > v.lit_end - s.lit) return fail("(lit_stream_end - lit_stream) >= length");
    return put_literals<kRaw, kWide>(v, s, n);
  }
  const std::size_t m = *value + (f == 1 ? 91 : 29);
  if (m > v.part_end - s.out) return fail("(dst_end - dst) >= length");
  if (auto ok = f == 1 ? take_near(v, s) : take_far(v, s); !ok) return ok;
  return put_match<kWide>(v, s, m);
}

// Runs the commands of one part, then fills the rest of the part from the literal stream. The short
// commands (at most 7 literals and 15 match bytes) take fixed-size steps here when the part, the chunk
// and the literal stream leave room for them; every other command goes through any_command.
template <bool kRaw, bool kWide>
Result<void> run_part(QuantumContext& context, const MermaidLzTable& table, const Part& part, std::size_t output_start,
                      std::size_t src_end, std::size_t wide_end, Cursor& cursor) {
  const PartView v{.context = &context,
                   .base = context.output.data(),
                   .scratch = context.scratch_b.data(),
                   .wide_lit_end = context.scratch_b.size() - kSlack,
                   .input = context.input.data(),
                   .near = table.near_offsets.data(),
                   .near_count = table.near_offsets.size(),
                   .far = table.far_offsets[part.index].data(),
                   .far_count = table.far_offsets[part.index].size(),
                   .lit_end = table.literals + table.literal_count,
                   .part_start = part.start,
                   .part_end = part.end,
                   .output_start = output_start,
                   .src_end = src_end,
                   .wide_end = wide_end};
  std::uint8_t* const base = v.base;
  const std::uint8_t* const scratch = v.scratch;
  const std::uint8_t* const commands = scratch + table.commands;
  // A short command fits when 22 bytes are left in the part, 32 in the chunk (its steps write up to
  // 8 + 7 + 16 bytes), and 7 literals (8 read) in the literal stream.
  const auto room = [](std::size_t end, std::size_t need) { return end >= need ? end - need + 1 : 0; };
  const std::size_t fast_out_end = kWide ? std::min(room(v.part_end, 22), room(wide_end, 32)) : 0;
  const std::size_t fast_lit_end = std::min(room(v.lit_end, 7), room(context.scratch_b.size(), 8));
  // A short far match fits when 28 bytes are left in the part and 32 in the chunk.
  const std::size_t fast_far_end = kWide ? std::min(room(v.part_end, 28), room(wide_end, 32)) : 0;
  std::size_t out = part.out, lit = cursor.lit, next_near = cursor.near;
  std::int64_t recent = cursor.recent;
  LoopState s{.out = out, .lit = lit, .next_near = next_near, .ls = cursor.length, .next_far = 0, .recent = recent};

  for (std::size_t c = part.first_command; c < part.end_command; ++c) {
    const unsigned f = commands[c];
    if (kWide && f >= 24 && out < fast_out_end && lit < fast_lit_end) {
      const std::size_t n = f & 7u, m = (f >> 3) & 15u;
      if constexpr (kRaw) {
        std::memcpy(base + out, scratch + lit, 8);
      } else {
        std::uint64_t l, o;
        std::memcpy(&l, scratch + lit, 8);
        std::memcpy(&o, base + out + recent, 8);
        const std::uint64_t sum = detail::add_bytes(l, o);
        std::memcpy(base + out, &sum, 8);
      }
      out += n;
      lit += n;
      if (f < 128) {
        if (next_near == v.near_count) return fail("near offset queue empty");
        const std::size_t d = v.near[next_near++];
        if (d > out - output_start) return fail("Expected 0 < {} <= {}", d, out - output_start);
        recent = -static_cast<std::int64_t>(d);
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
    if (kWide && f >= 3 && f < 24 && out < fast_far_end && s.next_far < v.far_count) {
      // A far match of 8 to 28 bytes. In a chunk on whole steps every far source lies 8 or more
      // before the position (so also before it), which the table read and all_matches_far made sure of.
      if (s.next_far + kFarPrefetch < v.far_count) {
        __builtin_prefetch(base + v.part_start - v.far[s.next_far + kFarPrefetch]);
      }
      const std::size_t source = v.part_start - v.far[s.next_far++];
      const std::size_t distance = out - source;
      recent = -static_cast<std::int64_t>(distance);
      wide_match(base, out, distance, 32);
      out += f + 5;
      continue;
    }
    s.out = out;
    s.lit = lit;
    s.next_near = next_near;
    s.recent = recent;
    if (auto ok = any_command<kRaw, kWide>(v, s, f); !ok) return ok;
    out = s.out;
    lit = s.lit;
    next_near = s.next_near;
    recent = s.recent;
  }

  s.out = out;
  s.lit = lit;
  s.next_near = next_near;
  s.recent = recent;
  // Literals beyond the literal stream would be the command bytes behind it, so a stream that runs out
  // fails here rather than decoding them as data.
  const std::size_t rest = v.part_end - s.out;
  if (rest > v.lit_end - s.lit) return fail("(lit_stream_end - lit_stream) >= length");
  if (auto ok = put_literals<kRaw, kWide>(v, s, rest); !ok) return ok;
  cursor = Cursor{.lit = s.lit, .near = s.next_near, .length = s.ls, .recent = s.recent};
  return {};
}

// True when every match of the chunk lies 8 or more bytes back: near offsets of 8 and more, and far
// values that put their source 8 or more before the part's first position.
bool all_matches_far(const MermaidLzTable& table, std::size_t first_part_lead) {
  std::uint16_t nearest = 0xFFFF;
  for (const std::uint16_t d : table.near_offsets) nearest = std::min(nearest, d);
  if (nearest < 8) return false;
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
  parts[0] = Part{.index = 0,
                  .start = position,
                  .out = out,
                  .end = position + std::min(chunk_size, kPartSize),
                  .first_command = 0,
                  .end_command = table.cmd_stream_2_offs};
  const std::size_t part_count = chunk_size > kPartSize ? 2 : 1;
  if (part_count == 2) {
    parts[1] = Part{.index = 1,
                    .start = parts[0].end,
                    .out = parts[0].end,
                    .end = position + chunk_size,
                    .first_command = table.cmd_stream_2_offs,
                    .end_command = table.command_count};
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
