// The writer against a hand-laid golden archive, round trips through the reader for every version,
// and the writer's refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include <spokewright_test/seed_corpus.hpp>

#include "pak/pak.hpp"
#include "raw_pak.hpp"
#include "writer_internal.hpp"

namespace {

using namespace pak;
using pak_test::Bytes;
using pak_test::Out;

// FNV-1a over the path as lower-case UTF-16LE: each ASCII character gives its low byte and then a
// zero byte, and the seed is added to the offset basis before the first step. 'A' (0x41) is hashed
// as 0x61, 0x00. It is written apart from fnv64_path_hash so that the golden archive does not
// repeat a mistake of the library. Paths outside ASCII would not come out as UTF-16 here.
std::uint64_t independent_fnv_ascii(std::string_view path, std::uint64_t seed) {
  std::uint64_t h = 0xCBF29CE484222325ull + seed;
  for (char c : path) {
    const auto lower = static_cast<std::uint8_t>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    for (std::uint8_t b : {lower, std::uint8_t{0}}) h = (h ^ b) * 0x100000001B3ull;
  }
  return h;
}

// Finishing consumes the writer, but the sink belongs to the caller, so the archive's bytes are
// taken from it afterwards.
Bytes finish_to_bytes(PakArchiveWriter& writer, MemorySink& sink) {
  auto done = finish_pak_archive(std::move(writer));
  // ASSERT_TRUE needs a void function, so a failure is recorded here and the caller goes on with
  // whatever the sink holds.
  EXPECT_TRUE(done) << done.error().text();
  return sink.take_bytes();
}

TEST(PakWriter, V11MatchesTheGoldenLayoutByteForByte) {
  const Bytes data = pak_test::to_bytes("0123456789");
  const std::uint64_t seed = 0x0123456789ABCDEFull;

  // Built field by field from integers, strings and SHA-1 digests, without the writer, so the
  // comparison below tests the layout itself and not the writer against its own helpers.
  Out golden;
  // In-data record at 0: offset 0, sizes 10/10, stored, hash, flags 0, block size 0 (53 bytes).
  golden.u64(0).u64(10).u64(10).u32(0);
  const auto data_hash = pak_test::sha1(data);
  golden.b.insert(golden.b.end(), data_hash.begin(), data_hash.end());
  golden.u8(0).u32(0);
  // 8 + 8 + 8 + 4 + 20 + 1 + 4 = 53 bytes; the ten data bytes then end at 63, which is where the
  // index starts.
  ASSERT_EQ(golden.size(), 53u);
  golden.raw(data);
  ASSERT_EQ(golden.size(), 63u);

  Out path_hash;
  // One entry: the count, the path's hash, the offset of its compact record in the index (0, as it
  // is the first), then a closing zero. That is 4 + 8 + 4 + 4 = 20 bytes.
  path_hash.u32(1).u64(independent_fnv_ascii("a/b.uexp", seed)).u32(0).u32(0);
  Out directories;
  // String lengths count the terminating NUL, so "/" is 2, "a/" is 3 and "b.uexp" is 7. The root
  // is listed although it holds no file itself. The whole block takes 4 + 10 + 11 + 15 = 40 bytes.
  directories.u32(2);
  directories.u32(2).raw("/").u8(0).u32(0);
  directories.u32(3).raw("a/").u8(0).u32(1);
  directories.u32(7).raw("b.uexp").u8(0).u32(0);

  Out index;
  index.u32(10).raw("../../../").u8(0);
  index.u32(1).u64(seed);
  // The terms in order: mount point (4 + 10), entry count, seed, two 40-byte references (flag 4,
  // offset 8, size 8, SHA-1 20), the length of the compact records, the one 12-byte record, and a
  // last zero count. The sum is 126. It is needed before the index is built, because the index
  // holds the offsets of the two blocks that follow it.
  const std::uint64_t index_length = 14 + 4 + 8 + 40 + 40 + 4 + 12 + 4;
  // 63 + 126 = 189; with 20 bytes of path hashes the directory block starts at 209.
  const std::uint64_t path_hash_offset = 63 + index_length;
  index.u32(1).u64(path_hash_offset).u64(path_hash.size());
  auto digest = pak_test::sha1(path_hash.b);
  index.b.insert(index.b.end(), digest.begin(), digest.end());
  index.u32(1).u64(path_hash_offset + path_hash.size()).u64(directories.size());
  digest = pak_test::sha1(directories.b);
  index.b.insert(index.b.end(), digest.begin(), digest.end());
  index.u32(12).u32(0xE0000000u).u32(0).u32(10);  // compact record: three fit bits, offset, size
  index.u32(0);
  // Checks the sum above against the bytes laid down; a wrong sum would also make the two stored
  // offsets wrong.
  ASSERT_EQ(index.size(), index_length);

  golden.raw(index.b).raw(path_hash.b).raw(directories.b);
  // The footer starts with a zero GUID and a clear encrypted-index byte, then magic, version,
  // index offset and index length. The SHA-1 after it covers the index alone, since the two blocks
  // behind the index carry their own digests inside it. Five empty 32-byte name fields end the
  // file.
  golden.zeros(16).u8(0).u32(0x5A6F12E1).u32(11).u64(63).u64(index_length);
  digest = pak_test::sha1(index.b);
  golden.b.insert(golden.b.end(), digest.begin(), digest.end());
  golden.zeros(5 * 32);

  MemorySink sink;
  PakArchiveWriter writer(new_pak_archive(PakVersion::V11, "../../../", seed), sink);
  ASSERT_TRUE(add_pak_file(writer, "a/b.uexp", data));
  const Bytes written = finish_to_bytes(writer, sink);
  EXPECT_EQ(written, golden.b);

  // The reader gets the hand-laid bytes, not the written ones, so it is checked even when the
  // writer's output differs.
  MemoryStream stream(golden.b);
  auto archive = open_pak_archive(stream);
  ASSERT_TRUE(archive) << archive.error().text();
  EXPECT_EQ(archive->version, PakVersion::V11);
  EXPECT_EQ(archive->mount_point, "../../../");
  EXPECT_EQ(archive->path_hash_seed, seed);
  ASSERT_EQ(list_pak_files(*archive), std::vector<std::string>{"a/b.uexp"});
  auto read = read_pak_file(*archive, stream, "a/b.uexp");
  ASSERT_TRUE(read) << read.error().text();
  EXPECT_EQ(*read, data);
  spokewright_test::write_seed("pak_open_read", "golden-v11", golden.b);
}

struct FileCase {
  std::string path;
  Bytes data;
};

// The name goes into the failure trace and into the seed file's name, so it should be unique and
// fit for a file name.
struct RoundTripCase {
  const char* name;
  std::vector<FileCase> files;
};

// Files are listed in the order they are added, which in "nested" is not path order, so a reader
// or writer that relies on sorted input would show up.
std::vector<RoundTripCase> round_trip_cases() {
  return {
      {"empty_archive", {}},
      {"empty_file", {{"Game/empty.bin", {}}}},
      {"small", {{"a.txt", pak_test::to_bytes("hello")}}},
      {"one_mebibyte", {{"Game/big.ubulk", pak_test::pattern(1 << 20)}}},
      {"non_ascii_path",
       {{"Game/\xC3\x89quipe/maillot_\xC3\x9F.uasset", pak_test::to_bytes("jersey")},
        {"Game/\xE6\x97\xA5\xE6\x9C\xAC/x.uexp", pak_test::to_bytes("x")}}},
      {"nested",
       {{"Game/Content/Riders/Photos/p1.uasset", pak_test::to_bytes("p1")},
        {"Game/Content/Logos/l.uexp", pak_test::pattern(3000)},
        {"root.bin", pak_test::to_bytes("r")}}},
      {"duplicate_path", {{"x/y", pak_test::to_bytes("first")}, {"x/y", pak_test::to_bytes("second")}}},
  };
}

TEST(PakWriter, RoundTripsEveryVersionAndShape) {
  for (PakVersion version : kAllPakVersions) {
    for (const auto& c : round_trip_cases()) {
      SCOPED_TRACE(std::string(format_pak_version(version)) + " " + c.name);
      // Versions before V10 get no seed, and the check on path_hash_seed below expects the reader
      // to report none for them either.
      const std::optional<std::uint64_t> seed =
          at_least(version, PakVersion::V10) ? std::optional<std::uint64_t>(77) : std::nullopt;
      MemorySink sink;
      PakArchiveWriter writer(new_pak_archive(version, "../../../Velmora/", seed), sink);
      std::map<std::string, Bytes> expected;
      std::uint64_t data_bytes = 0;
      for (const auto& f : c.files) {
        ASSERT_TRUE(add_pak_file(writer, f.path, f.data));
        // Assigning through the map keeps the last data for a repeated path, the result wanted
        // from the archive. data_bytes still counts both: "first" and "second" add 5 + 6 = 11
        // bytes.
        expected[f.path] = f.data;
        data_bytes += f.data.size();
      }
      const Bytes bytes = finish_to_bytes(writer, sink);
      // Every file's bytes stay in the output, also those a later duplicate replaced.
      EXPECT_GT(bytes.size(), data_bytes);

      MemoryStream stream(bytes);
      auto archive = open_pak_archive(stream);
      ASSERT_TRUE(archive) << archive.error().text();
      EXPECT_EQ(archive->version, version);
      EXPECT_EQ(archive->mount_point, "../../../Velmora/");
      EXPECT_EQ(archive->path_hash_seed, seed);
      std::vector<std::string> paths;
      // The map yields its keys in byte order, so this also fixes the order in which
      // list_pak_files answers, whatever order the files were added in.
      for (const auto& [path, data] : expected) paths.push_back(path);
      EXPECT_EQ(list_pak_files(*archive), paths);
      EXPECT_TRUE(used_compression_methods(*archive).empty());
      for (const auto& [path, data] : expected) {
        auto read = read_pak_file(*archive, stream, path);
        ASSERT_TRUE(read) << path << ": " << read.error().text();
        EXPECT_EQ(*read, data) << path;
      }
      // Keeps the corpus small: the one-mebibyte case is left out, while "nested" with its 3003
      // bytes goes in.
      if (data_bytes < 10000)
        spokewright_test::write_seed("pak_open_read", std::string(format_pak_version(version)) + "-" + c.name, bytes);
    }
  }
}

// Runs of seven equal bytes that step through 'a' to 'm' and repeat every 91 bytes. The content
// depends on the length alone, so two calls with the same n give equal data and can be packed
// separately and compared.
Bytes compressible(std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((i / 7) % 13 + 'a');
  return out;
}

TEST(PakWriter, CompressedEntriesRoundTripWithEveryMethodTheVersionAllows) {
  const std::vector<CompressionMethod> methods = {CompressionMethod::Zlib, CompressionMethod::Gzip,
                                                  CompressionMethod::Zstd, CompressionMethod::LZ4};
  // 262267 bytes, well over one 0x1F000-byte chunk, so the entry needs a block list.
  const Bytes multi_block = compressible(0x40000 + 123);
  const Bytes small = pak_test::to_bytes("a short file that still compresses, compresses, compresses");
  for (PakVersion version : kAllPakVersions) {
    for (CompressionMethod method : methods) {
      const bool named_slots = at_least(version, PakVersion::V8A);
      // Older versions have no slot names to record Zstd or LZ4 in, and the writer refuses them;
      // RefusesWhatItCannotWrite covers that side.
      if (!named_slots && (method == CompressionMethod::Zstd || method == CompressionMethod::LZ4)) continue;
      SCOPED_TRACE(std::string(format_pak_version(version)) + " " + std::string(compression_method_name(method)));
      MemorySink sink;
      PakArchiveWriter writer(new_pak_archive(version, "/", std::nullopt), sink, {method});
      ASSERT_TRUE(add_pak_file(writer, "dir/small.bin", small));
      // Before V3 there is no block list: only single-block entries can be written.
      const bool blocks = at_least(version, PakVersion::V3);
      if (blocks) {
        ASSERT_TRUE(add_pak_file(writer, "dir/multi.bin", multi_block));
      }
      ASSERT_TRUE(add_pak_file(writer, "dir/empty.bin", {}));
      const Bytes bytes = finish_to_bytes(writer, sink);

      MemoryStream stream(bytes);
      auto archive = open_pak_archive(stream);
      ASSERT_TRUE(archive) << archive.error().text();
      // The method is listed once although several entries may use it, and the empty file adds
      // nothing because it is stored without a slot.
      EXPECT_EQ(used_compression_methods(*archive), std::vector<CompressionMethod>{method});
      EXPECT_FALSE(archive->entries.at("dir/empty.bin").compression_slot);
      auto read = read_pak_file(*archive, stream, "dir/small.bin");
      ASSERT_TRUE(read) << read.error().text();
      EXPECT_EQ(*read, small);
      if (blocks) {
        read = read_pak_file(*archive, stream, "dir/multi.bin");
        ASSERT_TRUE(read) << read.error().text();
        EXPECT_EQ(*read, multi_block);
      }
      read = read_pak_file(*archive, stream, "dir/empty.bin");
      ASSERT_TRUE(read);
      EXPECT_TRUE(read->empty());
      // One version from before the named slots and one from after. For V4 this gives Zlib and
      // Gzip seeds, as the other two methods were skipped above.
      if (version == PakVersion::V4 || version == PakVersion::V11)
        spokewright_test::write_seed("pak_open_read",
                                     std::string("compressed-") + std::string(format_pak_version(version)) + "-" +
                                         std::string(compression_method_name(method)),
                                     bytes);
    }
  }
}

TEST(PakWriter, ZlibEntryOf0x40000BytesLaysOutThreeBlocks) {
  MemorySink sink;
  PakArchiveWriter writer(new_pak_archive(PakVersion::V11, "/", 0), sink, {CompressionMethod::Zlib});
  ASSERT_TRUE(add_pak_file(writer, "a/b", compressible(0x40000)));
  // Refers into the writer's own archive, so it is read while the writer is still alive and
  // unfinished.
  const PakEntry& entry = writer.archive().entries.at("a/b");
  // 0x40000 is 262144 and 0x1F000 is 126976: two full chunks leave 8192 bytes (0x2000) for the
  // third.
  EXPECT_EQ(entry.block_size, 0x1F000u);
  EXPECT_EQ(entry.uncompressed_size, 0x40000u);
  ASSERT_TRUE(entry.blocks);
  ASSERT_EQ(entry.blocks->size(), 3u);
  // The in-data record is the 53 bytes of a stored entry plus a 4-byte block count, then 16 bytes
  // for each block's start and end: 57 + 48 = 105. This entry lies at offset 0, so the record's
  // length is also the first block's start.
  EXPECT_EQ(entry.blocks->front().start, 57u + 16u * 3);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    if (i > 0) {
      EXPECT_EQ((*entry.blocks)[i].start, (*entry.blocks)[i - 1].end);
    }
    // Together with the check that each block starts where the one before ends, the sum shows that
    // no padding lies between blocks or is counted in compressed_size.
    total += (*entry.blocks)[i].end - (*entry.blocks)[i].start;
  }
  EXPECT_EQ(total, entry.compressed_size);
  // Packing alone gives the same three blocks (chunks of 0x1F000, 0x1F000 and 0x2000 bytes).
  auto packed = detail::pack_entry_data(std::vector<CompressionMethod>{CompressionMethod::Zlib}, compressible(0x40000));
  ASSERT_TRUE(packed);
  ASSERT_EQ(packed->blocks.size(), 3u);
  EXPECT_EQ(packed->compressed_size, entry.compressed_size);
}

TEST(PakWriter, RefusesWhatItCannotWrite) {
  struct Case {
    const char* name;
    PakVersion version;
    CompressionMethod method;
    Bytes data;
    std::string error;
  };
  // The last case needs two blocks: 0x20000 is 131072 bytes, 4096 more than one 0x1F000 chunk
  // holds. The full messages are compared, so changing their wording means changing them here too.
  const std::vector<Case> cases = {
      {"zstd before V8A", PakVersion::V7, CompressionMethod::Zstd, pak_test::to_bytes("abc"),
       "cannot use Zstd prior to FNameBasedCompression (pak version 8)"},
      {"lz4 before V8A", PakVersion::V3, CompressionMethod::LZ4, pak_test::to_bytes("abc"),
       "cannot use LZ4 prior to FNameBasedCompression (pak version 8)"},
      {"oodle", PakVersion::V11, CompressionMethod::Oodle, pak_test::to_bytes("abc"),
       "Oodle loader error: Oodle compression is unavailable; the built-in decoder is read-only"},
      {"multi-block before V3", PakVersion::V2, CompressionMethod::Zlib, compressible(0x20000),
       "cannot store a compressed entry of more than one block before pak version 3 (CompressionEncryption)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySink sink;
    PakArchiveWriter writer(new_pak_archive(c.version, "/", std::nullopt), sink, {c.method});
    auto added = add_pak_file(writer, "f", c.data);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().text(), c.error);
    // A refused file must leave no entry behind, and the same writer must still take the next
    // file, which the empty one below proves.
    EXPECT_TRUE(writer.archive().entries.empty());
    // Empty data is always stored, whatever the allowed list.
    ASSERT_TRUE(add_pak_file(writer, "empty", {}));
    // A block size of 0 marks the entry as not compressed, even though the writer was given a
    // method.
    EXPECT_EQ(writer.archive().entries.at("empty").block_size, 0u);
  }

  // A path with no directory cannot go into the full directory index of V10 and later.
  for (const char* path : {"", "/"}) {
    MemorySink sink;
    PakArchiveWriter writer(new_pak_archive(PakVersion::V10, "/", 0), sink);
    // Adding succeeds; the path is refused only when finishing. Callers therefore cannot take a
    // successful add as proof that the archive can be completed.
    ASSERT_TRUE(add_pak_file(writer, path, pak_test::to_bytes("x")));
    auto finished = finish_pak_archive(std::move(writer));
    ASSERT_FALSE(finished);
    EXPECT_NE(finished.error().text().find("has no directory"), std::string::npos);
  }
}

TEST(PakWriter, SlotsAndFootersFollowTheVersion) {
  // From V8A a method takes the first empty slot and is named in the footer.
  MemorySink sink;
  PakArchiveWriter writer(new_pak_archive(PakVersion::V8B, "/", std::nullopt), sink, {CompressionMethod::Zstd});
  ASSERT_TRUE(add_pak_file(writer, "f", pak_test::to_bytes("zzzzzzzzzzzz")));
  EXPECT_EQ(writer.archive().compression_slots,
            (std::vector<std::optional<CompressionMethod>>{CompressionMethod::Zstd}));
  Bytes bytes = finish_to_bytes(writer, sink);
  // The footer ends with five 32-byte name fields, so they fill the last 160 bytes of the archive.
  const std::size_t names = bytes.size() - 160;
  EXPECT_EQ(std::string(bytes.begin() + static_cast<std::ptrdiff_t>(names),
                        bytes.begin() + static_cast<std::ptrdiff_t>(names + 4)),
            "Zstd");
  // Covers the 28 unused bytes of the first field and the four empty fields behind it, 156 bytes
  // in all.
  EXPECT_TRUE(std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(names + 4), bytes.end(),
                          [](std::uint8_t b) { return b == 0; }));

  // Without compression: five zero name fields in V8B, none in V7 (61-byte footer, zero GUID).
  for (PakVersion version : {PakVersion::V8B, PakVersion::V7}) {
    MemorySink plain_sink;
    PakArchiveWriter plain(new_pak_archive(version, "/", std::nullopt), plain_sink);
    ASSERT_TRUE(add_pak_file(plain, "f", pak_test::to_bytes("x")));
    bytes = finish_to_bytes(plain, plain_sink);
    const std::size_t footer = bytes.size() - footer_size(version);
    if (version == PakVersion::V8B) {
      // 221 is V7's 61 bytes plus the 160 bytes of name fields.
      EXPECT_EQ(footer_size(version), 221u);
      EXPECT_TRUE(std::all_of(bytes.end() - 160, bytes.end(), [](std::uint8_t b) { return b == 0; }));
    } else {
      // GUID 16, encrypted-index byte 1, magic 4, version 4, index offset 8, index length 8 and
      // SHA-1 20 make 61.
      EXPECT_EQ(footer_size(version), 61u);
      EXPECT_TRUE(std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(footer),
                              bytes.begin() + static_cast<std::ptrdiff_t>(footer + 17),
                              [](std::uint8_t b) { return b == 0; }));
      // The magic 0x5A6F12E1 is little-endian, so its lowest byte comes first, at 16 + 1 = 17.
      EXPECT_EQ(bytes[footer + 17], 0xE1);  // the magic follows GUID and encrypted-index byte
    }
  }
}

TEST(PakWriter, LeadingSlashIsReadBackWithoutIt) {
  MemorySink sink;
  PakArchiveWriter writer(new_pak_archive(PakVersion::V11, "/", 0), sink);
  // This path splits into the directory "/x/" and the name "y" (see SplitsParentPaths), so the
  // slash has to be dropped on the way back for the listing to show "x/y".
  ASSERT_TRUE(add_pak_file(writer, "/x/y", pak_test::to_bytes("data")));
  const Bytes bytes = finish_to_bytes(writer, sink);
  MemoryStream stream(bytes);
  auto archive = open_pak_archive(stream);
  ASSERT_TRUE(archive) << archive.error().text();
  EXPECT_EQ(list_pak_files(*archive), std::vector<std::string>{"x/y"});
}

TEST(PakWriter, WritesAndReadsFiles) {
  spokewright_test::TempDir dir;
  const auto path = dir / "patch.pak";
  const Bytes data = pak_test::pattern(70000);
  {
    // The sink lives in its own block so that it is gone before the same path is opened for
    // reading below.
    auto sink = FileSink::create(path);
    ASSERT_TRUE(sink) << sink.error().text();
    PakArchiveWriter writer(new_pak_archive(PakVersion::V11, "../../../", 5), *sink);
    ASSERT_TRUE(add_pak_file(writer, "Game/T.uasset", data));
    ASSERT_TRUE(add_pak_file(writer, "Game/T.uexp", pak_test::to_bytes("uexp")));
    ASSERT_TRUE(finish_pak_archive(std::move(writer)));
  }
  auto stream = FileStream::open(path);
  ASSERT_TRUE(stream) << stream.error().text();
  auto archive = open_pak_archive(*stream);
  ASSERT_TRUE(archive) << archive.error().text();
  for (int repeat = 0; repeat < 2; ++repeat) {  // one stream serves several extractions
    auto read = read_pak_file(*archive, *stream, "Game/T.uasset");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, data);
    read = read_pak_file(*archive, *stream, "Game/T.uexp");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, pak_test::to_bytes("uexp"));
  }
  auto missing = FileStream::open(dir / "missing.pak");
  ASSERT_FALSE(missing);
  // The text joins the system's message for ENOENT with its number, 2 on Linux.
  EXPECT_EQ(missing.error().text(), "io error: No such file or directory (os error 2)");
}

// The parent keeps its trailing slash and the name has none; a slash at the end of the input is
// ignored. Feeding the parent back in therefore climbs the tree: "a/b/c.uasset" gives "a/b/", then
// "a/", then "/", which has no parent and ends the walk.
TEST(PakWriter, SplitsParentPaths) {
  struct Case {
    std::string_view path;
    std::optional<std::pair<std::string, std::string>> split;
  };
  const std::vector<Case> cases = {
      {"", std::nullopt},
      {"/", std::nullopt},
      {"a/b/c.uasset", std::pair<std::string, std::string>{"a/b/", "c.uasset"}},
      {"a/b/", std::pair<std::string, std::string>{"a/", "b"}},
      {"a/", std::pair<std::string, std::string>{"/", "a"}},
      {"file", std::pair<std::string, std::string>{"/", "file"}},
      {"/x/y", std::pair<std::string, std::string>{"/x/", "y"}},
  };
  for (const auto& c : cases) {
    auto split = detail::split_parent_path(c.path);
    // Must stop the test on a mismatch, because the lines below read c.split whenever the function
    // returned a value.
    ASSERT_EQ(split.has_value(), c.split.has_value()) << c.path;
    if (split) {
      EXPECT_EQ(split->parent, c.split->first) << c.path;
      EXPECT_EQ(split->name, c.split->second) << c.path;
    }
  }
}

}  // namespace

namespace {

TEST(PakWriter, DirectoryIndexListsEveryParentDirectory) {
  PakEntryMap entries;
  entries["a/b/c.uasset"] = {};
  entries["a/d"] = {};
  // The offsets run parallel to the map's path order: 0 belongs to "a/b/c.uasset" and 12 to "a/d".
  // The entries' contents do not matter for this index, so empty ones will do.
  auto bytes = detail::write_full_directory_index(entries, {0, 12});
  ASSERT_TRUE(bytes);
  pak_test::Out expected;
  // Three directories for two files: "/" holds no file but is listed as an ancestor, and "a/"
  // lists "d" but not its subdirectory "a/b/".
  expected.u32(3);
  expected.str("/").u32(0);
  expected.str("a/").u32(1).str("d").u32(12);
  expected.str("a/b/").u32(1).str("c.uasset").u32(0);
  EXPECT_EQ(*bytes, expected.b);

  auto hashes = detail::write_path_hash_index(entries, 3, {0, 12});
  ASSERT_TRUE(hashes);
  pak_test::Out expected_hashes;  // path order, not hash order, then the end marker
  expected_hashes.u32(2).u64(fnv64_path_hash("a/b/c.uasset", 3)).u32(0).u64(fnv64_path_hash("a/d", 3)).u32(12).u32(0);
  EXPECT_EQ(*hashes, expected_hashes.b);
  // One offset for two entries must be refused, as the second file would have no record to point
  // to.
  EXPECT_FALSE(detail::write_full_directory_index(entries, {0}));
}

}  // namespace

namespace {

TEST(PakWriter, EachEntryMayNameItsOwnMethods) {
  MemorySink sink;
  PakArchiveWriter writer(new_pak_archive(PakVersion::V11, "../../../", 9), sink, {CompressionMethod::Zlib});
  const Bytes data = pak_test::pattern(3000);
  const Bytes text(4000, 'a');
  const std::vector<CompressionMethod> zstd = {CompressionMethod::Zstd};
  const std::vector<CompressionMethod> lz4 = {CompressionMethod::LZ4};
  // Adding without a list uses the writer's own; a list given with the file replaces it for that
  // file.
  ASSERT_TRUE(add_pak_file(writer, "a/zlib", text));  // the writer's own list
  ASSERT_TRUE(add_pak_file(writer, "a/zstd", text, zstd));
  ASSERT_TRUE(add_pak_file(writer, "a/lz4", text, lz4));
  // An explicit empty list means stored. It does not fall back to the writer's Zlib, which the
  // missing compression_slot below confirms.
  ASSERT_TRUE(add_pak_file(writer, "a/stored", data, {}));
  const Bytes bytes = finish_to_bytes(writer, sink);

  MemoryStream stream(bytes);
  auto archive = open_pak_archive(stream);
  ASSERT_TRUE(archive) << archive.error().text();
  // The methods are expected in the order the files were added; path order would put LZ4 first.
  EXPECT_EQ(used_compression_methods(*archive),
            (std::vector<CompressionMethod>{CompressionMethod::Zlib, CompressionMethod::Zstd, CompressionMethod::LZ4}));
  EXPECT_FALSE(archive->entries.at("a/stored").compression_slot);
  for (const auto* path : {"a/zlib", "a/zstd", "a/lz4"}) {
    auto read = read_pak_file(*archive, stream, path);
    ASSERT_TRUE(read) << path;
    EXPECT_EQ(*read, text) << path;
  }
}

// Outside files are regular files: nothing else is opened as one, and nothing blocks on a FIFO.
TEST(PakFiles, OpenOnlyRegularFiles) {
  spokewright_test::TempDir dir;
  const auto fifo = dir / "x.pak";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "dir.pak");
  struct Case {
    std::filesystem::path path;
    int code;
  };
  // A plain read-only open of a directory succeeds on Linux, and one of a FIFO waits for a writer.
  // The expected codes thus need a check of the file type and an open that does not wait.
  for (const Case& c : {Case{fifo, EINVAL}, Case{dir / "dir.pak", EISDIR}, Case{dir / "missing.pak", ENOENT}}) {
    auto stream = FileStream::open(c.path);
    ASSERT_FALSE(stream) << c.path;
    EXPECT_EQ(stream.error().os_error_code(), c.code) << c.path;
    EXPECT_EQ(stream.error().kind(), PakErrorKind::IoFailure);
  }
  auto sink = FileSink::create(fifo);  // no reader: refused at once rather than waited for
  ASSERT_FALSE(sink);
  // Only asks for some system error code, without fixing which one.
  EXPECT_NE(sink.error().os_error_code(), 0);
  // An error built from a message alone carries code 0, so callers can tell it from a failure that
  // has a system code.
  EXPECT_EQ(PakError::io("x").os_error_code(), 0);
}

TEST(PakFiles, SinkRefusesLinksAtItsPath) {
  spokewright_test::TempDir dir;
  const auto target = dir / "keep.bin";
  { std::ofstream(target) << "keep"; }
  // The link leads to a file with known content, so following it would show as a changed size.
  std::filesystem::create_symlink(target, dir / "planted.tmp");
  auto sink = FileSink::create(dir / "planted.tmp");
  ASSERT_FALSE(sink);
  // ELOOP is what open() reports for a symbolic link under O_NOFOLLOW; the size check then shows
  // that the target was not truncated.
  EXPECT_EQ(sink.error().os_error_code(), ELOOP);
  EXPECT_EQ(std::filesystem::file_size(target), 4u);

  // A hard link at a new file's name is refused, not truncated through.
  std::filesystem::create_hard_link(target, dir / "linked.tmp");
  // A hard link is an ordinary name for the file, so refusing symbolic links does not catch it.
  // create_new instead refuses a name that already exists, with EEXIST.
  auto exclusive = FileSink::create_new(dir / "linked.tmp");
  ASSERT_FALSE(exclusive);
  EXPECT_EQ(exclusive.error().os_error_code(), EEXIST);
  EXPECT_EQ(std::filesystem::file_size(target), 4u);
  ASSERT_TRUE(FileSink::create_new(dir / "exclusive.pak"));

  auto fresh = FileSink::create(dir / "new.pak");
  ASSERT_TRUE(fresh) << fresh.error().text();
  ASSERT_TRUE(fresh->write(pak_test::to_bytes("abc")));
  // The sink is still open when the file is read back, so the three bytes must have been flushed
  // for the new stream to see them.
  ASSERT_TRUE(fresh->flush());
  auto back = FileStream::open(dir / "new.pak");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->size(), 3u);
}

}  // namespace
