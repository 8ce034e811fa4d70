// tANS blocks: the weight headers, the spread decode table and the five-state streams.
#include <gtest/gtest.h>

#include <spokewright_test/seed_corpus.hpp>

#include <random>

#include "corpora.hpp"
#include "entropy/harness.hpp"
#include "entropy_encoder.hpp"
#include "entropy_internal.hpp"

namespace oodle_test {
namespace {

using namespace encoder;
using oodle::entropy::TansLutEntry;
using oodle::entropy::TansTable;

Bytes header_bits(std::initializer_list<std::pair<std::uint32_t, unsigned>> fields) {
  MsbBitWriter w;
  for (auto [value, width] : fields) w.put(value, width);
  Bytes out = w.bytes();
  out.resize(out.size() + 8, 0);
  return out;
}

oodle::Result<TansTable> read_table(const Bytes& bytes, unsigned l_bits) {
  auto r = oodle::start_bit_reader(bytes, 0, bytes.size());
  if (!r) return oodle::fail();
  return oodle::entropy::read_tans_table(bytes, *r, l_bits);
}

oodle::Result<std::size_t> decode_payload(const Bytes& payload, std::size_t decoded, Bytes* out = nullptr) {
  Harness h(payload, decoded);
  auto c = h.context();
  auto result = oodle::entropy::decode_tans_block(c, oodle::Region::Output, kLead, payload.size(), 5, decoded);
  if (out) *out = h.decoded_bytes(kDestinations[0], decoded);
  return result;
}

TEST(Tans, SparseHeaders) {
  struct Case {
    const char* name;
    Bytes bits;
    unsigned l_bits;
    std::optional<std::vector<std::uint32_t>> weighted;  // symbol << 16 | weight
  };
  const Case cases[] = {
      {"one listed, the last takes the rest",
       header_bits({{0, 1}, {0, 3}, {8, 4}, {5, 8}, {100, 8}, {6, 8}}),
       8,
       {{5u << 16 | 100, 6u << 16 | 156}}},
      {"delta width 0 fails", header_bits({{0, 1}, {0, 3}, {0, 4}, {5, 8}, {6, 8}}), 8, std::nullopt},
      {"delta width 9 with L_bits 8 fails", header_bits({{0, 1}, {0, 3}, {9, 4}, {5, 8}, {1, 9}, {6, 8}}), 8,
       std::nullopt},
      {"a remainder of 1 fails", header_bits({{0, 1}, {0, 3}, {8, 4}, {5, 8}, {255, 8}, {6, 8}}), 8, std::nullopt},
      {"a remainder below the last listed weight fails",
       header_bits({{0, 1}, {0, 3}, {8, 4}, {5, 8}, {200, 8}, {6, 8}}), 8, std::nullopt},
      {"the same symbol twice fails", header_bits({{0, 1}, {0, 3}, {8, 4}, {5, 8}, {100, 8}, {5, 8}}), 8, std::nullopt},
      {"a zero first weight fails", header_bits({{0, 1}, {0, 3}, {8, 4}, {5, 8}, {0, 8}, {6, 8}}), 8, std::nullopt},
  };
  for (const Case& test : cases) {
    auto table = read_table(test.bits, test.l_bits);
    if (!test.weighted) {
      EXPECT_FALSE(table) << test.name;
      continue;
    }
    ASSERT_TRUE(table) << test.name;
    EXPECT_EQ(table->weighted, *test.weighted) << test.name;
  }
}

TEST(Tans, RiceHeaders) {
  // Q = 0, two symbols (0 and 1, one range), unary 0 and 0: each weight comes out 2, summing to 4.
  EXPECT_FALSE(read_table(header_bits({{1, 1}, {0, 3}, {1, 8}, {0, 2}, {1, 1}, {1, 1}}), 8));
  // One symbol fails.
  EXPECT_FALSE(read_table(header_bits({{1, 1}, {0, 3}, {0, 8}, {0, 1}, {1, 1}}), 8));
  // 256 symbols of weight 1 with L_bits 8, as the encoder writes them.
  Bytes all(256);
  for (unsigned s = 0; s < 256; ++s) all[s] = static_cast<std::uint8_t>(s);
  Bytes data = concat({all, {0, 0, 0, 0, 0}});
  auto payload = tans_payload(data, 8, TansHeader::Rice, 0);
  ASSERT_TRUE(payload);
  Bytes out;
  ASSERT_TRUE(decode_payload(*payload, data.size(), &out));
  EXPECT_EQ(out, data);
}

TEST(Tans, TableOfSingleSymbols) {
  TansTable table;
  for (unsigned s = 0; s < 256; ++s) table.single_symbols.push_back(static_cast<std::uint8_t>(s));
  std::vector<TansLutEntry> lut(256);
  ASSERT_TRUE(oodle::entropy::build_tans_lut(table, 8, lut));
  for (unsigned i = 0; i < 256; ++i) {
    EXPECT_EQ(lut[i].symbol, i);
    EXPECT_EQ(lut[i].bit_count, 8);
    EXPECT_EQ(lut[i].base, 0);
    EXPECT_EQ(lut[i].mask, 255u);
  }
}

TEST(Tans, TableWithOneSingleAtL11) {
  TansTable table{.single_symbols = {7}, .weighted = {3u << 16 | 2047}};
  std::vector<TansLutEntry> lut(2048);
  ASSERT_TRUE(oodle::entropy::build_tans_lut(table, 11, lut));
  EXPECT_EQ(lut[2047].symbol, 7);
  for (unsigned i = 0; i < 2047; ++i) ASSERT_EQ(lut[i].symbol, 3) << i;
}

// For any table the four regions end exactly full (build_tans_lut refuses anything else) and every
// symbol's entries cover the next states 0 to L - 1 exactly once.
TEST(Tans, EveryTableCoversEachStateOncePerSymbol) {
  std::mt19937 rng(21);
  for (int round = 0; round < 300; ++round) {
    const unsigned l_bits = 8 + round % 4, size = 1u << l_bits;
    const unsigned symbols = 2 + rng() % 60;
    std::vector<unsigned> weights(symbols, 1);
    for (unsigned left = size - symbols; left > 0;) {
      const unsigned take = std::min<unsigned>(left, 1 + rng() % (round % 2 ? 8 : 300));
      weights[rng() % symbols] += take;
      left -= take;
    }
    TansTable table;
    for (unsigned s = 0; s < symbols; ++s) {
      const unsigned symbol = s * 4 + (round % 4);
      if (weights[s] == 1) {
        table.single_symbols.push_back(static_cast<std::uint8_t>(symbol));
      } else {
        table.weighted.push_back(symbol << 16 | weights[s]);
      }
    }
    std::vector<TansLutEntry> lut(size);
    ASSERT_TRUE(oodle::entropy::build_tans_lut(table, l_bits, lut)) << "round " << round;
    std::vector<std::vector<unsigned>> covered(256, std::vector<unsigned>(size, 0));
    std::vector<unsigned> entries(256, 0);
    for (const TansLutEntry& entry : lut) {
      ++entries[entry.symbol];
      ASSERT_EQ(entry.mask, (1u << entry.bit_count) - 1);
      for (unsigned x = entry.base; x <= entry.base + entry.mask; ++x) {
        ASSERT_LT(x, size);
        ++covered[entry.symbol][x];
      }
    }
    for (unsigned s = 0; s < symbols; ++s) {
      const unsigned symbol = s * 4 + (round % 4);
      ASSERT_EQ(entries[symbol], weights[s]) << "round " << round;
      for (unsigned x = 0; x < size; ++x) ASSERT_EQ(covered[symbol][x], 1u) << "round " << round << " state " << x;
    }
  }
}

TEST(Tans, BlockChecks) {
  const Bytes data = text_corpus(700, 13);
  auto payload = tans_payload(data, 10, TansHeader::Rice, 2);
  ASSERT_TRUE(payload);
  Bytes out;
  ASSERT_TRUE(decode_payload(*payload, data.size(), &out));
  EXPECT_EQ(out, data);
  spokewright_test::write_seed("oodle_entropy", "tans-text", *coded_block(1, *payload, data.size()));

  EXPECT_FALSE(decode_payload(Bytes(payload->begin(), payload->begin() + 7), data.size())) << "payload of 7";
  EXPECT_FALSE(decode_payload(*payload, 4)) << "decoded size 4";
  Bytes reserved = *payload;
  reserved[0] |= 0x80;
  EXPECT_FALSE(decode_payload(reserved, data.size())) << "reserved bit";
  // Streams that do not meet: one symbol more or fewer than they hold.
  EXPECT_FALSE(decode_payload(*payload, data.size() + 1));
  EXPECT_FALSE(decode_payload(*payload, data.size() - 1));
}

TEST(Tans, FiveBytesAreTheInitialStates) {
  const Bytes data{9, 8, 7, 6, 5};
  auto payload = tans_payload(data, 11, TansHeader::Sparse, 0);
  ASSERT_TRUE(payload);
  Bytes out;
  ASSERT_TRUE(decode_payload(*payload, 5, &out));
  EXPECT_EQ(out, data);
  // The header ends where the forward stream's first state begins; a state above 255 fails.
  Harness h(*payload, 5);
  auto r = oodle::start_bit_reader(h.input, kLead, h.block_end());
  ASSERT_TRUE(r);
  oodle::read_bits(*r, 3);
  ASSERT_TRUE(oodle::entropy::read_tans_table(h.input, *r, 11));
  const std::size_t at = oodle::header_end(*r) - kLead;
  Bytes high = *payload;
  high[at + 1] |= 0x04;  // bit 10 of state 0
  EXPECT_FALSE(decode_payload(high, 5));
}

}  // namespace
}  // namespace oodle_test
