#pragma once
// The writer's building blocks, for the writer and its tests; not part of the library's interface.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pak/types.hpp"

namespace pak::detail {

// Without a method the data is stored as it is and the caller writes it; otherwise BLOCKS hold it.
struct PackedData {
  std::vector<std::vector<std::uint8_t>> blocks;  // compressed chunks, in order
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint32_t block_size = 0;
  Sha1Digest hash{};
  std::optional<CompressionMethod> method;
};

inline constexpr std::uint32_t kWriterBlockSize = 0x1F000;

PakResult<PackedData> pack_entry_data(std::span<const CompressionMethod> allowed, std::span<const std::uint8_t> data);
PakResult<std::vector<std::uint8_t>> compress_block(CompressionMethod method, std::span<const std::uint8_t> bytes);
PakResult<std::uint32_t> find_compression_slot(PakVersion version, std::vector<std::optional<CompressionMethod>>& slots,
                                               CompressionMethod method);
PakResult<PakEntry> build_entry(const PackedData& packed, PakVersion version,
                                std::vector<std::optional<CompressionMethod>>& slots, std::uint64_t offset);
void insert_index_entry(PakArchive& archive, std::string path, PakEntry entry);
// V10+ auxiliary indexes; POSITIONS holds each entry's compact-record position, in path order.
PakResult<std::vector<std::uint8_t>> write_path_hash_index(const PakEntryMap& entries, std::uint64_t seed,
                                                           const std::vector<std::uint32_t>& positions);
PakResult<std::vector<std::uint8_t>> write_full_directory_index(const PakEntryMap& entries,
                                                                const std::vector<std::uint32_t>& positions);

struct ParentSplit {
  std::string parent;  // ends in '/'
  std::string name;
};
std::optional<ParentSplit> split_parent_path(std::string_view path);
Sha1Digest sha1_digest(std::span<const std::uint8_t> bytes);

}  // namespace pak::detail
