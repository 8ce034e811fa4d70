// Entry records: the full form (index before V10, V10+ full-record list, the copy before every file's
// bytes) and the compact form of the V10+ encoded-entries blob.
#include "internal.hpp"
#include "pak/format.hpp"

namespace pak {
namespace {

// Size of a stored block record: a start and an end of eight bytes each.
constexpr std::uint64_t kBlockRecordSize = 16;

template <class Stream>
PakResult<std::vector<CompressionBlock>> read_block_list_from(Stream& stream) {
  std::uint32_t count = 0;
  PAK_TRY_ASSIGN(count, detail::read_u32(stream));
  // Compares the claimed count with the bytes left before allocating. The product is taken in 64
  // bits, since 0x10000000 blocks times 16 would wrap to 0 in 32.
  if (std::uint64_t{count} * kBlockRecordSize > stream.remaining()) return std::unexpected(PakError::end_of_data());
  std::vector<CompressionBlock> blocks(count);
  for (auto& block : blocks) {
    PAK_TRY_ASSIGN(block.start, detail::read_u64(stream));
    PAK_TRY_ASSIGN(block.end, detail::read_u64(stream));
  }
  return blocks;
}

// Shared by PakStream and MemoryStream, so both sources are parsed alike. The field order must
// match write_entry_record.
template <class Stream>
PakResult<PakEntry> read_entry_record_from(Stream& stream, PakVersion version) {
  PakEntry entry;
  PAK_TRY_ASSIGN(entry.offset, detail::read_u64(stream));
  PAK_TRY_ASSIGN(entry.compressed_size, detail::read_u64(stream));
  PAK_TRY_ASSIGN(entry.uncompressed_size, detail::read_u64(stream));
  std::uint32_t compression = 0;
  if (version == PakVersion::V8A) {
    PAK_TRY_ASSIGN(compression, detail::read_u8(stream));
  } else {
    PAK_TRY_ASSIGN(compression, detail::read_u32(stream));
  }
  // The stored field is the slot number plus one, and 0 means uncompressed: a 3 selects slot 2.
  if (compression != 0) entry.compression_slot = compression - 1;
  if (version == PakVersion::V1) {
    std::uint64_t timestamp = 0;
    PAK_TRY_ASSIGN(timestamp, detail::read_u64(stream));
    entry.timestamp = timestamp;
  }
  Sha1Digest hash{};
  PAK_TRY_ASSIGN(hash, detail::read_digest(stream));
  entry.hash = hash;
  // From V3 on, flags and block size end each record, while the block list precedes them only if
  // the compression field is set.
  if (at_least(version, PakVersion::V3)) {
    if (compression != 0) {
      std::vector<CompressionBlock> blocks;
      PAK_TRY_ASSIGN(blocks, read_block_list_from(stream));
      entry.blocks = std::move(blocks);
    }
    PAK_TRY_ASSIGN(entry.flags, detail::read_u8(stream));
    PAK_TRY_ASSIGN(entry.block_size, detail::read_u32(stream));
  }
  return entry;
}

constexpr std::uint64_t kU32Max = 0xFFFFFFFFull;

// Gives the block size in units of 2048 when that fits six bits: 65536 becomes 32. The value 63 is
// reserved to say that the full size follows, so 129024, which is 63 times 2048, is written out in
// full, as is any size that is not a multiple.
std::uint32_t block_size_code(std::uint32_t block_size) {
  if (block_size % 2048 == 0 && block_size < 0x20000 && block_size / 2048 < 63) return block_size / 2048;
  return 63;
}

PakError unencodable(const char* why) { return PakError::message(std::string("cannot encode entry: ") + why); }

}  // namespace

namespace detail {
PakResult<PakEntry> read_entry_record(MemoryStream& s, PakVersion version) {
  return read_entry_record_from(s, version);
}
}  // namespace detail

PakResult<std::vector<CompressionBlock>> read_block_list(PakStream& stream) { return read_block_list_from(stream); }

// Size of a full record from V3 on. Three 8-byte fields, the compression field and a 20-byte
// digest make 48, or 45 with the one-byte field of V8A; 4 for the block size and 1 for the flags
// follow. A compressed entry with one block takes 48 + 4 + 4 + 16 + 1 = 73 bytes.
std::uint64_t entry_header_size(PakVersion version, bool compressed, std::uint64_t block_count) {
  std::uint64_t size = version == PakVersion::V8A ? 45 : 48;
  size += 4;
  if (compressed) size += 4 + kBlockRecordSize * block_count;
  return size + 1;
}

PakResult<PakEntry> read_entry_record(PakStream& stream, PakVersion version) {
  return read_entry_record_from(stream, version);
}

PakResult<void> write_entry_record(std::vector<std::uint8_t>& out, const PakEntry& entry, PakVersion version,
                                   bool in_index) {
  // The record has no way to mark a missing digest, and the reader always takes one.
  if (!entry.hash) return std::unexpected(PakError::message("cannot write an entry record without a hash"));
  const bool has_slot = entry.compression_slot.has_value();
  // From V3 the reader expects a block list exactly when the compression field is set.
  if (at_least(version, PakVersion::V3) && has_slot != entry.blocks.has_value())
    return std::unexpected(
        PakError::message("cannot write an entry record whose block list does not match its compression"));
  // Widened before adding one, so that slot 0xFFFFFFFF becomes 0x100000000 and is caught below
  // instead of wrapping to 0, which would read as uncompressed.
  const std::uint64_t field = has_slot ? std::uint64_t{*entry.compression_slot} + 1 : 0;
  if (version == PakVersion::V8A && field > 0xFF)
    return std::unexpected(PakError::message("compression slot does not fit the V8A entry record"));
  if (field > kU32Max) return std::unexpected(PakError::message("compression slot does not fit the entry record"));

  // The copy in front of the file's bytes carries 0 here; only the index record holds the real
  // offset.
  write_u64(out, in_index ? entry.offset : 0);
  write_u64(out, entry.compressed_size);
  write_u64(out, entry.uncompressed_size);
  if (version == PakVersion::V8A) {
    write_u8(out, static_cast<std::uint8_t>(field));
  } else {
    write_u32(out, static_cast<std::uint32_t>(field));
  }
  // A missing timestamp is written as 0 to keep the layout, so it reads back as present with the
  // value 0.
  if (version == PakVersion::V1) write_u64(out, entry.timestamp.value_or(0));
  out.insert(out.end(), entry.hash->begin(), entry.hash->end());
  if (at_least(version, PakVersion::V3)) {
    if (entry.blocks) {
      if (entry.blocks->size() > kU32Max)
        return std::unexpected(PakError::message("too many blocks for an entry record"));
      write_u32(out, static_cast<std::uint32_t>(entry.blocks->size()));
      for (const auto& block : *entry.blocks) {
        write_u64(out, block.start);
        write_u64(out, block.end);
      }
    }
    write_u8(out, entry.flags);
    write_u32(out, entry.block_size);
  }
  return {};
}

// Packs an entry into a flag word followed by only the fields it needs. Every check comes before
// the first write, so a refused entry leaves the blob as it was.
PakResult<void> encode_compact_entry(const PakEntry& entry, std::vector<std::uint8_t>& blob) {
  const std::uint32_t code = block_size_code(entry.block_size);
  const bool has_slot = entry.compression_slot.has_value();
  std::uint64_t count = 0;
  if (has_slot) {
    if (!entry.blocks) return std::unexpected(unencodable("a compressed entry needs a block list"));
    count = entry.blocks->size();
  }
  if (count > 0xFFFF) return std::unexpected(unencodable("more than 65535 blocks"));
  // Six bits hold slot + 1.
  if (has_slot && *entry.compression_slot >= 63) return std::unexpected(unencodable("compression slot above 62"));
  const bool encrypted = entry.encrypted();
  const bool offset_fits = entry.offset <= kU32Max;
  const bool uncompressed_fits = entry.uncompressed_size <= kU32Max;
  const bool compressed_fits = entry.compressed_size <= kU32Max;
  // A single unencrypted block is as long as the compressed size, so its length is left out.
  // decode_compact_entry tests the same condition, and the two must change together.
  const bool write_lengths = has_slot && (count > 1 || encrypted);
  if (write_lengths) {
    for (const auto& block : *entry.blocks) {
      if (block.end < block.start || block.end - block.start > kU32Max)
        return std::unexpected(unencodable("a block longer than 0xFFFFFFFF bytes"));
    }
  }

  // Bits 0-5 hold the size code, 6-21 the block count, 22 encryption, 23-28 the slot plus one, and
  // 29-31 mark 4-byte sizes and offset. Size code 32, one block, slot 0, no encryption and all
  // values small give 0xE0800060.
  std::uint32_t flags = code | static_cast<std::uint32_t>(count << 6);
  if (encrypted) flags |= 1u << 22;
  if (has_slot) flags |= (*entry.compression_slot + 1) << 23;
  if (compressed_fits) flags |= 1u << 29;
  if (uncompressed_fits) flags |= 1u << 30;
  if (offset_fits) flags |= 1u << 31;

  write_u32(blob, flags);
  if (code == 63) write_u32(blob, entry.block_size);
  detail::put_le(blob, entry.offset, offset_fits ? 4 : 8);
  detail::put_le(blob, entry.uncompressed_size, uncompressed_fits ? 4 : 8);
  // Left out for uncompressed entries, where the decoder copies the uncompressed size instead.
  if (has_slot) detail::put_le(blob, entry.compressed_size, compressed_fits ? 4 : 8);
  if (write_lengths) {
    // Only lengths are stored. The decoder rebuilds the offsets by laying the blocks end to end
    // behind the record, so gaps between blocks do not survive.
    for (const auto& block : *entry.blocks) write_u32(blob, static_cast<std::uint32_t>(block.end - block.start));
  }
  return {};
}

// Reverses encode_compact_entry for the entry at byte POSITION of the blob. The compact form has
// no digest or timestamp, so neither is set here.
PakResult<PakEntry> decode_compact_entry(std::span<const std::uint8_t> blob, std::uint64_t position,
                                         PakVersion version) {
  MemoryStream in(blob);
  PAK_TRY(in.seek(position));
  std::uint32_t flags = 0;
  PAK_TRY_ASSIGN(flags, detail::read_u32(in));
  PakEntry entry;
  const std::uint32_t slot_field = (flags >> 23) & 0x3F;
  if (slot_field != 0) entry.compression_slot = slot_field - 1;
  const bool encrypted = ((flags >> 22) & 1u) != 0;
  const std::uint32_t block_count = (flags >> 6) & 0xFFFF;
  const std::uint32_t code = flags & 0x3F;
  if (code == 63) {
    PAK_TRY_ASSIGN(entry.block_size, detail::read_u32(in));
  } else {
    entry.block_size = code * 2048;
  }
  // A set bit means the value was stored in 4 bytes, a clear one in 8; bits 30 and 29 do the same
  // for the two sizes.
  PAK_TRY_ASSIGN(entry.offset, detail::read_le(in, (flags >> 31) & 1u ? 4 : 8));
  PAK_TRY_ASSIGN(entry.uncompressed_size, detail::read_le(in, (flags >> 30) & 1u ? 4 : 8));
  if (entry.compression_slot) {
    PAK_TRY_ASSIGN(entry.compressed_size, detail::read_le(in, (flags >> 29) & 1u ? 4 : 8));
  } else {
    entry.compressed_size = entry.uncompressed_size;
  }
  // Block offsets count from the start of the in-data record, so the first block begins right
  // after it. This is the form read_entry_data_limited expects from V5 on.
  const std::uint64_t base = entry_header_size(version, entry.compression_slot.has_value(), block_count);
  if (block_count == 1 && !encrypted) {
    entry.blocks = std::vector<CompressionBlock>{{base, base + entry.compressed_size}};
  } else if (block_count > 0) {
    // The lengths take 4 bytes each, so a count the blob cannot hold is refused before the vector
    // is allocated.
    if (std::uint64_t{block_count} * 4 > in.remaining()) return std::unexpected(PakError::end_of_data());
    std::vector<CompressionBlock> blocks(block_count);
    std::uint64_t start = base;
    for (auto& block : blocks) {
      std::uint32_t length = 0;
      PAK_TRY_ASSIGN(length, detail::read_u32(in));
      block = {start, start + length};
      // The block's end keeps the true length, while the next start skips the padding to 16. With
      // encryption, base 89 and lengths 100 and 50, the blocks are 89..189 and 201..251.
      start += encrypted ? (std::uint64_t{length} + 15) / 16 * 16 : length;
    }
    entry.blocks = std::move(blocks);
  }
  // Encryption is the only flag the compact form carries, so the other bits come back as 0.
  entry.flags = encrypted ? 1 : 0;
  return entry;
}

}  // namespace pak
