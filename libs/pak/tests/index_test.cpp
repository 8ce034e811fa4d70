// The V10+ index from raw parts: record references, key forming, the auxiliary indexes; and the
// older index with full records.
#include <gtest/gtest.h>

#include <spokewright_test/seed_corpus.hpp>

#include "pak/pak.hpp"
#include "raw_pak.hpp"
#include "writer_internal.hpp"

namespace {

using namespace pak;
using pak_test::Bytes;
using pak_test::Out;
using pak_test::V10Parts;

// Each record is three little-endian 32-bit words, 12 bytes in all, so a second one appended to
// the same blob starts at reference 12. KeysJoinDirectoryAndNameAndLaterKeysWin relies on that.
Bytes compact_stored(std::uint32_t offset, std::uint32_t size) {
  Out o;
  o.u32(0xE0000000u).u32(offset).u32(size);
  return o.b;
}

// A file at offset 0 whose in-data record is a stored V11 record.
Out one_stored_file(const Bytes& data) {
  // With compression left at 0 the record carries no block list: a V11 one takes 24 bytes of
  // offset and sizes, 4 of compression, 20 of hash and 5 of flags and block size. The data
  // therefore starts at byte 53.
  Out files;
  pak_test::RawRecord r;
  r.compressed_size = r.uncompressed_size = data.size();
  pak_test::raw_record(files, PakVersion::V11, r);
  files.raw(data);
  return files;
}

// The stream ends with this call, so a test that goes on to read file contents builds its own
// stream over the same bytes.
PakResult<PakArchive> open_bytes(const Bytes& bytes) {
  MemoryStream stream(bytes);
  return open_pak_archive(stream);
}

TEST(PakIndexV10, RecordReferencesSelectCompactOrFullRecords) {
  const Bytes data = pak_test::to_bytes("ten bytes!");
  pak_test::RawRecord full;
  full.compressed_size = full.uncompressed_size = data.size();
  // Compact records give the entry no hash, so the presence of one shows that the reference was
  // resolved through the full record list.
  full.hash.fill(0x5A);
  Out full_record;
  pak_test::raw_record(full_record, PakVersion::V11, full);

  struct Case {
    const char* name;
    std::uint32_t reference;
    std::uint32_t full_count;
    bool opens;
    std::vector<std::string> keys;
    bool full_hash;
  };
  // A reference below 0x80000000 is a byte position in the blob, and 0x80000000 itself lists no
  // file. Full records count down from the top: 0xFFFFFFFF is record 0 and 0xFFFFFFFE is record 1,
  // which is out of range when one is listed. Reference 5 leaves only 7 of the blob's 12 bytes.
  const std::vector<Case> cases = {
      {"compact record at 0", 0, 0, true, {"a.uasset"}, false},
      {"no record", 0x80000000u, 0, true, {}, false},
      {"full record 0", 0xFFFFFFFFu, 1, true, {"a.uasset"}, true},
      {"full record 1 of 1", 0xFFFFFFFEu, 1, false, {}, false},
      {"full record with none listed", 0xFFFFFFFFu, 0, false, {}, false},
      {"compact record past the blob", 5, 0, false, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    V10Parts parts;
    parts.blob = compact_stored(0, 10);
    parts.directory_index = pak_test::directory_index({{"/", {{"a.uasset", c.reference}}}});
    parts.full_record_count = c.full_count;
    if (c.full_count > 0) parts.full_records = full_record.b;
    const Bytes bytes = pak_test::assemble_v10(PakVersion::V11, one_stored_file(data), parts);
    auto archive = open_bytes(bytes);
    // Written before the outcome is checked, so rejected archives become seeds as well.
    spokewright_test::write_seed("pak_open_read", std::string("v11-reference-") + std::to_string(c.reference), bytes);
    if (!c.opens) {
      ASSERT_FALSE(archive);
      continue;
    }
    ASSERT_TRUE(archive) << archive.error().text();
    EXPECT_EQ(list_pak_files(*archive), c.keys);
    if (!c.keys.empty()) {
      const PakEntry& entry = archive->entries.at("a.uasset");
      EXPECT_EQ(entry.hash.has_value(), c.full_hash);
      MemoryStream stream(bytes);
      EXPECT_EQ(read_pak_file(*archive, stream, "a.uasset").value(), data);
    }
  }
}

TEST(PakIndexV10, EncryptedCompactEntriesAreRefusedOnRead) {
  const Bytes data = pak_test::pattern(16);
  V10Parts parts;
  Out record;
  // Only the index entry has the encrypted bit; the record in front of the data keeps flags 0. The
  // data is 16 bytes long because 10 rounds up to the next multiple of 16.
  record.u32(0xE0000000u | (1u << 22)).u32(0).u32(10);  // stored, encrypted, 10 bytes (16 stored)
  parts.blob = record.b;
  parts.directory_index = pak_test::directory_index({{"/", {{"secret", 0}}}});
  const Bytes bytes = pak_test::assemble_v10(PakVersion::V11, one_stored_file(data), parts);
  auto archive = open_bytes(bytes);
  // Opening must succeed even with an encrypted entry, as the refusal is expected only when its
  // contents are read.
  ASSERT_TRUE(archive) << archive.error().text();
  EXPECT_TRUE(archive->entries.at("secret").encrypted());
  MemoryStream stream(bytes);
  auto read = read_pak_file(*archive, stream, "secret");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(), "enable the encryption feature to read encrypted paks");
  spokewright_test::write_seed("pak_open_read", "v11-encrypted-entry", bytes);
}

TEST(PakIndexV10, MissingFullRecordIsNamed) {
  V10Parts parts;
  parts.directory_index = pak_test::directory_index({{"/", {{"a", 0xFFFFFFFFu}}}});
  const Bytes bytes = pak_test::assemble_v10(PakVersion::V11, Out{}, parts);
  auto archive = open_bytes(bytes);
  ASSERT_FALSE(archive);
  // A substring is searched because the error text holds more than this one attempt. In "0 of 0"
  // the first number is the record index decoded from 0xFFFFFFFF, the second the count of listed
  // records.
  EXPECT_NE(archive.error().text().find(
                "trying version V11 failed: full directory index refers to missing full record 0 of 0\n"),
            std::string::npos)
      << archive.error().text();
}

TEST(PakIndexV10, KeysJoinDirectoryAndNameAndLaterKeysWin) {
  V10Parts parts;
  // The two records differ only in size, 1 and 2, so an entry's uncompressed size tells which
  // reference won.
  parts.blob = compact_stored(0, 1);
  const Bytes second = compact_stored(0, 2);
  parts.blob.insert(parts.blob.end(), second.begin(), second.end());
  // A leading slash is dropped when keys are formed, so "/Game/" and "Game/" both yield "Game/x".
  // Directories are taken in byte order, where '/' (0x2F) comes before 'G' (0x47), and the later
  // one, with reference 12, wins.
  parts.directory_index = pak_test::directory_index({
      {"/Game/", {{"x", 0}}},
      {"Game/", {{"x", 12}}},
      {"Game/Content/", {{"T.uexp", 0}}},
      {"", {{"bare", 0}}},
      {"/", {{"a.uasset", 0}, {"a.uasset", 12}}},  // a name listed twice keeps its later reference
  });
  // No file data is laid out: the test looks only at the entries and reads no contents.
  const Bytes bytes = pak_test::assemble_v10(PakVersion::V10, Out{}, parts);
  auto archive = open_bytes(bytes);
  ASSERT_TRUE(archive) << archive.error().text();
  EXPECT_EQ(list_pak_files(*archive), (std::vector<std::string>{"Game/Content/T.uexp", "Game/x", "a.uasset", "bare"}));
  EXPECT_EQ(archive->entries.at("Game/x").uncompressed_size, 2u);  // Game/ sorts after /Game/
  EXPECT_EQ(archive->entries.at("a.uasset").uncompressed_size, 2u);
}

// A directory spelled the same twice is replaced as a whole, not merged, so "one" disappears.
// Differently spelled directories that form the same prefix, as in the test above, do contribute
// their files side by side.
TEST(PakIndexV10, RepeatedDirectoryReplacesTheEarlierOne) {
  V10Parts parts;
  parts.blob = compact_stored(0, 1);
  parts.directory_index = pak_test::directory_index({{"d/", {{"one", 0}}}, {"d/", {{"two", 0}}}});
  auto archive = open_bytes(pak_test::assemble_v10(PakVersion::V11, Out{}, parts));
  ASSERT_TRUE(archive) << archive.error().text();
  EXPECT_EQ(list_pak_files(*archive), std::vector<std::string>{"d/two"});
}

TEST(PakIndexV10, WithoutDirectoryIndexTheMapIsEmpty) {
  V10Parts parts;
  parts.blob = compact_stored(0, 1);
  Out hashes;
  // The path-hash index identifies a file by hash and holds no name, so its one entry cannot
  // supply a key for the map.
  hashes.u32(1).u64(123).u32(0).u32(0);
  parts.path_hash_index = hashes.b;
  auto archive = open_bytes(pak_test::assemble_v10(PakVersion::V10, Out{}, parts));
  ASSERT_TRUE(archive) << archive.error().text();
  EXPECT_TRUE(archive->entries.empty());
}

// Every case supplies one auxiliary index and leaves the other out, so the failure can come only
// from the part under test. The index states the part's true size; what is too short is the
// content inside it.
TEST(PakIndexV10, ShortAuxiliaryIndexesFailTheAttempt) {
  struct Case {
    const char* name;
    std::optional<Bytes> path_hash;
    std::optional<Bytes> directories;
  };
  Out promises_two;
  // Two entries of 12 bytes after the 4-byte count would need 28 bytes, but only 16 are there.
  promises_two.u32(2).u64(1).u32(0);
  Out dir_count_only;
  dir_count_only.u32(3);
  const std::vector<Case> cases = {
      {"path-hash index of 3 bytes", Bytes{1, 0, 0}, std::nullopt},
      {"path-hash count beyond its size", promises_two.b, std::nullopt},
      {"directory index of 2 bytes", std::nullopt, Bytes{0, 0}},
      {"directories beyond the data", std::nullopt, dir_count_only.b},
      {"file count beyond the data", std::nullopt,
       [] {
         Out o;
         // No file entry follows this count, so the reader has to end in the short-read error
         // instead of failing on room for 0x7FFFFFFF entries.
         o.u32(1).str("/").u32(0x7FFFFFFF);
         return o.b;
       }()},
  };
  for (const auto& c : cases) {
    V10Parts parts;
    parts.path_hash_index = c.path_hash;
    parts.directory_index = c.directories;
    const Bytes bytes = pak_test::assemble_v10(PakVersion::V11, Out{}, parts);
    auto archive = open_bytes(bytes);
    ASSERT_FALSE(archive) << c.name;
    EXPECT_NE(archive.error().text().find("trying version V11 failed: io error: failed to fill whole buffer\n"),
              std::string::npos)
        << c.name << archive.error().text();
    spokewright_test::write_seed("pak_open_read", std::string("short-aux-") + c.name, bytes);
  }
}

TEST(PakIndexV10, FullRecordsInTheIndexDescribeCompressedFiles) {
  // What our writer never writes: every file described by a full record of the index's own list.
  const Bytes data = pak_test::pattern(5000);
  std::vector<pak_test::RawFile> files;
  for (PakVersion v : {PakVersion::V10, PakVersion::V11}) {
    pak_test::RawFile file{"Game/T.uexp", {}, {}, {}, false};
    auto block = detail::compress_block(CompressionMethod::Zlib, data);
    ASSERT_TRUE(block);
    file.stored = *block;
    file.record.compressed_size = block->size();
    file.record.uncompressed_size = data.size();
    // Compression holds slot + 1, so 1 selects slot 0.
    file.record.compression = 1;
    // Larger than the 5000 bytes of data, so a single block holds the whole file.
    file.record.block_size = 0x10000;
    // The builder turns this length into a range relative to the record. One block adds 4 + 16
    // bytes to the 53-byte record, so the range starts at 73.
    file.block_lengths = {block->size()};
    pak_test::RawFile plain{"root.txt", pak_test::to_bytes("plain"), {}, {}, false};
    plain.record.compressed_size = plain.record.uncompressed_size = 5;

    // The names of the slots come from the footer: slot 0 needs "Zlib".
    auto raw = pak_test::build_v10_full_records(v, {file, plain});
    Bytes& bytes = raw.bytes;
    // The footer ends in five name fields of 32 bytes, 160 in all. The builder takes no footer
    // options, so the name is patched in afterwards; overwriting bytes in place shifts no offset.
    const std::size_t names = bytes.size() - 160;
    std::copy_n("Zlib", 4, bytes.begin() + static_cast<std::ptrdiff_t>(names));
    auto archive = open_bytes(bytes);
    ASSERT_TRUE(archive) << archive.error().text();
    EXPECT_EQ(list_pak_files(*archive), (std::vector<std::string>{"Game/T.uexp", "root.txt"}));
    MemoryStream stream(bytes);
    EXPECT_EQ(read_pak_file(*archive, stream, "Game/T.uexp").value(), data);
    EXPECT_EQ(read_pak_file(*archive, stream, "root.txt").value(), pak_test::to_bytes("plain"));
    spokewright_test::write_seed("pak_open_read", std::string("full-records-") + std::string(format_pak_version(v)),
                                 bytes);
  }
}

TEST(PakIndexBeforeV10, KeepsPathsAsReadAndTheLaterDuplicate) {
  std::vector<pak_test::RawFile> files;
  // Both files share one path but differ in content and length, so reading the path back shows
  // which record was kept.
  for (const char* content : {"first", "second!"}) {
    pak_test::RawFile f{"Dir\\Mixed/Case.TXT", pak_test::to_bytes(content), {}, {}, false};
    f.record.compressed_size = f.record.uncompressed_size = f.stored.size();
    files.push_back(f);
  }
  pak_test::RawFile stamped{"stamped", pak_test::to_bytes("t"), {}, {}, false};
  stamped.record.compressed_size = stamped.record.uncompressed_size = 1;
  // Timestamps are written for V1 records only, which is why this archive is built as V1.
  stamped.record.timestamp = 0x1122334455667788ull;
  files.push_back(stamped);
  const Bytes bytes = pak_test::build_pre_v10(PakVersion::V1, files).bytes;
  auto archive = open_bytes(bytes);
  ASSERT_TRUE(archive) << archive.error().text();
  EXPECT_EQ(archive->version, PakVersion::V1);
  EXPECT_FALSE(archive->path_hash_seed);
  // Three files give two keys, with backslash and letter case unchanged.
  EXPECT_EQ(list_pak_files(*archive), (std::vector<std::string>{"Dir\\Mixed/Case.TXT", "stamped"}));
  MemoryStream stream(bytes);
  EXPECT_EQ(read_pak_file(*archive, stream, "Dir\\Mixed/Case.TXT").value(), pak_test::to_bytes("second!"));
  EXPECT_EQ(archive->entries.at("stamped").timestamp, 0x1122334455667788ull);
  EXPECT_EQ(read_pak_file(*archive, stream, "stamped").value(), pak_test::to_bytes("t"));
  spokewright_test::write_seed("pak_open_read", "v1-timestamps", bytes);
}

}  // namespace
