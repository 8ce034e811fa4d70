#pragma once
// The building blocks of the PAK layout: integer and string primitives, entry records in their full
// and compact forms, the footer and the index. Most callers want pak/pak.hpp instead.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pak/io.hpp"
#include "pak/types.hpp"

namespace pak {

inline constexpr std::uint32_t kPakMagic = 0x5A6F12E1;

// --- primitives (little-endian) -------------------------------------------------------------
PakResult<std::uint8_t> read_u8(PakStream& stream);
PakResult<std::uint32_t> read_u32(PakStream& stream);
PakResult<std::int32_t> read_i32(PakStream& stream);
PakResult<std::uint64_t> read_u64(PakStream& stream);
PakResult<bool> read_bool(PakStream& stream);
// Exactly N bytes; N is checked against what remains before anything is reserved.
PakResult<std::vector<std::uint8_t>> read_exact_bytes(PakStream& stream, std::uint64_t n);
PakResult<std::string> read_pak_string(PakStream& stream);
PakResult<std::vector<CompressionBlock>> read_block_list(PakStream& stream);

void write_u8(std::vector<std::uint8_t>& out, std::uint8_t value);
void write_u32(std::vector<std::uint8_t>& out, std::uint32_t value);
void write_i32(std::vector<std::uint8_t>& out, std::int32_t value);
void write_u64(std::vector<std::uint8_t>& out, std::uint64_t value);
void write_bool(std::vector<std::uint8_t>& out, bool value);
// Fails for text that is not valid UTF-8 or too long for the length field.
PakResult<void> write_pak_string(std::vector<std::uint8_t>& out, std::string_view text);

// Unicode full lower-case, UTF-16LE, FNV-1a 64 starting from the offset basis plus SEED.
std::uint64_t fnv64_path_hash(std::string_view path, std::uint64_t seed);

// --- entry records --------------------------------------------------------------------------
std::uint64_t entry_header_size(PakVersion version, bool compressed, std::uint64_t block_count);
PakResult<PakEntry> read_entry_record(PakStream& stream, PakVersion version);
// The offset field holds the entry's offset when IN_INDEX, else 0.
PakResult<void> write_entry_record(std::vector<std::uint8_t>& out, const PakEntry& entry, PakVersion version,
                                   bool in_index);
PakResult<PakEntry> decode_compact_entry(std::span<const std::uint8_t> blob, std::uint64_t position,
                                         PakVersion version);
PakResult<void> encode_compact_entry(const PakEntry& entry, std::vector<std::uint8_t>& blob);

// --- footer and index -----------------------------------------------------------------------
struct PakFooter {
  bool encrypted_index = false;
  std::uint32_t magic = 0;
  PakMajorVersion major_version = PakMajorVersion::Unknown;
  std::uint64_t index_offset = 0;
  std::uint64_t index_size = 0;
  Sha1Digest index_hash{};
  bool frozen_index = false;
  std::vector<std::optional<CompressionMethod>> compression_slots;
};

// Reads and checks the footer as VERSION lays it out (magic and major version included).
PakResult<PakFooter> read_pak_footer(PakStream& stream, PakVersion version);

struct PakIndex {
  std::string mount_point;
  std::optional<std::uint64_t> path_hash_seed;
  PakEntryMap entries;
};

// Parses INDEX_BYTES; STREAM serves only to read the auxiliary indexes of V10 and later.
PakResult<PakIndex> read_pak_index(std::span<const std::uint8_t> index_bytes, PakStream& stream, PakVersion version);

}  // namespace pak
