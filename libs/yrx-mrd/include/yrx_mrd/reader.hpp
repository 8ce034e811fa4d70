#pragma once
// Reading a whole MRD file into the model: the envelope is undone, the chunk tree read, then decoded.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "yrx_mrd/model.hpp"

namespace yrx_mrd {

// Rows of a column whose values chunk is missing or empty take default values made from nothing; their memory,
// summed over one database, may not exceed this, so a tiny file cannot ask for gigabytes.
inline constexpr std::size_t kMaxDefaultValueBytes = std::size_t{512} << 20;

// The bytes of a whole file (compressed or plain) to a database; the message is the first failure's, unchanged.
std::expected<MrdDatabase, std::string> read_database(std::span<const std::uint8_t> bytes);

// The bytes of a whole chunk tree to a database.
std::expected<MrdDatabase, std::string> parse_database(std::span<const std::uint8_t> tree);

// The values of one column from the payloads of its values (0x22) and blob (0x23) chunks, empty when missing.
std::expected<ColumnValues, std::string> decode_column_values(MrdDataType type, std::uint64_t row_count,
                                                              std::span<const std::uint8_t> values,
                                                              std::span<const std::uint8_t> blob_chunk);

// The first ROW_COUNT unsigned 32-bit numbers of a values chunk.
std::expected<std::vector<std::uint32_t>, std::string> read_u32_array(std::span<const std::uint8_t> values,
                                                                      std::uint64_t row_count);

// The blob data of a blob chunk's payload: a 32-bit length, then that many bytes (a view into BLOB_CHUNK).
std::expected<std::span<const std::uint8_t>, std::string> read_blob(std::span<const std::uint8_t> blob_chunk);

// The lists of a FloatList or IntegerList column, as 32-bit patterns.
std::expected<std::vector<std::vector<std::uint32_t>>, std::string> decode_list_column(
    std::span<const std::uint8_t> values, std::span<const std::uint8_t> blob_chunk, std::uint64_t row_count);

}  // namespace yrx_mrd
