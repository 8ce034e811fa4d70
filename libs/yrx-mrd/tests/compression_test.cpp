/*
 * Exercises the compressed container around an MRD tree from both sides: what decompress_payload
 * accepts, refuses or passes through, and that compress_payload writes what it reads. The
 * container is twelve header bytes, three little-endian words (marker 0xFFFFFFFF, tree size,
 * stream size), followed by a zlib stream. The local helpers build a tree, deflate it and wrap it
 * with whatever sizes a test wants to claim, so a header can disagree with its stream. Error texts
 * are compared in full except where zlib's own wording follows, so rewording a message in the
 * library breaks these tests.
 */
#include "yrx_mrd/compression.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <spokewright_test/deflate_bomb.hpp>

#include "chunk_builder.hpp"

namespace yrx_mrd {
namespace {

using testing::Bytes;
using testing::put_u32;

// compressBound gives the worst-case length, so compress2 cannot run out of room. It then
// overwrites size with the length really written, and the resize drops the unused tail; without it
// the stream sizes taken from this result would be too large.
Bytes zlib_stream(const Bytes& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 6), Z_OK);
  out.resize(size);
  return out;
}

// Writes both sizes exactly as given and never compares them with the stream, which is what lets
// the fault cases lie about either one.
Bytes envelope(std::uint32_t tree_size, std::uint32_t stream_size, const Bytes& stream) {
  Bytes out;
  put_u32(out, 0xFFFFFFFFu);
  put_u32(out, tree_size);
  put_u32(out, stream_size);
  out.insert(out.end(), stream.begin(), stream.end());
  return out;
}

// The generator starts from a fixed value, so equal n gives equal bytes on each run. The byte
// values stay in 0 to 6.
Bytes sample_tree(std::size_t n) {
  Bytes tree(n);
  std::uint32_t x = 12345;
  for (auto& b : tree) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>((x >> 16) % 7);  // compressible but not trivial
  }
  return tree;
}

TEST(DecompressPayload, PlainInputComesBackUnchanged) {
  // None of these begins with four 0xFF bytes: one is empty, one stops after three, and the last
  // differs only in its fourth byte although it is long enough for a header. Input without the
  // full marker counts as a plain tree and is no error.
  for (const Bytes& input : {Bytes{}, Bytes{0xFF, 0xFF, 0xFF}, Bytes{0xAA, 0xAA, 0xAA, 0xAA, 1, 2},
                             Bytes{0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 0, 0, 0, 0, 0, 0}}) {
    auto out = decompress_payload(input);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(*out, input);
  }
}

TEST(DecompressPayload, HeaderAndSizeFaults) {
  const Bytes tree = sample_tree(124);
  const Bytes stream = zlib_stream(tree);
  const auto n = static_cast<std::uint32_t>(stream.size());
  // A zlib stream ends with a four-byte Adler-32. Cutting three bytes leaves the deflate data
  // whole and only the checksum short, so all 124 bytes can inflate and the stream must still be
  // refused.
  Bytes truncated_stream(stream.begin(), stream.end() - 3);
  Bytes bad_header = stream;
  // The first two bytes of a zlib stream, read as a big-endian number, must be a multiple of 31.
  // Flipping the lowest bit of the first byte shifts that number by 256, which is not such a
  // multiple.
  bad_header[0] ^= 0x01;
  Bytes bad_checksum = stream;
  bad_checksum.back() ^= 0xFF;

  struct Case {
    const char* name;
    Bytes input;
    std::string error;  // a trailing '*' means "begins with"
  };
  // Deflate expands at most about 1032 to 1, so n * 1032 is the most that n stream bytes can
  // yield. The cases on either side of that bound expect the same message with the true count of
  // 124, and a bad checksum still comes before the size mismatch. An implausible tree size may
  // therefore not cut the inflating short.
  const Case cases[] = {
      {"11 bytes", Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0}, "incomplete MRD compression header"},
      {"stream one byte longer than input", envelope(124, n + 1, stream),
       "compressed MRD payload exceeds input length"},
      {"huge stream size", envelope(124, 0xFFFFFFFFu, stream), "compressed MRD payload exceeds input length"},
      {"empty stream", envelope(124, 0, stream), "invalid zlib payload: *"},
      {"tree size too small", envelope(10, n, stream), "decompressed size mismatch: header says 10, got 124"},
      {"tree size too large", envelope(200, n, stream), "decompressed size mismatch: header says 200, got 124"},
      {"tree size of 4 GiB", envelope(0xFFFFFFFFu, n, stream),
       "MRD payload is larger than 1 GiB: header says 4294967295"},
      {"one byte over the limit", envelope(kMaxTreeSize + 1, n, stream),
       "MRD payload is larger than 1 GiB: header says 1073741825"},
      {"more than the stream can hold", envelope(n * 1032 + 1, n, stream),
       fmt::format("decompressed size mismatch: header says {}, got 124", n * 1032 + 1)},
      {"as much as the stream can hold", envelope(n * 1032, n, stream),
       fmt::format("decompressed size mismatch: header says {}, got 124", n * 1032)},
      {"cut stream", envelope(124, n - 3, truncated_stream), "invalid zlib payload: unexpected end of stream"},
      {"bad zlib header", envelope(124, n, bad_header), "invalid zlib payload: incorrect header check"},
      {"bad checksum", envelope(124, n, bad_checksum), "invalid zlib payload: incorrect data check"},
      {"bad checksum, more than the stream can hold", envelope(n * 1032 + 1, n, bad_checksum),
       "invalid zlib payload: incorrect data check"},
  };
  for (const auto& c : cases) {
    auto out = decompress_payload(c.input);
    ASSERT_FALSE(out.has_value()) << c.name;
    // rfind with position 0 can match only at the start, so a result of 0 means the error has the
    // expected prefix.
    if (c.error.back() == '*') {
      EXPECT_EQ(out.error().rfind(c.error.substr(0, c.error.size() - 1), 0), 0u) << c.name << ": " << out.error();
    } else {
      EXPECT_EQ(out.error(), c.error) << c.name;
    }
  }
}

TEST(DecompressPayload, ExactStreamSizeAndIgnoredTail) {
  const Bytes tree = sample_tree(124);
  const Bytes stream = zlib_stream(tree);
  const auto n = static_cast<std::uint32_t>(stream.size());

  auto exact = decompress_payload(envelope(124, n, stream));
  ASSERT_TRUE(exact.has_value()) << exact.error();
  EXPECT_EQ(*exact, tree);

  // Bytes inside the declared range after the stream's end, and bytes after the range, are not looked at.
  Bytes padded = stream;
  padded.insert(padded.end(), {1, 2, 3});
  Bytes input = envelope(124, n + 3, padded);
  input.insert(input.end(), {9, 9, 9, 9, 9});
  auto tail = decompress_payload(input);
  ASSERT_TRUE(tail.has_value()) << tail.error();
  EXPECT_EQ(*tail, tree);
}

TEST(DecompressPayload, BombsAreRefusedBeforeTheyInflate) {
  // 4 GiB of zeros in 27 MB: refused from the header alone, nothing is inflated.
  const Bytes four_gib = spokewright_test::zlib_zero_run((std::uint64_t{1} << 32) / 258);
  auto refused = decompress_payload(spokewright_test::mrd_envelope(0xFFFFFFFFu, four_gib));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "MRD payload is larger than 1 GiB: header says 4294967295");

  // A small tree size over a long stream: the surplus is counted, not kept, and named to the byte; past the
  // cap counting stops with the cap's message.
  const Bytes long_run = spokewright_test::zlib_zero_run(std::uint64_t{1} << 14);  // 4 MiB of zeros
  auto mismatch = decompress_payload(spokewright_test::mrd_envelope(10, long_run));
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error(), "decompressed size mismatch: header says 10, got 4227073");
  const Bytes past_cap = spokewright_test::zlib_zero_run(kMaxTreeSize / 258 + 1);  // 1 GiB and 258 bytes
  auto capped = decompress_payload(spokewright_test::mrd_envelope(10, past_cap));
  ASSERT_FALSE(capped.has_value());
  EXPECT_EQ(capped.error(), "MRD payload is larger than 1 GiB: header says 10, got more than 1073741824");

  // The hand-made stream is a true zlib stream: a short one inflates to its zeros.
  const Bytes short_run = spokewright_test::zlib_zero_run(1000);
  auto zeros = decompress_payload(spokewright_test::mrd_envelope(258001, short_run));
  ASSERT_TRUE(zeros.has_value()) << zeros.error();
  EXPECT_EQ(*zeros, Bytes(258001, 0));
}

TEST(CompressPayload, RoundTripsAndLaysOutTheHeader) {
  // Larger than the decompressor's first growth step, so the buffer grows while inflating.
  for (std::size_t size : {std::size_t{0}, std::size_t{124}, std::size_t{3} << 20}) {
    const Bytes tree = sample_tree(size);
    auto file = compress_payload(tree);
    ASSERT_TRUE(file.has_value()) << file.error();
    ASSERT_GE(file->size(), 12u);
    // Reads the words byte by byte as little-endian, so the check does not depend on the host's
    // byte order. The size assertion above keeps the highest index used, 11, in range.
    auto u32_at = [&](std::size_t at) {
      return std::uint32_t{(*file)[at]} | std::uint32_t{(*file)[at + 1]} << 8 | std::uint32_t{(*file)[at + 2]} << 16 |
             std::uint32_t{(*file)[at + 3]} << 24;
    };
    EXPECT_EQ(u32_at(0), 0xFFFFFFFFu);
    EXPECT_EQ(u32_at(4), size);
    EXPECT_EQ(u32_at(8), file->size() - 12);
    auto back = decompress_payload(*file);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, tree);
  }
}

}  // namespace
}  // namespace yrx_mrd
