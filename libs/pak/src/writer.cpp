// The writer: in-data record and bytes per file, then the index, the V10+ auxiliary indexes and the footer.
#include <lz4.h>
#include <openssl/evp.h>
#include <zlib.h>
#include <zstd.h>

#include <limits>
#include <memory>

#include "internal.hpp"
#include "pak/pak.hpp"
#include "writer_internal.hpp"

namespace pak {
namespace {

constexpr std::uint64_t kU32Max = 0xFFFFFFFFull;

PakResult<std::vector<std::uint8_t>> deflate_chunk(std::span<const std::uint8_t> bytes, bool gzip) {
  // avail_in and avail_out are of type uInt. Allowing half the range for the input leaves room for
  // the larger bound computed below, so both casts keep their value.
  if (bytes.size() > std::numeric_limits<uInt>::max() / 2)
    return std::unexpected(PakError::message("chunk too large for deflate"));
  z_stream zs{};
  // Level 1 favours speed over size. Adding 16 to the window bits makes zlib write a gzip wrapper
  // in place of its own header.
  if (deflateInit2(&zs, 1, Z_DEFLATED, gzip ? 16 + MAX_WBITS : MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::unexpected(PakError::io("cannot start the deflater"));
  // Set up only after the init has succeeded; it then releases the deflater's state on each way
  // out.
  std::unique_ptr<z_stream, decltype(&deflateEnd)> guard(&zs, &deflateEnd);
  std::vector<std::uint8_t> out(deflateBound(&zs, static_cast<uLong>(bytes.size())));
  // zlib declares the input pointer without const, but deflate does not write through it.
  zs.next_in = const_cast<Bytef*>(bytes.data());
  zs.avail_in = static_cast<uInt>(bytes.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  // The output has the size given by deflateBound, so a single finishing call must reach the end
  // of the stream; any other answer is a failure.
  if (deflate(&zs, Z_FINISH) != Z_STREAM_END) return std::unexpected(PakError::io("deflate failed"));
  out.resize(zs.total_out);
  return out;
}

// Keeps only the low 32 bits, so callers run check_u32 on the value first.
void add_u32_field(std::vector<std::uint8_t>& out, std::uint64_t value) {
  write_u32(out, static_cast<std::uint32_t>(value));
}

PakResult<void> check_u32(std::uint64_t value, const char* what) {
  if (value > kU32Max) return std::unexpected(PakError::message(std::string(what) + " does not fit 32 bits"));
  return {};
}

// Writes 4 + 8 + 8 + 20 = 40 bytes. finish_pak_archive counts on exactly this size when it
// computes offsets, so a change here must be made there too.
void write_auxiliary_location(std::vector<std::uint8_t>& out, std::uint64_t offset,
                              std::span<const std::uint8_t> bytes) {
  write_u32(out, 1);
  write_u64(out, offset);
  write_u64(out, bytes.size());
  const Sha1Digest digest = detail::sha1_digest(bytes);
  out.insert(out.end(), digest.begin(), digest.end());
}

// The fields and their order depend on the version, and the total must equal footer_size for it.
// For V11 that is 16 + 1 + 44 + 5 * 32 = 221.
std::vector<std::uint8_t> footer_bytes(const PakArchive& archive, std::uint64_t index_offset,
                                       std::span<const std::uint8_t> index) {
  const PakVersion version = archive.version;
  std::vector<std::uint8_t> out;
  if (at_least(version, PakVersion::V7)) out.insert(out.end(), 16, 0);
  if (at_least(version, PakVersion::V4)) write_bool(out, false);
  write_u32(out, kPakMagic);
  write_u32(out, static_cast<std::uint32_t>(major_version_of(version)));
  write_u64(out, index_offset);
  write_u64(out, index.size());
  // Covers the main index only; the auxiliary indexes carry their own digests in their location
  // records.
  const Sha1Digest digest = detail::sha1_digest(index);
  out.insert(out.end(), digest.begin(), digest.end());
  if (version == PakVersion::V9) write_bool(out, false);
  if (at_least(version, PakVersion::V8A)) {
    const std::size_t fields = version == PakVersion::V8A ? 4 : 5;
    for (std::size_t i = 0; i < fields; ++i) {
      std::array<std::uint8_t, 32> field{};
      // Each name is padded with zeros to 32 bytes, and an empty slot is still written as zeros.
      // Entries refer to slots by number, so leaving one out would shift those after it.
      if (i < archive.compression_slots.size() && archive.compression_slots[i]) {
        const std::string_view name = compression_method_name(*archive.compression_slots[i]);
        std::copy(name.begin(), name.end(), field.begin());
      }
      out.insert(out.end(), field.begin(), field.end());
    }
  }
  return out;
}

}  // namespace

namespace detail {

// The path-hash index: one record per entry, in path order, then an end marker.
PakResult<std::vector<std::uint8_t>> write_path_hash_index(const PakEntryMap& entries, std::uint64_t seed,
                                                           const std::vector<std::uint32_t>& positions) {
  // The positions are matched to entries by order alone, so both must have the same length and
  // come from the same iteration of the map.
  if (positions.size() != entries.size())
    return std::unexpected(PakError::message("one record position per entry is needed"));
  std::vector<std::uint8_t> out;
  // Twelve bytes per entry, 8 for the hash and 4 for the position, plus 4 each for the count and
  // the end marker.
  out.reserve(8 + entries.size() * 12);
  PAK_TRY(check_u32(entries.size(), "entry count"));
  add_u32_field(out, entries.size());
  std::size_t i = 0;
  for (const auto& [path, entry] : entries) {
    write_u64(out, fnv64_path_hash(path, seed));
    write_u32(out, positions[i++]);
  }
  write_u32(out, 0);
  return out;
}

// Groups the files by directory and writes, for each directory, its name, its file count and then
// the name and record position of each file. The sorted maps make the output independent of the
// order of insertion.
PakResult<std::vector<std::uint8_t>> write_full_directory_index(const PakEntryMap& entries,
                                                                const std::vector<std::uint32_t>& positions) {
  if (positions.size() != entries.size())
    return std::unexpected(PakError::message("one record position per entry is needed"));
  std::map<std::string, std::map<std::string, std::uint32_t>> directories;
  std::size_t i = 0;
  for (const auto& [path, entry] : entries) {
    const std::uint32_t position = positions[i++];
    // Yields nothing for an empty path or "/", which have no file name to list.
    auto split = split_parent_path(path);
    if (!split)
      return std::unexpected(PakError::message("path \"" + path + "\" has no directory for the full directory index"));
    // Registers each ancestor, even one that holds no file itself. For "a/b/c.txt" the loop adds
    // "a/b/", "a/" and "/", and then ends because "/" has no parent. try_emplace leaves the files
    // of a known directory alone.
    for (auto parent = split; parent; parent = split_parent_path(parent->parent))
      directories.try_emplace(parent->parent);
    directories[split->parent].insert_or_assign(std::move(split->name), position);
  }
  std::vector<std::uint8_t> out;
  PAK_TRY(check_u32(directories.size(), "directory count"));
  add_u32_field(out, directories.size());
  for (const auto& [directory, files] : directories) {
    PAK_TRY(write_pak_string(out, directory));
    PAK_TRY(check_u32(files.size(), "file count"));
    add_u32_field(out, files.size());
    for (const auto& [name, position] : files) {
      PAK_TRY(write_pak_string(out, name));
      write_u32(out, position);
    }
  }
  return out;
}

Sha1Digest sha1_digest(std::span<const std::uint8_t> bytes) {
  Sha1Digest digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha1(), nullptr);
  return digest;
}

// Compresses one block as a complete stream of its own, so that a block can be decoded without its
// neighbours.
PakResult<std::vector<std::uint8_t>> compress_block(CompressionMethod method, std::span<const std::uint8_t> bytes) {
  switch (method) {
    case CompressionMethod::Zlib:
      return deflate_chunk(bytes, false);
    case CompressionMethod::Gzip:
      return deflate_chunk(bytes, true);
    case CompressionMethod::Zstd: {
      std::vector<std::uint8_t> out(ZSTD_compressBound(bytes.size()));
      // Level 0 selects the default level of zstd. The buffer has the worst-case size, so the
      // result cannot fail for lack of room.
      const std::size_t size = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 0);
      // zstd returns errors through the same size_t as sizes, so this test must come before the
      // resize.
      if (ZSTD_isError(size)) return std::unexpected(PakError::io(ZSTD_getErrorName(size)));
      out.resize(size);
      return out;
    }
    case CompressionMethod::LZ4: {
      // LZ4 counts in int; this check makes the cast below exact and the bound valid.
      if (bytes.size() > static_cast<std::size_t>(LZ4_MAX_INPUT_SIZE))
        return std::unexpected(PakError::message("chunk too large for LZ4"));
      const int input = static_cast<int>(bytes.size());
      std::vector<std::uint8_t> out(static_cast<std::size_t>(LZ4_compressBound(input)));
      const int size = LZ4_compress_default(reinterpret_cast<const char*>(bytes.data()),
                                            reinterpret_cast<char*>(out.data()), input, static_cast<int>(out.size()));
      if (size <= 0) return std::unexpected(PakError::message("LZ4 compression failed"));
      out.resize(static_cast<std::size_t>(size));
      return out;
    }
    case CompressionMethod::Oodle:
      return std::unexpected(PakError::oodle_unavailable());
  }
  // Reached only for a value outside the enum.
  return std::unexpected(PakError::message("unknown compression method"));
}

PakResult<PackedData> pack_entry_data(std::span<const CompressionMethod> allowed, std::span<const std::uint8_t> data) {
  PackedData packed;
  packed.uncompressed_size = data.size();
  // Stored as is: method stays unset and no block is filled. The bytes are not copied into the
  // result, so the caller has to write data itself, as add_pak_file does.
  if (allowed.empty() || data.empty()) {
    packed.hash = sha1_digest(data);
    packed.compressed_size = data.size();
    return packed;
  }
  // Only the first allowed method is used. There is no comparison with the raw size, so data that
  // does not compress may take more room than before.
  const CompressionMethod method = allowed.front();
  EVP_MD_CTX* raw_ctx = EVP_MD_CTX_new();
  if (raw_ctx == nullptr) return std::unexpected(PakError::message("cannot start SHA-1"));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(raw_ctx, &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha1(), nullptr);
  for (std::size_t at = 0; at < data.size(); at += kWriterBlockSize) {
    // The last chunk may be shorter: data one byte longer than kWriterBlockSize gives a full block
    // and a block of one byte.
    const auto chunk = data.subspan(at, std::min<std::size_t>(kWriterBlockSize, data.size() - at));
    std::vector<std::uint8_t> block;
    PAK_TRY_ASSIGN(block, compress_block(method, chunk));
    // The hash covers the compressed blocks in the order in which they are stored, not the
    // original data.
    EVP_DigestUpdate(ctx.get(), block.data(), block.size());
    packed.compressed_size += block.size();
    packed.blocks.push_back(std::move(block));
  }
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), packed.hash.data(), &length);
  // This is the size of a block before compression; the final one may hold less.
  packed.block_size = kWriterBlockSize;
  packed.method = method;
  return packed;
}

// Finds the slot number for a method and may add the method to slots. Callers that can still fail
// afterwards should pass a copy, as add_pak_file does.
PakResult<std::uint32_t> find_compression_slot(PakVersion version, std::vector<std::optional<CompressionMethod>>& slots,
                                               CompressionMethod method) {
  // A method already listed keeps its number, so repeated adds do not use up slots.
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i] == method) return static_cast<std::uint32_t>(i);
  }
  // Before V8A the footer holds no method names, so a reader could not learn of an added slot.
  if (!at_least(version, PakVersion::V8A))
    return std::unexpected(PakError::message("cannot use " + std::string(compression_method_name(method)) +
                                             " prior to FNameBasedCompression (pak version 8)"));
  // Fills a gap before growing the list; the numbers of the other slots do not change, so earlier
  // entries stay valid.
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (!slots[i]) {
      slots[i] = method;
      return static_cast<std::uint32_t>(i);
    }
  }
  // The footer names at most 4 (V8A) or 5 slots; a slot beyond them would be lost on reading.
  const std::size_t fields = version == PakVersion::V8A ? 4 : 5;
  if (slots.size() >= fields)
    return std::unexpected(
        PakError::message("no free compression slot for " + std::string(compression_method_name(method))));
  slots.push_back(method);
  return static_cast<std::uint32_t>(slots.size() - 1);
}

// Turns packed data into the index entry for a record that will start at offset. The block ranges
// are computed before anything is written, so the record and its blocks must then be written back
// to back.
PakResult<PakEntry> build_entry(const PackedData& packed, PakVersion version,
                                std::vector<std::optional<CompressionMethod>>& slots, std::uint64_t offset) {
  PakEntry entry;
  entry.offset = offset;
  entry.compressed_size = packed.compressed_size;
  entry.uncompressed_size = packed.uncompressed_size;
  entry.hash = packed.hash;
  entry.block_size = packed.block_size;
  if (packed.method) {
    // Without a block list the reader sees one range, so only a single block survives before V3.
    if (!at_least(version, PakVersion::V3) && packed.blocks.size() > 1)
      return std::unexpected(
          PakError::message("cannot store a compressed entry of more than one block before pak "
                            "version 3 (CompressionEncryption)"));
    std::uint32_t slot = 0;
    PAK_TRY_ASSIGN(slot, find_compression_slot(version, slots, *packed.method));
    entry.compression_slot = slot;
    // The first block begins right after the record header. The header size depends on the number
    // of blocks, so that number must already be final.
    std::uint64_t start = entry_header_size(version, true, packed.blocks.size());
    // From V5 on the ranges count from the start of the record, before that from the start of the
    // archive. With offset 1000, a header of 100 and blocks of 50 and 30, V5 gets 100-150 and
    // 150-180, while V4 gets 1100-1150 and 1150-1180.
    if (!at_least(version, PakVersion::V5)) start += offset;
    std::vector<CompressionBlock> blocks;
    blocks.reserve(packed.blocks.size());
    for (const auto& block : packed.blocks) {
      blocks.push_back({start, start + block.size()});
      start += block.size();
    }
    entry.blocks = std::move(blocks);
  }
  return entry;
}

void insert_index_entry(PakArchive& archive, std::string path, PakEntry entry) {
  // Adding a path again replaces its entry. The bytes written earlier stay in the output, but the
  // index no longer points to them.
  archive.entries.insert_or_assign(std::move(path), std::move(entry));
}

// Splits off the last component and keeps the slash on the parent: "a/b.txt" gives "a/" and
// "b.txt", and a bare "a" gives "/" and "a". The empty result for "" and "/" is what ends the
// ancestor loop in write_full_directory_index.
std::optional<ParentSplit> split_parent_path(std::string_view path) {
  if (path.empty() || path == "/") return std::nullopt;
  // A directory such as "a/b/" is split like "a/b"; without this the name would be empty and the
  // parent would be the path itself.
  if (path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ParentSplit{"/", std::string(path)};
  return ParentSplit{std::string(path.substr(0, slash + 1)), std::string(path.substr(slash + 1))};
}

}  // namespace detail

PakArchive new_pak_archive(PakVersion version, std::string mount_point, std::optional<std::uint64_t> path_hash_seed) {
  PakArchive archive;
  archive.version = version;
  archive.mount_point = std::move(mount_point);
  archive.path_hash_seed = path_hash_seed;
  // These versions do not store method names, so the slot number alone identifies the method and
  // the order must not change. Later versions start with no slots and gain them in
  // find_compression_slot.
  if (!at_least(version, PakVersion::V8A))
    archive.compression_slots = {CompressionMethod::Zlib, CompressionMethod::Gzip, CompressionMethod::Oodle};
  return archive;
}

PakResult<void> add_pak_file(PakArchiveWriter& writer, std::string_view path, std::span<const std::uint8_t> data) {
  return add_pak_file(writer, path, data, writer.allowed_methods_);
}

PakResult<void> add_pak_file(PakArchiveWriter& writer, std::string_view path, std::span<const std::uint8_t> data,
                             std::span<const CompressionMethod> methods) {
  if (writer.finished_) return std::unexpected(PakError::message("the pak writer is already finished"));
  detail::PackedData packed;
  // Compression runs before the sink is touched, so a failure here leaves no bytes in the output.
  PAK_TRY_ASSIGN(packed, detail::pack_entry_data(methods, data));
  PakSink& out = *writer.output_;
  // Must be read before the record is written, since the entry points to the start of its record.
  const std::uint64_t offset = out.position();
  // Build against a copy of the slots so that a failed add leaves the archive as it was.
  auto slots = writer.archive_.compression_slots;
  PakEntry entry;
  PAK_TRY_ASSIGN(entry, detail::build_entry(packed, writer.archive_.version, slots, offset));
  std::vector<std::uint8_t> record;
  // The last argument is false for the record placed before the data; the index passes true for
  // its own copy.
  PAK_TRY(write_entry_record(record, entry, writer.archive_.version, false));
  PAK_TRY(out.write(record));
  // Compressed entries write their blocks in order with nothing between them, as the ranges in the
  // entry assume. Stored entries write the caller's bytes directly.
  if (packed.method) {
    for (const auto& block : packed.blocks) PAK_TRY(out.write(block));
  } else {
    PAK_TRY(out.write(data));
  }
  // The slots and the entry are taken over only once all writes have succeeded. After a failed
  // write the sink may hold part of a record, but the index does not mention it.
  writer.archive_.compression_slots = std::move(slots);
  detail::insert_index_entry(writer.archive_, std::string(path), std::move(entry));
  return {};
}

PakResult<void> finish_pak_archive(PakArchiveWriter&& writer) {
  if (writer.finished_) return std::unexpected(PakError::message("the pak writer is already finished"));
  // Set before any output, so even a finish that fails cannot be repeated and no file can be added
  // after it.
  writer.finished_ = true;
  const PakArchive& archive = writer.archive_;
  const PakVersion version = archive.version;
  PakSink& out = *writer.output_;
  const std::uint64_t index_offset = out.position();

  // The index is built in memory first, because its length and digest go into the footer and its
  // length also fixes the auxiliary offsets.
  std::vector<std::uint8_t> index;
  PAK_TRY(write_pak_string(index, archive.mount_point));
  PAK_TRY(check_u32(archive.entries.size(), "entry count"));
  add_u32_field(index, archive.entries.size());
  std::vector<std::uint8_t> path_hash_index;
  std::vector<std::uint8_t> directory_index;
  // Older versions hold each path with its full record in the index. From V10 on the index holds
  // compact records, and the paths move to the auxiliary indexes.
  if (!at_least(version, PakVersion::V10)) {
    for (const auto& [path, entry] : archive.entries) {
      PAK_TRY(write_pak_string(index, path));
      PAK_TRY(write_entry_record(index, entry, version, true));
    }
  } else {
    // The seed written here must be the one used for hashing below, or lookups by path would miss;
    // without a seed both use 0.
    const std::uint64_t seed = archive.path_hash_seed.value_or(0);
    write_u64(index, seed);
    std::vector<std::uint8_t> blob;
    std::vector<std::uint32_t> positions;
    positions.reserve(archive.entries.size());
    for (const auto& [path, entry] : archive.entries) {
      PAK_TRY(check_u32(blob.size(), "encoded entries"));
      // Each position is where the entry's compact record starts in the blob. If the first record
      // takes 12 bytes, the positions begin with 0 and 12.
      positions.push_back(static_cast<std::uint32_t>(blob.size()));
      PAK_TRY(encode_compact_entry(entry, blob));
    }
    PAK_TRY(check_u32(blob.size(), "encoded entries"));
    // Both auxiliary indexes must be complete at this point, because the main index stores their
    // sizes and digests.
    PAK_TRY_ASSIGN(path_hash_index, detail::write_path_hash_index(archive.entries, seed, positions));
    PAK_TRY_ASSIGN(directory_index, detail::write_full_directory_index(archive.entries, positions));
    // Fields after this point: 2 locations (4 + 8 + 8 + 20 each), blob size, blob, full-record count.
    const std::uint64_t index_length = index.size() + 2 * 40 + 4 + blob.size() + 4;
    // The auxiliary data directly follows the main index. With 30 bytes of index so far and a blob
    // of 100, the length is 30 + 80 + 4 + 100 + 4 = 218, so an index at 5000 puts the path-hash
    // index at 5218.
    const std::uint64_t path_hash_offset = index_offset + index_length;
    write_auxiliary_location(index, path_hash_offset, path_hash_index);
    write_auxiliary_location(index, path_hash_offset + path_hash_index.size(), directory_index);
    add_u32_field(index, blob.size());
    index.insert(index.end(), blob.begin(), blob.end());
    // No entry is stored as a full record, since the blob holds them all.
    write_u32(index, 0);
  }
  // The order must match the offsets computed above. Before V10 both auxiliary buffers are empty
  // and add nothing.
  PAK_TRY(out.write(index));
  PAK_TRY(out.write(path_hash_index));
  PAK_TRY(out.write(directory_index));
  // The footer goes last, after everything its offset refers to.
  PAK_TRY(out.write(footer_bytes(archive, index_offset, index)));
  // Write errors held back by buffering show up here and so reach the caller.
  return out.flush();
}

}  // namespace pak
