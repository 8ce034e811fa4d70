// Kraken chunks built by hand from their parts (streams stored, so every byte is visible), decoded
// directly and through oodle_decompress: the first-chunk raw bytes, header rules, offset scalings,
// recent offsets, long lengths, delta literals, the meeting check and the final counts.
#include <gtest/gtest.h>

#include <spokewright_test/seed_corpus.hpp>

#include <optional>
#include <string>
#include <vector>

#include "kraken_encoder.hpp"
#include "oodle/lz_quantum.hpp"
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
  if (!decode_kraken(context, mode, 3, payload.size(), 0, history.size(), size)) return std::nullopt;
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
    const Bytes stream = StreamBuilder().block(oodle_test::kKraken).compressed(StreamBuilder().chunk(mode, payload).bytes()).bytes();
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
  const Table scaled1{.literals = text("pq"), .commands = {command(2, 1, 3)}, .scaling = 1, .offsets = {pack_scaled(3)}};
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
  const Table near_after_far{.literals = counting(16, 100), .commands = {command(0, 2, 3), command(0, 8, 3)}, .scaling = 1,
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
  const Table longs{.literals = run300, .commands = {command(3, 15, 0)}, .lengths = {255, 255}, .long_lengths = {42, 5}};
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
      {"overlap below 8 after a far match", lead(near_after_far), 1, 46, after_lead(concat({near_after_far_out, counting(16, 100)}))},
      {"recent slots", lead(recent), 1, 22, after_lead(recent_out)},
      {"offset never taken", untaken.payload(), 1, 16, std::nullopt},
      {"long lengths", longs.payload(), 1, 577, longs_out},
      {"a long length missing", longs_missing.payload(), 1, 577, std::nullopt},
      {"delta literals", lead(delta), 0, 21, after_lead(delta_out)},
      {"bytes between the readers", gap, 1, 17, std::nullopt},
      {"extra byte after the region", concat({smallest_later.payload(), Bytes{0}}), 1, 17, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_chunk(c.payload, c.mode, c.size, history), c.expected);
  }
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
