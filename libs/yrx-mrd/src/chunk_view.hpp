#pragma once
// The chunk reader's core: chunks whose description and byte payloads point into the tree's buffer.
// read_chunk copies such a tree into owning MrdChunk values; parse_database decodes it in place, so
// the payloads of a large file are not copied before they are decoded.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "yrx_mrd/chunk.hpp"

namespace yrx_mrd::detail {

struct ChunkView;
struct ChildrenView {
  std::vector<ChunkView> chunks;
};
struct ArrayView {
  std::vector<ChunkView> chunks;
};
using ChunkViewPayload = std::variant<ScalarPayload, std::span<const std::uint8_t>, ChildrenView, ArrayView>;

struct ChunkView {
  std::optional<std::string_view> description;
  ChunkViewPayload payload;
  std::uint32_t chunk_type = 0;
};

// read_chunk's checks and messages, without copying.
std::expected<ChunkView, std::string> read_chunk_view(ChunkCursor& cursor);

// The accessors' messages, shared by both chunk forms.
std::string not_a_scalar(std::uint32_t type);
std::string not_byte_data(std::uint32_t type);
std::string not_an_array(std::uint32_t type);
std::string not_a_container(std::uint32_t type);
std::string missing_child(std::uint32_t type, std::uint32_t child_type);

}  // namespace yrx_mrd::detail
