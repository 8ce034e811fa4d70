// decode(encode(x)) == x for every block type over seeded corpora, into each of the three destinations.
// The encoder shares no code with the decoder, so a misreading on either side breaks the round trip.
#include <gtest/gtest.h>

#include <functional>

#include <spokewright_test/seed_corpus.hpp>

#include "corpora.hpp"
#include "entropy/harness.hpp"
#include "entropy_encoder.hpp"
#include "entropy_internal.hpp"

namespace oodle_test {
namespace {

using namespace encoder;

struct Spec {
  std::string name;
  BlockSpec block;
  // Encodable whatever the data (random data aside) up to this many distinct symbols; run-length forms
  // (1) are sure to save bytes only on runs.
  unsigned max_symbols = 256;
};

const BlockSpec kHuffman{.kind = Kind::Huffman3};
const BlockSpec kHuffmanGamma{.kind = Kind::Huffman3, .huffman_header = HuffmanHeader::Gamma};
const BlockSpec kTans{.kind = Kind::Tans};
const BlockSpec kStoredShort{};
const BlockSpec kRle{.kind = Kind::Rle};
const BlockSpec kRecursiveHuffman{.kind = Kind::Recursive, .child = &kHuffman, .parts = 3};

std::vector<Spec> specs() {
  std::vector<Spec> out = {
      {"stored", {}},
      {"huffman3 sparse", {.kind = Kind::Huffman3, .huffman_header = HuffmanHeader::Sparse}, 255},
      {"huffman6 sparse", {.kind = Kind::Huffman6, .huffman_header = HuffmanHeader::Sparse}, 255},
      {"huffman6 rice f2", {.kind = Kind::Huffman6, .huffman_header = HuffmanHeader::Rice, .huffman_f = 2}},
      {"tans sparse", {.kind = Kind::Tans, .tans_header = TansHeader::Sparse}, 8},
      {"rle inline", {.kind = Kind::Rle}, 1},
      {"rle coded by huffman", {.kind = Kind::Rle, .child = &kHuffman}},
      {"rle coded by huffman, raw tail", {.kind = Kind::Rle, .child = &kHuffmanGamma, .raw_tail = 7}},
      {"rle coded by tans", {.kind = Kind::Rle, .child = &kTans, .raw_tail = 1}},
      {"recursive of huffman", {.kind = Kind::Recursive, .child = &kHuffman, .parts = 2}},
      {"recursive of tans, 5 parts", {.kind = Kind::Recursive, .child = &kTans, .parts = 5}},
      {"recursive of rle", {.kind = Kind::Recursive, .child = &kRle, .parts = 3}, 1},
      {"recursive of recursive", {.kind = Kind::Recursive, .child = &kRecursiveHuffman, .parts = 2}},
      {"multi-array direct", {.kind = Kind::MultiArray, .child = &kHuffman, .sources = 0}},
      {"multi-array 1 source", {.kind = Kind::MultiArray, .child = &kHuffman, .sources = 1, .segment_length = 500}},
      {"multi-array 3 sources", {.kind = Kind::MultiArray, .child = &kHuffman, .sources = 3, .segment_length = 90}},
      {"multi-array packed",
       {.kind = Kind::MultiArray, .child = &kTans, .sources = 2, .packed = true, .segment_length = 70}},
      {"multi-array of rle", {.kind = Kind::MultiArray, .child = &kRle, .sources = 4, .segment_length = 300}, 1},
  };
  for (unsigned f = 0; f < 4; ++f) {
    out.push_back({"huffman3 gamma f" + std::to_string(f),
                   {.kind = Kind::Huffman3, .huffman_header = HuffmanHeader::Gamma, .huffman_f = f}});
    out.push_back({"huffman3 rice f" + std::to_string(f),
                   {.kind = Kind::Huffman3, .huffman_header = HuffmanHeader::Rice, .huffman_f = f}});
  }
  for (unsigned bits = 8; bits <= 11; ++bits) {
    out.push_back({"tans rice L" + std::to_string(bits) + " q" + std::to_string(bits - 8),
                   {.kind = Kind::Tans, .tans_bits = bits, .tans_header = TansHeader::Rice, .tans_q = bits - 8}});
  }
  out.push_back({"tans rice q7", {.kind = Kind::Tans, .tans_header = TansHeader::Rice, .tans_q = 7}});
  return out;
}

std::vector<Corpus> corpora() {
  return {
      {"zeros", zeros_corpus(3001)},         {"text", text_corpus(5000, 1)},
      {"text, long", text_corpus(60000, 2)}, {"random", random_corpus(2000, 3)},
      {"texture", texture_corpus(4096, 4)},  {"few symbols", few_symbols_corpus(777, 5)},
  };
}

unsigned distinct(const Bytes& data) {
  bool seen[256] = {};
  unsigned n = 0;
  for (auto b : data) n += !seen[b], seen[b] = true;
  return n;
}

TEST(EntropyRoundTrip, EveryTypeEveryCorpusEveryDestination) {
  for (const Corpus& corpus : corpora()) {
    for (const Spec& spec : specs()) {
      auto block = encode_block(corpus.bytes, spec.block);
      if (!block) {
        // Only incompressible data, or a header form with too few symbol slots, may be refused.
        EXPECT_TRUE(corpus.name == "random" || distinct(corpus.bytes) > spec.max_symbols)
            << spec.name << " refused " << corpus.name;
        continue;
      }
      spokewright_test::write_seed("oodle_entropy", "roundtrip-" + spec.name + "-" + corpus.name, *block);
      for (const Destination& destination : kDestinations) {
        auto decoded = decode_block(*block, corpus.bytes.size(), destination);
        ASSERT_TRUE(decoded) << spec.name << " / " << corpus.name << " / " << destination.name;
        EXPECT_EQ(*decoded, corpus.bytes) << spec.name << " / " << corpus.name << " / " << destination.name;
      }
    }
  }
}

// A block may end the quantum's input: only tANS streams look ahead of their bytes (their refills load
// whole words), so every other type decodes with nothing after the block.
TEST(EntropyRoundTrip, BlocksThatEndTheInput) {
  const Bytes data = text_corpus(3000, 77);
  const BlockSpec huffman{.kind = Kind::Huffman3};
  const std::pair<const char*, BlockSpec> cases[] = {
      {"stored", {}},
      {"huffman3 sparse", {.kind = Kind::Huffman3, .huffman_header = HuffmanHeader::Sparse}},
      {"huffman3 gamma", {.kind = Kind::Huffman3, .huffman_header = HuffmanHeader::Gamma}},
      {"huffman6 rice", {.kind = Kind::Huffman6, .huffman_header = HuffmanHeader::Rice, .huffman_f = 1}},
      {"rle coded by huffman", {.kind = Kind::Rle, .child = &huffman, .raw_tail = 3}},
      {"recursive of huffman", {.kind = Kind::Recursive, .child = &huffman, .parts = 4}},
      {"multi-array of huffman", {.kind = Kind::MultiArray, .child = &huffman, .sources = 3, .segment_length = 80}},
  };
  for (const auto& [name, spec] : cases) {
    auto block = encode_block(data, spec);
    ASSERT_TRUE(block) << name;
    for (const Destination& destination : kDestinations) {
      auto decoded = decode_block(*block, data.size(), destination, 0);
      ASSERT_TRUE(decoded) << name << " / " << destination.name;
      EXPECT_EQ(*decoded, data) << name;
    }
  }
}

// Short blocks run the streams' slow paths alone, and lengths around the fast loops' edges. Their payloads
// are often no smaller than the data, so no coded header can carry them: the types' decoders are called.
TEST(EntropyRoundTrip, ShortPayloads) {
  for (std::size_t n = 1; n <= 40; ++n) {
    for (const Bytes& data : {text_corpus(n, static_cast<std::uint32_t>(n)), few_symbols_corpus(n, 9)}) {
      struct Case {
        const char* name;
        std::optional<Bytes> payload;
        std::function<oodle::Result<std::size_t>(oodle::QuantumContext&, std::size_t)> decode;
      };
      using namespace oodle::entropy;
      const Case cases[] = {
          {"huffman3", huffman_payload(data, false, HuffmanHeader::Auto, 0),
           [&](oodle::QuantumContext& c, std::size_t size) {
             return decode_huffman_block(c, oodle::Region::Output, kLead, size, 5, n, HuffmanStreamForm::Three);
           }},
          {"huffman6", huffman_payload(data, true, HuffmanHeader::Gamma, 0),
           [&](oodle::QuantumContext& c, std::size_t size) {
             return decode_huffman_block(c, oodle::Region::Output, kLead, size, 5, n, HuffmanStreamForm::Six);
           }},
          {"tans", tans_payload(data, 9, TansHeader::Auto, 1),
           [&](oodle::QuantumContext& c, std::size_t size) {
             return decode_tans_block(c, oodle::Region::Output, kLead, size, 5, n);
           }},
          {"rle", rle_payload(data, {.kind = Kind::Rle}),
           [&](oodle::QuantumContext& c, std::size_t size) {
             return decode_rle_block(c, oodle::Region::Output, kLead, size, 5, n, 0, 0);
           }},
      };
      for (const Case& test : cases) {
        if (!test.payload) continue;  // a form the data is too short for (a six-stream half, tANS below 5)
        Harness h(*test.payload, n);
        auto c = h.context();
        auto consumed = test.decode(c, test.payload->size());
        ASSERT_TRUE(consumed) << test.name << " n=" << n;
        EXPECT_EQ(*consumed, test.payload->size()) << test.name << " n=" << n;
        EXPECT_EQ(h.decoded_bytes(kDestinations[0], n), data) << test.name << " n=" << n;
      }
    }
  }
}

// A tANS block of exactly five bytes holds only its final states.
TEST(EntropyRoundTrip, TansOfFiveBytes) {
  const Bytes data{7, 200, 0, 255, 7};
  auto payload = tans_payload(data, 8, TansHeader::Sparse, 0);
  ASSERT_TRUE(payload);
  // Its payload outgrows the five bytes, so no coded header can carry it: the type's decoder is called.
  Harness h(*payload, data.size());
  auto c = h.context();
  auto consumed = oodle::entropy::decode_tans_block(c, oodle::Region::Output, kLead, payload->size(), 5, data.size());
  ASSERT_TRUE(consumed);
  EXPECT_EQ(*consumed, payload->size());
  EXPECT_EQ(h.decoded_bytes(kDestinations[0], data.size()), data);
}

}  // namespace
}  // namespace oodle_test
