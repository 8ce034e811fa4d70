// Primitives, strings, the path hash, entry records and the footer search of opening.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <spokewright_test/seed_corpus.hpp>

#include "pak/pak.hpp"
#include "raw_pak.hpp"

namespace {

using namespace pak;
using pak_test::Bytes;
using pak_test::Out;

// The length prefix counts the terminating zero. ASCII text is written as bytes with a positive
// count, so "abc" has 4; other text is written as UTF-16 units with a negative count, so one
// accented letter plus its zero has -2, or FE FF FF FF. The surrogate pair makes two units, hence
// -3.
TEST(PakString, WritesTheShortestFormForTheText) {
  struct Case {
    std::string text;
    Bytes bytes;
  };
  const std::vector<Case> cases = {
      {"", {0x01, 0, 0, 0, 0}},
      {"abc", {0x04, 0, 0, 0, 'a', 'b', 'c', 0}},
      {"\xC3\xA9", {0xFE, 0xFF, 0xFF, 0xFF, 0xE9, 0, 0, 0}},
      {"\xF0\x9F\x9A\xB2", {0xFD, 0xFF, 0xFF, 0xFF, 0x3D, 0xD8, 0xB2, 0xDE, 0, 0}},  // a surrogate pair
  };
  for (const auto& c : cases) {
    Bytes out;
    ASSERT_TRUE(write_pak_string(out, c.text));
    EXPECT_EQ(out, c.bytes) << c.text;
    // Reading back checks that both forms return the original UTF-8.
    MemoryStream in(out);
    auto back = read_pak_string(in);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, c.text);
  }
  Bytes out;
  EXPECT_FALSE(write_pak_string(out, "\xFF\xFE"));  // not UTF-8: refused, not guessed
}

// Reading is more lenient than writing: a missing terminator, early zeros and invalid UTF-8 are
// accepted, but a lone surrogate or a length the data cannot satisfy is an error.
TEST(PakString, ReadsEveryFormAndRejectsBrokenOnes) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::optional<std::string> text;  // nullopt: an error with ERROR
    std::string error;
  };
  // The expected text with two U+FFFD is split before "b" because a hex escape would otherwise
  // swallow that letter as another digit. The two bytes left of a three-byte sequence become one
  // U+FFFD, not two. The smallest length is -2^31, whose negation does not fit 32 bits, so the
  // reader has to take its magnitude without overflow and then fail for lack of data.
  const std::vector<Case> cases = {
      {"stops at the first zero", {3, 0, 0, 0, 'a', 0, 'b'}, "a", ""},
      {"no terminator", {2, 0, 0, 0, 'h', 'i'}, "hi", ""},
      {"zero length", {0, 0, 0, 0}, "", ""},
      {"invalid utf-8 becomes U+FFFD",
       {5, 0, 0, 0, 'a', 0xFF, 0xC3, 'b', 0},
       "a\xEF\xBF\xBD\xEF\xBF\xBD"
       "b",
       ""},
      {"truncated utf-8 sequence", {3, 0, 0, 0, 0xE6, 0x97, 0}, "\xEF\xBF\xBD", ""},
      {"utf-16 stops at zero unit", {0xFD, 0xFF, 0xFF, 0xFF, 'x', 0, 0, 0, 'y', 0}, "x", ""},
      {"lone surrogate",
       {0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0xD8, 0, 0},
       std::nullopt,
       "utf16 conversion: invalid utf-16: lone surrogate found"},
      {"length beyond data", {9, 0, 0, 0, 'a'}, std::nullopt, "io error: failed to fill whole buffer"},
      {"smallest length", {0, 0, 0, 0x80}, std::nullopt, "io error: failed to fill whole buffer"},
  };
  for (const auto& c : cases) {
    MemoryStream in(c.bytes);
    auto text = read_pak_string(in);
    // A case with a text must succeed; the others must fail with exactly the given message.
    if (c.text) {
      ASSERT_TRUE(text) << c.name << ": " << text.error().text();
      EXPECT_EQ(*text, *c.text) << c.name;
    } else {
      ASSERT_FALSE(text) << c.name;
      EXPECT_EQ(text.error().text(), c.error) << c.name;
    }
  }
}

// The three bytes serve as false, true and an invalid boolean, and then as a short stream for the
// limits of seeking and reading.
TEST(PakPrimitives, BooleansAndSeeks) {
  const Bytes bytes = {0, 1, 2};
  MemoryStream in(bytes);
  EXPECT_EQ(read_bool(in).value(), false);
  EXPECT_EQ(read_bool(in).value(), true);
  auto bad = read_bool(in);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "got 2, which is not a boolean");
  // Four bytes back from the end of three would be position -1.
  auto before_start = in.seek_from_end(4);
  ASSERT_FALSE(before_start);
  EXPECT_EQ(before_start.error().text(), "io error: invalid seek to a negative or overflowing position");
  ASSERT_TRUE(in.seek(100));  // beyond the end: the read fails, not the seek
  EXPECT_EQ(read_u8(in).error().text(), "io error: failed to fill whole buffer");
  ASSERT_TRUE(in.seek(0));
  // Asking for 4 of 3 bytes fails without moving the position: the next read takes all 3 from the
  // start with no seek between.
  EXPECT_FALSE(read_exact_bytes(in, 4));
  EXPECT_EQ(read_exact_bytes(in, 3).value(), bytes);
}

// The hash is 64-bit FNV-1a over the lower-cased path as little-endian UTF-16. The seed is added
// to the starting value, so an empty path returns that sum unchanged.
TEST(PakPathHash, FoldsCaseTheUnicodeWayAndHashesUtf16) {
  EXPECT_EQ(fnv64_path_hash("", 0), 0xCBF29CE484222325ull);
  EXPECT_EQ(fnv64_path_hash("", 5), 0xCBF29CE484222325ull + 5);
  EXPECT_EQ(fnv64_path_hash("A/B", 0), fnv64_path_hash("a/b", 0));
  EXPECT_NE(fnv64_path_hash("a/b", 0), fnv64_path_hash("a/b", 1));
  // One ASCII letter: two bytes of its UTF-16 unit.
  const std::uint64_t a = ((0xCBF29CE484222325ull ^ 'a') * 0x100000001B3ull) * 0x100000001B3ull;
  // The high byte of the unit is zero, so its XOR changes nothing and just the second
  // multiplication remains in the expected value.
  EXPECT_EQ(fnv64_path_hash("A", 0), a);
  EXPECT_EQ(fnv64_path_hash("\xC3\x89quipe", 3), fnv64_path_hash("\xC3\xA9quipe", 3));        // É, é
  EXPECT_EQ(fnv64_path_hash("\xCE\xA3\xCE\x91", 0), fnv64_path_hash("\xCF\x83\xCE\xB1", 0));  // ΣΑ, σα
  // Full mapping: U+0130 lower-cases to i + U+0307, two units.
  EXPECT_EQ(fnv64_path_hash("\xC4\xB0", 0), fnv64_path_hash("i\xCC\x87", 0));
  // é (U+00E9) as the unit E9 00.
  const std::uint64_t e = ((0xCBF29CE484222325ull ^ 0xE9) * 0x100000001B3ull) * 0x100000001B3ull;
  // The upper-case letter is hashed against a value worked out from the lower-case one, which pins
  // the direction of the folding as well as the byte order.
  EXPECT_EQ(fnv64_path_hash("\xC3\x89", 0), e);
}

// An uncompressed entry without a hash: the compact record has no place for one, and the full
// record refuses to be written without it.
PakEntry stored_entry(std::uint64_t offset, std::uint64_t size) {
  PakEntry e;
  e.offset = offset;
  e.compressed_size = size;
  e.uncompressed_size = size;
  return e;
}

// Lays the blocks back to back from 0, so {10, 20, 30} becomes 0..10, 10..30 and 30..60 with a
// compressed size of 60. These positions leave out the record header and any padding; the compact
// form keeps lengths, and decoding works out the real positions.
PakEntry compressed_entry(std::vector<std::uint64_t> lengths, std::uint32_t block_size, bool encrypted = false) {
  PakEntry e;
  e.offset = 0x2000;
  e.compression_slot = 0;
  e.block_size = block_size;
  e.flags = encrypted ? 1 : 0;
  std::vector<CompressionBlock> blocks;
  std::uint64_t at = 0;
  for (auto l : lengths) {
    blocks.push_back({at, at + l});
    at += l;
    e.compressed_size += l;
  }
  // Twice the compressed size, so that the two sizes differ and both have to be written.
  e.uncompressed_size = e.compressed_size * 2;
  e.blocks = blocks;
  return e;
}

// A stored entry takes 12 bytes: the flags word, the offset 0x1000 and one size of 10, because
// equal sizes are written once. The byte E0 sets the top three bits of the flags word, which mark
// the offset and the sizes as 32 bits wide.
TEST(PakCompactRecord, EncodesTheFlagsWordAndNarrowFields) {
  Bytes blob;
  ASSERT_TRUE(encode_compact_entry(stored_entry(0x1000, 10), blob));
  EXPECT_EQ(blob, (Bytes{0, 0, 0, 0xE0, 0x00, 0x10, 0, 0, 10, 0, 0, 0}));

  struct CodeCase {
    std::uint32_t block_size;
    std::uint32_t code;
  };
  // The low six bits hold the block size divided by 0x800: 0x1F000 gives 62 and 0x10000 gives 32.
  // The value 63 is the escape for a size written out in 4 more bytes. It covers 1000, which is no
  // multiple of 0x800, and also 0x1F800, whose quotient would be 63 itself.
  for (auto [block_size, code] :
       std::vector<CodeCase>{{0x1F000, 62}, {0x1F800, 63}, {0x10000, 32}, {1000, 63}, {0, 0}}) {
    blob.clear();
    ASSERT_TRUE(encode_compact_entry(compressed_entry({100}, block_size), blob));
    // Bytes are promoted to int before shifting, so the top one is cast first to keep a set high
    // bit out of the sign.
    const std::uint32_t flags = blob[0] | blob[1] << 8 | blob[2] << 16 | static_cast<std::uint32_t>(blob[3]) << 24;
    EXPECT_EQ(flags & 63, code) << block_size;
    // Flags, offset and two sizes make 16 bytes; an escaped block size makes 20.
    EXPECT_EQ(blob.size(), code == 63 ? 20u : 16u) << block_size;  // one block: no block sizes
    auto back = decode_compact_entry(blob, 0, PakVersion::V11);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->block_size, block_size);
  }

  // The largest 32-bit offset still takes 4 bytes; one more needs 8. The size stays at 4 in both
  // records.
  for (auto [offset, width] :
       std::vector<std::pair<std::uint64_t, std::size_t>>{{0xFFFFFFFFull, 4}, {0x100000000ull, 8}}) {
    blob.clear();
    ASSERT_TRUE(encode_compact_entry(stored_entry(offset, 1), blob));
    EXPECT_EQ(blob.size(), 4 + width + 4);
    EXPECT_EQ(decode_compact_entry(blob, 0, PakVersion::V11)->offset, offset);
  }
}

// The compact form stores no block positions. Decoding starts the first block after the full
// record's header, whose size depends on the number of blocks: 53 + 4 + 16 = 73 for one.
TEST(PakCompactRecord, DecodesBlockRangesFromTheRecordHeaderSize) {
  Bytes blob;
  ASSERT_TRUE(encode_compact_entry(compressed_entry({300}, 0x10000), blob));
  auto one = decode_compact_entry(blob, 0, PakVersion::V11);
  ASSERT_TRUE(one);
  ASSERT_TRUE(one->blocks);
  EXPECT_EQ(*one->blocks, (std::vector<CompressionBlock>{{73, 373}}));
  EXPECT_FALSE(one->hash);
  EXPECT_EQ(one->compression_slot, 0u);

  blob.clear();
  ASSERT_TRUE(encode_compact_entry(compressed_entry({10, 20, 30}, 0x10000, true), blob));
  auto three = decode_compact_entry(blob, 0, PakVersion::V11);
  ASSERT_TRUE(three);
  // Three blocks make a header of 53 + 4 + 48 = 105 bytes. The entry is encrypted, so each block
  // starts on the next multiple of 16 after the previous one's start: 10 bytes take 16 and 20 take
  // 32, giving starts of 105, 121 and 153. The ends keep the unpadded lengths.
  EXPECT_EQ(*three->blocks, (std::vector<CompressionBlock>{{105, 115}, {121, 141}, {153, 183}}));
  EXPECT_EQ(three->flags, 1);

  blob.clear();
  ASSERT_TRUE(encode_compact_entry(compressed_entry({10}, 0x10000, true), blob));
  // That is the flags, the offset, two sizes and the block's own size. Without encryption the last
  // is left out, since a single block's length then equals the compressed size.
  EXPECT_EQ(blob.size(), 4u + 4 + 4 + 4 + 4);  // an encrypted single block keeps its size

  // Any field past the end of the blob.
  for (std::size_t cut = 0; cut < blob.size(); ++cut) {
    auto shortened = decode_compact_entry(std::span<const std::uint8_t>(blob.data(), cut), 0, PakVersion::V11);
    ASSERT_FALSE(shortened) << cut;
    EXPECT_EQ(shortened.error().text(), "io error: failed to fill whole buffer");
  }
}

// Each entry breaks one limit of the format, and encoding must refuse it rather than cut a value
// short.
TEST(PakCompactRecord, RefusesEntriesItCannotHold) {
  // Marked as compressed, yet without the block ranges the record is built from.
  PakEntry no_blocks = stored_entry(0, 10);
  no_blocks.compression_slot = 0;
  // One block more than a 16-bit count can hold.
  PakEntry many = compressed_entry(std::vector<std::uint64_t>(65536, 1), 0x10000);
  // The first length is one more than 32 bits can hold. The second block matters: a single
  // unencrypted block has no size written, so the limit would not be reached.
  PakEntry long_block = compressed_entry({0x100000000ull, 1}, 0x10000);
  PakEntry high_slot = compressed_entry({1}, 0x10000);
  // The slot is stored plus one, and 64 does not fit into six bits.
  high_slot.compression_slot = 63;
  for (const PakEntry* e : {&no_blocks, &many, &long_block, &high_slot}) {
    Bytes blob;
    EXPECT_FALSE(encode_compact_entry(*e, blob));
  }
}

// Records from the library are compared byte for byte with those of the tests' own builder, so a
// mistake shared by the library's writer and reader cannot hide in a round trip.
TEST(PakFullRecord, LayoutFollowsTheVersion) {
  PakEntry e = compressed_entry({40, 50}, 0x1F000);
  e.hash = Sha1Digest{};
  e.hash->fill(0xAB);
  PakEntry stored = stored_entry(0x99, 7);
  stored.hash = Sha1Digest{};
  for (PakVersion v : kAllPakVersions) {
    SCOPED_TRACE(std::string(format_pak_version(v)));
    for (const PakEntry* entry : {&e, &stored}) {
      Bytes ours;
      ASSERT_TRUE(write_entry_record(ours, *entry, v, true));
      pak_test::RawRecord raw;
      raw.offset = entry->offset;
      raw.compressed_size = entry->compressed_size;
      raw.uncompressed_size = entry->uncompressed_size;
      // The field is the slot plus one, leaving 0 for no compression.
      raw.compression = entry->compression_slot ? *entry->compression_slot + 1 : 0;
      raw.hash = *entry->hash;
      if (entry->blocks)
        for (auto b : *entry->blocks) raw.blocks.emplace_back(b.start, b.end);
      raw.block_size = entry->block_size;
      Out expected;
      pak_test::raw_record(expected, v, raw);
      EXPECT_EQ(ours, expected.b);
      // The size function is compared with the written length from V3 on, the first version whose
      // records hold blocks.
      if (at_least(v, PakVersion::V3)) {
        EXPECT_EQ(ours.size(),
                  entry_header_size(v, entry->compression_slot.has_value(), entry->blocks ? entry->blocks->size() : 0));
      }
      MemoryStream in(ours);
      auto back = read_entry_record(in, v);
      ASSERT_TRUE(back);
      EXPECT_EQ(back->offset, entry->offset);
      EXPECT_EQ(back->compression_slot, entry->compression_slot);
      EXPECT_EQ(back->timestamp.has_value(), v == PakVersion::V1);
      // Records before V3 have no room for blocks or a block size, so reading one back loses them
      // even though the entry had both.
      if (at_least(v, PakVersion::V3)) {
        EXPECT_EQ(back->blocks, entry->blocks);
        EXPECT_EQ(back->block_size, entry->block_size);
      } else {
        EXPECT_FALSE(back->blocks);
        EXPECT_EQ(back->block_size, 0u);
      }
    }
  }
  // The base of 53 is three 8-byte numbers, a 4-byte compression field, a 20-byte hash, a flags
  // byte and a 4-byte block size. V8A has a 1-byte compression field, hence 50. A compressed entry
  // adds a 4-byte count and 16 bytes per block.
  EXPECT_EQ(entry_header_size(PakVersion::V11, false, 0), 53u);
  EXPECT_EQ(entry_header_size(PakVersion::V8A, false, 0), 50u);
  EXPECT_EQ(entry_header_size(PakVersion::V8B, true, 2), 57u + 32);
  EXPECT_EQ(entry_header_size(PakVersion::V8A, true, 1), 54u + 16);

  Bytes out;
  EXPECT_FALSE(write_entry_record(out, stored_entry(0, 1), PakVersion::V11, true));  // no hash
  PakEntry wide = e;
  // Slot 255 is written as 256: too large for V8A's single byte, no trouble for the 32-bit field
  // of V8B.
  wide.compression_slot = 255;
  EXPECT_FALSE(write_entry_record(out, wide, PakVersion::V8A, true));
  EXPECT_TRUE(write_entry_record(out, wide, PakVersion::V8B, true));
}

// The record ends right after a block count of 0xFFFFFFFF. At 16 bytes per range that claims
// nearly 64 GiB, so the count has to be checked against the remaining data before memory is
// reserved for it.
TEST(PakFullRecord, BlockCountBeyondTheDataFailsBeforeReserving) {
  Out rec;
  rec.u64(0).u64(1).u64(1).u32(1).zeros(20).u32(0xFFFFFFFF);
  MemoryStream in(rec.b);
  auto entry = read_entry_record(in, PakVersion::V11);
  ASSERT_FALSE(entry);
  EXPECT_EQ(entry.error().text(), "io error: failed to fill whole buffer");
}

// --- opening ----------------------------------------------------------------------------------

Bytes small_archive(PakVersion version) {
  // Written by the library itself, unlike the hand-built archives of the other tests. Finishing
  // consumes the writer and has to come before the bytes are taken from the sink.
  MemorySink sink;
  PakArchiveWriter writer(new_pak_archive(version, "../../../", 9), sink);
  EXPECT_TRUE(add_pak_file(writer, "Game/a.uasset", pak_test::to_bytes("asset")));
  EXPECT_TRUE(finish_pak_archive(std::move(writer)));
  return sink.take_bytes();
}

// Splits at line feeds and keeps what follows the last one as a line of its own, so a text with 14
// line feeds gives 15 lines and an empty text gives one empty line.
std::vector<std::string> log_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  for (std::size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(text.substr(at, nl - at));
  lines.push_back(text.substr(at));
  return lines;
}

// When no version fits, the error is a log with one line per attempt, newest version first.
// Callers can then see why each was turned down.
TEST(PakOpen, NonPakFailsEveryVersionInOrder) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "This is a plain text file, not an archive. ";
  const Bytes bytes = pak_test::to_bytes(text);
  MemoryStream stream(bytes);
  auto archive = open_pak_archive(stream);
  ASSERT_FALSE(archive);
  EXPECT_EQ(archive.error().kind(), PakErrorKind::NoVersionFits);
  const auto lines = log_lines(archive.error().text());
  ASSERT_EQ(lines.size(), 15u);  // leading line feed, 13 attempts, the closing sentence
  EXPECT_EQ(lines[0], "");
  const char* order[] = {"V11", "V10", "V9", "V8B", "V8A", "V7", "V6", "V5", "V4", "V3", "V2", "V1", "V0"};
  for (int i = 0; i < 13; ++i)
    EXPECT_EQ(lines[1 + i].rfind(std::string("trying version ") + order[i] + " failed: ", 0), 0u) << lines[1 + i];
  EXPECT_FALSE(lines[14].empty());

  // One byte less than the shortest footer of 44 bytes, so each attempt already fails when it
  // seeks back from the end.
  const Bytes tiny(43, 0);
  MemoryStream short_stream(tiny);
  auto too_short = open_pak_archive(short_stream);
  ASSERT_FALSE(too_short);
  for (const auto& line : log_lines(too_short.error().text())) {
    if (line.rfind("trying", 0) == 0) {
      EXPECT_NE(line.find("invalid seek to a negative or overflowing position"), std::string::npos) << line;
    }
  }
}

// Damages the magic number in two versions and looks for the value found in the log line of the
// matching attempt.
TEST(PakOpen, FooterErrorsNameTheirCause) {
  Bytes bytes = small_archive(PakVersion::V5);
  // The V5 footer is 45 bytes long: one flag byte, then the magic. The number is little-endian, so
  // clearing its first byte clears the lowest one and 0x5a6f12e1 is reported as 0x5a6f1200.
  bytes[bytes.size() - 44] = 0;  // the first magic byte
  MemoryStream stream(bytes);
  auto archive = open_pak_archive(stream);
  ASSERT_FALSE(archive);
  EXPECT_NE(archive.error().text().find("trying version V5 failed: found magic of 0x5a6f1200 instead of 0x5a6f12e1\n"),
            std::string::npos)
      << archive.error().text();

  Bytes zero_magic = small_archive(PakVersion::V3);
  // The V3 footer has no flag byte and begins with the magic, 44 bytes from the end. A value of
  // zero is printed as 0x0, without padding.
  std::fill(zero_magic.end() - 44, zero_magic.end() - 40, 0);
  MemoryStream zero_stream(zero_magic);
  EXPECT_NE(open_pak_archive(zero_stream)
                .error()
                .text()
                .find("trying version V3 failed: found magic of 0x0 instead of 0x5a6f12e1"),
            std::string::npos);
}

// Overwrites the version number in the footer, which follows the 4-byte magic. V7 and later put 16
// bytes ahead of the magic and V4 and later one more, so in a V5 archive the number lies 45 - 4 -
// 1 = 40 bytes from the end. It is written lowest byte first.
void set_major(Bytes& bytes, PakVersion version, std::uint32_t major) {
  std::size_t at = bytes.size() - footer_size(version) + 4;
  if (at_least(version, PakVersion::V7)) at += 16;
  if (at_least(version, PakVersion::V4)) at += 1;
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(major >> (8 * i));
}

// An archive of each version must be recognised as that version, although newer ones are tried
// first and several share a footer layout.
TEST(PakOpen, FindsTheVersionFromTheFooter) {
  for (PakVersion version : kAllPakVersions) {
    const Bytes bytes = small_archive(version);
    MemoryStream stream(bytes);
    auto archive = open_pak_archive(stream);
    ASSERT_TRUE(archive) << format_pak_version(version) << archive.error().text();
    EXPECT_EQ(archive->version, version);
    // Versions before V8A have no names in the footer and get the three fixed slots; V8A lists 4
    // names and later versions 5.
    EXPECT_EQ(archive->compression_slots.size(), version == PakVersion::V8A           ? 4u
                                                 : at_least(version, PakVersion::V8B) ? 5u
                                                                                      : 3u);
  }

  Bytes v11 = small_archive(PakVersion::V11);
  set_major(v11, PakVersion::V11, 10);  // the same layout, found as V10 on the second attempt
  MemoryStream as_v10(v11);
  EXPECT_EQ(open_pak_archive(as_v10)->version, PakVersion::V10);
  set_major(v11, PakVersion::V11, 12);  // a newer number is taken as the tried version's own
  MemoryStream as_v11(v11);
  EXPECT_EQ(open_pak_archive(as_v11)->version, PakVersion::V11);

  // A V8B footer is as long as a V11 one; those attempts end in a version mismatch.
  Bytes v8b = small_archive(PakVersion::V8B);
  // With the number 11 the V8B attempt no longer matches either, so the open as a whole fails and
  // the log can be inspected.
  set_major(v8b, PakVersion::V8B, 11);
  MemoryStream mismatch(v8b);
  auto failed = open_pak_archive(mismatch);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().text().find(
                "trying version V10 failed: used version PathHashIndex but pak is version Fnv64BugFix\n"),
            std::string::npos);
}

// Slots keep their position whether or not their name is known: an unknown or empty name leaves an
// empty slot, so the fields in the records still point at the right one.
TEST(PakOpen, CompressionNamesMustMatchExactly) {
  auto names_archive = [](std::vector<std::string> names) {
    pak_test::RawFile file{"f", pak_test::to_bytes("data"), {}, {}, false};
    file.record.compressed_size = file.record.uncompressed_size = 4;
    pak_test::FooterOptions footer;
    footer.names = std::move(names);
    return pak_test::build_pre_v10(PakVersion::V8B, {file}, "/", footer).bytes;
  };
  // The second literal becomes a string through a character pointer and so ends at its zero byte:
  // the name written is "Zl", which is unknown. The first differs from the known name by case
  // alone and is not accepted.
  const Bytes bytes = names_archive({"zlib", "Zl\0ib", "LZ4", "", "Oodle"});
  MemoryStream stream(bytes);
  auto archive = open_pak_archive(stream);
  ASSERT_TRUE(archive) << archive.error().text();
  EXPECT_EQ(archive->compression_slots,
            (std::vector<std::optional<CompressionMethod>>{std::nullopt, std::nullopt, CompressionMethod::LZ4,
                                                           std::nullopt, CompressionMethod::Oodle}));
  // Built piece by piece so that the zero byte really is part of the name. Zero bytes are dropped
  // when a name is read, which leaves "Zlib".
  std::string with_inner_zero = "Zl";
  with_inner_zero.push_back('\0');
  with_inner_zero += "ib";
  const Bytes second = names_archive({with_inner_zero});
  MemoryStream second_stream(second);
  EXPECT_EQ(open_pak_archive(second_stream)->compression_slots[0], CompressionMethod::Zlib);
}

// An encrypted index makes the matching attempt fail with its own message, which must survive in
// the log among the failures of the other versions.
TEST(PakOpen, EncryptedIndexIsRefused) {
  pak_test::RawFile file{"f", pak_test::to_bytes("data"), {}, {}, false};
  file.record.compressed_size = file.record.uncompressed_size = 4;
  pak_test::FooterOptions footer;
  footer.encrypted = 1;
  const Bytes bytes = pak_test::build_pre_v10(PakVersion::V7, {file}, "/", footer).bytes;
  MemoryStream stream(bytes);
  auto archive = open_pak_archive(stream);
  ASSERT_FALSE(archive);
  EXPECT_NE(
      archive.error().text().find("trying version V7 failed: enable the encryption feature to read encrypted paks\n"),
      std::string::npos)
      << archive.error().text();
  spokewright_test::write_seed("pak_open_read", "encrypted-index-v7", bytes);
}

// The claimed size exceeds the file, which is reported as a failed read. This check comes ahead of
// the size limit, since 2^62 is far above that limit as well.
TEST(PakOpen, IndexBeyondTheFileFailsWithoutReserving) {
  Bytes bytes = small_archive(PakVersion::V6);
  // index_size := 2^62
  const std::size_t size_at = bytes.size() - 45 + 1 + 4 + 4 + 8;
  // Setting just the highest of the eight bytes to 0x40 gives 2^62.
  for (int i = 0; i < 8; ++i) bytes[size_at + i] = i == 7 ? 0x40 : 0;
  MemoryStream stream(bytes);
  auto archive = open_pak_archive(stream);
  ASSERT_FALSE(archive);
  EXPECT_NE(archive.error().text().find("trying version V6 failed: io error: failed to fill whole buffer"),
            std::string::npos);
}

// Counts the bytes read through it.
class CountingStream final : public PakStream {
 public:
  // Keeps a reference, so the wrapped stream has to outlive this one.
  explicit CountingStream(PakStream& inner) : inner_(inner) {}
  PakResult<void> read_into(std::span<std::uint8_t> out) override {
    // Counts what was asked for, before the call and whatever its outcome, so the total is never
    // below the number of bytes delivered. Seeks add nothing.
    read_ += out.size();
    return inner_.read_into(out);
  }
  PakResult<void> seek(std::uint64_t position) override { return inner_.seek(position); }
  PakResult<void> seek_from_end(std::uint64_t back) override { return inner_.seek_from_end(back); }
  std::uint64_t position() const override { return inner_.position(); }
  std::uint64_t size() const override { return inner_.size(); }
  std::uint64_t read() const { return read_; }

 private:
  PakStream& inner_;
  std::uint64_t read_ = 0;
};

// The mount path alone makes the index 65,536 bytes long, so the byte count tells whether it was
// read. The unencrypted archive is the control: it must open and read more than that, while the
// encrypted one must stay below it across all attempts.
TEST(PakOpen, AnEncryptedIndexIsNotRead) {
  pak_test::RawFile file{"f", pak_test::to_bytes("data"), {}, {}, false};
  file.record.compressed_size = file.record.uncompressed_size = 4;
  const std::string mount(64 * 1024, 'm');  // an index far larger than every footer together
  for (std::uint8_t encrypted : {0, 1}) {
    pak_test::FooterOptions footer;
    footer.encrypted = encrypted;
    const Bytes bytes = pak_test::build_pre_v10(PakVersion::V7, {file}, mount, footer).bytes;
    MemoryStream memory(bytes);
    CountingStream stream(memory);
    auto archive = open_pak_archive(stream);
    EXPECT_EQ(archive.has_value(), encrypted == 0);
    if (encrypted == 0) {
      EXPECT_GT(stream.read(), mount.size());
    } else {
      EXPECT_NE(archive.error().text().find(
                    "trying version V7 failed: enable the encryption feature to read encrypted paks\n"),
                std::string::npos);
      EXPECT_LT(stream.read(), mount.size());
    }
  }
}

// A sparse file of a few kilobytes on the disk whose footer (or index) claims an index of 4 GiB:
// refused by its size before any of it is read, naming which index it was.
TEST(PakOpen, IndexesLargerThanTheCapAreRefusedBeforeTheyAreRead) {
  // The file is 1 MiB longer than the claimed 4 GiB, so an index at offset 0 or 4096 lies wholly
  // inside it. The check against the file size then passes, and the cap is what has to refuse.
  constexpr std::uint64_t kClaimed = std::uint64_t{4} << 30;
  constexpr std::uint64_t kFileSize = kClaimed + (std::uint64_t{1} << 20);
  // The V11 index at offset 0, with one auxiliary index at 4096 claiming kClaimed bytes (or none).
  auto index_with = [](bool path_hash, bool directory) {
    Out index;
    // The mount path, an entry count of 0 and the seed of the path hash.
    index.str("../../../").u32(0).u64(7);
    for (bool present : {path_hash, directory}) {
      if (present) {
        // A present auxiliary index is a flag of 1, its offset, its size and a 20-byte hash; an
        // absent one is the flag 0 alone.
        index.u32(1).u64(4096).u64(kClaimed).zeros(20);
      } else {
        index.u32(0);
      }
    }
    index.u32(0).u32(0);  // no encoded entries, no full records
    return index.b;
  };
  struct Case {
    const char* what;
    Bytes index;
    std::uint64_t footer_index_size;  // 0: the index's own size
  };
  // The first case makes the footer itself claim the size and needs no index bytes. In the other
  // two the main index is small and valid, so that opening gets as far as the auxiliary index.
  // WHAT is also the wording expected in the error.
  const Case cases[] = {
      {"index", {}, kClaimed},
      {"path-hash index", index_with(true, false), 0},
      {"full directory index", index_with(false, true), 0},
  };
  spokewright_test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = dir.path() / (std::string(c.what) + ".pak");
    Out footer;
    pak_test::raw_footer(footer, PakVersion::V11, 0, c.footer_index_size != 0 ? c.footer_index_size : c.index.size());
    {
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(c.index.data()), static_cast<std::streamsize>(c.index.size()));
    }
    // Extends the file to where the footer belongs. The gap reads as zeros and need not take up
    // disk space where the file system supports holes.
    std::filesystem::resize_file(path, kFileSize - footer.size());
    {
      // Opened for appending, which puts the footer at the very end, where opening looks for it.
      std::ofstream out(path, std::ios::binary | std::ios::app);
      out.write(reinterpret_cast<const char*>(footer.b.data()), static_cast<std::streamsize>(footer.size()));
    }
    ASSERT_EQ(std::filesystem::file_size(path), kFileSize);
    auto file = FileStream::open(path);
    ASSERT_TRUE(file) << file.error().text();
    CountingStream stream(*file);
    auto archive = open_pak_archive(stream);
    ASSERT_FALSE(archive);
    EXPECT_NE(archive.error().text().find("trying version V11 failed: " + std::string(c.what) + " of " +
                                          std::to_string(kClaimed) + " bytes exceeds the limit of " +
                                          std::to_string(kMaxIndexSize) + " bytes\n"),
              std::string::npos)
        << archive.error().text();
    // The total covers all attempts. Staying under 1 MiB shows that the claimed 4 GiB were not
    // read.
    EXPECT_LT(stream.read(), std::uint64_t{1} << 20);
  }
}

}  // namespace
