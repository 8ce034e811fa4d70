// Mermaid chunks built by hand from their parts (streams stored, so every byte is visible), decoded
// directly and through oodle_decompress: the first-chunk raw bytes, the size checks, every command form,
// both near-offset forms, far offsets and their counts, the two parts of a large chunk, the length bytes,
// delta literals and the step copy below 8.
#include <gtest/gtest.h>

#include <spokewright_test/seed_corpus.hpp>

#include <optional>
#include <string>
#include <vector>

#include "lz_quantum.hpp"
#include "mermaid_encoder.hpp"
#include "mermaid_internal.hpp"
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
  std::optional<std::size_t> split{};  // the first part's command count, for chunks above 0x10000
  std::vector<std::uint16_t> near{};
  bool near_blocks = false;
  std::optional<Bytes> low_bytes{};  // replaces the low-byte block's bytes
  std::vector<std::uint64_t> far[2]{};
  bool escape_counts = false;
  std::uint64_t preceding = 0;  // output bytes before the chunk
  Bytes lengths{};

  Bytes payload() const {
    Bytes out = raw8;
    append(out, stored_block(literals));
    append(out, stored_block(commands));
    if (split) put_le(out, *split, 2);
    if (near_blocks) {
      Bytes high, low;
      for (std::uint16_t d : near) {
        high.push_back(static_cast<std::uint8_t>(d >> 8));
        low.push_back(static_cast<std::uint8_t>(d));
      }
      put_le(out, 0xFFFF, 2);
      append(out, stored_block(high));
      append(out, stored_block(low_bytes.value_or(low)));
    } else {
      put_le(out, near.size(), 2);
      for (std::uint16_t d : near) put_le(out, d, 2);
    }
    if (far[0].empty() && far[1].empty() && !escape_counts) {
      put_le(out, 0, 3);
    } else if (escape_counts) {
      put_le(out, 0xFFFFFF, 3);
      put_le(out, far[0].size(), 2);
      put_le(out, far[1].size(), 2);
    } else {
      put_le(out, far[0].size() << 12 | far[1].size(), 3);
    }
    for (unsigned part = 0; part < 2; ++part) {
      // Values are written unchecked, so that a test can give one beyond its part.
      const std::uint64_t p = preceding + part * kMermaidPart;
      for (std::uint64_t v : far[part]) put_far_value(out, v, std::max(p, v));
    }
    append(out, lengths);
    return out;
  }
};

// Commands 24-255: N literals (0-7), then a match of M (0-15) at a new near offset or the recent one.
constexpr std::uint8_t near_command(unsigned n, unsigned m) { return static_cast<std::uint8_t>(m << 3 | n); }
constexpr std::uint8_t recent_command(unsigned n, unsigned m) { return static_cast<std::uint8_t>(128 + (m << 3) + n); }

// Decodes PAYLOAD as the chunk [position, position + size) after HISTORY (position bytes); the payload
// sits between filler bytes so that a read outside it shows.
std::optional<Bytes> decode_chunk(const Bytes& payload, unsigned mode, std::size_t size, const Bytes& history = {}) {
  Bytes input = concat({Bytes(3, 0x5A), payload, Bytes(16, 0xA5)});
  Bytes output = concat({history, Bytes(size + 20, 0xCC)});
  Bytes scratch_a(kScratchSize), scratch_b(kScratchSize);
  QuantumContext context{.input = input, .output = output, .scratch_a = scratch_a, .scratch_b = scratch_b};
  if (!decode_mermaid(context, mode, 3, payload.size(), 0, history.size(), size)) return std::nullopt;
  return Bytes(output.begin() + static_cast<std::ptrdiff_t>(history.size()),
               output.begin() + static_cast<std::ptrdiff_t>(history.size() + size));
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A byte-by-byte model of the matches: N bytes from D back appended to ALL.
void copy_back(Bytes& all, std::size_t d, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) all.push_back(all[all.size() - d]);
}

TEST(Mermaid, SmallestChunksThroughOodleDecompress) {
  // 8 raw bytes, then one command: no literals, 15 bytes from the recent offset -8.
  const Table first{.raw8 = text("abcdefgh"), .commands = {recent_command(0, 15)}};
  const Bytes expected = text("abcdefghabcdefghabcdefg");
  const Bytes payload = first.payload();
  EXPECT_EQ(payload.size(), 18u);
  for (unsigned mode : {0u, 1u}) {
    const Bytes stream =
        StreamBuilder().block(oodle_test::kMermaid).compressed(StreamBuilder().chunk(mode, payload).bytes()).bytes();
    Bytes out(expected.size());
    ASSERT_EQ(oodle_decompress(stream, out), out.size()) << mode;
    EXPECT_EQ(out, expected);
    spokewright_test::write_seed("oodle_mermaid", "hand-smallest-" + std::to_string(mode),
                                 concat({Bytes{23, 0, 0, 0}, stream}));
  }
}

TEST(Mermaid, HandBuiltChunks) {
  const Bytes history = counting(0x100, 3);
  const Bytes last8(history.end() - 8, history.end());
  auto repeat8 = [&](std::size_t n) {
    Bytes out;
    while (out.size() < n) append(out, last8);
    out.resize(n);
    return out;
  };
  // Small tables get three leading commands of 15 bytes from the initial recent offset -8, so that the
  // chunk is larger than its payload; their expected bytes follow those 45.
  constexpr std::size_t kLead = 45;
  auto lead = [](Table t) {
    t.commands.insert(t.commands.begin(), 3, recent_command(0, 15));
    return t.payload();
  };
  const Bytes lead_bytes = repeat8(kLead);
  // The expected bytes of a led chunk after HISTORY: the lead, then what STEPS append.
  auto after = [&](auto steps) {
    Bytes all = concat({history, lead_bytes});
    steps(all);
    return Bytes(all.begin() + static_cast<std::ptrdiff_t>(history.size()), all.end());
  };
  struct Case {
    std::string name;
    Bytes payload;
    unsigned mode;
    std::size_t size;
    std::optional<Bytes> expected;
  };
  const Table ten{.commands = {recent_command(0, 15)}};
  const Bytes ten_payload = ten.payload();
  const Bytes nine_payload(ten_payload.begin(), ten_payload.end() - 1);

  // Command 0: a run of length value + 64 literals; 251 is one byte, 252 reads a 16-bit rest (252 + 4).
  const Bytes run315 = counting(315, 9), run320 = counting(320, 11);
  const Table run_251{.literals = run315, .commands = {0}, .lengths = {251}};
  const Table run_256{.literals = run320, .commands = {0}, .lengths = {252, 1, 0}};
  // The same run of delta literals: each byte adds the one 8 back, most of them written by the run.
  const Bytes delta_run_out = after([&](Bytes& all) {
    for (std::uint8_t b : run315) all.push_back(static_cast<std::uint8_t>(b + all[all.size() - 8]));
  });
  Table run_short_rest = run_256;
  run_short_rest.lengths = {252, 1};
  Table run_no_length = run_256;
  run_no_length.lengths.clear();
  Table run_past_literals = run_251;
  run_past_literals.literals.resize(314);

  // Commands 24-127 and 128-255: 2 literals and 5 bytes at a new near offset 16, then 3 at the same one.
  const Table near16{.literals = text("pq"), .commands = {near_command(2, 5), recent_command(0, 3)}, .near = {16}};
  const Bytes near16_out = after([](Bytes& all) {
    all.push_back('p');
    all.push_back('q');
    copy_back(all, 16, 8);
  });
  Table near16_blocks = near16;
  near16_blocks.near_blocks = true;
  Table blocks_unequal = near16_blocks;
  blocks_unequal.low_bytes = Bytes{16, 0};
  Table near_empty = near16;
  near_empty.near.clear();
  Table near_zero = near16;
  near_zero.near = {0};
  // The match starts after the history, the lead and 2 literals: a near offset of exactly that many
  // reaches the output's first byte; one more reaches before it.
  const auto to_start = static_cast<std::uint16_t>(history.size() + kLead + 2);
  Table near_to_start = near16;
  near_to_start.near = {to_start};
  const Bytes near_to_start_out = after([&](Bytes& all) {
    all.push_back('p');
    all.push_back('q');
    copy_back(all, to_start, 8);
  });
  Table near_before_start = near16;
  near_before_start.near = {static_cast<std::uint16_t>(to_start + 1)};
  // Command 1: a near match of length value + 91.
  const Table long_near{.commands = {1}, .near = {40}, .lengths = {9}};
  const Bytes long_near_out = after([](Bytes& all) { copy_back(all, 40, 100); });
  // Commands 3-23 and 2: far matches from the part's start - value: 8 bytes (command 3) from value 0x20,
  // then 29 + 2 (command 2) from value 0x100, the first byte of the history.
  const Table far{.commands = {3, 2}, .far = {{0x20, 0x100}, {}}, .preceding = 0x100, .lengths = {2}};
  const Bytes far_out = after([&](Bytes& all) {
    all.insert(all.end(), history.begin() + 0xE0, history.begin() + 0xE8);
    all.insert(all.end(), history.begin(), history.begin() + 31);
  });
  Table far_escaped = far;
  far_escaped.escape_counts = true;
  Table far_beyond = far;
  far_beyond.far[0] = {0x20, 0x101};
  Table far_missing = far;
  far_missing.far[0] = {0x20};
  // Far value 0 is the part's start: after the lead it is earlier output; as the first command it
  // names the decode position itself.
  const Table far_zero{.commands = {23}, .far = {{0}, {}}, .preceding = 0x100};
  const Bytes far_zero_out = after([&](Bytes& all) { copy_back(all, kLead, 28); });
  // The recent offset after a far match is the distance to its source: 7 more bytes at it.
  const Table far_then_recent{.commands = {3, recent_command(0, 7)}, .far = {{0x20}, {}}, .preceding = 0x100};
  const Bytes far_then_recent_out = after([&](Bytes& all) {
    all.insert(all.end(), history.begin() + 0xE0, history.begin() + 0xE8);
    copy_back(all, 0x20 + kLead, 7);
  });

  // Far matches 8 and 12 back at the part's start, overlapping their source, then 15 more bytes at the
  // same offset: a forward copy.
  auto far_overlap = [&](std::uint64_t value) {
    const Table t{.commands = {23, recent_command(0, 15)}, .far = {{value}, {}}, .preceding = 0x100};
    Bytes all = history;
    copy_back(all, value, 43);
    return std::pair{t.payload(), Bytes(all.end() - 43, all.end())};
  };
  const auto [far8, far8_out] = far_overlap(8);
  const auto [far12, far12_out] = far_overlap(12);

  // Overlapping distance 3, 10 bytes: the 8-byte step copy. Step 0 reads the 3 bytes before the match and
  // 5 bytes of the output as they were (the 0xCC filler); step 1 reads bytes 5 and 6 of step 0.
  const Table overlap{.commands = {near_command(0, 10)}, .near = {3}};
  const Bytes& l = lead_bytes;
  const Bytes stepped = concat({l, Bytes{l[42], l[43], l[44], 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC}});
  // A match from 16 back, then the overlapping distance 3: the first match must not have written past
  // its 4 bytes, as the step copy then reads the filler there.
  const Table near_after_far{
      .literals = counting(16, 100), .commands = {near_command(0, 4), near_command(0, 10)}, .near = {16, 3}};
  const Bytes near_after_far_out =
      concat({l, Bytes{l[29], l[30], l[31], l[32], l[30], l[31], l[32], 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC},
              counting(16, 100)});

  // Mode 0: literals are added to the bytes at the recent offset from before the command's match (-8 at
  // first), and the rest of the part to those at the last match's offset (-16).
  const Table delta{.literals = {1, 2, 3, 4, 5}, .commands = {near_command(3, 3)}, .near = {16}};
  const Bytes delta_out = after([](Bytes& all) {
    for (std::uint8_t b : {1, 2, 3}) all.push_back(static_cast<std::uint8_t>(b + all[all.size() - 8]));
    copy_back(all, 16, 3);
    for (std::uint8_t b : {4, 5}) all.push_back(static_cast<std::uint8_t>(b + all[all.size() - 16]));
  });
  // Short literals past the literal stream (they would be the command bytes behind it).
  const Table literals_short{.literals = {1}, .commands = {near_command(3, 3)}, .near = {16}};

  const std::vector<Case> cases = {
      {"10-byte payload", ten.payload(), 1, 15, repeat8(15)},
      {"9-byte payload", nine_payload, 1, 15, std::nullopt},
      {"mode 2", ten.payload(), 2, 15, std::nullopt},
      {"extra byte after the lengths", concat({ten.payload(), Bytes{0}}), 1, 15, std::nullopt},
      {"match past the part's end", ten.payload(), 1, 14, std::nullopt},
      {"literal run, length byte 251", lead(run_251), 1, kLead + 315, concat({lead_bytes, run315})},
      {"literal run, length byte 252", lead(run_256), 1, kLead + 320, concat({lead_bytes, run320})},
      {"delta literal run", lead(run_251), 0, kLead + 315, delta_run_out},
      {"length byte 252 without its 2 bytes", lead(run_short_rest), 1, kLead + 320, std::nullopt},
      {"length byte missing", lead(run_no_length), 1, kLead + 320, std::nullopt},
      {"literal run past the literal stream", lead(run_past_literals), 1, kLead + 315, std::nullopt},
      {"near and recent", lead(near16), 1, kLead + 10, near16_out},
      {"near offsets as two blocks", lead(near16_blocks), 1, kLead + 10, near16_out},
      {"near blocks of unequal counts", lead(blocks_unequal), 1, kLead + 10, std::nullopt},
      {"near queue empty", lead(near_empty), 1, kLead + 10, std::nullopt},
      {"near offset 0", lead(near_zero), 1, kLead + 10, std::nullopt},
      {"near offset to the output's start", lead(near_to_start), 1, kLead + 10, near_to_start_out},
      {"near offset before the output's start", lead(near_before_start), 1, kLead + 10, std::nullopt},
      {"long near match", lead(long_near), 1, kLead + 100, long_near_out},
      {"far matches", lead(far), 1, kLead + 39, far_out},
      {"far counts as 16-bit values", lead(far_escaped), 1, kLead + 39, far_out},
      {"far value beyond the output", lead(far_beyond), 1, kLead + 39, std::nullopt},
      {"far array empty", lead(far_missing), 1, kLead + 39, std::nullopt},
      {"far value 0 after the lead", lead(far_zero), 1, kLead + 28, far_zero_out},
      {"far value 0 at the part's start", far_zero.payload(), 1, 28, std::nullopt},
      {"recent offset after a far match", lead(far_then_recent), 1, kLead + 15, far_then_recent_out},
      {"far match 8 back, overlapping", far8, 1, 43, far8_out},
      {"far match 12 back, overlapping", far12, 1, 43, far12_out},
      {"overlap below 8", lead(overlap), 1, kLead + 10, stepped},
      {"overlap below 8 after a far match", lead(near_after_far), 1, kLead + 30, near_after_far_out},
      {"delta literals", lead(delta), 0, kLead + 8, delta_out},
      {"short literals past the literal stream", lead(literals_short), 1, kLead + 8, std::nullopt},
      {"rest of the part past the literal stream", lead(near16), 1, kLead + 11, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_chunk(c.payload, c.mode, c.size, history), c.expected);
  }
}

// A chunk above 0x10000 bytes runs as two parts: the split field gives the first part's commands, the
// second part has far offsets of its own (relative to its own start), and the recent offset and the
// literal, near and length streams carry over.
TEST(Mermaid, TwoParts) {
  const Bytes history = counting(0x100, 3);
  constexpr std::size_t kPart = kMermaidPart;
  // First part: 16 literals, then 15-byte matches at near offset 16 up to 1 byte before the part's end,
  // which the literal stream fills. Second part: a far match of 8 from value 0x10 (16 bytes before the
  // second part), then its last byte filled as a delta literal at that match's offset.
  Table t{.literals = counting(16, 50), .preceding = history.size()};
  t.commands.push_back(near_command(0, 15));
  t.near = {16};
  std::size_t produced = 16 + 15;
  while (produced + 15 < kPart) {
    t.commands.push_back(recent_command(0, 15));
    produced += 15;
  }
  const std::size_t fill = kPart - produced;
  for (std::size_t i = 0; i < fill; ++i) t.literals.push_back(static_cast<std::uint8_t>(i));
  // Commands: 16 literals go by a pure-literal pair before the first match.
  t.commands.insert(t.commands.begin(), {recent_command(7, 0), recent_command(7, 0)});
  t.commands[2] = near_command(2, 15);
  t.split = t.commands.size();
  t.commands.push_back(3);
  t.far[1] = {0x10};
  t.literals.push_back(7);

  for (unsigned mode : {0u, 1u}) {
    SCOPED_TRACE(mode);
    Bytes all = history;
    auto literal = [&](std::uint8_t l, std::size_t recent) {
      all.push_back(mode == 1 ? l : static_cast<std::uint8_t>(l + all[all.size() - recent]));
    };
    for (std::size_t i = 0; i < 16; ++i) literal(t.literals[i], 8);
    copy_back(all, 16, produced - 16);
    for (std::size_t i = 0; i < fill; ++i) literal(t.literals[16 + i], 16);
    const std::size_t second = all.size();
    all.insert(all.end(), all.begin() + static_cast<std::ptrdiff_t>(second - 0x10),
               all.begin() + static_cast<std::ptrdiff_t>(second - 0x10 + 8));
    literal(7, 0x10);
    const Bytes expected(all.begin() + static_cast<std::ptrdiff_t>(history.size()), all.end());
    ASSERT_EQ(expected.size(), kPart + 9);
    EXPECT_EQ(decode_chunk(t.payload(), mode, kPart + 9, history), expected);

    // Without the split field the table is misread; a split above the command count fails.
    Table unsplit = t;
    unsplit.split.reset();
    EXPECT_EQ(decode_chunk(unsplit.payload(), mode, kPart + 9, history), std::nullopt);
    Table oversplit = t;
    oversplit.split = t.commands.size() + 1;
    EXPECT_EQ(decode_chunk(oversplit.payload(), mode, kPart + 9, history), std::nullopt);
  }
}

TEST(MermaidFarOffsets, ValueFormsAndBounds) {
  struct Case {
    const char* name;
    Bytes input;
    std::size_t count;
    std::uint64_t preceding;
    std::optional<std::vector<std::uint32_t>> values;
    std::size_t end = 0;
  };
  const Case cases[] = {
      {"three bytes each",
       {0x01, 0x02, 0x03, 0xFF, 0xFF, 0x00},
       2,
       0x030201,
       std::vector<std::uint32_t>{0x030201, 0xFFFF},
       6},
      {"equal to the bytes before the part", {0x00, 0x01, 0x00}, 1, 0x100, std::vector<std::uint32_t>{0x100}, 3},
      {"one more", {0x01, 0x01, 0x00}, 1, 0x100, std::nullopt},
      {"value past the input", {0x01, 0x01}, 1, 0x100, std::nullopt},
      {"count the input cannot hold", {0x01, 0x01, 0x00}, 2, 0x100, std::nullopt},
      {"0xC00000 below 0xBFFFFF bytes: 3 bytes", {0x00, 0x00, 0xC0, 0x07}, 1, 0xBFFFFE, std::nullopt},
      {"0xBFFFFF and more: fourth byte 0",
       {0x00, 0x00, 0xC0, 0x00},
       1,
       0xC00000,
       std::vector<std::uint32_t>{0xC00000},
       4},
      {"fourth byte 2", {0x05, 0x00, 0xC0, 0x02}, 1, 0x1400005, std::vector<std::uint32_t>{0x1400005}, 4},
      {"fourth byte missing", {0x00, 0x00, 0xC0}, 1, 0xC00000, std::nullopt},
      {"below 0xC00000 stays 3 bytes", {0xFF, 0xFF, 0xBF, 0x09}, 1, 0xC00000, std::vector<std::uint32_t>{0xBFFFFF}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mermaid::MermaidLzTable table;
    auto end = mermaid::decode_far_offsets(table, c.input, 0, c.input.size(), 1, c.count, c.preceding);
    ASSERT_EQ(end.has_value(), c.values.has_value());
    if (!end) continue;
    EXPECT_EQ(*end, c.end);
    EXPECT_EQ(table.far_offsets[1], *c.values);
    EXPECT_TRUE(table.far_offsets[0].empty());
  }
}

}  // namespace
}  // namespace oodle
