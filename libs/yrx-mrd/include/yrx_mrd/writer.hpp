#pragma once
// Writing the model as an MRD file: children in a fixed order, zero padding to multiples of four, sizes
// back-patched once each chunk's end marker is written, then the zlib envelope (level 1).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "yrx_mrd/model.hpp"

namespace yrx_mrd {

// The description every written root carries (the reader does not use it).
inline constexpr std::string_view kRootDescription = "moraine database";

// Frames chunks into an output buffer in one pass.
class ChunkWriter {
 public:
  explicit ChunkWriter(std::vector<std::uint8_t>& out) : out_(out) {}

  // Writes the chunk's header up to its separator; returns the chunk's start for end_chunk.
  std::expected<std::size_t, std::string> begin_chunk(std::uint32_t type,
                                                      std::optional<std::string_view> description = std::nullopt);
  // Pads, writes the end marker and fills in the size of the chunk that began at START.
  std::expected<void, std::string> end_chunk(std::size_t start);
  // One 32-byte scalar chunk.
  std::expected<void, std::string> write_scalar_chunk(std::uint32_t type, std::uint32_t value);

  void put_u32(std::uint32_t value);
  void put_bytes(const std::uint8_t* data, std::size_t size);
  void pad();

 private:
  std::vector<std::uint8_t>& out_;
};

// The chunk tree of DATABASE, not yet compressed.
std::expected<std::vector<std::uint8_t>, std::string> serialize_database(const MrdDatabase& database);

// The bytes of a whole file: serialize_database, then compress_payload.
std::expected<std::vector<std::uint8_t>, std::string> write_database(const MrdDatabase& database);

}  // namespace yrx_mrd
