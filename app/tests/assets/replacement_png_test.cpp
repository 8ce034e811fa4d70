// Replacement PNGs read into RGBA (every colour type and bit depth, interlacing, the size cap, broken
// files) and written over a texture's top mip.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <spokewright_test/seed_corpus.hpp>

#include "assets/cooked_texture.hpp"
#include "assets/replacement_png.hpp"
#include "fixtures/png_fixtures.hpp"

namespace spokewright {
namespace {

using fixtures::TestPng;
using Bytes = std::vector<std::uint8_t>;

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TestPng png_of(int color_type, int bit_depth, std::uint32_t width, std::uint32_t height, Bytes rows) {
  TestPng spec;
  spec.color_type = color_type;
  spec.bit_depth = bit_depth;
  spec.width = width;
  spec.height = height;
  spec.rows = std::move(rows);
  return spec;
}

// A 5 × 3 RGBA image with a different value in every byte.
Bytes ramp_rgba(std::uint32_t width, std::uint32_t height) {
  Bytes rgba(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return rgba;
}

struct PngCase {
  const char* name;
  TestPng png;
  Bytes rgba;  // what the loader must answer
};

std::vector<PngCase> png_cases() {
  std::vector<PngCase> cases;
  cases.push_back(
      {"grey", png_of(PNG_COLOR_TYPE_GRAY, 8, 2, 1, {0x10, 0xF0}), {0x10, 0x10, 0x10, 255, 0xF0, 0xF0, 0xF0, 255}});
  // Grey below 8 bits is widened by repeating its bits: 0b10 becomes 0xAA.
  cases.push_back({"grey 2-bit",
                   png_of(PNG_COLOR_TYPE_GRAY, 2, 3, 1, {0b10'01'11'00}),
                   {0xAA, 0xAA, 0xAA, 255, 0x55, 0x55, 0x55, 255, 0xFF, 0xFF, 0xFF, 255}});
  cases.push_back({"grey + alpha",
                   png_of(PNG_COLOR_TYPE_GRAY_ALPHA, 8, 2, 1, {0x40, 128, 0x90, 0}),
                   {0x40, 0x40, 0x40, 128, 0x90, 0x90, 0x90, 0}});
  {
    TestPng palette = png_of(PNG_COLOR_TYPE_PALETTE, 4, 3, 1, {0x01, 0x20});
    palette.palette = {{10, 20, 30}, {200, 100, 50}, {1, 2, 3}};
    palette.palette_alpha = {255, 77};  // the third entry has none: opaque
    cases.push_back({"palette + tRNS", palette, {10, 20, 30, 255, 200, 100, 50, 77, 1, 2, 3, 255}});
  }
  {
    TestPng palette = png_of(PNG_COLOR_TYPE_PALETTE, 8, 2, 1, {1, 0});
    palette.palette = {{9, 8, 7}, {6, 5, 4}};
    cases.push_back({"palette", palette, {6, 5, 4, 255, 9, 8, 7, 255}});
  }
  {
    TestPng grey = png_of(PNG_COLOR_TYPE_GRAY, 8, 2, 1, {5, 6});
    grey.transparent_colour = std::vector<std::uint16_t>{6};
    cases.push_back({"grey + tRNS", grey, {5, 5, 5, 255, 6, 6, 6, 0}});
  }
  // 16-bit samples keep their high byte: 0x80FF is 0x80, not the rounded 0x81.
  cases.push_back(
      {"16-bit RGB",
       png_of(PNG_COLOR_TYPE_RGB, 16, 2, 1, {0x80, 0xFF, 0x12, 0x34, 0xFF, 0xFF, 0x00, 0x80, 0x7F, 0xFF, 0x01, 0x00}),
       {0x80, 0x12, 0xFF, 255, 0x00, 0x7F, 0x01, 255}});
  cases.push_back({"16-bit grey + alpha",
                   png_of(PNG_COLOR_TYPE_GRAY_ALPHA, 16, 1, 1, {0xAB, 0xCD, 0x80, 0xFF}),
                   {0xAB, 0xAB, 0xAB, 0x80}});
  cases.push_back({"RGB", png_of(PNG_COLOR_TYPE_RGB, 8, 1, 2, {1, 2, 3, 4, 5, 6}), {1, 2, 3, 255, 4, 5, 6, 255}});
  cases.push_back({"RGBA", png_of(PNG_COLOR_TYPE_RGB_ALPHA, 8, 5, 3, ramp_rgba(5, 3)), ramp_rgba(5, 3)});
  {
    TestPng adam7 = png_of(PNG_COLOR_TYPE_RGB_ALPHA, 8, 11, 9, ramp_rgba(11, 9));
    adam7.interlaced = true;
    cases.push_back({"Adam7 RGBA", adam7, ramp_rgba(11, 9)});
  }
  return cases;
}

TEST(ReplacementPng, EveryColourTypeLoadsAsRgba) {
  spokewright_test::TempDir dir;
  for (const PngCase& c : png_cases()) {
    SCOPED_TRACE(c.name);
    const Bytes png = fixtures::write_test_png(c.png);
    EXPECT_FALSE(png.empty());
    if (png.empty()) continue;
    std::string seed = c.name;
    for (char& ch : seed)
      if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '-';
    spokewright_test::write_seed("png_replacement", seed, png);
    const auto image = decode_replacement_png(png);
    EXPECT_TRUE(image) << image.error();
    if (image) {
      EXPECT_EQ(image->width, c.png.width);
      EXPECT_EQ(image->height, c.png.height);
      EXPECT_EQ(image->rgba, c.rgba);
    }
    // From a file the same.
    const auto path = dir.path() / "replacement.png";
    write_file(path, png);
    const auto loaded = load_replacement_png(path);
    EXPECT_TRUE(loaded) << loaded.error();
    if (loaded) {
      EXPECT_EQ(loaded->rgba, c.rgba);
    }
  }
}

TEST(ReplacementPng, AnInterlacedImageEqualsItsPlainTwinAcrossManyReadBuffers) {
  // Large and noisy enough that the file spans many 8 KiB reads.
  const std::uint32_t width = 131, height = 97;
  Bytes rgba(std::size_t{width} * height * 4);
  std::uint32_t state = 12345;
  for (auto& byte : rgba) byte = static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 16);
  const Bytes plain = fixtures::write_rgba_png(width, height, rgba, false);
  const Bytes adam7 = fixtures::write_rgba_png(width, height, rgba, true);
  ASSERT_GT(adam7.size(), 4u * 8192);
  ASSERT_NE(plain, adam7);
  spokewright_test::TempDir dir;
  write_file(dir.path() / "plain.png", plain);
  write_file(dir.path() / "adam7.png", adam7);
  const auto a = load_replacement_png(dir.path() / "plain.png");
  const auto b = load_replacement_png(dir.path() / "adam7.png");
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(a->rgba, rgba);
  EXPECT_EQ(b->rgba, rgba);
}

// Every pass of an interlaced image may be empty or hold one row or column: the reader knows the
// image is whole only once the last row of the last pass is in, for every shape.
TEST(ReplacementPng, EveryShapeOfPlainAndInterlacedImageLoadsExactly) {
  for (const std::uint32_t width : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 17u}) {
    for (const std::uint32_t height : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 17u}) {
      const Bytes rgba = ramp_rgba(width, height);
      for (const bool interlaced : {false, true}) {
        SCOPED_TRACE(fmt::format("{}x{}{}", width, height, interlaced ? " interlaced" : ""));
        const auto image = decode_replacement_png(fixtures::write_rgba_png(width, height, rgba, interlaced));
        EXPECT_TRUE(image) << image.error();
        if (image) {
          EXPECT_EQ(image->rgba, rgba);
        }
      }
    }
  }
}

// Image data that end before the image does, whole or cut off inside the last chunk: refused as
// missing pixels, never answered with rows left blank.
TEST(ReplacementPng, ImageDataShorterThanTheImageAreRefused) {
  const Bytes rgba = ramp_rgba(6, 5);
  const Bytes raw = fixtures::raw_rgba_rows(6, 5, rgba);
  const auto deflated = [](const Bytes& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9);
    out.resize(size);
    return out;
  };
  const Bytes whole = fixtures::rgba_png_of_stream(6, 5, deflated(raw));
  ASSERT_EQ(decode_replacement_png(whole).value().rgba, rgba);
  const Bytes four_rows = fixtures::rgba_png_of_stream(6, 5, deflated(Bytes(raw.begin(), raw.end() - 25)));
  // Cut inside the image data's checksum, with every pixel already in.
  const Bytes cut_checksum(whole.begin(), whole.end() - 14);
  const struct {
    const char* what;
    const Bytes& png;
    std::string_view error;
  } cases[] = {
      {"a stream of four rows", four_rows, "Could not decode replacement PNG pixels: not enough image data"},
      {"the checksum cut off", cut_checksum, "Could not decode replacement PNG pixels: unexpected end of file"},
  };
  spokewright_test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decode_replacement_png(c.png).error(), c.error);
    write_file(dir.path() / "short.png", c.png);
    EXPECT_EQ(load_replacement_png(dir.path() / "short.png").error(), c.error);
  }
}

// The image data's stream is whole only once it has ended with its checksum and every chunk that
// holds it has had its CRC read, wherever the chunk boundaries fall; a fault is answered in the
// decoder's word for it, however many chunks follow it. Bytes after a whole stream's end are passed
// over, as long as every chunk that holds them is whole and its CRC right.
TEST(ReplacementPng, DamagedImageDataAreRefusedInTheDecodersWords) {
  using fixtures::png_of_image_data;
  const Bytes rgba = ramp_rgba(32, 32);
  const Bytes raw = fixtures::raw_rgba_rows(32, 32, rgba);
  const Bytes stored = fixtures::zlib_stored(raw);
  const auto split = [](const Bytes& stream, std::size_t at) {
    return std::vector<Bytes>{Bytes(stream.begin(), stream.begin() + at), Bytes(stream.begin() + at, stream.end())};
  };
  const auto flipped = [](Bytes bytes, std::size_t at) {
    bytes[at] ^= 0x20;
    return bytes;
  };
  const auto rgba_png = [](const std::vector<Bytes>& idats) { return png_of_image_data(32, 32, 8, 6, idats); };
  const auto with_bytes_idats = [](std::vector<Bytes> idats, const std::vector<Bytes>& more) {
    idats.insert(idats.end(), more.begin(), more.end());
    return idats;
  };
  // A pixel byte of the stored stream (past the zlib header and the block's own).
  const std::size_t pixel = 2 + 5 + 100;
  const std::vector<Bytes> per_row = fixtures::zlib_flushed_pieces(raw, 1 + 32 * 4, 0);
  ASSERT_GT(per_row.size(), 30u);
  std::vector<Bytes> per_row_damaged = per_row;
  per_row_damaged[7][10] ^= 0x20;

  Bytes block_type_3 = {0x78, 0x01, 0x07};
  Bytes bad_header = stored;
  bad_header[1] ^= 0x01;
  Bytes bad_lengths = stored;
  bad_lengths[2 + 3] ^= 0x01;  // NLEN no longer the complement of LEN
  std::vector<Bytes> bad_lengths_129;
  for (std::size_t at = 0; at < bad_lengths.size(); at += 129)
    bad_lengths_129.emplace_back(bad_lengths.begin() + at,
                                 bad_lengths.begin() + std::min(at + 129, bad_lengths.size()));
  std::vector<Bytes> bad_lengths_per_row = per_row;
  bad_lengths_per_row[0][2 + 3] ^= 0x01;
  const auto with_bytes = [](Bytes stream, const Bytes& more) {
    stream.insert(stream.end(), more.begin(), more.end());
    return stream;
  };
  // A further IDAT after the stream's end, its data cut off 3 bytes in where the file ends.
  const Bytes further = rgba_png({stored, Bytes(8, 0)});
  Bytes cut_in_further(further.begin(), further.end() - 12 - 4 - 5);
  Bytes further_bad_crc = further;
  further_bad_crc[further.size() - 12 - 1] ^= 0x01;
  // An interlaced image whose stream is followed by a further IDAT.
  Bytes adam7_further = fixtures::write_rgba_png(32, 32, rgba, true);
  adam7_further.resize(adam7_further.size() - 12);
  fixtures::append_png_chunk(adam7_further, "IDAT", Bytes(2, 0));
  fixtures::append_png_chunk(adam7_further, "IEND", {});
  // A stream that holds one row more than the image has, and one that ends a row short.
  Bytes one_row_more = raw;
  one_row_more.insert(one_row_more.end(), raw.begin(), raw.begin() + 1 + 32 * 4);
  const Bytes one_row_short(raw.begin(), raw.end() - (1 + 32 * 4));
  const Bytes two_idats = rgba_png(split(stored, stored.size() - 4));
  const std::size_t second = 8 + 25 + 12 + stored.size() - 4;  // the second IDAT's header
  Bytes ends_in_run = rgba_png({Bytes(stored.begin(), stored.end() - 4)});
  ends_in_run.resize(ends_in_run.size() - 12);  // no IEND: the file ends with the image data

  const std::string pixels = "Could not decode replacement PNG pixels: ";
  const struct {
    const char* what;
    Bytes png;
    std::string error;  // empty: loads exactly
  } cases[] = {
      {"one stream in one IDAT", rgba_png({stored}), ""},
      {"its checksum in an IDAT of its own", two_idats, ""},
      {"an IDAT per flush", rgba_png(per_row), ""},
      {"a pixel changed, the checksum in its own IDAT", rgba_png(split(flipped(stored, pixel), stored.size() - 4)),
       pixels + "IDAT: incorrect data check"},
      {"a pixel changed, one IDAT", rgba_png({flipped(stored, pixel)}), pixels + "IDAT: incorrect data check"},
      {"a pixel changed, an IDAT per flush", rgba_png(per_row_damaged), pixels + "IDAT: incorrect data check"},
      {"the checksum changed", rgba_png({flipped(stored, stored.size() - 1)}), pixels + "IDAT: incorrect data check"},
      {"half the checksum in an IDAT", rgba_png(split(Bytes(stored.begin(), stored.end() - 2), stored.size() - 4)),
       pixels + "Not enough compressed data"},
      {"the checksum missing", rgba_png({Bytes(stored.begin(), stored.end() - 4)}),
       pixels + "Not enough compressed data"},
      {"the checksum missing where the file ends", ends_in_run, pixels + "unexpected end of file"},
      {"a block of type 3", rgba_png({block_type_3}), pixels + "IDAT: invalid block type"},
      {"a bad zlib header", rgba_png({bad_header}), pixels + "IDAT: incorrect header check"},
      {"stored-block lengths that disagree", rgba_png({bad_lengths}), pixels + "IDAT: invalid stored block lengths"},
      {"cut inside the next IDAT's header", Bytes(two_idats.begin(), two_idats.begin() + second + 4),
       pixels + "unexpected end of file"},
      {"cut at the next IDAT's header", Bytes(two_idats.begin(), two_idats.begin() + second),
       pixels + "unexpected end of file"},
      {"stored-block lengths that disagree, in 129-byte IDATs", rgba_png(bad_lengths_129),
       pixels + "IDAT: invalid stored block lengths"},
      {"stored-block lengths that disagree, an IDAT per flushed row", rgba_png(bad_lengths_per_row),
       pixels + "IDAT: invalid stored block lengths"},
      {"two zero bytes after the stream in its IDAT", rgba_png({with_bytes(stored, {0, 0})}), ""},
      {"a further IDAT after the stream's end", rgba_png({stored, Bytes{1, 2, 3}}), ""},
      {"a further IDAT after an interlaced image's stream", adam7_further, ""},
      {"further IDATs after an IDAT per flush", rgba_png(with_bytes_idats(per_row, {{0}, {0, 0}})), ""},
      {"cut inside a further IDAT", cut_in_further, pixels + "unexpected end of file"},
      {"a further IDAT with a wrong CRC", further_bad_crc, pixels + "IDAT: CRC error"},
      {"a wrong checksum, then bytes in its IDAT", rgba_png({with_bytes(flipped(stored, stored.size() - 1), {0, 0})}),
       pixels + "IDAT: incorrect data check"},
      {"a wrong checksum, then a further IDAT", rgba_png({flipped(stored, stored.size() - 1), Bytes(8, 0)}),
       pixels + "IDAT: incorrect data check"},
      {"a stream that goes on a row past the image", rgba_png({fixtures::zlib_stored(one_row_more)}),
       pixels + "Extra compressed data in IDAT"},
      {"a stream a row short, then bytes", rgba_png({with_bytes(fixtures::zlib_stored(one_row_short), {0, 0})}),
       pixels + "Extra compression data in IDAT"},
  };
  spokewright_test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = dir.path() / "damaged.png";
    write_file(path, c.png);
    for (const auto& image : {decode_replacement_png(c.png), load_replacement_png(path)}) {
      if (c.error.empty()) {
        EXPECT_TRUE(image) << image.error();
        if (image) {
          EXPECT_EQ(image->rgba, rgba);
        }
      } else {
        EXPECT_EQ(image ? std::string("loaded") : image.error(), c.error);
      }
    }
  }
  spokewright_test::write_seed("png_replacement", "checksum-in-own-idat",
                               rgba_png(split(flipped(stored, pixel), stored.size() - 4)));
}

// RAW as a zlib stream of stored blocks of at most BLOCK bytes each.
Bytes zlib_stored_blocks(const Bytes& raw, std::size_t block) {
  Bytes stream = {0x78, 0x01};
  for (std::size_t at = 0; at < raw.size(); at += block) {
    const auto length = static_cast<std::uint16_t>(std::min(block, raw.size() - at));
    stream.insert(stream.end(), {static_cast<std::uint8_t>(at + length == raw.size() ? 1 : 0),
                                 static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                                 static_cast<std::uint8_t>(~length), static_cast<std::uint8_t>(~length >> 8)});
    stream.insert(stream.end(), raw.begin() + at, raw.begin() + at + length);
  }
  const auto adler = static_cast<std::uint32_t>(adler32(adler32(0, nullptr, 0), raw.data(), raw.size()));
  fixtures::append_be32(stream, adler);
  return stream;
}

// The second look for zlib's word reads the run through a window of its own: chunk headers, data and
// CRCs fall across its edges at every chunk length, and the word is still the one of the fault.
TEST(ReplacementPng, ZlibsWordIsFoundWhereverTheChunksFallInTheReadersWindows) {
  const std::uint32_t side = 64;
  const Bytes rgba = ramp_rgba(side, side);
  const Bytes raw = fixtures::raw_rgba_rows(side, side, rgba);
  const Bytes stream = zlib_stored_blocks(raw, 1000);
  Bytes bad_checksum = stream;
  bad_checksum.back() ^= 0x01;
  Bytes bad_lengths = stream;
  bad_lengths[2 + 10 * 1005 + 3] ^= 0x01;  // the eleventh block's NLEN
  ASSERT_GT(stream.size(), 2u * 8192);
  const std::string pixels = "Could not decode replacement PNG pixels: ";
  spokewright_test::TempDir dir;
  for (const std::size_t length : {1u, 5u, 7u, 13u, 1000u, 4084u, 8179u, 8180u, 8192u, 8193u}) {
    const auto png_of = [&](const Bytes& data) {
      std::vector<Bytes> idats;
      for (std::size_t at = 0; at < data.size(); at += length)
        idats.emplace_back(data.begin() + at, data.begin() + std::min(at + length, data.size()));
      return fixtures::png_of_image_data(side, side, 8, PNG_COLOR_TYPE_RGB_ALPHA, idats);
    };
    const struct {
      const char* what;
      Bytes png;
      std::string error;
    } cases[] = {
        {"whole", png_of(stream), ""},
        {"a wrong checksum", png_of(bad_checksum), pixels + "IDAT: incorrect data check"},
        {"a block's lengths that disagree", png_of(bad_lengths), pixels + "IDAT: invalid stored block lengths"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{} in {}-byte IDATs", c.what, length));
      write_file(dir.path() / "windows.png", c.png);
      for (const auto& image : {decode_replacement_png(c.png), load_replacement_png(dir.path() / "windows.png")}) {
        if (c.error.empty()) {
          EXPECT_TRUE(image) << image.error();
          if (image) {
            EXPECT_EQ(image->rgba, rgba);
          }
        } else {
          EXPECT_EQ(image ? std::string("loaded") : image.error(), c.error);
        }
      }
    }
  }
}

// Two faults where the reader's pieces end: a pixel changed under its chunk's old CRC, in rows that
// end just where a piece of the input does, followed by an IDAT header that claims 2 GiB. The run of
// image data ends at that header, so the checksum and the CRC before it are still read.
TEST(ReplacementPng, AFaultJustPastThePieceOfTheLastRowIsFound) {
  const std::uint32_t width = 15, height = 509;  // rows of 16 bytes, ending at byte 8192 of the file
  Bytes raw(std::size_t{height} * (1 + width));
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = i % (1 + width) == 0 ? 0 : static_cast<std::uint8_t>(i);
  const Bytes stream = fixtures::zlib_stored(raw);
  Bytes png = fixtures::png_of_image_data(width, height, 8, PNG_COLOR_TYPE_GRAY, {stream});
  png.resize(png.size() - 12);                        // IEND
  ASSERT_EQ(8 + 25 + 8 + 2 + 5 + raw.size(), 8192u);  // where the rows end
  fixtures::append_be32(png, 0x80000000);
  png.insert(png.end(), {'I', 'D', 'A', 'T'});
  Bytes expected;
  for (std::size_t i = 0; i < raw.size(); ++i)
    if (i % (1 + width) != 0) expected.insert(expected.end(), {raw[i], raw[i], raw[i], 255});
  EXPECT_EQ(decode_replacement_png(png).value().rgba, expected);
  Bytes damaged = png;
  damaged[8 + 25 + 8 + 2 + 5 + 100] ^= 0x01;
  EXPECT_EQ(decode_replacement_png(damaged).error(), "Could not decode replacement PNG pixels: IDAT: CRC error");
}

// The rows of an image of one-byte samples (INDEXES, row by row) as the PNG stores them, each behind
// a filter byte of 0: in the order of Adam7's passes when INTERLACED, else one row after another.
Bytes raw_index_rows(std::uint32_t width, std::uint32_t height, const Bytes& indexes, bool interlaced) {
  struct Pass {
    std::uint32_t x0, y0, dx, dy;
  };
  constexpr Pass kPlain[] = {{0, 0, 1, 1}};
  constexpr Pass kAdam7[] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                             {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  Bytes raw;
  for (const Pass& pass : interlaced ? std::span<const Pass>(kAdam7) : std::span<const Pass>(kPlain)) {
    if (pass.x0 >= width) continue;
    for (std::uint32_t y = pass.y0; y < height; y += pass.dy) {
      raw.push_back(0);
      for (std::uint32_t x = pass.x0; x < width; x += pass.dx) raw.push_back(indexes[std::size_t{y} * width + x]);
    }
  }
  return raw;
}

// INDEXES (one a byte, row by row) packed at BIT_DEPTH, each row behind a filter byte of 0, with the
// bits past a row's last pixel all set when PADDING_SET.
Bytes packed_index_rows(std::uint32_t width, std::uint32_t height, int bit_depth, const Bytes& indexes,
                        bool padding_set) {
  Bytes raw;
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);
    const std::size_t row_start = raw.size();
    raw.resize(row_start + (std::size_t{width} * bit_depth + 7) / 8, 0);
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t bit = std::size_t{x} * bit_depth;
      raw[row_start + bit / 8] |=
          static_cast<std::uint8_t>(indexes[std::size_t{y} * width + x] << (8 - bit_depth - bit % 8));
    }
    const std::size_t used = std::size_t{width} * bit_depth;
    if (padding_set && used % 8 != 0) raw.back() |= static_cast<std::uint8_t>((1u << (8 - used % 8)) - 1);
  }
  return raw;
}

// An index past the end of the palette is an error of the file, wherever it stands: the first, a
// middle or the last column of a row, the only column of a narrow image, the last pixel of an Adam7
// pass's row, a packed row's last pixel. The bits that pad a packed row past its last pixel are no
// index and may be set.
TEST(ReplacementPng, APaletteIndexPastThePalettesEndIsRefusedWhereverItStands) {
  const std::string refused = "Could not decode replacement PNG pixels: Read palette index exceeding num_palette";
  struct Case {
    const char* what;
    std::uint32_t width, height;
    int bit_depth;
    bool interlaced;
    int colours;
    Bytes indexes;  // one a byte, row by row
    bool padding_set;
    bool accepted;
  };
  const auto with = [](Bytes indexes, std::size_t at, std::uint8_t index) {
    indexes[at] = index;
    return indexes;
  };
  const Bytes zeros_32x32(32 * 32, 0);
  Bytes mixed_32x32(32 * 32);
  for (std::size_t i = 0; i < mixed_32x32.size(); ++i) mixed_32x32[i] = static_cast<std::uint8_t>(i % 3);
  Bytes mixed_8x8(8 * 8);
  for (std::size_t i = 0; i < mixed_8x8.size(); ++i) mixed_8x8[i] = static_cast<std::uint8_t>(i % 2);
  const std::vector<Case> cases = {
      {"every index inside", 3, 1, 8, false, 2, {1, 0, 1}, false, true},
      {"the first column", 3, 1, 8, false, 2, {2, 0, 1}, false, false},
      {"a middle column", 3, 1, 8, false, 2, {0, 2, 1}, false, false},
      {"the last column", 3, 1, 8, false, 2, {0, 1, 2}, false, false},
      {"the last column of a middle row", 5, 4, 8, false, 2, with(Bytes(20, 1), 2 * 5 + 4, 200), false, false},
      {"a 1-pixel-wide image, every index 255", 1, 32, 8, false, 1, Bytes(32, 255), false, false},
      {"a 1-pixel-wide image, one index just past", 1, 32, 8, false, 1, with(Bytes(32, 0), 17, 1), false, false},
      {"Adam7, every index inside", 8, 8, 8, true, 2, mixed_8x8, false, true},
      {"Adam7, the last pixel of a pass's row", 8, 8, 8, true, 2, with(mixed_8x8, 7, 2), false, false},
      {"4-bit, the last pixel", 32, 32, 4, false, 3, with(mixed_32x32, 32 * 32 - 1, 15), false, false},
      {"4-bit, far past, mid-row", 3, 1, 4, false, 2, {0, 15, 0}, false, false},
      {"1-bit, the last column", 3, 1, 1, false, 1, {0, 0, 1}, false, false},
      {"1-bit, padding set", 3, 2, 1, false, 1, Bytes(6, 0), true, true},
      {"2-bit, padding set", 3, 2, 2, false, 2, {1, 0, 1, 0, 1, 0}, true, true},
      {"4-bit, padding set", 3, 2, 4, false, 2, {1, 0, 1, 0, 1, 0}, true, true},
      {"4-bit, every index inside", 32, 32, 4, false, 3, mixed_32x32, false, true},
      {"4-bit zeros, padding none", 32, 32, 4, false, 1, zeros_32x32, false, true},
  };
  spokewright_test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.indexes.size(), std::size_t{c.width} * c.height);
    if (c.indexes.size() != std::size_t{c.width} * c.height) continue;
    Bytes palette;
    for (int i = 0; i < c.colours; ++i)
      palette.insert(palette.end(), {static_cast<std::uint8_t>(10 + i), static_cast<std::uint8_t>(100 + i),
                                     static_cast<std::uint8_t>(200 + i)});
    const Bytes raw = c.bit_depth == 8 ? raw_index_rows(c.width, c.height, c.indexes, c.interlaced)
                                       : packed_index_rows(c.width, c.height, c.bit_depth, c.indexes, c.padding_set);
    const Bytes png = fixtures::png_of_image_data(c.width, c.height, c.bit_depth, PNG_COLOR_TYPE_PALETTE,
                                                  {fixtures::zlib_stored(raw)}, palette, c.interlaced);
    write_file(dir.path() / "palette.png", png);
    for (const auto& image : {decode_replacement_png(png), load_replacement_png(dir.path() / "palette.png")}) {
      if (!c.accepted) {
        EXPECT_EQ(image ? std::string("loaded") : image.error(), refused);
        continue;
      }
      EXPECT_TRUE(image) << image.error();
      if (!image) continue;
      Bytes expected;
      for (const std::uint8_t index : c.indexes)
        expected.insert(expected.end(), {palette[index * 3], palette[index * 3 + 1], palette[index * 3 + 2], 255});
      EXPECT_EQ(image->rgba, expected);
    }
  }
}

TEST(ReplacementPng, AHugeHeaderIsRefusedBeforeItsPixelsAreAllocated) {
  // 10^12 pixels: inside libpng's own limits, four terabytes as RGBA. The sanitizer build fails this
  // test if the reader asks for that memory.
  const Bytes huge = fixtures::huge_png_header(1'000'000, 1'000'000);
  spokewright_test::write_seed("png_replacement", "huge-header", huge);
  EXPECT_EQ(decode_replacement_png(huge).error(), "Replacement PNG is too large");
  // Just past the cap of 4096 × 4096 pixels, and just inside it.
  EXPECT_EQ(decode_replacement_png(fixtures::huge_png_header(4097, 4096)).error(), "Replacement PNG is too large");
  EXPECT_EQ(decode_replacement_png(fixtures::huge_png_header(16'777'217, 1))
                .error()
                .rfind("Could not decode replacement PNG: ", 0),
            0u);
  const auto inside = decode_replacement_png(fixtures::huge_png_header(4096, 4096));
  ASSERT_FALSE(inside);
  EXPECT_TRUE(inside.error().starts_with("Could not decode replacement PNG pixels: ")) << inside.error();
}

TEST(ReplacementPng, BrokenFilesAndPaths) {
  const Bytes good = fixtures::write_test_png(png_cases()[0].png);
  Bytes not_png = good;
  not_png[1] = 'Q';
  EXPECT_EQ(decode_replacement_png(not_png).error(), "Could not decode replacement PNG: Not a PNG file");
  EXPECT_TRUE(decode_replacement_png(Bytes(good.begin(), good.begin() + 20))
                  .error()
                  .starts_with("Could not decode replacement PNG: "));
  EXPECT_TRUE(decode_replacement_png({}).error().starts_with("Could not decode replacement PNG: "));

  // The pixel data cut short, or damaged: a pixel error.
  const Bytes rgba = fixtures::write_rgba_png(64, 64, ramp_rgba(64, 64));
  spokewright_test::write_seed("png_replacement", "rgba-64", rgba);
  const std::size_t idat = std::string(rgba.begin(), rgba.end()).find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  const auto cut = decode_replacement_png(Bytes(rgba.begin(), rgba.begin() + idat + 40));
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().starts_with("Could not decode replacement PNG pixels: ")) << cut.error();
  Bytes damaged = rgba;
  damaged[idat + 30] ^= 0x55;
  const auto bad_crc = decode_replacement_png(damaged);
  ASSERT_FALSE(bad_crc);
  EXPECT_TRUE(bad_crc.error().starts_with("Could not decode replacement PNG pixels: ")) << bad_crc.error();

  spokewright_test::TempDir dir;
  EXPECT_EQ(load_replacement_png(dir.path() / "missing.png").error(), "Could not open replacement PNG " +
                                                                          (dir.path() / "missing.png").string() +
                                                                          ": No such file or directory (os error 2)");
  std::filesystem::create_directory(dir.path() / "folder.png");
  EXPECT_EQ(
      load_replacement_png(dir.path() / "folder.png").error(),
      "Could not open replacement PNG " + (dir.path() / "folder.png").string() + ": Is a directory (os error 21)");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.png").c_str(), 0600), 0);
  EXPECT_EQ(
      load_replacement_png(dir.path() / "fifo.png").error(),
      "Could not open replacement PNG " + (dir.path() / "fifo.png").string() + ": Invalid argument (os error 22)");
}

// A texture whose top mip lies at OFFSET of a file of SIZE bytes.
CookedTexture texture_of(std::string format, std::uint32_t width, std::uint32_t height, bool in_bulk,
                         std::uint64_t offset, std::size_t payload_size) {
  CookedTexture texture;
  texture.pixel_format = std::move(format);
  texture.width = width;
  texture.height = height;
  texture.payload_in_bulk = in_bulk;
  texture.payload_offset = offset;
  texture.payload.assign(payload_size, 0xEE);
  return texture;
}

TEST(ReplacementPayload, RedIsStoredInEachFormatsOrder) {
  const Bytes red = {255, 0, 0, 255, 0, 10, 20, 30};
  Bytes uexp(12, 0x11);
  ASSERT_TRUE(prepare_replacement_payload(uexp, std::nullopt, texture_of("PF_B8G8R8A8", 2, 1, false, 3, 8), red));
  EXPECT_EQ(uexp, (Bytes{0x11, 0x11, 0x11, 0, 0, 255, 255, 20, 10, 0, 30, 0x11}));
  Bytes ubulk(8, 0x22);
  Bytes untouched(12, 0x33);
  std::optional<std::span<std::uint8_t>> bulk_span = ubulk;
  ASSERT_TRUE(prepare_replacement_payload(untouched, bulk_span, texture_of("PF_R8G8B8A8", 2, 1, true, 0, 8), red));
  EXPECT_EQ(ubulk, red);
  EXPECT_EQ(untouched, Bytes(12, 0x33));
}

TEST(ReplacementPayload, EveryRefusalLeavesBothBuffersAsTheyWere) {
  const Bytes rgba(16, 7);  // 2 × 2
  struct Case {
    const char* name;
    CookedTexture texture;
    std::size_t rgba_size;
    bool with_bulk;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"pixels short", texture_of("PF_B8G8R8A8", 2, 2, false, 0, 16), 12, false,
       "Replacement PNG pixel data is incomplete"},
      {"DXT5", texture_of("PF_DXT5", 2, 2, false, 0, 16), 16, false,
       "Game-ready replacement is not yet supported for PF_DXT5. Supported YRX jerseys, logos and cyclist photos "
       "normally use PF_B8G8R8A8."},
      {"G8", texture_of("PF_G8", 2, 2, false, 0, 4), 16, false,
       "Game-ready replacement is not yet supported for PF_G8. Supported YRX jerseys, logos and cyclist photos "
       "normally use PF_B8G8R8A8."},
      {"mip cut short", texture_of("PF_B8G8R8A8", 2, 2, false, 0, 12), 16, false,
       "Replacement texture payload size does not match the original"},
      {"past the .uexp", texture_of("PF_B8G8R8A8", 2, 2, false, 8, 16), 16, true,
       "Texture payload is outside the .uexp file"},
      {"offset past the .uexp", texture_of("PF_R8G8B8A8", 2, 2, false, 1u << 20, 16), 16, true,
       "Texture payload is outside the .uexp file"},
      {"sum overflows", texture_of("PF_B8G8R8A8", 2, 2, true, ~std::uint64_t{0} - 4, 16), 16, true,
       "Texture payload is outside the .ubulk file"},
      {"no .ubulk", texture_of("PF_B8G8R8A8", 2, 2, true, 0, 16), 16, false,
       "Texture payload is outside the .ubulk file"},
      {"past the .ubulk", texture_of("PF_B8G8R8A8", 2, 2, true, 5, 16), 16, true,
       "Texture payload is outside the .ubulk file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes uexp(20, 0x44), ubulk(20, 0x55);
    std::optional<std::span<std::uint8_t>> bulk;
    if (c.with_bulk) bulk = ubulk;
    const auto done = prepare_replacement_payload(uexp, bulk, c.texture, std::span(rgba).first(c.rgba_size));
    EXPECT_EQ(done ? std::string("done") : done.error(), c.error);
    EXPECT_EQ(uexp, Bytes(20, 0x44));
    EXPECT_EQ(ubulk, Bytes(20, 0x55));
  }
}

}  // namespace
}  // namespace spokewright
