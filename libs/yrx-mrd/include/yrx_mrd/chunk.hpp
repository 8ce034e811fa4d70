#pragma once
// The chunk tree inside an MRD file. Every chunk: begin marker, size, type, flags, optional NUL-terminated
// description, padding, separator, a payload fixed by the type (scalar, bytes, children or array), end marker.
// Reader messages carry the offset of the fault in the tree: "at byte N: ...".
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace yrx_mrd {

inline constexpr std::uint32_t kChunkBeginMarker = 0xAAAAAAAAu;
inline constexpr std::uint32_t kChunkSeparatorMarker = 0xBBBBBBBBu;
inline constexpr std::uint32_t kChunkEndMarker = 0xCCCCCCCCu;
inline constexpr std::uint32_t kArrayBeginMarker = 0xDDDDDDDDu;
inline constexpr std::uint32_t kArrayEndMarker = 0xEEEEEEEEu;
inline constexpr std::uint32_t kMinChunkSize = 28;
// A database nests six levels (root, table array, table, column array, column, values); anything far deeper is
// refused before the recursion can exhaust the stack.
inline constexpr std::size_t kMaxChunkDepth = 64;

namespace chunk_type {
inline constexpr std::uint32_t kRoot = 0x00;
inline constexpr std::uint32_t kTableArray = 0x01;
inline constexpr std::uint32_t kDatabaseFlags = 0x02;
inline constexpr std::uint32_t kTable = 0x10;
inline constexpr std::uint32_t kRowCount = 0x11;
inline constexpr std::uint32_t kColumnArray = 0x12;
inline constexpr std::uint32_t kMetaA = 0x15;
inline constexpr std::uint32_t kMetaB = 0x16;
inline constexpr std::uint32_t kColumn = 0x20;
inline constexpr std::uint32_t kDataType = 0x21;
inline constexpr std::uint32_t kValues = 0x22;
inline constexpr std::uint32_t kBlob = 0x23;
inline constexpr std::uint32_t kMrdIndex = 0x24;
}  // namespace chunk_type

struct MrdChunk;

struct ScalarPayload {
  std::uint32_t value = 0;
  bool operator==(const ScalarPayload&) const = default;
};
struct BytesPayload {
  std::vector<std::uint8_t> data;
  bool operator==(const BytesPayload&) const = default;
};
struct ChildrenPayload {
  std::vector<MrdChunk> chunks;
  bool operator==(const ChildrenPayload&) const;
};
struct ArrayPayload {
  std::vector<MrdChunk> chunks;
  bool operator==(const ArrayPayload&) const;
};

using MrdChunkPayload = std::variant<ScalarPayload, BytesPayload, ChildrenPayload, ArrayPayload>;

// One chunk as read; owns copies of its description, bytes and children.
struct MrdChunk {
  std::optional<std::string> description;
  MrdChunkPayload payload;
  std::uint32_t chunk_type = 0;
  bool operator==(const MrdChunk&) const = default;
};

// The bytes of the whole tree and a read position. Failures are "at byte N: ..." with N where the step began.
class ChunkCursor {
 public:
  explicit ChunkCursor(std::span<const std::uint8_t> tree) : tree_(tree), size_(tree.size()) {}
  // Only the first bytes of a tree of TREE_SIZE bytes, which every check is made against: a read that needs a
  // byte past them fails and marks the cursor short, and what the reader answers then says nothing of the tree.
  ChunkCursor(std::span<const std::uint8_t> prefix, std::size_t tree_size)
      : tree_(prefix.first(std::min(prefix.size(), tree_size))), size_(tree_size) {}

  std::size_t position() const { return position_; }
  void set_position(std::size_t position) { position_ = position; }
  std::size_t size() const { return size_; }
  // How many of the tree's first bytes the read that ran short needed; 0 when no read ran short.
  std::size_t needed() const { return needed_; }

  std::expected<std::uint32_t, std::string> read_u32();
  // A view into the tree; valid as long as the tree's bytes are.
  std::expected<std::span<const std::uint8_t>, std::string> read_bytes(std::size_t n);
  std::expected<void, std::string> expect_marker(std::uint32_t value, std::string_view name);
  std::expected<void, std::string> skip_padding();

 private:
  std::span<const std::uint8_t> tree_;
  std::size_t size_;
  std::size_t position_ = 0;
  std::size_t needed_ = 0;
};

// "at byte OFFSET: TEXT"
std::string chunk_error(std::size_t offset, std::string_view text);

// Reads one chunk and its descendants at the cursor; leaves the cursor just after its end marker.
std::expected<MrdChunk, std::string> read_chunk(ChunkCursor& cursor);

// Accessors for interpreting a tree; their messages carry no offset.
std::expected<std::uint32_t, std::string> scalar_value(const MrdChunk& chunk);
std::expected<std::span<const std::uint8_t>, std::string> byte_data(const MrdChunk& chunk);
std::expected<std::span<const MrdChunk>, std::string> array_items(const MrdChunk& chunk);
// The first child of TYPE, in file order.
std::expected<const MrdChunk*, std::string> required_child(const MrdChunk& chunk, std::uint32_t type);
// As required_child, but a missing child is nullptr.
std::expected<const MrdChunk*, std::string> optional_child(const MrdChunk& chunk, std::uint32_t type);

inline bool ChildrenPayload::operator==(const ChildrenPayload& other) const { return chunks == other.chunks; }
inline bool ArrayPayload::operator==(const ArrayPayload& other) const { return chunks == other.chunks; }

}  // namespace yrx_mrd
