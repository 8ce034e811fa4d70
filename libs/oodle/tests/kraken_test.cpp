// Kraken chunks built by hand from their parts (streams stored, so every byte is visible), decoded
// directly and through oodle_decompress: the first-chunk raw bytes, header rules, offset scalings,
// recent offsets, long lengths, delta literals, the meeting check and the final counts.
#include <gtest/gtest.h>

#include <spokewright_test/seed_corpus.hpp>

#include <algorithm>
#include <bit>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bit_reader.hpp"
#include "kraken_encoder.hpp"
#include "lz_quantum.hpp"
#include "oodle/oodle.hpp"
#include "oodle_test/stream_builder.hpp"

namespace oodle {
namespace {

using namespace oodle_test::encoder;
using oodle_test::concat;
using oodle_test::counting;
using oodle_test::StreamBuilder;

// The parts of one chunk payload, each stream stored.
struct Table {
  Bytes raw8{};  // only for the chunk at output position 0
  Bytes literals{};
  Bytes commands{};
  unsigned scaling = 0;
  std::vector<PackedOffset> offsets{};
  Bytes extra{};
  Bytes lengths{};
  std::vector<std::uint32_t> long_lengths{};
  bool short_literal_header = false;

  Bytes payload() const {
    Bytes codes;
    for (const PackedOffset& o : offsets) codes.push_back(o.code);
    Bytes out = raw8;
    append(out, short_literal_header ? stored_block(literals) : long_form(stored_block(literals)));
    append(out, stored_block(commands));
    if (scaling != 0) {
      out.push_back(static_cast<std::uint8_t>(scaling + 127));
      append(out, stored_block(codes));
    } else {
      append(out, long_form(stored_block(codes)));
    }
    if (scaling >= 2) append(out, stored_block(extra));
    append(out, stored_block(lengths));
    append(out, lz_bit_region(offsets, long_lengths));
    return out;
  }
};

constexpr std::uint8_t command(unsigned literals, unsigned match_code, unsigned offset_index) {
  return static_cast<std::uint8_t>(literals | match_code << 2 | offset_index << 6);
}

// Decodes PAYLOAD as the chunk [position, position + size) after HISTORY (position bytes); the
// payload sits between filler bytes so that a read outside it shows.
std::optional<Bytes> decode_chunk(const Bytes& payload, unsigned mode, std::size_t size, const Bytes& history = {}) {
  Bytes input = concat({Bytes(3, 0x5A), payload, Bytes(16, 0xA5)});
  Bytes output = concat({history, Bytes(size + 20, 0xCC)});
  Bytes scratch_a(kScratchSize), scratch_b(kScratchSize);
  QuantumContext context{.input = input, .output = output, .scratch_a = scratch_a, .scratch_b = scratch_b};
  const bool ok = decode_kraken(context, mode, 3, payload.size(), 0, history.size(), size).has_value();
  // With raw literals nothing past the chunk is written, whatever the payload. (Delta literals are
  // added in whole steps, and the last step of a run may write past it.)
  if (mode == 1) {
    EXPECT_TRUE(std::all_of(output.end() - 20, output.end(), [](std::uint8_t b) { return b == 0xCC; }));
  }
  if (!ok) return std::nullopt;
  return Bytes(output.begin() + static_cast<std::ptrdiff_t>(history.size()),
               output.begin() + static_cast<std::ptrdiff_t>(history.size() + size));
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Kraken, SmallestChunksThroughOodleDecompress) {
  // 8 raw bytes, then one command: no literals, 16 bytes from the recent offset -8.
  const Table first{.raw8 = text("abcdefgh"), .commands = {command(0, 14, 0)}};
  const Bytes expected = text("abcdefghabcdefghabcdefgh");
  const Bytes payload = first.payload();
  EXPECT_EQ(payload.size(), 20u);
  for (unsigned mode : {0u, 1u}) {
    const Bytes stream =
        StreamBuilder().block(oodle_test::kKraken).compressed(StreamBuilder().chunk(mode, payload).bytes()).bytes();
    Bytes out(expected.size());
    ASSERT_EQ(oodle_decompress(stream, out), out.size()) << mode;
    EXPECT_EQ(out, expected);
    spokewright_test::write_seed("oodle_kraken", "hand-smallest-" + std::to_string(mode),
                                 concat({Bytes{24, 0, 0, 0}, stream}));
  }
}

TEST(Kraken, HandBuiltChunks) {
  const Bytes history = counting(0x100, 3);
  const Bytes last8(history.end() - 8, history.end());
  auto repeat8 = [&](std::size_t n) {
    Bytes out;
    while (out.size() < n) append(out, last8);
    out.resize(n);
    return out;
  };
  // Small tables get a first command of 16 bytes from the initial recent offset -8, so that the chunk
  // is larger than its payload; their expected bytes follow those 16.
  auto lead = [](Table t) {
    t.commands.insert(t.commands.begin(), command(0, 14, 0));
    return t.payload();
  };
  auto after_lead = [&](const Bytes& rest) { return concat({repeat8(16), rest}); };
  struct Case {
    std::string name;
    Bytes payload;
    unsigned mode;
    std::size_t size;
    std::optional<Bytes> expected;
  };
  const Table smallest_later{.literals = text("x"), .commands = {command(0, 14, 0)}};
  Table twelve = smallest_later;
  twelve.literals.clear();
  Table short_header = smallest_later;
  short_header.short_literal_header = true;

  // A new offset with scaling 1 (distance 3 with a non-overlapping match), then with scaling 2 and
  // an extra byte (distance 2 * 5 + 1 = 11).
  const Table scaled1{
      .literals = text("pq"), .commands = {command(2, 1, 3)}, .scaling = 1, .offsets = {pack_scaled(3)}};
  const Table scaled2{.commands = {command(0, 3, 3)}, .scaling = 2, .offsets = {pack_scaled(5)}, .extra = {1}};
  Table code216 = scaled1;
  code216.offsets = {PackedOffset{216, 0, 0}};
  // A zero offset, and a positive one (scaling 8 wraps the largest code to +64): sources that are
  // not earlier output.
  const Table zero_offset{.commands = {command(0, 2, 3)}, .scaling = 1, .offsets = {pack_scaled(0)}};
  const Table ahead{.commands = {command(0, 2, 3)}, .scaling = 8, .offsets = {PackedOffset{208, 0, 26}}, .extra = {0}};
  // Overlapping distance 3, 10 bytes: the 8-byte step copy. Step 0 reads the 3 bytes before the match
  // and 5 bytes of the output as they were (the 0xCC filler); step 1 reads bytes 5 and 6 of step 0.
  const Table overlap{.commands = {command(0, 8, 3)}, .scaling = 1, .offsets = {pack_scaled(3)}};
  const Bytes stepped = {last8[5], last8[6], last8[7], 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC};

  // A match from 16 back, then the overlapping distance 3: the first match must not have written past
  // its 4 bytes, as the step copy then reads the filler there.
  const Table near_after_far{.literals = counting(16, 100),
                             .commands = {command(0, 2, 3), command(0, 8, 3)},
                             .scaling = 1,
                             .offsets = {pack_scaled(16), pack_scaled(3)}};
  const Bytes near_after_far_out = {last8[0], last8[1], last8[2], last8[3], last8[1], last8[2], last8[3],
                                    0xCC,     0xCC,     0xCC,     0xCC,     0xCC,     0xCC,     0xCC};

  // Recent offsets: a new distance 16, then the older -8 (index 1), then 16 again (index 1).
  const Table recent{.commands = {command(0, 0, 3), command(0, 0, 1), command(0, 0, 1)},
                     .offsets = {pack_distance(16)}};
  Bytes recent_out;
  {
    Bytes all = concat({history, repeat8(16)});
    auto copy = [&](std::size_t d, std::size_t n) {
      for (std::size_t i = 0; i < n; ++i) all.push_back(all[all.size() - d]);
    };
    copy(16, 2);
    copy(8, 2);
    copy(16, 2);
    recent_out.assign(all.end() - 6, all.end());
  }
  // An offset fetched into R6 by a command that never takes it.
  const Table untaken{.commands = {command(0, 14, 0)}, .offsets = {pack_distance(16)}};
  // Long lengths: a literal run of 300 (255 + 42 + 3) and a match of 17 + 255 + 5 from the length stream.
  const Bytes run300 = counting(300, 9);
  const Table longs{
      .literals = run300, .commands = {command(3, 15, 0)}, .lengths = {255, 255}, .long_lengths = {42, 5}};
  Bytes longs_out = run300;
  {
    Bytes all = concat({history, run300});
    for (std::size_t i = 0; i < 277; ++i) all.push_back(all[all.size() - 8]);
    longs_out.assign(all.end() - 577, all.end());
  }
  Table longs_missing = longs;
  longs_missing.long_lengths = {42};
  // Mode 0: literals are added to the bytes at the last offset (-8 before any match).
  const Table delta{.literals = {1, 2, 3}, .commands = {command(3, 0, 0)}, .lengths = {0}};
  const Bytes delta_out = {static_cast<std::uint8_t>(1 + history[0xF8]), static_cast<std::uint8_t>(2 + history[0xF9]),
                           static_cast<std::uint8_t>(3 + history[0xFA]), history[0xFB], history[0xFC]};

  // Runs that do not fit: literals past the chunk's end or past the literal stream, a match past the end.
  const Table literals_short{.literals = text("x"), .commands = {command(0, 14, 0), command(2, 0, 0)}};
  const Table two_matches{.commands = {command(0, 14, 0), command(0, 14, 0)}};

  Bytes gap = smallest_later.payload();
  gap.insert(gap.end() - 1, 0x00);  // an unread byte between the two bit readers

  const std::vector<Case> cases = {
      {"13-byte payload", smallest_later.payload(), 1, 17, concat({repeat8(16), text("x")})},
      {"12-byte payload", twelve.payload(), 1, 16, std::nullopt},
      {"mode 2", smallest_later.payload(), 2, 17, std::nullopt},
      {"literal header with bit 7 set", short_header.payload(), 1, 17, std::nullopt},
      {"scaling 1", lead(scaled1), 1, 21, after_lead(concat({text("pq"), Bytes{last8[7]}, text("pq")}))},
      {"scaling 2 with extra", lead(scaled2), 1, 21, after_lead({last8[5], last8[6], last8[7], last8[0], last8[1]})},
      {"scaled code 216", lead(code216), 1, 21, std::nullopt},
      {"zero offset", lead(zero_offset), 1, 20, std::nullopt},
      {"offset ahead", lead(ahead), 1, 20, std::nullopt},
      {"overlap below 8", lead(overlap), 1, 26, after_lead(stepped)},
      {"overlap below 8 after a far match", lead(near_after_far), 1, 46,
       after_lead(concat({near_after_far_out, counting(16, 100)}))},
      {"recent slots", lead(recent), 1, 22, after_lead(recent_out)},
      {"offset never taken", untaken.payload(), 1, 16, std::nullopt},
      {"long lengths", longs.payload(), 1, 577, longs_out},
      {"a long length missing", longs_missing.payload(), 1, 577, std::nullopt},
      {"delta literals", lead(delta), 0, 21, after_lead(delta_out)},
      {"a literal run past the chunk's end", longs.payload(), 1, 200, std::nullopt},
      {"literals past the literal stream", literals_short.payload(), 1, 20, std::nullopt},
      {"a match past the chunk's end", two_matches.payload(), 1, 20, std::nullopt},
      {"the same match inside the chunk", two_matches.payload(), 1, 32, repeat8(32)},
      {"bytes between the readers", gap, 1, 17, std::nullopt},
      {"extra byte after the region", concat({smallest_later.payload(), Bytes{0}}), 1, 17, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_chunk(c.payload, c.mode, c.size, history), c.expected);
  }
}

// A chunk of random commands with stored streams and what a decoder must make of it: the history,
// then the chunk as a model writes it one command at a time (literals a byte at a time, matches as
// copy_match steps), then the untouched filler.
struct ModelChunk {
  Table table;
  std::size_t size = 0;
  Bytes expected;
};

ModelChunk model_chunk(std::mt19937& rng, const Bytes& history, unsigned mode, unsigned scaling, std::size_t target) {
  const auto random = [&](std::size_t lo, std::size_t hi) { return lo + rng() % (hi - lo + 1); };
  ModelChunk c;
  c.table.scaling = scaling;
  Bytes model = concat({history, Bytes(target + 2000, 0xCC)});
  std::size_t pos = history.size();
  std::size_t recent[3] = {8, 8, 8};  // distances, newest first
  const auto put_length = [&](std::size_t v) {
    c.table.lengths.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(v, 255)));
    if (v >= 255) c.table.long_lengths.push_back(static_cast<std::uint32_t>(v - 255));
  };
  const auto put_literals = [&](std::size_t n) {
    for (std::size_t k = 0; k < n; ++k, ++pos) {
      const auto b = static_cast<std::uint8_t>(rng());
      c.table.literals.push_back(b);
      model[pos] = mode == 1 ? b : static_cast<std::uint8_t>(b + model[pos - recent[0]]);
    }
  };
  // Up to the target, then a few small commands, so that runs of every kind end near the chunk's end.
  const std::size_t small_commands = random(0, 5);
  for (std::size_t n = 0; pos - history.size() < target || n < small_commands; n += pos - history.size() >= target) {
    const bool small = pos - history.size() >= target;
    const unsigned roll = rng() % 20;
    const std::size_t literals = small       ? (roll < 14 ? random(0, 2) : random(3, 40))
                                 : roll < 14 ? random(0, 2)
                                 : roll < 19 ? random(3, 120)
                                             : random(256, 400);
    unsigned literal_code = literals < 3 ? static_cast<unsigned>(literals) : 3;
    if (literal_code == 3) put_length(literals - 3);
    put_literals(literals);

    unsigned index = rng() % 4 == 0 ? static_cast<unsigned>(rng() % 3) : 3;
    std::size_t distance = index < 3 ? recent[index] : 0;
    if (index == 3 || distance > pos) {
      index = 3;
      const bool near = scaling == 1 && rng() % 4 == 0;
      distance = near ? random(1, 7) : random(8, std::min<std::size_t>(pos, rng() % 2 ? 64 : 6000));
      c.table.offsets.push_back(scaling == 0 ? pack_distance(static_cast<std::uint32_t>(distance))
                                             : pack_scaled(static_cast<std::uint32_t>(distance)));
    }
    for (unsigned i = std::min(index, 2u); i > 0; --i) recent[i] = recent[i - 1];
    recent[0] = distance;

    const unsigned match_roll = rng() % 10;
    const std::size_t match = match_roll < 5   ? (small ? random(2, 8) : 16)
                              : match_roll < 7 ? random(2, 15)
                                               : random(17, small ? 60 : 300);
    const unsigned match_code = match <= 16 ? static_cast<unsigned>(match - 2) : 15;
    if (match_code == 15) put_length(match - 17);
    c.table.commands.push_back(command(literal_code, match_code, index));
    // copy_match: one block when the ranges do not overlap, else 8-byte steps read before written.
    for (std::size_t k = 0; k < match; k += 8) {
      const std::size_t step = match < distance ? match : std::min<std::size_t>(8, match - k);
      Bytes bytes(model.begin() + static_cast<std::ptrdiff_t>(pos - distance + k),
                  model.begin() + static_cast<std::ptrdiff_t>(pos - distance + k + step));
      std::copy(bytes.begin(), bytes.end(), model.begin() + static_cast<std::ptrdiff_t>(pos + k));
      if (match < distance) break;
    }
    pos += match;
  }
  put_literals(rng() % 2 ? random(0, 3) : random(0, 80));
  c.size = pos - history.size();
  model.resize(pos + 20);
  c.expected = Bytes(model.begin() + static_cast<std::ptrdiff_t>(history.size()), model.end() - 20);
  return c;
}

// Random commands in chunks long enough for every copy path of the command loop (the short-command
// step, the wide copies, the exact ones near the end and in chunks with near offsets), against the
// model. The same chunks short of their last offset or last length must fail, also after a larger
// chunk has filled the decoder's reused arrays.
TEST(Kraken, RandomCommandsAgreeWithTheModel) {
  std::mt19937 rng(55);
  const Bytes history = counting(0x100, 7);
  std::size_t decoded = 0, refused = 0;
  for (unsigned round = 0; round < 300; ++round) {
    const unsigned mode = round % 3 == 2 ? 0 : 1;
    const unsigned scaling = round % 3 == 1 ? 1 : 0;
    const std::size_t target = round % 2 ? 200 + rng() % 600 : 2000 + rng() % 20000;
    const ModelChunk c = model_chunk(rng, history, mode, scaling, target);
    const Bytes payload = c.table.payload();
    if (payload.size() >= c.size) continue;
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(decode_chunk(payload, mode, c.size, history), c.expected);
    ++decoded;
    if (!c.table.offsets.empty()) {
      Table short_offsets = c.table;
      short_offsets.offsets.pop_back();
      EXPECT_EQ(decode_chunk(short_offsets.payload(), mode, c.size, history), std::nullopt);
      ++refused;
    }
    if (!c.table.lengths.empty()) {
      Table short_lengths = c.table;
      if (short_lengths.lengths.back() == 255) short_lengths.long_lengths.pop_back();
      short_lengths.lengths.pop_back();
      EXPECT_EQ(decode_chunk(short_lengths.payload(), mode, c.size, history), std::nullopt);
      ++refused;
    }
  }
  EXPECT_GT(decoded, 270u);
  EXPECT_GT(refused, 500u);
}

// The bit-stream region read value by value with the bit readers' own operations, as the format
// describes it: the model that the table reader's wide buffers must agree with on every input.
struct Unpacked {
  std::vector<std::int32_t> offsets;
  std::vector<std::uint32_t> lengths;
  bool operator==(const Unpacked&) const = default;
};

std::optional<Unpacked> unpack_by_bit_reader(std::span<const std::uint8_t> input, std::size_t start, std::size_t end,
                                             const Bytes& codes, unsigned scaling, const Bytes& extra,
                                             const Bytes& length_codes) {
  auto forward = start_bit_reader(input, start, end);
  auto backward = start_backward_bit_reader(input, end, start);
  if (!forward || !backward) return std::nullopt;
  BitReader& f = *forward;
  BitReader& b = *backward;
  if (b.bits < 0x2000) return std::nullopt;
  const auto zeros = static_cast<unsigned>(std::countl_zero(b.bits));
  consume_bits(b, zeros);
  if (!refill_backward(input, b)) return std::nullopt;
  const std::uint32_t long_count = read_bits(b, zeros + 1) - 1;
  if (!refill_backward(input, b) || long_count > 512) return std::nullopt;
  Unpacked out;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    BitReader& r = i % 2 == 0 ? f : b;
    const std::uint8_t c = codes[i];
    if (scaling == 0) {
      auto d = i % 2 == 0 ? read_distance(input, r, c) : read_distance_backward(input, r, c);
      if (!d) return std::nullopt;
      out.offsets.push_back(static_cast<std::int32_t>(0u - *d));
    } else {
      if ((c >> 3) > 26) return std::nullopt;
      const unsigned k = c >> 3;
      auto low = i % 2 == 0 ? read_bits_long(input, r, k) : read_bits_long_backward(input, r, k);
      if (!low) return std::nullopt;
      out.offsets.push_back(static_cast<std::int32_t>(8u - (((8u + (c & 7u)) << k) | *low)));
    }
  }
  if (scaling >= 2) {
    for (std::size_t i = 0; i < codes.size(); ++i) {
      out.offsets[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(out.offsets[i]) * scaling - extra[i]);
    }
  }
  std::vector<std::uint32_t> long_lengths;
  for (std::uint32_t i = 0; i < long_count; ++i) {
    auto v = i % 2 == 0 ? read_length(input, f) : read_length_backward(input, b);
    if (!v) return std::nullopt;
    long_lengths.push_back(*v);
  }
  const std::size_t forward_end = f.position - static_cast<std::size_t>((24 - f.bitpos) / 8);
  const std::size_t backward_start = b.position + static_cast<std::size_t>((24 - b.bitpos) / 8);
  if (forward_end != backward_start) return std::nullopt;
  std::size_t used = 0;
  for (std::uint8_t code : length_codes) {
    std::uint32_t v = code;
    if (v == 255) {
      if (used == long_lengths.size()) return std::nullopt;
      v = long_lengths[used++] + 255;
    }
    out.lengths.push_back(v + 3);
  }
  if (used != long_lengths.size()) return std::nullopt;
  return out;
}

// Valid regions of every scaling, then each byte of them flipped and the region cut short: the table
// reader answers what the value-by-value reading answers, failure included.
TEST(UnpackOffsetsAndLengths, AgreesWithTheBitReaderOnEveryRegion) {
  std::mt19937 rng(2024);
  std::size_t valid = 0, compared = 0;
  for (unsigned round = 0; round < 60; ++round) {
    const unsigned scaling = round % 4 == 0 ? 0 : round % 4 == 1 ? 1 : 2 + round % 7;
    const std::size_t count = rng() % (round < 10 ? 4 : 40);
    const std::size_t long_count = round % 3 == 0 ? 0 : rng() % 6;
    std::vector<PackedOffset> packed;
    for (std::size_t i = 0; i < count; ++i) {
      // Mostly near distances, now and then far ones and the 0xF0 codes.
      const unsigned kind = rng() % 8;
      const std::uint32_t value = kind == 0   ? 0x800000u + rng() % 0x1000000u
                                  : kind == 1 ? rng() % 0x100000u
                                              : 8 + rng() % 2000;
      packed.push_back(scaling == 0 ? pack_distance(value) : pack_scaled(value));
    }
    std::vector<std::uint32_t> longs;
    for (std::size_t i = 0; i < long_count; ++i) longs.push_back(rng() % 5 == 0 ? rng() % 200000 : rng() % 300);
    Bytes codes, extra, length_codes;
    for (const PackedOffset& o : packed) codes.push_back(o.code);
    for (std::size_t i = 0; i < count; ++i) extra.push_back(static_cast<std::uint8_t>(rng() % std::max(scaling, 1u)));
    for (std::size_t i = 0; i < long_count + rng() % 5; ++i)
      length_codes.push_back(static_cast<std::uint8_t>(rng() % 255));
    for (std::size_t i = 0; i < long_count; ++i)
      length_codes.insert(length_codes.begin() + rng() % (length_codes.size() + 1), 255);
    const Bytes region = lz_bit_region(packed, longs);

    // The streams in scratch A, the region inside the input with bytes on either side.
    Bytes scratch_a(kScratchSize), scratch_b(kScratchSize), output(16);
    std::copy(codes.begin(), codes.end(), scratch_a.begin() + 0x100);
    std::copy(extra.begin(), extra.end(), scratch_a.begin() + 0x1000);
    std::copy(length_codes.begin(), length_codes.end(), scratch_a.begin() + 0x2000);
    const PackedLzStreams streams{.scratch = Region::ScratchA,
                                  .offsets = 0x100,
                                  .offset_count = count,
                                  .has_extra = scaling >= 2,
                                  .extra = 0x1000,
                                  .scaling = scaling,
                                  .lengths = 0x2000,
                                  .length_count = length_codes.size()};
    const auto compare = [&](const Bytes& bytes, std::size_t cut, bool expect_valid) {
      Bytes input = concat({Bytes(5, 0x3C), bytes, Bytes(9, 0xC3)});
      const std::size_t start = 5, end = 5 + bytes.size() - cut;
      QuantumContext context{.input = input, .output = output, .scratch_a = scratch_a, .scratch_b = scratch_b};
      Unpacked got{std::vector<std::int32_t>(count), std::vector<std::uint32_t>(length_codes.size())};
      const bool ok = unpack_offsets_and_lengths(context, start, end, streams, got.offsets, got.lengths).has_value();
      const auto want = unpack_by_bit_reader(input, start, end, codes, scaling, extra, length_codes);
      ASSERT_EQ(ok, want.has_value()) << "round " << round << " cut " << cut;
      if (ok) {
        ASSERT_EQ(got, *want) << "round " << round;
        valid += expect_valid;
      }
      ++compared;
    };
    compare(region, 0, true);
    for (std::size_t i = 0; i < region.size(); ++i) {
      for (std::uint8_t flip : {std::uint8_t{0x01}, std::uint8_t{0x10}, std::uint8_t{0x80}}) {
        Bytes mutated = region;
        mutated[i] ^= flip;
        compare(mutated, 0, false);
      }
    }
    if (!region.empty()) compare(region, 1, false);
  }
  EXPECT_EQ(valid, 60u);  // every unmutated region decodes
  EXPECT_GT(compared, 1000u);
}

TEST(UnpackOffsetsAndLengths, LongLengthCountCap) {
  for (std::size_t count : {512u, 513u}) {
    SCOPED_TRACE(count);
    const std::vector<std::uint32_t> longs(count, 7);
    Bytes input = concat({Bytes(2, 0x5A), lz_bit_region({}, longs), Bytes(4, 0xA5)});
    Bytes output(16), scratch_a(kScratchSize, 255), scratch_b(kScratchSize);
    QuantumContext context{.input = input, .output = output, .scratch_a = scratch_a, .scratch_b = scratch_b};
    std::vector<std::uint32_t> lengths(count);
    const PackedLzStreams packed{.scratch = Region::ScratchA, .lengths = 0x100, .length_count = count};
    const bool ok = unpack_offsets_and_lengths(context, 2, input.size() - 4, packed, {}, lengths).has_value();
    EXPECT_EQ(ok, count == 512);
    if (ok) {
      EXPECT_EQ(lengths, std::vector<std::uint32_t>(count, 7 + 255 + 3));
    }
  }
}

}  // namespace
}  // namespace oodle
