// The PNG encoder read back by libpng and by hand (chunks, filters), its messages, and the PNG path rule.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "assets/png.hpp"
#include "fixtures/png_fixtures.hpp"

namespace spokewright {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads the big-endian 32-bit number at AT, so 00 00 00 0D gives 13. Each shifted byte is widened
// to unsigned first, because a byte promoted to int and shifted by 24 could reach the sign bit.
// The at() calls throw when fewer than four bytes remain.
std::uint32_t be32(const Bytes& bytes, std::size_t at) {
  return std::uint32_t{bytes.at(at)} << 24 | std::uint32_t{bytes.at(at + 1)} << 16 |
         std::uint32_t{bytes.at(at + 2)} << 8 | bytes.at(at + 3);
}

struct Chunk {
  std::string type;
  Bytes data;
};

// The chunks after the signature; every length and CRC checked.
std::vector<Chunk> chunks_of(const Bytes& png) {
  static const Bytes kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // The size test comes first so that the range of eight bytes is formed only when they exist.
  EXPECT_TRUE(png.size() >= 8 && Bytes(png.begin(), png.begin() + 8) == kSignature);
  std::vector<Chunk> chunks;
  // AT stands on a chunk's length field at each turn. A chunk takes 12 bytes besides its data:
  // four each for length, type and CRC.
  for (std::size_t at = 8; at < png.size();) {
    const std::uint32_t length = be32(png, at);
    EXPECT_LE(at + 12 + length, png.size());
    // EXPECT_LE only records the failure, so the loop has to stop here, or the ranges below would
    // run past the end of the file.
    if (at + 12 + length > png.size()) break;
    Chunk chunk{std::string(png.begin() + at + 4, png.begin() + at + 8),
                Bytes(png.begin() + at + 8, png.begin() + at + 8 + length)};
    // A PNG chunk's CRC covers the type and the data but not the length, hence the start at AT + 4
    // and the count of 4 + LENGTH.
    const auto crc = crc32(0, png.data() + at + 4, 4 + length);
    EXPECT_EQ(be32(png, at + 8 + length), crc) << chunk.type;
    chunks.push_back(std::move(chunk));
    at += 12 + length;
  }
  return chunks;
}

// Inflates a whole zlib stream and answers as many bytes as it really held. The one byte of room
// beyond EXPECTED lets a stream that is a byte too long show in the size, which callers compare
// with the exact figure.
Bytes inflate_all(const Bytes& data, std::size_t expected) {
  Bytes out(expected + 1);
  uLongf size = static_cast<uLongf>(out.size());
  EXPECT_EQ(uncompress(out.data(), &size, data.data(), static_cast<uLong>(data.size())), Z_OK);
  out.resize(size);
  return out;
}

// The sum that filter choice goes by: each byte is read as signed and its magnitude added, so 127
// counts 127, 128 counts 128 and 255 counts 1.
unsigned magnitude_sum(const Bytes& filtered) {
  unsigned sum = 0;
  for (std::uint8_t v : filtered) sum += v < 128 ? v : 256 - v;
  return sum;
}

// Takes whichever of left (a), above (b) and upper left (c) is nearest to a + b - c. Ties go to a,
// then b, and that order is part of the PNG format. With a = 12, b = 9, c = 10 the estimate is 11,
// the distances are 1, 2 and 1, and the answer is 12, not 10.
int paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Row ROW filtered with TYPE (1 Sub, 2 Up, 3 Average, 4 Paeth) against PRIOR (zeros above the first row).
Bytes filter_row(int type, const std::uint8_t* row, const std::uint8_t* prior, std::size_t length) {
  Bytes out(length);
  for (std::size_t i = 0; i < length; ++i) {
    // Four bytes back is the same channel of the pixel to the left; the first pixel has none and
    // counts it as 0. The neighbours are unfiltered bytes, and as ints they let the average of 255
    // and 255 come out as 255 without wrapping.
    const int a = i >= 4 ? row[i - 4] : 0, b = prior[i], c = i >= 4 ? prior[i - 4] : 0;
    const int predictor = type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : paeth(a, b, c);
    // The difference is kept modulo 256: 5 less a predictor of 10 is stored as 251.
    out[i] = static_cast<std::uint8_t>(row[i] - predictor);
  }
  return out;
}

Bytes noisy_image(std::uint32_t width, std::uint32_t height, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes rgba(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) {
    // Smooth gradients with noise, so that every filter wins some rows.
    const std::size_t x = i / 4 % width, y = i / 4 / width;
    // The noise grows with the row, from none in row 0 to 0..8 in row 8, then starts again. A
    // given seed yields the same image on every run.
    rgba[i] = static_cast<std::uint8_t>((i % 4 == 0 ? x * 3 : i % 4 == 1 ? y * 5 : x * y) + rng() % (1 + y % 9));
  }
  return rgba;
}

TEST(EncodePng, ReadsBackAsTheSamePixels) {
  for (auto [width, height] : {std::pair{1u, 1u}, std::pair{3u, 5u}, std::pair{64u, 33u}, std::pair{300u, 2u}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const Bytes rgba = noisy_image(width, height, width * 31 + height);
    const auto png = encode_png(width, height, rgba);
    ASSERT_TRUE(png) << png.error();
    const auto back = fixtures::read_rgba_png(*png);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->rgba, rgba);
    EXPECT_EQ(back->width, width);
    EXPECT_EQ(back->height, height);
  }
}

TEST(EncodePng, OnlyTheCriticalChunksAndTheSmallestFilterSum) {
  const std::uint32_t width = 40, height = 24;
  const Bytes rgba = noisy_image(width, height, 9);
  const auto png = encode_png(width, height, rgba);
  ASSERT_TRUE(png) << png.error();
  const auto chunks = chunks_of(*png);
  ASSERT_GE(chunks.size(), 3u);
  EXPECT_EQ(chunks.front().type, "IHDR");
  EXPECT_EQ(chunks.back().type, "IEND");
  // The IDAT chunks carry one zlib stream between them, so their data must be joined before
  // inflating.
  Bytes idat;
  for (std::size_t i = 1; i + 1 < chunks.size(); ++i) {
    EXPECT_EQ(chunks[i].type, "IDAT") << "chunk " << i;
    idat.insert(idat.end(), chunks[i].data.begin(), chunks[i].data.end());
  }
  const Bytes& ihdr = chunks.front().data;
  ASSERT_EQ(ihdr.size(), 13u);
  EXPECT_EQ(be32(ihdr, 0), width);
  EXPECT_EQ(be32(ihdr, 4), height);
  EXPECT_EQ(ihdr[8], 8);   // bit depth
  EXPECT_EQ(ihdr[9], 6);   // RGBA
  EXPECT_EQ(ihdr[12], 0);  // not interlaced

  // Each row's filter is one of Sub, Up, Average and Paeth, and none of them sums to less.
  const std::size_t stride = width * 4;
  // Every stored row has its filter byte in front: 161 bytes a row here, 3864 in all.
  const Bytes raw = inflate_all(idat, (stride + 1) * height);
  ASSERT_EQ(raw.size(), (stride + 1) * height);
  const Bytes zeros(stride, 0);
  std::set<int> used;
  for (std::uint32_t y = 0; y < height; ++y) {
    const int chosen = raw[y * (stride + 1)];
    // The range must be settled before filter_row is called, since that treats any type outside 1
    // to 3 as Paeth.
    ASSERT_GE(chosen, 1) << "row " << y;
    ASSERT_LE(chosen, 4) << "row " << y;
    used.insert(chosen);
    const std::uint8_t* row = rgba.data() + y * stride;
    const std::uint8_t* prior = y == 0 ? zeros.data() : rgba.data() + (y - 1) * stride;
    const Bytes stored(raw.begin() + y * (stride + 1) + 1, raw.begin() + (y + 1) * (stride + 1));
    EXPECT_EQ(stored, filter_row(chosen, row, prior, stride)) << "row " << y;
    for (int other = 1; other <= 4; ++other)
      EXPECT_LE(magnitude_sum(stored), magnitude_sum(filter_row(other, row, prior, stride)))
          << "row " << y << " filter " << other;
  }
  EXPECT_GE(used.size(), 2u);  // the image makes the choice matter
}

// The I/O pointer is the Bytes that libpng_reference handed to png_set_write_fn; output arrives in
// pieces and is appended in order.
void append_to(png_structp png, png_bytep data, std::size_t length) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
// An empty function rather than a null pointer: given null, libpng falls back on its own flush,
// which takes the I/O pointer for a FILE.
void flush_none(png_structp) {}

// libpng choosing every row's filter itself, at the encoder's settings.
Bytes libpng_reference(std::uint32_t width, std::uint32_t height, const Bytes& rgba) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng's errors jump back to here. The empty answer cannot equal a real PNG, so the comparison
  // in the caller fails.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, &append_to, &flush_none);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB | PNG_FILTER_UP | PNG_FILTER_AVG | PNG_FILTER_PAETH);
  png_set_compression_level(png, 6);
  // Set explicitly because libpng otherwise picks Z_FILTERED for filtered rows, which can compress
  // to different bytes.
  png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
  png_write_info(png, info);
  for (std::uint32_t y = 0; y < height; ++y) png_write_row(png, rgba.data() + std::size_t{y} * width * 4);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

TEST(EncodePng, TheSameBytesAsLibpngsOwnChoice) {
  for (auto [width, height] : {std::pair{2u, 2u}, std::pair{3u, 5u}, std::pair{64u, 33u}, std::pair{300u, 7u},
                               std::pair{1u, 9u}, std::pair{9u, 1u}, std::pair{1u, 1u}}) {
    const Bytes rgba = noisy_image(width, height, width + 7 * height);
    const auto png = encode_png(width, height, rgba);
    ASSERT_TRUE(png) << png.error();
    // Equality of whole files takes in the filters, the compression settings and the way the
    // stream is cut into IDATs.
    EXPECT_EQ(*png, libpng_reference(width, height, rgba)) << width << "x" << height;
  }
}

// Each row's filter is the first of Sub, Up, Average and Paeth with the least sum. The bytes lie near 0,
// 128 and 255 (the edges of the signed reading, and close neighbours that tie Paeth's distances or
// nearly so), the rows leave a tail after whole 16-byte steps, and there are many of them, so that a
// sum off by a little changes some choice.
TEST(EncodePng, EachRowTakesTheFirstLeastSum) {
  Bytes values;
  for (int v = 0; v < 256; ++v)
    if (v < 8 || (v >= 120 && v < 137) || v >= 250) values.push_back(static_cast<std::uint8_t>(v));
  std::mt19937 rng(5);
  // Rows of 20, 32, 52 and 132 bytes: the 32 divides evenly by 16, the others leave 4 bytes over.
  for (const std::uint32_t width : {5u, 8u, 13u, 33u}) {
    const std::uint32_t height = 3000;
    Bytes rgba(std::size_t{width} * height * 4);
    // About one byte in four repeats the same channel of the pixel before it, which gives Sub
    // zeros and brings Paeth's neighbours level.
    for (std::size_t i = 0; i < rgba.size(); ++i)
      rgba[i] = i >= 4 && rng() % 4 == 0 ? rgba[i - 4] : values[rng() % values.size()];
    const auto png = encode_png(width, height, rgba);
    ASSERT_TRUE(png) << png.error();
    const auto chunks = chunks_of(*png);
    Bytes idat;
    for (std::size_t i = 1; i + 1 < chunks.size(); ++i)
      idat.insert(idat.end(), chunks[i].data.begin(), chunks[i].data.end());
    const std::size_t stride = width * 4;
    const Bytes raw = inflate_all(idat, (stride + 1) * height);
    ASSERT_EQ(raw.size(), (stride + 1) * height);
    const Bytes zeros(stride, 0);
    int wrong = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
      const std::uint8_t* row = rgba.data() + y * stride;
      const std::uint8_t* prior = y == 0 ? zeros.data() : row - stride;
      // Only a strictly smaller sum displaces the current choice, so ties stay with the lower
      // type: sums of 40, 40, 38 and 38 give 3.
      int first_least = 1;
      for (int type = 2; type <= 4; ++type)
        if (magnitude_sum(filter_row(type, row, prior, stride)) <
            magnitude_sum(filter_row(first_least, row, prior, stride)))
          first_least = type;
      // Counted rather than expected row by row, so that a fault yields one message per width
      // instead of up to 3000.
      if (raw[y * (stride + 1)] != first_least) ++wrong;
    }
    EXPECT_EQ(wrong, 0) << "width " << width;
  }
}

TEST(EncodePng, WiderThanLibpngsDefaultLimit) {
  // One past the 1,000,000 columns that libpng accepts by default.
  const std::uint32_t width = 1'000'001;
  const auto png = encode_png(width, 1, Bytes(std::size_t{width} * 4, 0x40));
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(be32(chunks_of(*png).front().data, 0), width);
}

TEST(EncodePng, Messages) {
  const auto empty = encode_png(0, 0, {});
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().starts_with("Could not create PNG header: ")) << empty.error();
  // Some reason must follow the prefix, whatever its wording.
  EXPECT_GT(empty.error().size(), std::string("Could not create PNG header: ").size());

  // Four RGBA pixels need 16 bytes; this is one short.
  const auto short_pixels = encode_png(2, 2, Bytes(15));
  ASSERT_FALSE(short_pixels);
  EXPECT_TRUE(short_pixels.error().starts_with("Could not encode PNG: ")) << short_pixels.error();
}

TEST(RequirePngPath, ExtensionRule) {
  struct Case {
    std::string text;
    // The path expected back, with its case kept and outer white space gone; nullopt means a
    // refusal.
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"x.png", "x.png"},
      {"/out/Logo.PNG", "/out/Logo.PNG"},
      {" \t/out/x.PnG \n", "/out/x.PnG"},
      {"\u00A0x.png\u2003", "x.png"},  // Unicode white space
      {"/a.b/c.d.png", "/a.b/c.d.png"},
      {"x.jpg", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {".png", std::nullopt},  // a dot that begins the name starts no extension
      {"/out/.png", std::nullopt},
      {"x.png.txt", std::nullopt},
      {"x.pngx", std::nullopt},
      {"x.pn", std::nullopt},
      {"x.", std::nullopt},
      {"x", std::nullopt},
      {"x.png/y", std::nullopt},
      {"x.p\xC3\xA9", std::nullopt},
      {"x.\xFF\xFE\xFD", std::nullopt},  // not UTF-8
  };
  for (const Case& c : cases) {
    const auto path = require_png_path(c.text);
    if (c.path) {
      ASSERT_TRUE(path) << c.text;
      // native() compares the exact spelling, where comparing path objects would let "a//b" equal
      // "a/b".
      EXPECT_EQ(path->native(), *c.path);
    } else {
      ASSERT_FALSE(path) << c.text;
      EXPECT_EQ(path.error(), "Choose a PNG file");
    }
  }
}

}  // namespace
}  // namespace spokewright
