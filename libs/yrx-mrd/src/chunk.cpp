/*
 * Turns the bytes of a chunk tree into nested chunks, checking markers, sizes, flags, descriptions
 * and padding on the way. ChunkCursor does the bounds-checked reads and holds the position that
 * the parsing functions share; read_chunk_at_depth parses one chunk and recurses through
 * read_children and read_array. The result is a ChunkView tree whose descriptions and byte
 * payloads point into the cursor's buffer, so that buffer must outlive it. read_chunk copies such
 * a tree into owning MrdChunk values, which the accessors at the end then query. Failures come
 * back as messages that start with a byte offset, or name the chunk type when an accessor is used
 * on the wrong kind of chunk.
 */
#include "yrx_mrd/chunk.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <limits>
#include <type_traits>

#include "chunk_view.hpp"
#include "utf8.hpp"

namespace yrx_mrd {
namespace {

constexpr std::size_t kSizeMax = std::numeric_limits<std::size_t>::max();

enum class PayloadKind { Scalar, Bytes, Children, Array, Unsupported };

// The type code alone decides how a payload is parsed, as nothing else in a chunk tells its shape.
// A new chunk type must be added here, or reading it fails as unsupported.
PayloadKind payload_kind(std::uint32_t type) {
  using namespace chunk_type;
  switch (type) {
    case kRoot:
    case kTable:
    case kColumn:
      return PayloadKind::Children;
    case kTableArray:
    case kColumnArray:
      return PayloadKind::Array;
    case kDatabaseFlags:
    case kRowCount:
    case kMetaA:
    case kMetaB:
    case kDataType:
    case kMrdIndex:
      return PayloadKind::Scalar;
    case kValues:
    case kBlob:
      return PayloadKind::Bytes;
    default:
      return PayloadKind::Unsupported;
  }
}

std::unexpected<std::string> fail_at(std::size_t offset, std::string_view text) {
  return std::unexpected(chunk_error(offset, text));
}

using detail::ArrayView;
using detail::ChildrenView;
using detail::ChunkView;

// Declared ahead because the recursion is mutual: read_children and read_array call it for their
// elements, and it calls them.
std::expected<ChunkView, std::string> read_chunk_at_depth(ChunkCursor& cursor, std::size_t depth);

std::expected<void, std::string> read_children(ChunkCursor& cursor, std::size_t payload_end, std::size_t depth,
                                               std::vector<ChunkView>& out) {
  // The first test keeps the unsigned subtraction from wrapping when a child ended past
  // payload_end; the caller then reports that overrun. A remainder too short for a chunk is left
  // for the caller too, which accepts up to three zero bytes as padding.
  while (cursor.position() < payload_end && payload_end - cursor.position() >= kMinChunkSize) {
    auto child = read_chunk_at_depth(cursor, depth + 1);
    if (!child) return std::unexpected(std::move(child.error()));
    out.push_back(std::move(*child));
  }
  return {};
}

// Reads begin marker, count, that many chunks, end marker. It isn't told where the enclosing
// payload ends, so the caller must check afterwards that the cursor has not passed it.
std::expected<void, std::string> read_array(ChunkCursor& cursor, std::size_t depth, std::vector<ChunkView>& out) {
  if (auto m = cursor.expect_marker(kArrayBeginMarker, "array-begin marker"); !m) return m;
  auto count = cursor.read_u32();
  if (!count) return std::unexpected(std::move(count.error()));
  // The count comes from the file: reserve only what the remaining bytes could hold.
  const std::size_t remaining = cursor.size() - std::min(cursor.position(), cursor.size());
  out.reserve(std::min<std::size_t>(*count, remaining / kMinChunkSize));
  // The loop trusts the full count, not the reserved one: a count that is too high fails at the
  // first element that can't be read.
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto element = read_chunk_at_depth(cursor, depth + 1);
    if (!element) return std::unexpected(std::move(element.error()));
    out.push_back(std::move(*element));
  }
  return cursor.expect_marker(kArrayEndMarker, "array-end marker");
}

// The begin marker and size of the chunk at the cursor: where the chunk ends.
std::expected<std::size_t, std::string> read_chunk_extent(ChunkCursor& cursor) {
  const std::size_t start = cursor.position();
  if (auto m = cursor.expect_marker(kChunkBeginMarker, "chunk-begin marker"); !m) return std::unexpected(m.error());
  auto size = cursor.read_u32();
  if (!size) return std::unexpected(std::move(size.error()));
  if (*size < kMinChunkSize) return fail_at(start, fmt::format("invalid chunk size {}", *size));
  // Tested before the addition below, which could otherwise wrap to a small end offset and pass
  // the bounds check.
  if (start > kSizeMax - *size) return fail_at(start, "chunk size overflow");
  if (start + *size > cursor.size()) return fail_at(start, "chunk extends beyond the input");
  return start + *size;
}

std::expected<ChunkView, std::string> read_chunk_at_depth(ChunkCursor& cursor, std::size_t depth) {
  const std::size_t start = cursor.position();
  // Bounds the recursion, so a deeply nested file gives an error instead of exhausting the stack.
  // The outermost chunk is depth 1, and a chunk at exactly kMaxChunkDepth is still read.
  if (depth > kMaxChunkDepth) {
    return fail_at(start, fmt::format("chunks nest deeper than {} levels", kMaxChunkDepth));
  }
  auto extent = read_chunk_extent(cursor);
  if (!extent) return std::unexpected(std::move(extent.error()));
  const std::size_t end = *extent;

  auto type = cursor.read_u32();
  if (!type) return std::unexpected(std::move(type.error()));
  auto flags = cursor.read_u32();
  if (!flags) return std::unexpected(std::move(flags.error()));
  if (*flags != 0) return fail_at(start, fmt::format("unsupported non-zero chunk flags 0x{:08x}", *flags));

  ChunkView chunk;
  chunk.chunk_type = *type;
  auto has_description = cursor.read_u32();
  if (!has_description) return std::unexpected(std::move(has_description.error()));
  if (*has_description != 0) {
    const std::size_t length_at = cursor.position();
    auto length = cursor.read_u32();
    if (!length) return std::unexpected(std::move(length.error()));
    // A present description holds at least its NUL, so zero is invalid; refusing it here also
    // guarantees that back() below has a byte to look at.
    if (*length == 0) return fail_at(length_at, "description length is zero");
    const std::size_t d = cursor.position();
    auto text = cursor.read_bytes(*length);
    if (!text) return std::unexpected(std::move(text.error()));
    if (text->back() != 0) return fail_at(d, "description is not NUL-terminated");
    // The stored length counts the NUL: "abc" is stored with length 4 and viewed as 3 bytes.
    // Length 1 gives an empty description, which stays distinct from an absent one.
    auto body = text->first(text->size() - 1);
    if (auto fault = detail::utf8_fault(body)) return fail_at(d, "description is not UTF-8: " + *fault);
    chunk.description.emplace(reinterpret_cast<const char*>(body.data()), body.size());
  }
  if (auto p = cursor.skip_padding(); !p) return std::unexpected(p.error());
  if (auto m = cursor.expect_marker(kChunkSeparatorMarker, "chunk-separator marker"); !m) {
    return std::unexpected(m.error());
  }

  // The declared size runs from the begin marker through the 4-byte end marker. For a scalar chunk
  // of 32 bytes at offset 0 without description, the header and separator fill bytes 0 to 23, the
  // value 24 to 27, and payload_end is 28.
  const std::size_t payload_end = end - 4;
  // Must come before the payload is read: the Bytes case subtracts the position from payload_end,
  // which would wrap if the header had run past it.
  if (cursor.position() > payload_end) return fail_at(start, "chunk header exceeds its declared size");

  switch (payload_kind(*type)) {
    case PayloadKind::Scalar: {
      auto value = cursor.read_u32();
      if (!value) return std::unexpected(std::move(value.error()));
      chunk.payload = ScalarPayload{*value};
      break;
    }
    case PayloadKind::Bytes: {
      // Takes all up to the end marker, including any zero padding, because the chunk doesn't say
      // where its data stops. Whoever decodes the payload has to know the real length.
      auto bytes = cursor.read_bytes(payload_end - cursor.position());
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      chunk.payload = *bytes;
      break;
    }
    case PayloadKind::Children: {
      ChildrenView children;
      if (auto r = read_children(cursor, payload_end, depth, children.chunks); !r) return std::unexpected(r.error());
      chunk.payload = std::move(children);
      break;
    }
    case PayloadKind::Array: {
      ArrayView array;
      if (auto r = read_array(cursor, depth, array.chunks); !r) return std::unexpected(r.error());
      chunk.payload = std::move(array);
      break;
    }
    case PayloadKind::Unsupported:
      return fail_at(start, fmt::format("unsupported chunk type 0x{:02x}", *type));
  }

  // Catches what the cases above don't check themselves: a scalar, child or array element that
  // fits the input but runs past this chunk's own end.
  if (cursor.position() > payload_end) return fail_at(start, "chunk payload exceeds its declared size");
  const std::size_t payload_stop = cursor.position();
  // Padding to a multiple of four needs at most three bytes, so a larger gap is an error, as is a
  // non-zero byte within a short one.
  if (payload_end - payload_stop > 3) return fail_at(payload_stop, "unexpected bytes after chunk payload");
  auto trailing = cursor.read_bytes(payload_end - payload_stop);
  if (!trailing) return std::unexpected(std::move(trailing.error()));
  if (std::any_of(trailing->begin(), trailing->end(), [](std::uint8_t b) { return b != 0; })) {
    return fail_at(payload_stop, "unexpected bytes after chunk payload");
  }
  cursor.set_position(payload_end);
  if (auto m = cursor.expect_marker(kChunkEndMarker, "chunk-end marker"); !m) return std::unexpected(m.error());
  return chunk;
}

std::string type_text(std::uint32_t type) { return fmt::format("0x{:02x}", type); }

// Copies descriptions and bytes out of the buffer, recursing into children and array elements, so
// the result no longer depends on the tree's memory.
MrdChunk to_owned(const ChunkView& view) {
  MrdChunk chunk;
  chunk.chunk_type = view.chunk_type;
  if (view.description) chunk.description.emplace(*view.description);
  std::visit(
      [&](const auto& payload) {
        using P = std::decay_t<decltype(payload)>;
        if constexpr (std::is_same_v<P, ScalarPayload>) {
          chunk.payload = payload;
        } else if constexpr (std::is_same_v<P, std::span<const std::uint8_t>>) {
          chunk.payload = BytesPayload{std::vector<std::uint8_t>(payload.begin(), payload.end())};
        } else {
          std::vector<MrdChunk> kids;
          kids.reserve(payload.chunks.size());
          for (const ChunkView& kid : payload.chunks) kids.push_back(to_owned(kid));
          if constexpr (std::is_same_v<P, ChildrenView>) {
            chunk.payload = ChildrenPayload{std::move(kids)};
          } else {
            chunk.payload = ArrayPayload{std::move(kids)};
          }
        }
      },
      view.payload);
  return chunk;
}

}  // namespace

namespace detail {

std::expected<ChunkView, std::string> read_chunk_view(ChunkCursor& cursor) { return read_chunk_at_depth(cursor, 1); }

std::string not_a_scalar(std::uint32_t type) { return fmt::format("chunk {} is not a scalar", type_text(type)); }
std::string not_byte_data(std::uint32_t type) { return fmt::format("chunk {} is not byte data", type_text(type)); }
std::string not_an_array(std::uint32_t type) { return fmt::format("chunk {} is not an array", type_text(type)); }
std::string not_a_container(std::uint32_t type) { return fmt::format("chunk {} is not a container", type_text(type)); }
std::string missing_child(std::uint32_t type, std::uint32_t child_type) {
  return fmt::format("chunk {} is missing child {}", type_text(type), type_text(child_type));
}

}  // namespace detail

// The offset counts from the start of the chunk tree, so for a compressed file it is a position in
// the inflated data.
std::string chunk_error(std::size_t offset, std::string_view text) {
  return fmt::format("at byte {}: {}", offset, text);
}

std::expected<std::uint32_t, std::string> ChunkCursor::read_u32() {
  auto bytes = read_bytes(4);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  const std::uint8_t* p = bytes->data();
  // Little-endian, put together byte by byte, so neither the host's byte order nor the alignment
  // of the data matters: 20 00 00 00 (hex) gives 32.
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// Returns a view and advances only on success. Two limits apply: size_ is the length of the whole
// tree, while tree_ may hold just its first part.
std::expected<std::span<const std::uint8_t>, std::string> ChunkCursor::read_bytes(std::size_t n) {
  if (position_ > kSizeMax - n) return fail_at(position_, "offset overflow");
  if (position_ + n > tree_.size()) {
    if (position_ + n > size_) return fail_at(position_, fmt::format("cannot read {} bytes", n));
    // The tree is long enough but these bytes are not there yet. needed_ records how many bytes
    // from the tree's start this read requires, which sets this failure apart from a real end of
    // input.
    needed_ = position_ + n;
    return fail_at(position_, fmt::format("{} bytes are past the bytes at hand", n));
  }
  auto bytes = tree_.subspan(position_, n);
  position_ += n;
  return bytes;
}

std::expected<void, std::string> ChunkCursor::expect_marker(std::uint32_t value, std::string_view name) {
  // Kept because read_u32 moves the position; a mismatch is reported at the marker's first byte,
  // with the cursor already past it.
  const std::size_t at = position_;
  auto found = read_u32();
  if (!found) return std::unexpected(std::move(found.error()));
  if (*found != value) {
    return fail_at(at, fmt::format("invalid {}: expected 0x{:08x}, got 0x{:08x}", name, value, *found));
  }
  return {};
}

std::expected<void, std::string> ChunkCursor::skip_padding() {
  // Bytes to the next multiple of four, counted from the tree's start: position 30 gives 2,
  // position 32 gives 0 thanks to the outer modulo. The skipped bytes are not inspected.
  const std::size_t k = (4 - position_ % 4) % 4;
  if (position_ > kSizeMax - k) return fail_at(position_, "offset overflow");
  if (position_ + k > size_) return fail_at(position_, fmt::format("cannot read {} bytes", k));
  position_ += k;
  return {};
}

// Reads one chunk and leaves the cursor just after its end marker; bytes that follow are not
// looked at.
std::expected<MrdChunk, std::string> read_chunk(ChunkCursor& cursor) {
  auto view = read_chunk_at_depth(cursor, 1);
  if (!view) return std::unexpected(std::move(view.error()));
  return to_owned(*view);
}

std::expected<std::uint32_t, std::string> scalar_value(const MrdChunk& chunk) {
  if (const auto* scalar = std::get_if<ScalarPayload>(&chunk.payload)) return scalar->value;
  return std::unexpected(detail::not_a_scalar(chunk.chunk_type));
}

// The span points into the chunk, so it is valid only while that chunk lives unchanged.
std::expected<std::span<const std::uint8_t>, std::string> byte_data(const MrdChunk& chunk) {
  if (const auto* bytes = std::get_if<BytesPayload>(&chunk.payload)) return std::span<const std::uint8_t>(bytes->data);
  return std::unexpected(detail::not_byte_data(chunk.chunk_type));
}

std::expected<std::span<const MrdChunk>, std::string> array_items(const MrdChunk& chunk) {
  if (const auto* array = std::get_if<ArrayPayload>(&chunk.payload)) return std::span<const MrdChunk>(array->chunks);
  return std::unexpected(detail::not_an_array(chunk.chunk_type));
}

// Three outcomes: an error when the chunk isn't a container (arrays count as such a mismatch), a
// null pointer when no child has the type, otherwise the first match, so later duplicates are
// ignored. The pointer is owned by the chunk.
std::expected<const MrdChunk*, std::string> optional_child(const MrdChunk& chunk, std::uint32_t type) {
  const auto* children = std::get_if<ChildrenPayload>(&chunk.payload);
  if (children == nullptr) {
    return std::unexpected(detail::not_a_container(chunk.chunk_type));
  }
  for (const MrdChunk& child : children->chunks) {
    if (child.chunk_type == type) return &child;
  }
  return static_cast<const MrdChunk*>(nullptr);
}

std::expected<const MrdChunk*, std::string> required_child(const MrdChunk& chunk, std::uint32_t type) {
  auto child = optional_child(chunk, type);
  // Only the null result becomes a new error; a failure from optional_child passes through
  // unchanged, so a successful result is never null.
  if (child && *child == nullptr) {
    return std::unexpected(detail::missing_child(chunk.chunk_type, type));
  }
  return child;
}

}  // namespace yrx_mrd
