// Entry data: stored bytes, block ranges, every decoder and the failures of each.
#include <gtest/gtest.h>
#include <lz4.h>

#include <spokewright_test/seed_corpus.hpp>

#include "internal.hpp"
#include "pak/pak.hpp"
#include "raw_pak.hpp"
#include "writer_internal.hpp"

namespace {

using namespace pak;
using pak_test::Bytes;
using pak_test::RawFile;

// Builds one archive member whose record can disagree with its stored bytes, which is how the
// tests below describe broken entries. COMPRESSION is the field as written in the record: 0 means
// none, otherwise the slot index plus one, so 1 selects slot 0. BLOCK_LENGTHS are the compressed
// lengths of blocks lying back to back in STORED.
RawFile raw_file(std::string path, Bytes stored, std::uint64_t uncompressed, std::uint32_t compression = 0,
                 std::vector<std::uint64_t> block_lengths = {}, std::uint32_t block_size = 0) {
  RawFile f{std::move(path), std::move(stored), {}, std::move(block_lengths), false};
  // The size comes from the member, because the parameter STORED has already been moved from.
  f.record.compressed_size = f.stored.size();
  f.record.uncompressed_size = uncompressed;
  f.record.compression = compression;
  f.record.block_size = block_size;
  return f;
}

// An uncompressed member: field 0, no blocks and equal sizes.
RawFile stored_file(std::string path, Bytes data) {
  // Taken before the call, since the order in which arguments are evaluated is unspecified and
  // DATA might be moved from first.
  const auto size = data.size();
  return raw_file(std::move(path), std::move(data), size);
}

// An archive together with the bytes it was parsed from; read() needs both, as the archive says
// where an entry lies and the bytes supply its data.
struct Opened {
  Bytes bytes;
  PakArchive archive;
};

// Parses BYTES and hands them back with the result. A failure to open is recorded as a test
// failure and yields an empty archive, so the caller goes on to failed lookups instead of
// dereferencing an error.
Opened open_raw(Bytes bytes) {
  MemoryStream stream(bytes);
  auto archive = open_pak_archive(stream);
  EXPECT_TRUE(archive) << archive.error().text();
  return {std::move(bytes), archive ? std::move(*archive) : PakArchive{}};
}

// Each call starts with a new stream, so no read depends on the position an earlier one left
// behind.
PakResult<Bytes> read(const Opened& opened, std::string_view path) {
  MemoryStream stream(opened.bytes);
  return read_pak_file(opened.archive, stream, path);
}

// A footer that lists these compression names in slot order: the first is slot 0, which a record
// selects with field 1.
pak_test::FooterOptions names(std::vector<std::string> list) {
  pak_test::FooterOptions footer;
  footer.names = std::move(list);
  return footer;
}

constexpr std::uint32_t kOodleField = 3;  // slot 2 of the fixed [Zlib, Gzip, Oodle] list

Bytes concat(const std::vector<Bytes>& parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Field 2 means slot 1, but the footer names just slot 0. Such an entry resolves to no method, so
// its 40 bytes come back untouched although the record claims 999 uncompressed bytes and has a
// block.
TEST(PakEntryData, StoredAndUnnamedSlotsReturnTheStoredBytes) {
  const Bytes garbage = pak_test::pattern(40);
  auto bytes = pak_test::build_pre_v10(PakVersion::V8B,
                                       {stored_file("stored", pak_test::to_bytes("as is")),
                                        raw_file("unnamed-slot", garbage, 999, 2, {40}, 0x10000)},
                                       "/", names({"Zlib"}))
                   .bytes;
  const Opened opened = open_raw(std::move(bytes));
  EXPECT_EQ(read(opened, "stored").value(), pak_test::to_bytes("as is"));
  EXPECT_EQ(read(opened, "unnamed-slot").value(), garbage);
  // Neither entry resolves to a method, so Zlib is not reported merely for being named in the
  // footer.
  EXPECT_TRUE(used_compression_methods(opened.archive).empty());
  spokewright_test::write_seed("pak_open_read", "v8b-unnamed-slot", opened.bytes);
}

// V4 records hold block positions counted from the start of the archive, V5 records positions
// counted from the entry's own record. The same two blocks must decode alike under both rules.
TEST(PakEntryData, AbsoluteAndRelativeBlocksReadTheSameBytes) {
  const Bytes data = pak_test::pattern(3000);
  const Bytes first_half(data.begin(), data.begin() + 1500);
  const Bytes second_half(data.begin() + 1500, data.end());
  const Bytes block_a = detail::compress_block(CompressionMethod::Zlib, first_half).value();
  const Bytes block_b = detail::compress_block(CompressionMethod::Zlib, second_half).value();
  Bytes results[2];
  int i = 0;
  for (PakVersion v : {PakVersion::V4, PakVersion::V5}) {
    // A filler before the file puts it at different offsets in the two archives.
    const Bytes filler = pak_test::pattern(v == PakVersion::V4 ? 100 : 333, 7);
    // Each block inflates to 1,500 bytes, which equals the block size, so the two together give
    // the 3,000 bytes of the entry. Field 1 is Zlib in the fixed list of these versions.
    auto raw = pak_test::build_pre_v10(
        v, {stored_file("filler", filler),
            raw_file("f", concat({block_a, block_b}), data.size(), 1, {block_a.size(), block_b.size()}, 1500)});
    const Opened opened = open_raw(std::move(raw.bytes));
    const PakEntry& entry = opened.archive.entries.at("f");
    ASSERT_TRUE(entry.blocks);
    // Absolute ranges include the entry's offset; relative ones do not.
    EXPECT_EQ(entry.blocks->front().start, 57u + 32 + (v == PakVersion::V4 ? raw.offsets[1] : 0));
    // Reading has to turn either kind of range into the same place in the stored bytes; a range
    // taken by the wrong rule would miss the data.
    auto got = read(opened, "f");
    ASSERT_TRUE(got) << got.error().text();
    results[i++] = *got;
    spokewright_test::write_seed("pak_open_read", std::string("blocks-") + std::string(format_pak_version(v)),
                                 opened.bytes);
  }
  // Compared with the input, not just with each other, so two equally wrong results cannot pass.
  EXPECT_EQ(results[0], data);
  EXPECT_EQ(results[1], data);
}

// Oodle blocks are decoded into fixed windows of the output. With several blocks each window is
// one block size long and the last takes the rest: 0x25000 bytes at 0x10000 give windows of
// 0x10000, 0x10000 and 0x5000. A single block gets the whole output as its window.
TEST(PakEntryData, OodleBlocksDecodeIntoWindowsOfTheBuffer) {
  const Bytes one = pak_test::pattern(300000);
  const Bytes one_stream = pak_test::stored_oodle_stream(one);
  const Bytes three = pak_test::pattern(0x25000, 3);
  std::vector<Bytes> chunks = {Bytes(three.begin(), three.begin() + 0x10000),
                               Bytes(three.begin() + 0x10000, three.begin() + 0x20000),
                               Bytes(three.begin() + 0x20000, three.end())};
  std::vector<Bytes> streams;
  for (const auto& p : chunks) streams.push_back(pak_test::stored_oodle_stream(p));
  const Bytes extra = {0xDE, 0xAD};  // a fourth range that is never decoded
  // All four entries declare a block size of 0x10000. The member "extra" has the same 0x25000
  // bytes of output as "three", so three windows already cover it and the two junk bytes of its
  // fourth range do no harm; "broken" holds the same junk as its first block, where it has to
  // fail.
  auto raw = pak_test::build_pre_v10(
      PakVersion::V5, {raw_file("one", one_stream, one.size(), kOodleField, {one_stream.size()}, 0x10000),
                       raw_file("three", concat(streams), three.size(), kOodleField,
                                {streams[0].size(), streams[1].size(), streams[2].size()}, 0x10000),
                       raw_file("extra", concat({streams[0], streams[1], streams[2], extra}), three.size(), kOodleField,
                                {streams[0].size(), streams[1].size(), streams[2].size(), extra.size()}, 0x10000),
                       raw_file("broken", extra, 10, kOodleField, {extra.size()}, 0x10000)});
  const Opened opened = open_raw(std::move(raw.bytes));
  // Four entries share the slot, yet the method is listed once.
  EXPECT_EQ(used_compression_methods(opened.archive), std::vector<CompressionMethod>{CompressionMethod::Oodle});

  auto broken = read(opened, "broken");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().text(), "Oodle decompression failed");

  EXPECT_EQ(read(opened, "one").value(), one);  // one window of all 300,000 bytes, not block_size
  EXPECT_EQ(read(opened, "three").value(), three);
  EXPECT_EQ(read(opened, "extra").value(), three);
}

// An LZ4 block that decodes to less than its window is accepted, and the rest of the window stays
// zero. A block the decoder rejects is still an error.
TEST(PakEntryData, Lz4BlocksMayFillLessThanTheirWindow) {
  const Bytes literal = {0x30, 'a', 'b', 'c'};    // one last sequence of three literals
  const Bytes corrupt = {0x1F, 'a', 0x00, 0x00};  // a match at distance 0
  auto bytes = pak_test::build_pre_v10(PakVersion::V9,
                                       {raw_file("short", literal, 10, 1, {literal.size()}, 0x10000),
                                        raw_file("corrupt", corrupt, 10, 1, {corrupt.size()}, 0x10000)},
                                       "/", names({"LZ4"}))
                   .bytes;
  const Opened opened = open_raw(std::move(bytes));
  // The result has the 10 bytes the record declares: three decoded literals, then seven zeros.
  EXPECT_EQ(read(opened, "short").value(), (Bytes{'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 0}));
  auto failed = read(opened, "corrupt");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "LZ4 decompression failed");
  spokewright_test::write_seed("pak_open_read", "v9-lz4", opened.bytes);
}

// One archive holds a member for each way an entry can fail, so opening has to accept all these
// records and leave the complaint to the read. In V6 the fixed slots are Zlib, Gzip and Oodle,
// fields 1 to 3, and block ranges are relative to the record.
TEST(PakEntryData, FailuresNameTheirCause) {
  const Bytes zlib = detail::compress_block(CompressionMethod::Zlib, pak_test::pattern(2000)).value();
  const Bytes truncated(zlib.begin(), zlib.begin() + static_cast<std::ptrdiff_t>(zlib.size() / 2));
  Bytes corrupt_zlib = zlib;
  corrupt_zlib[0] = 0x79;  // a header whose check bits are wrong
  RawFile encrypted = stored_file("encrypted", pak_test::pattern(32));
  encrypted.record.flags = 1;
  encrypted.record.compressed_size = 20;  // 32 stored bytes after rounding up to 16
  // The record says 20 bytes and exactly 20 are stored, so the rounded-up read of 32 runs 12 bytes
  // past them. This member stays out of the table below and is read from a cut stream at the end.
  RawFile encrypted_short = stored_file("encrypted-short", pak_test::pattern(20));
  encrypted_short.record.flags = 1;
  // A record with one block is 53 + 4 + 16 = 73 bytes long, so the block starts at 73, and the
  // extra byte puts its end one past the stored data.
  RawFile outside = raw_file("outside", zlib, 2000, 1, {zlib.size() + 1}, 0x10000);
  RawFile before = raw_file("before", zlib, 2000, 1, {}, 0x10000);
  // The record then carries the ranges given here instead of ranges derived from block lengths,
  // which could not describe these two cases.
  before.explicit_blocks = true;
  before.record.blocks = {{0, 10}};  // relative ranges start after the record
  RawFile backwards = raw_file("backwards", zlib, 2000, 1, {}, 0x10000);
  backwards.explicit_blocks = true;
  backwards.record.blocks = {{90, 80}};
  // Two blocks are needed here: a single block takes the whole output as its window, whereas
  // several have to be spaced by the block size, which is 0.
  RawFile zero_window = raw_file("zero-window", Bytes{1, 2, 3, 4}, 10, kOodleField, {2, 2}, 0);
  // Four stored bytes claim one byte more than the largest entry allowed. The read must refuse by
  // the declared size, before it sets aside memory for it.
  RawFile huge = raw_file("huge", Bytes{0x30, 'a', 'b', 'c'}, kMaxEntrySize + 1, kOodleField, {4}, 0x10000);
  const std::vector<RawFile> files = {
      encrypted,
      encrypted_short,
      outside,
      before,
      backwards,
      raw_file("no-slot", Bytes{1}, 1, 9, {1}, 0x10000),
      raw_file("zlib-truncated", truncated, 2000, 1, {truncated.size()}, 0x10000),
      raw_file("zlib-corrupt", corrupt_zlib, 2000, 1, {corrupt_zlib.size()}, 0x10000),
      raw_file("gzip-not-gzip", zlib, 2000, 2, {zlib.size()}, 0x10000),
      zero_window,
      huge,
  };
  // Kept in a variable because the record offsets are needed again for the cut stream below.
  const auto raw = pak_test::build_pre_v10(PakVersion::V6, files);
  const Opened opened = open_raw(raw.bytes);
  struct Case {
    const char* path;
    std::string error;
  };
  // Field 9 asks for slot 8, past the three fixed ones. The Gzip case is given a zlib stream, so
  // its header is refused with the same text as the damaged zlib header.
  const std::vector<Case> cases = {
      {"encrypted", "enable the encryption feature to read encrypted paks"},
      {"outside", "compression block 73.." + std::to_string(73 + 1 + zlib.size()) + " lies outside the entry's " +
                      std::to_string(zlib.size()) + " stored bytes"},
      {"before", "compression block 0..10 lies outside the entry's " + std::to_string(zlib.size()) + " stored bytes"},
      {"backwards",
       "compression block 90..80 lies outside the entry's " + std::to_string(zlib.size()) + " stored bytes"},
      {"no-slot", "compression slot 8 is not in the archive's 3 slots"},
      {"zlib-truncated", "io error: unexpected end of compressed data"},
      {"zlib-corrupt", "io error: incorrect header check"},
      {"gzip-not-gzip", "io error: incorrect header check"},
      {"zero-window", "Oodle entry has a block size of 0"},
      {"huge", "entry of 1073741825 bytes exceeds the limit of 1073741824 bytes"},
      {"missing", "No entry found at missing"},
  };
  for (const auto& c : cases) {
    auto got = read(opened, c.path);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().text(), c.error) << c.path;
  }
  spokewright_test::write_seed("pak_open_read", "v6-failures", opened.bytes);

  // A stream that ends inside the rounded-up bytes of an encrypted entry.
  const std::size_t short_end = raw.offsets[1] + 53 + 20;
  // The cut comes after the 53-byte record and its 20 stored bytes. The entry is taken from the
  // archive opened on the full bytes, because the cut data no longer has a footer to open.
  MemoryStream truncated_stream(std::span<const std::uint8_t>(opened.bytes.data(), short_end));
  Bytes partial;
  auto short_read =
      read_entry_data(opened.archive, opened.archive.entries.at("encrypted-short"), truncated_stream, partial);
  ASSERT_FALSE(short_read);
  // The read error comes before the complaint about encryption: the rounded-up bytes are fetched
  // first.
  EXPECT_EQ(short_read.error().text(), "io error: failed to fill whole buffer");

  // An entry whose record lies beyond the data.
  PakEntry beyond;
  // Ten bytes past the end. Seeking there succeeds, so the failure shows up when the record is
  // read.
  beyond.offset = opened.bytes.size() + 10;
  Bytes out;
  MemoryStream stream(opened.bytes);
  auto failed = read_entry_data(opened.archive, beyond, stream, out);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "io error: failed to fill whole buffer");
}

// A frame cut after 100 bytes gives the same end-of-data text as a cut zlib stream, while bytes
// that do not start a Zstd frame give the decoder's own message.
TEST(PakEntryData, ZstdErrorsCarryTheDecoderText) {
  const Bytes zstd = detail::compress_block(CompressionMethod::Zstd, pak_test::pattern(5000)).value();
  const Bytes cut(zstd.begin(), zstd.begin() + 100);
  auto bytes = pak_test::build_pre_v10(PakVersion::V8A,
                                       {raw_file("good", zstd, 5000, 1, {zstd.size()}, 0x10000),
                                        raw_file("cut", cut, 5000, 1, {cut.size()}, 0x10000),
                                        raw_file("junk", Bytes(16, 0x42), 5000, 1, {16}, 0x10000)},
                                       "/", names({"Zstd"}))
                   .bytes;
  const Opened opened = open_raw(std::move(bytes));
  EXPECT_EQ(read(opened, "good").value(), pak_test::pattern(5000));
  EXPECT_EQ(read(opened, "cut").error().text(), "io error: unexpected end of compressed data");
  EXPECT_EQ(read(opened, "junk").error().text(), "io error: Unknown frame descriptor");
  spokewright_test::write_seed("pak_open_read", "v8a-zstd", opened.bytes);
}

// The record declares an uncompressed size of 1 in both members, so the limit cannot lean on that
// field. Two blocks would give 131,072 bytes and pass the cap of 100,000; one gives 65,536 and
// fits.
TEST(PakEntryData, InflatedOutputIsCapped) {
  // Two zlib blocks of 64 KiB of zeros against a cap of 100,000 bytes; each method stops at the cap.
  const Bytes zeros(1 << 16, 0);
  // FIELD is the method's place in the footer's name list, counted from 1.
  for (auto [method, field] : std::vector<std::pair<CompressionMethod, std::uint32_t>>{
           {CompressionMethod::Zlib, 1}, {CompressionMethod::Gzip, 2}, {CompressionMethod::Zstd, 3}}) {
    const Bytes block = detail::compress_block(method, zeros).value();
    auto bytes = pak_test::build_pre_v10(
                     PakVersion::V8B,
                     {raw_file("bomb", concat({block, block}), 1, field, {block.size(), block.size()}, 1 << 16),
                      raw_file("fits", block, 1, field, {block.size()}, 1 << 16)},
                     "/", names({"Zlib", "Gzip", "Zstd"}))
                     .bytes;
    const Opened opened = open_raw(std::move(bytes));
    MemoryStream stream(opened.bytes);
    Bytes out;
    auto capped =
        detail::read_entry_data_limited(opened.archive, opened.archive.entries.at("bomb"), stream, out, 100000);
    ASSERT_FALSE(capped) << compression_method_name(method);
    EXPECT_EQ(capped.error().text(), "io error: decompressed data exceeds the limit of 100000 bytes");
    // Whatever was inflated before the failure stays within the cap too.
    EXPECT_LE(out.size(), 100000u);
    // Emptied so that the comparison below sees the second read's output alone.
    out.clear();
    ASSERT_TRUE(
        detail::read_entry_data_limited(opened.archive, opened.archive.entries.at("fits"), stream, out, 100000));
    // All 65,536 bytes arrive although the record declares 1: for these methods the output length
    // comes from the data.
    EXPECT_EQ(out, zeros);
  }
}

// Field 7 points at slot 6, which the three fixed slots do not have; the entry is still listed but
// adds no method. Paths are listed in byte order, so "B" comes before "a".
TEST(PakEntryData, UsedMethodsFollowSlotOrder) {
  auto bytes = pak_test::build_pre_v10(PakVersion::V5, {raw_file("oodle", Bytes{1}, 1, kOodleField, {1}, 1),
                                                        raw_file("beyond", Bytes{1}, 1, 7, {1}, 1),
                                                        stored_file("B", Bytes{2}), stored_file("a", Bytes{3})})
                   .bytes;
  const Opened opened = open_raw(std::move(bytes));
  EXPECT_EQ(used_compression_methods(opened.archive), std::vector<CompressionMethod>{CompressionMethod::Oodle});
  EXPECT_EQ(list_pak_files(opened.archive), (std::vector<std::string>{"B", "a", "beyond", "oodle"}));

  // The same name fills both slots and each slot is used by one entry. Methods are reported per
  // used slot, so Zlib appears twice.
  auto twice = pak_test::build_pre_v10(PakVersion::V9,
                                       {raw_file("x", Bytes{1}, 1, 2, {1}, 1), raw_file("y", Bytes{1}, 1, 1, {1}, 1)},
                                       "/", names({"Zlib", "Zlib"}))
                   .bytes;
  const Opened both = open_raw(std::move(twice));
  EXPECT_EQ(used_compression_methods(both.archive),
            (std::vector<CompressionMethod>{CompressionMethod::Zlib, CompressionMethod::Zlib}));
}

}  // namespace
