// Leviathan chunks built by hand from their parts (streams stored, so every byte is visible), decoded
// directly and through oodle_decompress: the literal modes and their streams, the rules near the
// chunk's end, the lengths used from both ends, the seven recent offsets, the eight command streams,
// and the failures of the table and of the command loop.
#include <gtest/gtest.h>

#include <spokewright_test/seed_corpus.hpp>

#include <optional>
#include <string>
#include <vector>

#include "leviathan_encoder.hpp"
#include "lz_quantum.hpp"
#include "oodle/oodle.hpp"
#include "oodle_test/stream_builder.hpp"

namespace oodle {
namespace {

using namespace oodle_test::encoder;
using oodle_test::concat;
using oodle_test::counting;
using oodle_test::StreamBuilder;

// Command byte: match length code in bits 0-2, literal count in bits 3-4, offset index in bits 5-7.
constexpr std::uint8_t command(unsigned literals, unsigned match_code, unsigned offset_index) {
  return static_cast<std::uint8_t>(match_code | literals << 3 | offset_index << 5);
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Decodes PAYLOAD as the chunk [position, position + size) after HISTORY (position bytes); the payload
// sits between filler bytes so that a read outside it shows.
std::optional<Bytes> decode_chunk(const Bytes& payload, unsigned mode, std::size_t size, const Bytes& history) {
  Bytes input = concat({Bytes(3, 0x5A), payload, Bytes(16, 0xA5)});
  Bytes output = concat({history, Bytes(size + 20, 0xCC)});
  Bytes scratch_a(kScratchSize), scratch_b(kScratchSize);
  QuantumContext context{.input = input, .output = output, .scratch_a = scratch_a, .scratch_b = scratch_b};
  if (!decode_leviathan(context, mode, 3, payload.size(), 0, history.size(), size)) return std::nullopt;
  return Bytes(output.begin() + static_cast<std::ptrdiff_t>(history.size()),
               output.begin() + static_cast<std::ptrdiff_t>(history.size() + size));
}

// The expected bytes of a chunk after HISTORY, written one byte at a time: raw literals, delta literals
// (added to the byte DISTANCE back) and matches.
class Expected {
 public:
  explicit Expected(const Bytes& history) : all_(history), start_(history.size()) {}
  Expected& raw(const Bytes& bytes) {
    append(all_, bytes);
    return *this;
  }
  Expected& delta(const Bytes& literals, std::size_t distance) {
    for (std::uint8_t b : literals) all_.push_back(static_cast<std::uint8_t>(b + all_[all_.size() - distance]));
    return *this;
  }
  Expected& match(std::size_t distance, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) all_.push_back(all_[all_.size() - distance]);
    return *this;
  }
  Bytes bytes() const { return Bytes(all_.begin() + static_cast<std::ptrdiff_t>(start_), all_.end()); }

 private:
  Bytes all_;
  std::size_t start_;
};

// A stream that decodes PAYLOAD as the only chunk of a Leviathan quantum, as the fuzz seeds hold it.
Bytes one_chunk_stream(unsigned mode, const Bytes& payload) {
  return StreamBuilder().block(oodle_test::kLeviathan).compressed(StreamBuilder().chunk(mode, payload).bytes()).bytes();
}

Bytes fuzz_seed(std::size_t output_size, const Bytes& stream) {
  return concat(
      {Bytes{static_cast<std::uint8_t>(output_size), static_cast<std::uint8_t>(output_size >> 8), 0, 0}, stream});
}

TEST(Leviathan, SmallestChunksInEveryModeThroughOodleDecompress) {
  // 8 raw bytes, then twelve 8-byte matches from the initial recent offset -8; empty literal streams of
  // the mode, and the commands as one block or as eight streams (all in stream 0: every command starts
  // at a multiple of 8).
  const Bytes expected = Expected(Bytes{}).raw(text("abcdefgh")).match(8, 96).bytes();
  for (unsigned mode = 0; mode <= 5; ++mode) {
    for (bool split : {false, true}) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << (split ? " split" : ""));
      const std::size_t streams = mode <= 1 ? 1 : mode == 2 ? 2 : mode == 3 ? 4 : 16;
      LeviathanParts parts{.raw8 = text("abcdefgh"), .literals = std::vector<Bytes>(streams)};
      parts.commands = split ? std::vector<Bytes>(8) : std::vector<Bytes>(1);
      parts.commands[0] = Bytes(12, command(0, 6, 0));
      const Bytes stream = one_chunk_stream(mode, leviathan_payload(parts));
      Bytes out(expected.size());
      ASSERT_EQ(oodle_decompress(stream, out), out.size());
      EXPECT_EQ(out, expected);
      spokewright_test::write_seed("oodle_leviathan", "hand-smallest-" + std::to_string(mode) + (split ? "-split" : ""),
                                   fuzz_seed(expected.size(), stream));
    }
  }
}

TEST(Leviathan, ModeFourFirstLiteralOfTheCallTakesTheLastRawByteAsContext) {
  // The raw bytes end in 0x5A: the first literal comes from stream 5, the next from stream 3 (0x31 >> 4).
  LeviathanParts parts{.raw8 = text("abcdefgZ"), .lengths = {31}, .literals = std::vector<Bytes>(16)};
  parts.literals[5] = {0x31};
  parts.literals[3] = {0x72};
  parts.commands = {{command(2, 7, 0), command(0, 6, 0)}};
  const Bytes expected = Expected(Bytes{}).raw(text("abcdefgZ")).raw({0x31, 0x72}).match(8, 48).bytes();
  const Bytes stream = one_chunk_stream(4, leviathan_payload(parts));
  Bytes out(expected.size());
  ASSERT_EQ(oodle_decompress(stream, out), out.size());
  EXPECT_EQ(out, expected);
  spokewright_test::write_seed("oodle_leviathan", "hand-mode4-context", fuzz_seed(expected.size(), stream));
}

TEST(Leviathan, HandBuiltChunks) {
  Bytes history = counting(0x100, 3);
  history.back() = 0x5A;
  struct Case {
    std::string name;
    Bytes payload;
    unsigned mode;
    std::size_t size;
    std::optional<Bytes> expected;
  };
  std::vector<Case> cases;
  auto add = [&](std::string name, const LeviathanParts& parts, unsigned mode, std::size_t size,
                 std::optional<Bytes> expected) {
    cases.push_back({std::move(name), leviathan_payload(parts), mode, size, std::move(expected)});
  };
  const Expected start(history);

  // The smallest later chunk: two 8-byte matches from -8, 13 payload bytes.
  const LeviathanParts smallest{.commands = {{command(0, 6, 0), command(0, 6, 0)}}};
  add("13-byte payload", smallest, 1, 16, Expected(start).match(8, 16).bytes());
  add("mode 6", smallest, 6, 16, std::nullopt);
  {
    Bytes twelve = leviathan_payload(smallest);
    twelve.pop_back();
    cases.push_back({"12-byte payload", twelve, 1, 16, std::nullopt});
  }

  // Lengths from both ends: a literal count from the front (0x18), a match length from the back (0x07).
  const Bytes lits = counting(13, 40);
  add("0x18: literal count from the front",
      {.lengths = {2},
       .literals = {Bytes(lits.begin(), lits.begin() + 5)},
       .commands = {{0x18, command(0, 6, 0), command(0, 6, 0)}}},
      1, 23, Expected(start).raw(Bytes(lits.begin(), lits.begin() + 5)).match(8, 18).bytes());
  add("0x07: match length from the back",
      {.lengths = {5}, .literals = {Bytes(lits.begin(), lits.begin() + 8)}, .commands = {{0x07}}}, 1, 22,
      Expected(start).match(8, 14).raw(Bytes(lits.begin(), lits.begin() + 8)).bytes());
  const Bytes both_ends = {0x1F, command(0, 6, 0), command(0, 6, 0)};
  add("both ends in one command", {.lengths = {2, 5}, .literals = {lits}, .commands = {both_ends}}, 1, 43,
      Expected(start)
          .raw(Bytes(lits.begin(), lits.begin() + 5))
          .match(8, 30)
          .raw(Bytes(lits.begin() + 5, lits.end()))
          .bytes());
  add("ends that do not meet", {.lengths = {2, 0, 5}, .literals = {lits}, .commands = {both_ends}}, 1, 43,
      std::nullopt);
  add("nothing left between the ends", {.lengths = {2}, .literals = {lits}, .commands = {{0x18, 0x18}}}, 1, 40,
      std::nullopt);
  add("long match within 8 bytes of the end",
      {.lengths = {5}, .literals = {Bytes(lits.begin(), lits.begin() + 7)}, .commands = {{0x07}}}, 1, 21, std::nullopt);

  // Index 7 on every command takes the offsets in order; the seven recent ones are then a move-to-front
  // list, so index 6 seven times takes the oldest each time: 18, 19, ..., 24.
  {
    LeviathanParts parts;
    Expected expected(start);
    expected.match(8, 16);
    parts.commands[0] = {command(0, 6, 0), command(0, 6, 0)};
    for (std::uint32_t d = 16; d <= 24; ++d) {
      parts.offsets.push_back(pack_distance(d));
      parts.commands[0].push_back(command(0, 0, 7));
      expected.match(d, 2);
    }
    for (std::uint32_t d = 18; d <= 24; ++d) {
      parts.commands[0].push_back(command(0, 1, 6));
      expected.match(d, 3);
    }
    add("recent offsets", parts, 1, 16 + 18 + 21, expected.bytes());
    LeviathanParts untaken = parts;
    untaken.offsets.push_back(pack_distance(30));
    add("an offset never taken", untaken, 1, 16 + 18 + 21, std::nullopt);
    LeviathanParts missing = parts;
    missing.offsets.pop_back();
    add("index 7 with no offset left", missing, 1, 16 + 18 + 21, std::nullopt);
  }

  // Match sources: exactly the output's start, one byte before it, a zero offset (scaling 1, code 0).
  {
    const Bytes three = {command(0, 6, 7), command(0, 6, 0), command(0, 6, 0)};
    add("source at the output's start", {.offsets = {pack_distance(0x100)}, .commands = {three}}, 1, 24,
        Expected(start).match(0x100, 24).bytes());
    add("source before the output's start", {.offsets = {pack_distance(0x101)}, .commands = {three}}, 1, 24,
        std::nullopt);
    add("zero offset", {.scaling = 1, .offsets = {pack_scaled(0)}, .commands = {three}}, 1, 24, std::nullopt);
    // Scaling 2 with an extra byte: distance 2 * 5 + 1 = 11; the extra count must match.
    const LeviathanParts scaled{.scaling = 2,
                                .offsets = {pack_scaled(5)},
                                .extra = {1},
                                .commands = {{command(0, 6, 7), command(0, 6, 0), command(0, 6, 0)}}};
    add("scaling 2 with extra", scaled, 1, 24, Expected(start).match(11, 24).bytes());
    LeviathanParts extra_short = scaled;
    extra_short.extra.clear();
    add("extra count short", extra_short, 1, 24, std::nullopt);
    // Distance 3 overlapping 8 bytes: the step copy reads the 5 bytes ahead as they were (the filler).
    const LeviathanParts overlap{.scaling = 1,
                                 .offsets = {pack_scaled(3)},
                                 .commands = {{command(0, 6, 0), command(0, 6, 0), command(0, 6, 7)}}};
    const Bytes lead = Expected(start).match(8, 16).bytes();
    add("overlap below 8", overlap, 1, 24, concat({lead, Bytes(lead.end() - 3, lead.end()), Bytes(5, 0xCC)}));
  }

  // Mode 0: delta literals add the bytes at the last offset, -8 before any match, then the match's.
  {
    const Bytes d = {1, 2, 3, 4};
    const LeviathanParts parts{
        .offsets = {pack_distance(20)}, .literals = {d}, .commands = {{command(2, 6, 7), command(2, 6, 0)}}};
    add("mode 0 delta", parts, 0, 20,
        Expected(start).delta({1, 2}, 8).match(20, 8).delta({3, 4}, 20).match(20, 8).bytes());
    add("literal stream too short", parts, 0, 21, std::nullopt);
    // At a last offset of -3 the delta literals take the 8-byte step: bytes of the step that lie in its
    // own destination are read as they were (the filler), as for a match.
    const LeviathanParts near{.scaling = 1,
                              .offsets = {pack_scaled(3)},
                              .literals = {{1, 2, 3, 4, 5}},
                              .commands = {{command(0, 6, 0), command(0, 6, 0), command(0, 0, 7)}}};
    Bytes stepped = Expected(start).match(8, 16).match(3, 2).bytes();
    for (std::uint8_t k = 0; k < 5; ++k) {
      stepped.push_back(static_cast<std::uint8_t>(k + 1 + (k < 3 ? stepped[stepped.size() - 3] : 0xCC)));
    }
    add("mode 0 delta below 8 back", near, 0, 23, stepped);
  }

  // Mode 2: the first literal of every run, and of the final literals, from stream 1. A run starting
  // at or before chunk end - 16 must end before it (zone end 0x54 here).
  {
    const Bytes s0 = counting(30, 100);
    const Bytes s1 = {0x10, 0x20};
    const LeviathanParts parts{
        .lengths = {10, 61}, .literals = {s0, s1}, .commands = {{command(0, 7, 0), command(3, 0, 0)}}};
    const Bytes expected = Expected(start)
                               .match(8, 70)
                               .delta({0x10}, 8)
                               .delta(Bytes(s0.begin(), s0.begin() + 12), 8)
                               .match(8, 2)
                               .delta({0x20}, 8)
                               .delta(Bytes(s0.begin() + 12, s0.begin() + 26), 8)
                               .bytes();
    add("mode 2", parts, 2, 100, expected);
    LeviathanParts reaching = parts;
    reaching.lengths = {11, 61};
    add("mode 2 run reaching chunk end - 16", reaching, 2, 100, std::nullopt);
  }

  // Modes 3 and 5: the stream of each literal is its position modulo 4 or 16; a long run must not pass
  // chunk end - 16, short runs may.
  for (unsigned mode : {3u, 5u}) {
    const std::size_t n = mode == 3 ? 4 : 16;
    // The literals sit at positions 70-83, 86-87 and 90-99 of the chunk.
    std::vector<Bytes> streams(n);
    Bytes run;
    std::vector<std::size_t> positions;
    for (std::size_t at = 70; at < 100; ++at) {
      if (at < 84 || at == 86 || at == 87 || at >= 90) positions.push_back(at);
    }
    for (std::size_t i = 0; i < positions.size(); ++i) {
      const auto b = static_cast<std::uint8_t>(i * 7 + 1);
      streams[positions[i] % n].push_back(b);
      run.push_back(b);
    }
    // 70 matched bytes, 14 literals (up to the zone end), a match of 2, a run of 2 past the zone end,
    // a match of 2, and 10 final literals.
    const LeviathanParts parts{
        .lengths = {11, 61}, .literals = streams, .commands = {{command(0, 7, 0), command(3, 0, 0), command(2, 0, 0)}}};
    const Bytes expected = Expected(start)
                               .match(8, 70)
                               .delta(Bytes(run.begin(), run.begin() + 14), 8)
                               .match(8, 2)
                               .delta(Bytes(run.begin() + 14, run.begin() + 16), 8)
                               .match(8, 2)
                               .delta(Bytes(run.begin() + 16, run.begin() + 26), 8)
                               .bytes();
    add("mode " + std::to_string(mode), parts, mode, 100, expected);
    LeviathanParts passing = parts;
    passing.lengths = {12, 61};
    add("mode " + std::to_string(mode) + " long run past chunk end - 16", passing, mode, 100, std::nullopt);
    LeviathanParts short_stream = parts;
    short_stream.literals[75 % n].pop_back();
    add("mode " + std::to_string(mode) + " stream used up", short_stream, mode, 100, std::nullopt);
  }

  // Mode 4 in a later chunk: the byte before the chunk (0x5A) picks stream 5 for the first literal.
  {
    LeviathanParts parts{
        .lengths = {31}, .literals = std::vector<Bytes>(16), .commands = {{command(2, 7, 0), command(0, 6, 0)}}};
    parts.literals[5] = {0x31};
    parts.literals[3] = {0x72};
    add("mode 4", parts, 4, 50, Expected(start).raw({0x31, 0x72}).match(8, 48).bytes());
    parts.literals[3].clear();
    add("mode 4 context stream used up", parts, 4, 50, std::nullopt);
  }

  // Eight command streams: the stream of a command is its output position modulo 8. Commands of one
  // literal and matches of 2 to 4 bytes, placed by position: in turn they would decode otherwise.
  {
    LeviathanParts parts{.commands = std::vector<Bytes>(8)};
    Expected expected(start);
    std::size_t p = 0;
    const unsigned lengths[] = {3, 2, 4, 2, 3, 3, 4, 2, 2, 4, 3, 2};
    for (std::size_t i = 0; i < std::size(lengths); ++i) {
      parts.literals[0].push_back(static_cast<std::uint8_t>(0xE0 + i));
      parts.commands[p % 8].push_back(command(1, lengths[i] - 2, 0));
      expected.raw({static_cast<std::uint8_t>(0xE0 + i)}).match(8, lengths[i]);
      p += 1 + lengths[i];
    }
    const std::size_t last = p % 8;
    parts.commands[last].push_back(command(0, 6, 0));
    expected.match(8, 8);
    p += 8;
    add("eight command streams", parts, 1, p, expected.bytes());
    // The last command moved to another stream: its own stream is used up when it is due.
    LeviathanParts moved = parts;
    moved.commands[last].pop_back();
    moved.commands[(last + 1) % 8].push_back(command(0, 6, 0));
    add("eight command streams, one used up", moved, 1, p, std::nullopt);
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.name != "12-byte payload") {
      EXPECT_LT(c.payload.size(), c.size);
    }
    EXPECT_EQ(decode_chunk(c.payload, c.mode, c.size, history), c.expected);
  }
}

// The byte in front of the command streams: bit 7 clear is one command block, 0x83 eight streams, any
// other byte with bit 7 set fails.
TEST(Leviathan, CommandStreamMarker) {
  const Bytes history = counting(0x100, 3);
  LeviathanParts parts{.commands = std::vector<Bytes>(8)};
  parts.commands[0] = Bytes(6, command(0, 6, 0));
  const Bytes payload = leviathan_payload(parts);
  // Offset block (3), length block (2), literal block (2), then the marker.
  ASSERT_EQ(payload[7], 0x83);
  EXPECT_EQ(decode_chunk(payload, 1, 48, history), Expected(history).match(8, 48).bytes());
  for (std::uint8_t marker : {0x80, 0x84, 0xFF}) {
    Bytes bad = payload;
    bad[7] = marker;
    EXPECT_EQ(decode_chunk(bad, 1, 48, history), std::nullopt) << int{marker};
  }
}

}  // namespace
}  // namespace oodle
