// Huffman blocks: the code-length headers, the table build and the three-stream layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include <spokewright_test/seed_corpus.hpp>

#include "corpora.hpp"
#include "entropy/harness.hpp"
#include "entropy_encoder.hpp"
#include "entropy_internal.hpp"

namespace oodle_test {
namespace {

using namespace encoder;
using oodle::entropy::HuffmanStreamForm;

// Writes header fields given as (value, width) pairs, most significant bit first.
Bytes header_bits(std::initializer_list<std::pair<std::uint32_t, unsigned>> fields) {
  MsbBitWriter w;
  for (auto [value, width] : fields) w.put(value, width);
  return w.bytes();
}

oodle::Result<std::size_t> decode_payload(const Bytes& payload, std::size_t decoded, Bytes* out,
                                          HuffmanStreamForm form = HuffmanStreamForm::Three) {
  Harness h(payload, decoded);
  auto c = h.context();
  auto result = oodle::entropy::decode_huffman_block(c, oodle::Region::Output, kLead, payload.size(), 5, decoded, form);
  if (out) *out = h.decoded_bytes(kDestinations[0], decoded);
  return result;
}

// The sparse header listing 0x41 and then 0x42, both of length 1.
Bytes two_symbol_header() { return header_bits({{0, 1}, {0, 1}, {2, 8}, {0, 3}, {0x41, 8}, {0x42, 8}}); }

TEST(Huffman, TwoCodesOfLengthOneDecodeBitByBit) {
  // Symbol i goes to stream i mod 3 (forward, backward, middle); stream bits are taken from each byte's
  // least significant bit up: 0 decodes 0x41 and 1 decodes 0x42.
  const Bytes payload = concat({two_symbol_header(), {0x01, 0x00}, {0x00}, {0x03}, {0x01}});
  Bytes out;
  auto consumed = decode_payload(payload, 6, &out);
  ASSERT_TRUE(consumed);
  EXPECT_EQ(*consumed, payload.size());
  EXPECT_EQ(out, (Bytes{0x41, 0x42, 0x42, 0x41, 0x41, 0x42}));
  spokewright_test::write_seed("oodle_entropy", "huffman-two-codes", *coded_block(2, payload, 100));

  // The forward stream ending one byte before the middle start fails the end check.
  const Bytes gap = concat({two_symbol_header(), {0x02, 0x00}, {0x00, 0x00}, {0x03}, {0x01}});
  EXPECT_FALSE(decode_payload(gap, 6, nullptr));
}

TEST(Huffman, TableOfTwoCodesFollowsTheFirstStreamBit) {
  oodle::entropy::LengthBuckets buckets;
  buckets.append(1, 0x41);
  buckets.append(1, 0x42);
  oodle::entropy::HuffmanLut lut;
  ASSERT_TRUE(oodle::entropy::build_huffman_lut(buckets, lut));
  for (unsigned i = 0; i < 2048; ++i) {
    ASSERT_EQ(lut.lengths[i], 1);
    ASSERT_EQ(lut.symbols[i], (i & 1) ? 0x42 : 0x41) << i;
  }
}

TEST(Huffman, TableBuildRefusesCodesThatDoNotFillIt) {
  struct Case {
    const char* name;
    std::vector<std::pair<unsigned, std::uint8_t>> codes;  // (length, symbol)
    bool valid;
  };
  const Case cases[] = {
      {"three of length 1 (over-full)", {{1, 1}, {1, 2}, {1, 3}}, false},
      {"one of length 1 (short)", {{1, 1}}, false},
      {"1, 2, 2", {{1, 1}, {2, 2}, {2, 3}}, true},
      {"2048 slots of length 11 need 2048 codes; 256 leave it short", {}, false},
      {"one of 1, then 1024 slots of length 11 over 256 symbols: short", {{1, 0}}, false},
  };
  for (const Case& test : cases) {
    oodle::entropy::LengthBuckets buckets;
    for (auto [length, symbol] : test.codes) buckets.append(length, symbol);
    if (std::string(test.name).starts_with("2048")) {
      for (unsigned s = 0; s < 256; ++s) buckets.append(11, static_cast<std::uint8_t>(s));
    }
    oodle::entropy::HuffmanLut lut;
    EXPECT_EQ(build_huffman_lut(buckets, lut).has_value(), test.valid) << test.name;
  }
  // Every index reversal lands once: the permutation is its own inverse.
  std::array<std::uint8_t, 2048> bytes{};
  for (unsigned i = 0; i < 2048; ++i) bytes[i] = static_cast<std::uint8_t>(i);
  oodle::entropy::reverse_lut_order(bytes);
  EXPECT_EQ(bytes[1], static_cast<std::uint8_t>(1024 & 0xFF));
  EXPECT_EQ(bytes[2], static_cast<std::uint8_t>(512 & 0xFF));
  EXPECT_EQ(bytes[3], static_cast<std::uint8_t>(1536 & 0xFF));
  oodle::entropy::reverse_lut_order(bytes);
  for (unsigned i = 0; i < 2048; ++i) ASSERT_EQ(bytes[i], static_cast<std::uint8_t>(i));
}

// The decoder's table (symbol and length in one entry, in stream bit order) holds exactly what the
// filled table holds after its reversal, and both refuse the same codes.
TEST(Huffman, DecodeTableIsTheFilledTableInStreamOrder) {
  std::mt19937 rng(11);
  std::size_t valid = 0;
  for (unsigned round = 0; round < 300; ++round) {
    std::vector<std::uint64_t> counts(256, 0);
    const unsigned symbols = 2 + rng() % 255;
    for (unsigned i = 0; i < symbols; ++i) counts[rng() % 256] += 1 + (rng() % 4 == 0 ? rng() % 100000 : rng() % 50);
    std::vector<unsigned> lengths = huffman_code_lengths(counts);
    // Every third round breaks the code: a length changed leaves it short or over-full.
    if (round % 3 == 2) {
      for (unsigned& length : lengths) {
        if (length != 0) {
          length = length == 11 ? 10 : length + 1;
          break;
        }
      }
    }
    oodle::entropy::LengthBuckets buckets;
    for (unsigned sym = 0; sym < 256; ++sym) {
      if (lengths[sym] != 0) buckets.append(lengths[sym], static_cast<std::uint8_t>(sym));
    }
    oodle::entropy::HuffmanLut lut;
    oodle::entropy::HuffmanDecodeTable table;
    const bool filled = build_huffman_lut(buckets, lut).has_value();
    ASSERT_EQ(build_huffman_decode_table(buckets, table).has_value(), filled) << round;
    if (!filled) continue;
    ++valid;
    for (unsigned i = 0; i < 2048; ++i) {
      ASSERT_EQ(table[i], lut.symbols[i] << 8 | lut.lengths[i]) << round << " index " << i;
    }
  }
  EXPECT_GT(valid, 150u);
}

// Long blocks take two codes per lookup, the streams running ahead of each other and catching up at
// the end. Valid blocks of both stream forms, then their bytes flipped and their sizes changed, decode
// exactly as with one code per lookup, failures included.
TEST(Huffman, PairLookupsDecodeAsSingleOnes) {
  const std::vector<std::pair<std::string, Bytes>> corpora = {
      {"text", text_corpus(60000, 21)},
      {"texture", texture_corpus(20000, 22)},
      {"few symbols", few_symbols_corpus(9001, 23)},
      {"skewed",
       [] {
         Bytes b = random_corpus(12000, 24);
         for (std::size_t i = 0; i < b.size(); i += 2) b[i] = 'e';
         return b;
       }()},
  };
  // One set of buffers for all decodes (fresh scratch buffers per decode cost more than the decode).
  Bytes scratch_a(oodle::kScratchSize), scratch_b(oodle::kScratchSize);
  const auto decode = [&](const Bytes& payload, std::size_t decoded, HuffmanStreamForm form,
                          oodle::entropy::HuffmanLookup lookup) -> std::optional<Bytes> {
    Bytes input = concat({Bytes(kLead, 0x5A), payload, Bytes(kPadding, 0xA5)});
    Bytes output(decoded + 13, 0xCC);
    oodle::QuantumContext c{.input = input, .output = output, .scratch_a = scratch_a, .scratch_b = scratch_b};
    auto result =
        oodle::entropy::decode_huffman_block(c, oodle::Region::Output, kLead, payload.size(), 5, decoded, form, lookup);
    // Nothing is written past the destination, whatever the payload.
    EXPECT_TRUE(std::all_of(output.end() - 8, output.end(), [](std::uint8_t b) { return b == 0xCC; }));
    if (!result) return std::nullopt;
    if (*result != payload.size()) return Bytes{};
    return Bytes(output.begin() + 5, output.begin() + 5 + static_cast<std::ptrdiff_t>(decoded));
  };
  std::size_t compared = 0;
  for (const auto& [name, data] : corpora) {
    for (bool six : {false, true}) {
      const HuffmanStreamForm form = six ? HuffmanStreamForm::Six : HuffmanStreamForm::Three;
      auto payload = huffman_payload(data, six, HuffmanHeader::Auto, 0);
      ASSERT_TRUE(payload) << name;
      const auto same = [&](const Bytes& p, std::size_t decoded, const char* what, std::size_t at) {
        const auto pairs = decode(p, decoded, form, oodle::entropy::HuffmanLookup::Auto);
        const auto single = decode(p, decoded, form, oodle::entropy::HuffmanLookup::Single);
        ASSERT_EQ(pairs, single) << name << (six ? " six" : " three") << " " << what << " " << at;
        ++compared;
      };
      ASSERT_EQ(decode(*payload, data.size(), form, oodle::entropy::HuffmanLookup::Auto), data) << name;
      for (std::size_t decoded : {data.size() - 1, data.size() + 1, data.size() + 40, data.size() - 40}) {
        same(*payload, decoded, "size", decoded);
      }
      // Every byte of the first and last 64 (headers, splits, stream ends), a sample of the rest.
      const std::size_t n = payload->size();
      for (std::size_t i = 0; i < n; i += (i < 64 || i + 64 >= n) ? 1 : 61) {
        for (std::uint8_t flip : {std::uint8_t{0x01}, std::uint8_t{0x40}, std::uint8_t{0xFF}}) {
          Bytes mutated = *payload;
          mutated[i] ^= flip;
          same(mutated, data.size(), "byte", i);
        }
      }
    }
  }
  EXPECT_GT(compared, 5000u);
}

TEST(Huffman, HeaderFailures) {
  const Bytes tail(8, 0);
  struct Case {
    const char* name;
    Bytes header;
  };
  const Case cases[] = {
      {"header form 1, 1", header_bits({{1, 1}, {1, 1}})},
      {"sparse with k = 0", header_bits({{0, 2}, {0, 8}})},
      {"sparse with w = 5", header_bits({{0, 2}, {2, 8}, {5, 3}, {1, 8}, {0, 5}, {2, 8}, {0, 5}})},
      {"sparse with a length of 12", header_bits({{0, 2}, {2, 8}, {4, 3}, {1, 8}, {11, 4}, {2, 8}, {0, 4}})},
      {"sparse with three codes of length 1", header_bits({{0, 2}, {3, 8}, {0, 3}, {1, 8}, {2, 8}, {3, 8}})},
      // Gamma form, f = 0, starting at symbol 0 with a run of 257 (G = 258).
      {"gamma run passing symbol 256", header_bits({{0, 1}, {1, 1}, {0, 2}, {1, 1}, {0, 7}, {258, 9}})},
      // A run of 2 from 0 (lengths 1, 1), then a gap of 255: symbol 257.
      {"gamma gap past symbol 256",
       header_bits({{0, 1}, {1, 1}, {0, 2}, {1, 1}, {3, 2}, {1, 14}, {1, 10}, {0, 7}, {256, 9}})},
  };
  for (const Case& test : cases) {
    EXPECT_FALSE(decode_payload(concat({test.header, tail}), 10, nullptr)) << test.name;
  }
}

TEST(Huffman, GammaGapEndingAtSymbol256EndsTheList) {
  // f = 0, z = 1; a run of 2 (G = 3) with the length codes of 1 and 1 (v = 13 after the average 32,
  // v = 9 after 25); a gap of 254 (G = 255) brings the symbol to 256: no further run is read.
  const Bytes header = header_bits({{0, 1}, {1, 1}, {0, 2}, {1, 1}, {3, 2}, {1, 14}, {1, 10}, {0, 6}, {255, 8}});
  // Symbol 0 has code 0, symbol 1 code 1: the same streams as the two-symbol example.
  const Bytes payload = concat({header, {0x01, 0x00}, {0x00}, {0x03}, {0x01}});
  Bytes out;
  auto consumed = decode_payload(payload, 6, &out);
  ASSERT_TRUE(consumed);
  EXPECT_EQ(out, (Bytes{0, 1, 1, 0, 0, 1}));
}

TEST(Huffman, OneSymbolBlocksAreTheirHeader) {
  struct Case {
    const char* name;
    HuffmanHeader header;
    std::uint8_t symbol;
  };
  const Case cases[] = {
      {"sparse", HuffmanHeader::Sparse, 0x41},
      {"Rice, symbol 0 (no range values)", HuffmanHeader::Rice, 0},
      {"Rice, symbol 0x41 (one start value)", HuffmanHeader::Rice, 0x41},
  };
  for (const Case& test : cases) {
    const Bytes data(300, test.symbol);
    auto payload = huffman_payload(data, false, test.header, 0);
    ASSERT_TRUE(payload) << test.name;
    EXPECT_LE(payload->size(), 5u) << test.name;
    Bytes out;
    auto consumed = decode_payload(*payload, data.size(), &out);
    ASSERT_TRUE(consumed) << test.name;
    EXPECT_EQ(*consumed, payload->size()) << test.name;
    EXPECT_EQ(out, data) << test.name;
    // The one-symbol fill checks its whole range first.
    Harness h(*payload, 0);
    auto c = h.context();
    EXPECT_FALSE(oodle::entropy::decode_huffman_block(c, oodle::Region::ScratchB, kLead, payload->size(),
                                                      oodle::kScratchSize - 299, 300, HuffmanStreamForm::Three));
  }
}

TEST(Huffman, SixStreamsSplitTheOutputInHalves) {
  // An odd size: the first half takes the odd byte. A wrong split shifts every byte of the second half.
  const Bytes data = text_corpus(1001, 8);
  auto payload = huffman_payload(data, true, HuffmanHeader::Rice, 1);
  ASSERT_TRUE(payload);
  Bytes out;
  ASSERT_TRUE(decode_payload(*payload, data.size(), &out, HuffmanStreamForm::Six));
  EXPECT_EQ(out, data);
  // Read as three streams the same payload fails.
  EXPECT_FALSE(decode_payload(*payload, data.size(), nullptr, HuffmanStreamForm::Three));
  spokewright_test::write_seed("oodle_entropy", "huffman6-text", *coded_block(4, *payload, data.size()));
}

TEST(Huffman, StreamsThatCrossOrOverrunFail) {
  const Bytes data = text_corpus(400, 12);
  auto payload = huffman_payload(data, false, HuffmanHeader::Gamma, 0);
  ASSERT_TRUE(payload);
  ASSERT_TRUE(decode_payload(*payload, data.size(), nullptr));
  // More or less output than the streams hold. (A symbol or two more may still decode from the zero bits
  // that fill a stream's last byte; thirty cannot.)
  EXPECT_FALSE(decode_payload(*payload, data.size() + 30, nullptr));
  EXPECT_FALSE(decode_payload(*payload, data.size() - 1, nullptr));
  // A split that points the middle stream past the payload's end.
  Bytes far = *payload;
  std::size_t h = 0;
  {
    Harness probe(*payload, data.size());
    auto r = oodle::start_bit_reader(probe.input, kLead, probe.block_end());
    ASSERT_TRUE(r);
    oodle::read_bit(*r);
    oodle::entropy::LengthBuckets buckets;
    std::uint8_t single = 0;
    ASSERT_TRUE(oodle::entropy::read_gamma_code_lengths(probe.input, *r, buckets, single));
    h = oodle::header_end(*r) - kLead;
  }
  far[h] = 0xFF;
  far[h + 1] = 0xFF;
  EXPECT_FALSE(decode_payload(far, data.size(), nullptr));
}

}  // namespace
}  // namespace oodle_test
