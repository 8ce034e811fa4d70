// Footer, index and opening: every version's footer is tried from the newest down.
#include <array>
#include <iterator>
#include <string>
#include <string_view>

#include "internal.hpp"
#include "pak/pak.hpp"

namespace pak {
namespace {

constexpr std::array<PakVersion, 13> kOpeningOrder = {
    PakVersion::V11, PakVersion::V10, PakVersion::V9, PakVersion::V8B, PakVersion::V8A, PakVersion::V7, PakVersion::V6,
    PakVersion::V5,  PakVersion::V4,  PakVersion::V3, PakVersion::V2,  PakVersion::V1,  PakVersion::V0};

constexpr std::array<CompressionMethod, 5> kMethods = {CompressionMethod::Zlib, CompressionMethod::Gzip,
                                                       CompressionMethod::Oodle, CompressionMethod::Zstd,
                                                       CompressionMethod::LZ4};

constexpr std::uint32_t kNoRecord = 0x80000000u;

// Zero bytes anywhere in the field are skipped; the rest must spell a method exactly.
std::optional<CompressionMethod> parse_compression_name(std::span<const std::uint8_t, 32> field) {
  std::string name;
  for (std::uint8_t b : field) {
    if (b != 0) name.push_back(static_cast<char>(b));
  }
  for (CompressionMethod method : kMethods) {
    if (name == compression_method_name(method)) return method;
  }
  return std::nullopt;
}

// Reads SIZE bytes at OFFSET of the archive, checked against the archive's length and then against
// kMaxIndexSize first; WHAT names the region in the refusal.
PakResult<std::vector<std::uint8_t>> read_index_region(PakStream& stream, std::uint64_t offset, std::uint64_t size,
                                                       std::string_view what) {
  PAK_TRY(stream.seek(offset));
  if (size > stream.remaining()) return std::unexpected(PakError::end_of_data());
  if (size > kMaxIndexSize)
    return std::unexpected(PakError::message(std::string(what) + " of " + std::to_string(size) +
                                             " bytes exceeds the limit of " + std::to_string(kMaxIndexSize) +
                                             " bytes"));
  return read_exact_bytes(stream, size);
}

struct AuxiliaryIndex {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

PakResult<std::optional<AuxiliaryIndex>> read_auxiliary_location(MemoryStream& in) {
  std::uint32_t present = 0;
  PAK_TRY_ASSIGN(present, detail::read_u32(in));
  if (present == 0) return std::optional<AuxiliaryIndex>();
  AuxiliaryIndex location;
  PAK_TRY_ASSIGN(location.offset, detail::read_u64(in));
  PAK_TRY_ASSIGN(location.size, detail::read_u64(in));
  PAK_TRY(detail::read_digest(in));  // never compared
  return std::optional<AuxiliaryIndex>(location);
}

// The directory index as listed. Our writer lists directories and names in byte order without
// repeats; only other orders need the maps that settle repeats (the later one wins).
struct ListedDirectory {
  std::string name;
  std::vector<std::pair<std::string, std::uint32_t>> files;
};
using DirectoryIndex = std::vector<ListedDirectory>;

bool strictly_ordered(const DirectoryIndex& directories) {
  for (std::size_t d = 0; d < directories.size(); ++d) {
    if (d > 0 && !(directories[d - 1].name < directories[d].name)) return false;
    const auto& files = directories[d].files;
    for (std::size_t f = 1; f < files.size(); ++f) {
      if (!(files[f - 1].first < files[f].first)) return false;
    }
  }
  return true;
}

DirectoryIndex settle_order(DirectoryIndex listed) {
  std::map<std::string, std::map<std::string, std::uint32_t>> settled;
  for (auto& directory : listed) {
    std::map<std::string, std::uint32_t> files;
    for (auto& [name, reference] : directory.files) files.insert_or_assign(std::move(name), reference);
    settled.insert_or_assign(std::move(directory.name), std::move(files));
  }
  DirectoryIndex ordered;
  ordered.reserve(settled.size());
  for (auto& [name, files] : settled) {
    ListedDirectory directory{name, {}};
    directory.files.assign(std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
    ordered.push_back(std::move(directory));
  }
  return ordered;
}

PakResult<DirectoryIndex> parse_directory_index(std::span<const std::uint8_t> bytes) {
  MemoryStream in(bytes);
  DirectoryIndex directories;
  std::uint32_t directory_count = 0;
  PAK_TRY_ASSIGN(directory_count, detail::read_u32(in));
  // Each directory takes at least 8 bytes, each file at least 8: reserve no more than that allows.
  directories.reserve(std::min<std::uint64_t>(directory_count, in.remaining() / 8));
  for (std::uint32_t d = 0; d < directory_count; ++d) {
    ListedDirectory directory;
    PAK_TRY_ASSIGN(directory.name, detail::read_pak_string(in));
    std::uint32_t file_count = 0;
    PAK_TRY_ASSIGN(file_count, detail::read_u32(in));
    directory.files.reserve(std::min<std::uint64_t>(file_count, in.remaining() / 8));
    for (std::uint32_t f = 0; f < file_count; ++f) {
      std::string name;
      PAK_TRY_ASSIGN(name, detail::read_pak_string(in));
      std::uint32_t reference = 0;
      PAK_TRY_ASSIGN(reference, detail::read_u32(in));
      directory.files.emplace_back(std::move(name), reference);
    }
    directories.push_back(std::move(directory));
  }
  if (!strictly_ordered(directories)) return settle_order(std::move(directories));
  return directories;
}

PakResult<PakIndex> read_index_before_v10(MemoryStream& in, PakIndex index, PakVersion version) {
  std::uint32_t count = 0;
  PAK_TRY_ASSIGN(count, detail::read_u32(in));
  for (std::uint32_t i = 0; i < count; ++i) {
    std::string path;
    PAK_TRY_ASSIGN(path, detail::read_pak_string(in));
    PakEntry entry;
    PAK_TRY_ASSIGN(entry, detail::read_entry_record(in, version));
    index.entries.insert_or_assign(std::move(path), std::move(entry));
  }
  return index;
}

PakResult<PakIndex> read_index_from_v10(MemoryStream& in, PakStream& stream, PakIndex index, PakVersion version) {
  PAK_TRY(detail::read_u32(in));  // entry count: the directory index says what there is
  std::uint64_t seed = 0;
  PAK_TRY_ASSIGN(seed, detail::read_u64(in));
  index.path_hash_seed = seed;

  std::optional<AuxiliaryIndex> path_hash_location;
  PAK_TRY_ASSIGN(path_hash_location, read_auxiliary_location(in));
  if (path_hash_location) {
    std::vector<std::uint8_t> bytes;
    PAK_TRY_ASSIGN(bytes,
                   read_index_region(stream, path_hash_location->offset, path_hash_location->size, "path-hash index"));
    // Never used for lookups, but it must hold what its count promises.
    MemoryStream hashes(bytes);
    std::uint32_t records = 0;
    PAK_TRY_ASSIGN(records, detail::read_u32(hashes));
    if (std::uint64_t{records} * 12 > hashes.remaining()) return std::unexpected(PakError::end_of_data());
  }

  std::optional<AuxiliaryIndex> directory_location;
  PAK_TRY_ASSIGN(directory_location, read_auxiliary_location(in));
  std::optional<DirectoryIndex> directories;
  if (directory_location) {
    std::vector<std::uint8_t> bytes;
    PAK_TRY_ASSIGN(
        bytes, read_index_region(stream, directory_location->offset, directory_location->size, "full directory index"));
    PAK_TRY_ASSIGN(directories, parse_directory_index(bytes));
  }

  std::uint32_t blob_size = 0;
  PAK_TRY_ASSIGN(blob_size, detail::read_u32(in));
  std::span<const std::uint8_t> blob;
  PAK_TRY_ASSIGN(blob, in.take(blob_size));

  std::uint32_t full_count = 0;
  PAK_TRY_ASSIGN(full_count, detail::read_u32(in));
  std::vector<PakEntry> full_records;
  // A full record takes at least 53 bytes here; reserve no more than the rest could hold.
  full_records.reserve(std::min<std::uint64_t>(full_count, in.remaining() / 53));
  for (std::uint32_t i = 0; i < full_count; ++i) {
    PakEntry entry;
    PAK_TRY_ASSIGN(entry, detail::read_entry_record(in, version));
    full_records.push_back(std::move(entry));
  }

  if (!directories) return index;
  for (auto& [directory, files] : *directories) {
    const std::string_view prefix =
        !directory.empty() && directory.front() == '/' ? std::string_view(directory).substr(1) : directory;
    for (auto& [name, reference] : files) {
      if (reference == kNoRecord) continue;
      PakEntry entry;
      if ((reference & kNoRecord) != 0) {
        const std::uint64_t number = ~std::uint64_t{reference} & 0xFFFFFFFFull;  // -v - 1 as v is negative
        if (number >= full_records.size())
          return std::unexpected(PakError::message("full directory index refers to missing full record " +
                                                   std::to_string(number) + " of " +
                                                   std::to_string(full_records.size())));
        entry = full_records[number];
      } else {
        PAK_TRY_ASSIGN(entry, decode_compact_entry(blob, reference, version));
      }
      std::string key;
      key.reserve(prefix.size() + name.size());
      key.append(prefix).append(name);
      index.entries.insert_or_assign(index.entries.end(), std::move(key), std::move(entry));
    }
  }
  return index;
}

PakResult<PakArchive> try_version(PakStream& stream, PakVersion version) {
  PakFooter footer;
  PAK_TRY_ASSIGN(footer, read_pak_footer(stream, version));
  // Encrypted bytes could not be parsed: refused before they are read.
  if (footer.encrypted_index) return std::unexpected(PakError::encrypted_data());
  std::vector<std::uint8_t> index_bytes;
  PAK_TRY_ASSIGN(index_bytes, read_index_region(stream, footer.index_offset, footer.index_size, "index"));
  PakIndex index;
  PAK_TRY_ASSIGN(index, read_pak_index(index_bytes, stream, version));
  PakArchive archive;
  archive.version = version;
  archive.mount_point = std::move(index.mount_point);
  archive.path_hash_seed = index.path_hash_seed;
  archive.entries = std::move(index.entries);
  archive.compression_slots = std::move(footer.compression_slots);
  return archive;
}

}  // namespace

PakResult<PakFooter> read_pak_footer(PakStream& stream, PakVersion version) {
  PAK_TRY(stream.seek_from_end(footer_size(version)));
  PakFooter footer;
  if (at_least(version, PakVersion::V7)) {
    std::array<std::uint8_t, 16> guid{};  // not used further
    PAK_TRY(stream.read_into(guid));
  }
  if (at_least(version, PakVersion::V4)) PAK_TRY_ASSIGN(footer.encrypted_index, detail::read_bool(stream));
  PAK_TRY_ASSIGN(footer.magic, detail::read_u32(stream));
  std::uint32_t major = 0;
  PAK_TRY_ASSIGN(major, detail::read_u32(stream));
  PAK_TRY_ASSIGN(footer.index_offset, detail::read_u64(stream));
  PAK_TRY_ASSIGN(footer.index_size, detail::read_u64(stream));
  PAK_TRY_ASSIGN(footer.index_hash, detail::read_digest(stream));
  if (version == PakVersion::V9) PAK_TRY_ASSIGN(footer.frozen_index, detail::read_bool(stream));
  footer.major_version = major >= 12 ? major_version_of(version) : static_cast<PakMajorVersion>(major);

  if (!at_least(version, PakVersion::V8A)) {
    footer.compression_slots = {CompressionMethod::Zlib, CompressionMethod::Gzip, CompressionMethod::Oodle};
  } else {
    const int fields = version == PakVersion::V8A ? 4 : 5;
    for (int i = 0; i < fields; ++i) {
      std::array<std::uint8_t, 32> field{};
      PAK_TRY(stream.read_into(field));
      footer.compression_slots.push_back(parse_compression_name(field));
    }
  }
  if (footer.magic != kPakMagic) return std::unexpected(PakError::bad_magic(footer.magic));
  if (footer.major_version != major_version_of(version))
    return std::unexpected(PakError::major_version_mismatch(major_version_of(version), footer.major_version));
  return footer;
}

PakResult<PakIndex> read_pak_index(std::span<const std::uint8_t> index_bytes, PakStream& stream, PakVersion version) {
  MemoryStream in(index_bytes);
  PakIndex index;
  PAK_TRY_ASSIGN(index.mount_point, detail::read_pak_string(in));
  if (at_least(version, PakVersion::V10)) return read_index_from_v10(in, stream, std::move(index), version);
  return read_index_before_v10(in, std::move(index), version);
}

PakResult<PakArchive> open_pak_archive(PakStream& stream) {
  std::string log = "\n";
  for (PakVersion version : kOpeningOrder) {
    auto archive = try_version(stream, version);
    if (archive) return archive;
    log += "trying version ";
    log += format_pak_version(version);
    log += " failed: ";
    log += archive.error().text();
    log += '\n';
  }
  return std::unexpected(PakError::no_version_fits(std::move(log)));
}

}  // namespace pak
