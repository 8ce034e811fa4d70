// The zip writer's layout and 32-bit limits, and the reader on damaged archives.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <spokewright_test/seed_corpus.hpp>

#include "assets/zip_archive.hpp"
#include "zip_test_support.hpp"

namespace spokewright {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::MemoryZipSink;

Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The seed alone decides the bytes: std::mt19937 yields a fixed sequence for a given seed, and the
// cast keeps its low 8 bits. Two calls with the same size and seed therefore give equal vectors,
// which lets a test compare archives byte for byte.
Bytes noise(std::size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

struct NamedBytes {
  std::string name;
  Bytes bytes;
};

// The bytes are taken after finish(), so they include the central directory and the end record.
// Failures use EXPECT, as ASSERT cannot be used in a function that returns a value; the archive
// comes back even after a reported failure.
Bytes write_archive(const std::vector<NamedBytes>& entries) {
  MemoryZipSink sink;
  ZipWriter zip(sink);
  for (const auto& entry : entries) {
    EXPECT_TRUE(zip.start_entry(entry.name).has_value());
    EXPECT_TRUE(zip.write_entry(entry.bytes).has_value());
  }
  EXPECT_TRUE(zip.finish().has_value());
  return sink.bytes();
}

// The order and sizes matter to the tests. manifest.json comes first, so its local header is at
// offset 0 and its directory record opens the directory; the one non-ASCII name is at index 1;
// README.txt holds exactly 5000 bytes for the cap check.
std::vector<NamedBytes> sample_entries() {
  return {{"manifest.json", text_bytes("{\"a\": 1}")},
          {"Database/é.mrd", noise(20000, 1)},
          {"Paks/empty.pak", {}},
          {"README.txt", text_bytes(std::string(5000, 'x'))}};
}

// The top byte is widened to unsigned before its shift. As a promoted int, a value of 0x80 or more
// shifted by 24 would reach the sign bit.
std::uint32_t le32(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}
std::uint16_t le16(const Bytes& b, std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); }
// Least significant byte first, as zip fields are stored: 100 becomes 64 00 00 00 in hex.
void set32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void set16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Runs the four reading steps in order and hands back the error of the first that refuses, so a
// caller learns that an archive was refused, not at which step. The default cap is 64 MiB, far
// above the sample entries.
std::expected<Bytes, std::string> read_back(const Bytes& archive, std::string_view name, std::uint64_t cap = 1u << 26) {
  MemoryZipSource source(archive);
  auto zip = ZipReader::open(source);
  if (!zip) return std::unexpected(zip.error());
  auto entry = zip->find(name);
  if (!entry) return std::unexpected(entry.error());
  auto data = zip->open_entry(**entry);
  if (!data) return std::unexpected(data.error());
  return zip->read_entry(*data, cap);
}

TEST(ZipArchive, RoundTripsAndKeepsTheFixedEntrySettings) {
  const auto entries = sample_entries();
  const Bytes archive = write_archive(entries);
  spokewright_test::write_seed("zip_read", "sample.zip", archive);
  MemoryZipSource source(archive);
  auto zip = ZipReader::open(source);
  ASSERT_TRUE(zip.has_value()) << zip.error();
  // Fatal on a mismatch, because the loop indexes both lists with the same i.
  ASSERT_EQ(zip->entries().size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(zip->entries()[i].name, entries[i].name);
    // Method 8 is deflate, expected for the empty entry as well.
    EXPECT_EQ(zip->entries()[i].method, 8);
    auto bytes = read_back(archive, entries[i].name);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    EXPECT_EQ(*bytes, entries[i].bytes);
  }
  // The first local header: version 20, UTF-8 flag only on the non-ASCII name, DOS time 0 date 0x0021.
  EXPECT_EQ(le32(archive, 0), 0x04034b50u);
  EXPECT_EQ(le16(archive, 6), 0);
  // Offsets 10 and 12 are the time and date of the local header. 0x0021 packs day 1 and month 1 (1
  // << 5) with year 0, which DOS counts from 1980.
  EXPECT_EQ(le16(archive, 10), 0);
  EXPECT_EQ(le16(archive, 12), 0x0021);
  EXPECT_EQ(zip->entries()[1].flags, 1u << 11);
  EXPECT_EQ(zip->entries()[0].flags, 0);
  // Names are matched with their case, so this spelling finds nothing.
  EXPECT_FALSE(read_back(archive, "manifest.JSON").has_value());
}

// An entry handed over in pieces (empty ones, splits inside deflate's window and lookahead) is
// written byte for byte as the entry of their concatenation.
TEST(ZipArchive, EntryInPiecesIsTheEntryOfTheirConcatenation) {
  Bytes data = noise(300000, 7);
  for (std::size_t i = 100000; i < 200000; ++i) data[i] = static_cast<std::uint8_t>(i % 97);  // matches too
  const Bytes whole = write_archive({{"Paks/p.pak", data}});
  // Each list must ascend, since the piece length is cut - begin in unsigned arithmetic. {0} gives
  // an empty first piece and {299999} leaves a single last byte.
  const std::vector<std::vector<std::size_t>> cuts = {{0}, {1, 2, 3}, {100, 360, 32768, 65536}, {299999}};
  for (const auto& at : cuts) {
    std::vector<std::span<const std::uint8_t>> pieces;
    std::size_t begin = 0;
    for (std::size_t cut : at) {
      // For {1, 2, 3} the pieces are [0,1), [1,2) and [2,3), each followed by an empty one, and
      // then [3,300000) from the line after the loop.
      pieces.push_back(std::span(data).subspan(begin, cut - begin));
      pieces.push_back({});
      begin = cut;
    }
    pieces.push_back(std::span(data).subspan(begin));
    MemoryZipSink sink;
    ZipWriter zip(sink);
    ASSERT_TRUE(zip.start_entry("Paks/p.pak").has_value());
    ASSERT_TRUE(zip.write_entry(std::span<const std::span<const std::uint8_t>>(pieces)).has_value());
    ASSERT_TRUE(zip.finish().has_value());
    EXPECT_EQ(sink.bytes(), whole) << "cut at " << at.front();
  }
}

TEST(ZipArchive, RefusesWhatWouldNotFitThirtyTwoBits) {
  const Bytes small = text_bytes("abc");
  // An entry may start at the last offset a 32-bit field holds, not one past it.
  {
    // The base shifts position() without storing a byte, so the writer sees itself at this offset
    // at once. The refusal text below puts kZipMax32 + 1 at 4294967295, which makes the limit
    // 4294967294.
    MemoryZipSink sink(kZipMax32);
    ZipWriter zip(sink);
    EXPECT_TRUE(zip.start_entry("a").has_value());
  }
  {
    MemoryZipSink sink(kZipMax32 + 1);
    ZipWriter zip(sink);
    auto started = zip.start_entry("a");
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), "entry offset 4294967295 does not fit a zip archive without zip64");
  }
  // The entry fits, the central directory after it does not.
  {
    // The entry starts 20 bytes below the limit, which is allowed. Its local header alone takes 30
    // bytes plus 1 for the name, so the directory would start past the limit.
    MemoryZipSink sink(kZipMax32 - 20);
    ZipWriter zip(sink);
    ASSERT_TRUE(zip.start_entry("a").has_value());
    ASSERT_TRUE(zip.write_entry(small).has_value());
    auto finished = zip.finish();
    ASSERT_FALSE(finished.has_value());
    EXPECT_NE(finished.error().find("central directory offset"), std::string::npos);
  }
  EXPECT_TRUE(ZipWriter::check_input_size(0xFFFFFFFEu).has_value());
  EXPECT_FALSE(ZipWriter::check_input_size(0xFFFFFFFFu).has_value());
  // This is 3 * 2^32, whose low 32 bits are zero; a check that narrowed the size first would take
  // it for 0 and accept it.
  EXPECT_FALSE(ZipWriter::check_input_size(std::uint64_t{3} << 30 << 2).has_value());
}

TEST(ZipArchive, ReaderRefusesDamagedArchives) {
  const Bytes good = write_archive(sample_entries());
  // The end record is 22 bytes when it carries no archive comment, and its field at +16 holds the
  // offset of the central directory.
  const std::size_t end = good.size() - 22;
  const std::size_t directory = le32(good, end + 16);
  struct Case {
    const char* what;
    std::function<void(Bytes&)> damage;
    const char* entry;
  };
  // In the end record +4 is the disk number, +8 and +10 the entry counts, +12 the directory size.
  // In a directory record +8 is the flags, +10 the method, +16 the CRC, +20 and +24 the compressed
  // and full sizes, +28 the name length, +42 the local header offset. The last case skips the
  // 30-byte local header and the 13 letters of manifest.json to hit the first compressed bytes.
  const std::vector<Case> cases = {
      {"too short", [](Bytes& b) { b.resize(10); }, "README.txt"},
      {"no end record", [&](Bytes& b) { b[end] = 0; }, "README.txt"},
      {"directory past the end", [&](Bytes& b) { set32(b, end + 16, 0xFFFFFF00u); }, "README.txt"},
      {"directory too large", [&](Bytes& b) { set32(b, end + 12, 0x7FFFFFFFu); }, "README.txt"},
      {"too many entries", [&](Bytes& b) { set16(b, end + 8, 5000), set16(b, end + 10, 5000); }, "README.txt"},
      {"multi-disk", [&](Bytes& b) { set16(b, end + 4, 1); }, "README.txt"},
      {"name past the record", [&](Bytes& b) { set16(b, directory + 28, 0xFFFF); }, "README.txt"},
      {"header offset past the data", [&](Bytes& b) { set32(b, directory + 42, 0x7FFFFFFFu); }, "manifest.json"},
      {"compressed size past the end", [&](Bytes& b) { set32(b, directory + 20, 0x7FFFFFFFu); }, "manifest.json"},
      {"recorded size larger", [&](Bytes& b) { set32(b, directory + 24, 100); }, "manifest.json"},
      {"recorded size smaller", [&](Bytes& b) { set32(b, directory + 24, 3); }, "manifest.json"},
      {"bad CRC", [&](Bytes& b) { b[directory + 16] ^= 1; }, "manifest.json"},
      {"unknown method", [&](Bytes& b) { set16(b, directory + 10, 12); }, "manifest.json"},
      {"encrypted", [&](Bytes& b) { set16(b, directory + 8, 1); }, "manifest.json"},
      {"local header damaged", [](Bytes& b) { b[0] = 'X'; }, "manifest.json"},
      {"data garbled", [](Bytes& b) { b[30 + 13] ^= 0xFF, b[30 + 14] ^= 0xFF; }, "manifest.json"},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so damage does not add up and each refusal has one cause.
    Bytes bad = good;
    c.damage(bad);
    spokewright_test::write_seed("zip_read", std::string("damaged-") + c.what, bad);
    EXPECT_FALSE(read_back(bad, c.entry).has_value()) << c.what;
  }
  // One byte under the entry's size, so the cap is tested at its edge.
  auto capped = read_back(good, "README.txt", 4999);
  ASSERT_FALSE(capped.has_value());
  EXPECT_EQ(capped.error(), "README.txt holds 5000 bytes, more than the 4999 allowed");
}

}  // namespace
}  // namespace spokewright
