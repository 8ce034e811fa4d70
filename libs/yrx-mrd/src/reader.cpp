/*
 * Turns the bytes of a database file, plain or compressed, into an MrdDatabase. The bytes are
 * first inflated if needed, then parsed into a tree of chunk views, and that tree is walked from
 * the root through tables to columns, where raw values are decoded by data type. Sizes are checked
 * against the bytes present before anything is read or allocated from them, and failures travel
 * back as error strings, so the first fault met ends the read. Columns without values are filled
 * with defaults, charged to one memory budget that the whole database shares. The decoders copy
 * what they keep, so the result does not depend on the input buffer.
 */
#include "yrx_mrd/reader.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <bit>
#include <compare>
#include <cstring>
#include <iterator>
#include <limits>
#include <type_traits>

#include "chunk_view.hpp"
#include "compression_detail.hpp"
#include "huge_pages.hpp"
#include "reader_detail.hpp"
#include "utf8.hpp"
#include "yrx_mrd/chunk.hpp"
#include "yrx_mrd/compression.hpp"

namespace yrx_mrd {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// Stops at the largest 64-bit value instead of wrapping, so a huge row count gives a needed size
// that no buffer reaches, not a small one that would pass the check. Dividing the maximum by b
// finds the overflow before the product is formed.
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) { return b != 0 && a > kU64Max / b ? kU64Max : a * b; }

// Shifting byte by byte gives the same result on hosts of either byte order: 01 02 00 00 is 1 + 2
// * 256 = 513. The caller must have made sure that four bytes are there.
std::uint32_t load_u32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

std::unexpected<std::string> shortage(std::string_view what, std::uint64_t needed, std::size_t found) {
  return std::unexpected(fmt::format("{} needs {} bytes, found {}", what, needed, found));
}

// Reads little-endian elements of type T from bytes. Building a vector from a pair of these allocates once and
// writes every element once (no zero-fill first).
template <typename T>
class LeIterator {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = T;
  using difference_type = std::ptrdiff_t;
  using pointer = const T*;
  using reference = T;

  LeIterator() = default;
  explicit LeIterator(const std::uint8_t* p) : p_(p) {}
  T operator*() const {
    if constexpr (std::endian::native == std::endian::little) {
      T v;
      // The source may lie at an address not aligned for T, so the bytes are copied into a T, not
      // read through a cast pointer.
      std::memcpy(&v, p_, sizeof(T));
      return v;
    } else {
      // Built in the unsigned type so that shifting into the top bit is well defined for signed T
      // as well; the cast back restores the sign.
      std::make_unsigned_t<T> v = 0;
      for (std::size_t b = 0; b < sizeof(T); ++b) v |= static_cast<std::make_unsigned_t<T>>(p_[b]) << (8 * b);
      return static_cast<T>(v);
    }
  }
  T operator[](difference_type n) const { return *(*this + n); }
  LeIterator& operator++() {
    p_ += sizeof(T);
    return *this;
  }
  LeIterator operator++(int) {
    LeIterator old = *this;
    ++*this;
    return old;
  }
  LeIterator& operator--() {
    p_ -= sizeof(T);
    return *this;
  }
  LeIterator operator--(int) {
    LeIterator old = *this;
    --*this;
    return old;
  }
  // N counts elements, not bytes: with a 4-byte T, adding 3 moves the pointer by 12.
  LeIterator& operator+=(difference_type n) {
    p_ += n * static_cast<difference_type>(sizeof(T));
    return *this;
  }
  LeIterator& operator-=(difference_type n) { return *this += -n; }
  friend LeIterator operator+(LeIterator it, difference_type n) { return it += n; }
  friend LeIterator operator+(difference_type n, LeIterator it) { return it += n; }
  friend LeIterator operator-(LeIterator it, difference_type n) { return it -= n; }
  // Both iterators must come from the same buffer and lie a whole number of elements apart.
  // Vectors use this distance to size their single allocation.
  friend difference_type operator-(LeIterator a, LeIterator b) {
    return (a.p_ - b.p_) / static_cast<difference_type>(sizeof(T));
  }
  friend bool operator==(LeIterator a, LeIterator b) { return a.p_ == b.p_; }
  friend auto operator<=>(LeIterator a, LeIterator b) { return a.p_ <=> b.p_; }

 private:
  const std::uint8_t* p_ = nullptr;
};

using detail::reserve_advised;

// COUNT little-endian elements of type T from the front of BYTES (which holds at least that many).
template <typename T>
std::vector<T> load_le_array(const std::uint8_t* bytes, std::size_t count) {
  std::vector<T> out;
  // Returns before the pointer is used, so BYTES need not point to anything when there are no
  // elements.
  if (count == 0) return out;
  // Reserving first puts the huge page advice ahead of the first write; assign then fills that
  // same storage without allocating again.
  reserve_advised(out, count);
  out.assign(LeIterator<T>(bytes), LeIterator<T>(bytes + count * sizeof(T)));
  return out;
}

// N default values of type T.
template <typename T>
std::vector<T> defaults(std::size_t n) {
  std::vector<T> out;
  // The advice only helps pages not yet touched, so it has to come before resize, which writes the
  // elements.
  reserve_advised(out, n);
  out.resize(n);
  return out;
}

// Checks that VALUES hold ROW_COUNT 32-bit numbers ("column values" shortage otherwise).
std::expected<void, std::string> check_u32_array(std::span<const std::uint8_t> values, std::uint64_t row_count) {
  // A count of 3 needs 12 bytes. Having more bytes than needed is accepted, and the callers read
  // just the first ROW_COUNT numbers.
  const std::uint64_t needed = saturating_mul(row_count, 4);
  if (values.size() < needed) return shortage("column values", needed, values.size());
  return {};
}

// What the default values of one row cost in memory, by data type.
std::size_t default_value_bytes(MrdDataType type) {
  // Texts and lists are charged for the object itself, since a default one is empty and has no
  // elements to store.
  switch (type) {
    case MrdDataType::Integer:
      return sizeof(std::int32_t);
    case MrdDataType::Float:
      return sizeof(FloatBits);
    case MrdDataType::Text:
      return sizeof(std::string);
    case MrdDataType::Boolean:
      return sizeof(std::uint8_t);
    case MrdDataType::Byte:
      return sizeof(std::int8_t);
    case MrdDataType::Short:
      return sizeof(std::int16_t);
    case MrdDataType::FloatList:
      return sizeof(std::vector<FloatBits>);
    case MrdDataType::IntegerList:
      return sizeof(std::vector<std::int32_t>);
  }
  return 1;
}

// What is left of the memory that default values may take in one database.
struct DefaultBudget {
  // The starting amount, kept unchanged so that the error can name it; the other field shrinks as
  // columns are filled.
  std::size_t limit;
  std::size_t remaining;
};

// A column without stored values has no bytes that bound its row count, so the cost is charged to
// the budget before allocating. With 100 bytes remaining, 10 integer rows cost 40 and leave 60; a
// further 20 rows cost 80 and are refused.
std::expected<ColumnValues, std::string> default_values(MrdDataType type, std::uint64_t row_count,
                                                        DefaultBudget& budget) {
  const std::uint64_t cost = saturating_mul(row_count, default_value_bytes(type));
  if (cost > budget.remaining) {
    return std::unexpected(
        fmt::format("default values of {} rows exceed the reader's limit of {} bytes", row_count, budget.limit));
  }
  // The cost fits in size_t because it is no larger than what remains. The row count fits too, as
  // each row costs at least one byte.
  budget.remaining -= static_cast<std::size_t>(cost);
  const auto n = static_cast<std::size_t>(row_count);
  switch (type) {
    case MrdDataType::Integer:
      return IntegerValues{defaults<std::int32_t>(n)};
    case MrdDataType::Float:
      return FloatValues{defaults<FloatBits>(n)};
    case MrdDataType::Text:
      return TextValues{defaults<std::string>(n)};
    case MrdDataType::Boolean:
      return BooleanValues{defaults<std::uint8_t>(n)};
    case MrdDataType::Byte:
      return ByteValues{defaults<std::int8_t>(n)};
    case MrdDataType::Short:
      return ShortValues{defaults<std::int16_t>(n)};
    case MrdDataType::FloatList:
      return FloatListValues{defaults<std::vector<FloatBits>>(n)};
    case MrdDataType::IntegerList:
      return IntegerListValues{defaults<std::vector<std::int32_t>>(n)};
  }
  return std::unexpected(fmt::format("unsupported MRD data type {}", data_type_code(type)));
}

// Appends the text of SIZE bytes at TEXT, behind which AVAILABLE bytes (the text included) may be read.
// Texts are mostly short enough for the string's own buffer: those are copied with one fixed-size copy
// instead of a call sized to each text.
void append_text(std::vector<std::string>& texts, const std::uint8_t* text, std::size_t size, std::size_t available) {
  std::string& out = texts.emplace_back();
  constexpr std::size_t kInline = 15;  // libstdc++ holds 15 bytes without allocating, libc++ 22; checked below
  // Three conditions guard the fixed copy: the text fits, 15 source bytes may be read, and the new
  // string already has room for 15. Near the end of the blob the second one fails, and the
  // exact-size copy below is used.
  if (size <= kInline && available >= kInline && out.capacity() >= kInline) {
    // Copies 15 bytes whatever the text's length, then returns the real size, which becomes the
    // string's length. For a 3-byte text the other 12 bytes copied are not part of the string.
    out.resize_and_overwrite(kInline, [&](char* p, std::size_t) {
      std::memcpy(p, text, kInline);
      return size;
    });
  } else {
    out.assign(reinterpret_cast<const char*>(text), size);
  }
}

// VALUES holds one 32-bit length per row, and the blob holds the texts back to back in row order.
// A length includes the closing NUL, so lengths 3 and 1 describe a two-byte text at offset 0 and
// an empty text at offset 3. No offsets are stored, so each row's place follows from the lengths
// before it.
std::expected<std::vector<std::string>, std::string> decode_texts(std::span<const std::uint8_t> values,
                                                                  std::span<const std::uint8_t> blob_chunk,
                                                                  std::uint64_t row_count) {
  if (auto ok = check_u32_array(values, row_count); !ok) return std::unexpected(ok.error());
  auto blob = read_blob(blob_chunk);
  if (!blob) return std::unexpected(std::move(blob.error()));
  const auto n = static_cast<std::size_t>(row_count);
  std::vector<std::string> texts;
  reserve_advised(texts, n);  // bounded: the values chunk holds 4 bytes per row
  const std::uint8_t* data = blob->data();
  const std::size_t blob_size = blob->size();

  // Every text is followed by a NUL, which no multi-byte sequence contains, so when the whole span the texts
  // cover is valid UTF-8, so is each text: one check of the span replaces one per row. When it is not, the
  // rows are checked one by one so that the first fault in row order is the one reported.
  std::uint64_t covered = 0;
  // Adding stops once the blob is used up, and the sum is clamped to the blob below. Lengths 4 and
  // 9 in a 10-byte blob add to 13, so 10 bytes are checked; the row that runs past the end is
  // refused in the loop.
  for (std::size_t i = 0; i < n && covered < blob_size; ++i) covered += load_u32(values.data() + 4 * i);
  const bool all_valid =
      !detail::utf8_fault(blob->first(static_cast<std::size_t>(std::min<std::uint64_t>(covered, blob_size))));

  std::size_t offset = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t length = load_u32(values.data() + 4 * i);
    // Even an empty text has length 1 for its NUL. This check must precede the reads below, where
    // length - 1 would wrap around for zero.
    if (length == 0) return std::unexpected("string length cannot be zero");
    // Tested by subtraction before the sum is formed, since on a 32-bit size_t offset + length
    // could wrap and slip past the blob check.
    if (offset > std::numeric_limits<std::size_t>::max() - length) return std::unexpected("string offset overflow");
    if (offset + length > blob_size) return std::unexpected("string exceeds its blob");
    // Looks at the last byte of the row's span, which the check above has shown to lie inside the
    // blob. It also has to come before the UTF-8 check to keep the order in which faults are
    // reported.
    if (data[offset + length - 1] != 0) return std::unexpected("string is not NUL-terminated");
    const std::size_t size = length - 1;
    if (!all_valid) {
      if (auto fault = detail::utf8_fault({data + offset, size})) {
        return std::unexpected("string is not UTF-8: " + *fault);
      }
    }
    // The bytes left in the blob, counted from this text, let append_text read beyond a short text
    // without leaving the blob.
    append_text(texts, data + offset, size, blob_size - offset);
    offset += length;
  }
  return texts;
}

// VALUES holds one element count per row, and the elements lie back to back in the blob. Counts 2,
// 0 and 1 take bytes 0 to 8, nothing, and 8 to 12. T must be a 4-byte type, because the spans are
// computed as four bytes per element.
template <typename T>
std::expected<std::vector<std::vector<T>>, std::string> decode_lists(std::span<const std::uint8_t> values,
                                                                     std::span<const std::uint8_t> blob_chunk,
                                                                     std::uint64_t row_count) {
  if (auto ok = check_u32_array(values, row_count); !ok) return std::unexpected(ok.error());
  auto blob = read_blob(blob_chunk);
  if (!blob) return std::unexpected(std::move(blob.error()));
  const auto n = static_cast<std::size_t>(row_count);
  std::vector<std::vector<T>> lists;
  reserve_advised(lists, n);  // bounded: the values chunk holds 4 bytes per row
  std::size_t offset = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t count = load_u32(values.data() + 4 * i);
    // Count is already 64 bits wide, so the product cannot wrap: the largest 32-bit count gives
    // just under 16 GiB.
    const std::uint64_t bytes = count * 4;
    if (offset > kU64Max - bytes) return std::unexpected("integer-list offset overflow");
    const std::uint64_t end = offset + bytes;
    // Must come before the pointers are formed and the list is allocated, so that a false count
    // cannot ask for more memory than the blob accounts for.
    if (end > blob->size()) return std::unexpected("integer list exceeds its blob");
    // Built in place: one allocation of the exact size, each element written once.
    const std::uint8_t* first = blob->data() + offset;
    lists.emplace_back(LeIterator<T>(first), LeIterator<T>(first + bytes));
    offset = static_cast<std::size_t>(end);
  }
  return lists;
}

// For types stored at their own width: 3 shorts need 6 bytes. WHAT names the column in the
// shortage message, and bytes past the needed ones are ignored.
template <typename T>
std::expected<std::vector<T>, std::string> decode_fixed(std::span<const std::uint8_t> values, std::uint64_t row_count,
                                                        std::string_view what) {
  const std::uint64_t needed = saturating_mul(row_count, sizeof(T));
  if (values.size() < needed) return shortage(what, needed, values.size());
  return load_le_array<T>(values.data(), static_cast<std::size_t>(row_count));
}

// Byte b of entry v is bit b of v.
constexpr auto kSpreadBits = [] {
  std::array<std::array<std::uint8_t, 8>, 256> table{};
  for (std::size_t v = 0; v < 256; ++v) {
    // Entry 5, binary 101, becomes the bytes 1, 0, 1, 0, 0, 0, 0, 0, so the lowest bit belongs to
    // the first row of its group.
    for (std::size_t b = 0; b < 8; ++b) table[v][b] = (v >> b) & 1u;
  }
  return table;
}();

// Rows are packed eight to a byte, lowest bit first, and come out as one byte of 0 or 1 each.
std::expected<std::vector<std::uint8_t>, std::string> decode_booleans(std::span<const std::uint8_t> values,
                                                                      std::uint64_t row_count) {
  // Rounds up without adding to the row count first, which could wrap: 10 rows give 1 + 1 = 2
  // bytes.
  const std::uint64_t needed = row_count / 8 + (row_count % 8 != 0 ? 1 : 0);
  if (values.size() < needed) return shortage("boolean column", needed, values.size());
  const auto n = static_cast<std::size_t>(row_count);
  std::vector<std::uint8_t> out = defaults<std::uint8_t>(n);
  // Eight rows at a time: each byte of the values spreads to eight bytes of 0 or 1.
  std::size_t i = 0;
  // Takes full groups only, because each copy writes eight output bytes and would run past the end
  // of a shorter last group.
  for (; i + 8 <= n; i += 8) {
    std::memcpy(out.data() + i, kSpreadBits[values[i / 8]].data(), 8);
  }
  // The remaining rows, at most seven, are taken bit by bit: row 9 is bit 1 of byte 1. Unused high
  // bits of the last byte are ignored.
  for (; i < n; ++i) out[i] = (values[i / 8] >> (i % 8)) & 1u;
  return out;
}

// Puts a decoded vector into its variant alternative by moving it, or passes the error on
// unchanged. VALUES is named by the caller because different column types may share one element
// type.
template <typename Values, typename T>
std::expected<ColumnValues, std::string> wrap(std::expected<std::vector<T>, std::string>&& decoded) {
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return Values{std::move(*decoded)};
}

std::expected<ColumnValues, std::string> decode_column(MrdDataType type, std::uint64_t row_count,
                                                       std::span<const std::uint8_t> values,
                                                       std::span<const std::uint8_t> blob_chunk,
                                                       DefaultBudget& default_budget) {
  // No value bytes means a column of defaults, whatever the type, and the blob is then not looked
  // at. The test must come before the switch, where an empty span with rows would be reported as a
  // shortage.
  if (values.empty()) return default_values(type, row_count, default_budget);
  switch (type) {
    case MrdDataType::Integer:
      if (auto ok = check_u32_array(values, row_count); !ok) return std::unexpected(ok.error());
      return IntegerValues{load_le_array<std::int32_t>(values.data(), static_cast<std::size_t>(row_count))};
    case MrdDataType::Float:
      if (auto ok = check_u32_array(values, row_count); !ok) return std::unexpected(ok.error());
      return FloatValues{load_le_array<FloatBits>(values.data(), static_cast<std::size_t>(row_count))};
    case MrdDataType::Text:
      return wrap<TextValues>(decode_texts(values, blob_chunk, row_count));
    case MrdDataType::Boolean:
      return wrap<BooleanValues>(decode_booleans(values, row_count));
    case MrdDataType::Byte:
      return wrap<ByteValues>(decode_fixed<std::int8_t>(values, row_count, "byte column"));
    case MrdDataType::Short:
      return wrap<ShortValues>(decode_fixed<std::int16_t>(values, row_count, "short column"));
    case MrdDataType::FloatList:
      return wrap<FloatListValues>(decode_lists<FloatBits>(values, blob_chunk, row_count));
    case MrdDataType::IntegerList:
      return wrap<IntegerListValues>(decode_lists<std::int32_t>(values, blob_chunk, row_count));
  }
  return std::unexpected(fmt::format("unsupported MRD data type {}", data_type_code(type)));
}

// At least two digits, padded with zero: 5 is shown as 0x05.
std::string hex_type(std::uint32_t type) { return fmt::format("0x{:02x}", type); }

using detail::ChunkView;

// The accessors of the chunk reader, on chunks that point into the tree.
std::expected<const ChunkView*, std::string> find_child(const ChunkView& parent, std::uint32_t type, bool required) {
  const auto* children = std::get_if<detail::ChildrenView>(&parent.payload);
  if (children == nullptr) return std::unexpected(detail::not_a_container(parent.chunk_type));
  for (const ChunkView& child : children->chunks) {
    // The first child of the wanted type wins; later ones of the same type are not looked at.
    if (child.chunk_type == type) return &child;
  }
  if (required) return std::unexpected(detail::missing_child(parent.chunk_type, type));
  // An absent optional child is a success holding a null pointer, so callers that pass REQUIRED as
  // false must test the pointer as well as the result.
  return static_cast<const ChunkView*>(nullptr);
}

// The child has to exist and hold a scalar payload. The pointer is used without a null test
// because a required lookup either finds the child or fails.
std::expected<std::uint32_t, std::string> child_scalar(const ChunkView& parent, std::uint32_t type) {
  auto child = find_child(parent, type, true);
  if (!child) return std::unexpected(std::move(child.error()));
  if (const auto* scalar = std::get_if<ScalarPayload>(&(*child)->payload)) return scalar->value;
  return std::unexpected(detail::not_a_scalar(type));
}

// A missing child and one with no bytes both come back as an empty span, which decode_column reads
// as a request for defaults. The span points into the tree and is not a copy.
std::expected<std::span<const std::uint8_t>, std::string> optional_bytes(const ChunkView& parent, std::uint32_t type) {
  auto child = find_child(parent, type, false);
  if (!child) return std::unexpected(std::move(child.error()));
  if (*child == nullptr) return std::span<const std::uint8_t>{};
  if (const auto* bytes = std::get_if<std::span<const std::uint8_t>>(&(*child)->payload)) return *bytes;
  return std::unexpected(detail::not_byte_data(type));
}

// The result borrows the views held under PARENT, so PARENT has to stay alive while the array is
// walked.
std::expected<std::span<const ChunkView>, std::string> child_array(const ChunkView& parent, std::uint32_t type) {
  auto child = find_child(parent, type, true);
  if (!child) return std::unexpected(std::move(child.error()));
  if (const auto* array = std::get_if<detail::ArrayView>(&(*child)->payload)) {
    return std::span<const ChunkView>(array->chunks);
  }
  return std::unexpected(detail::not_an_array(type));
}

// Decodes one column for a table of ROW_COUNT rows. The steps run in a fixed order, which settles
// the error reported for a column with several faults: chunk type, name, index, data type, then
// the values and blob.
std::expected<MrdColumn, std::string> decode_column_chunk(const ChunkView& chunk, std::uint64_t row_count,
                                                          DefaultBudget& default_budget) {
  if (chunk.chunk_type != chunk_type::kColumn) {
    return std::unexpected("column array contains chunk " + hex_type(chunk.chunk_type));
  }
  if (!chunk.description) return std::unexpected("column chunk has no name");
  MrdColumn column;
  column.name = std::string(*chunk.description);
  auto index = child_scalar(chunk, chunk_type::kMrdIndex);
  if (!index) return std::unexpected(std::move(index.error()));
  column.mrd_index = *index;
  auto code = child_scalar(chunk, chunk_type::kDataType);
  if (!code) return std::unexpected(std::move(code.error()));
  // The code is checked before the values are fetched, so decode_column is given a known type.
  auto type = data_type_from_code(*code);
  if (!type) return std::unexpected(std::move(type.error()));
  auto values = optional_bytes(chunk, chunk_type::kValues);
  if (!values) return std::unexpected(std::move(values.error()));
  auto blob = optional_bytes(chunk, chunk_type::kBlob);
  if (!blob) return std::unexpected(std::move(blob.error()));
  auto decoded = decode_column(*type, row_count, *values, *blob, default_budget);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  column.values = std::move(*decoded);
  return column;
}

// The row count is read before the columns because their chunks do not carry one: it is handed to
// each column, and so all the columns of a table have the same number of rows. One bad column
// fails the whole table.
std::expected<MrdTable, std::string> decode_table_chunk(const ChunkView& chunk, DefaultBudget& default_budget) {
  if (chunk.chunk_type != chunk_type::kTable) {
    return std::unexpected("table array contains chunk " + hex_type(chunk.chunk_type));
  }
  if (!chunk.description) return std::unexpected("table chunk has no name");
  MrdTable table;
  table.name = std::string(*chunk.description);
  auto meta_a = child_scalar(chunk, chunk_type::kMetaA);
  if (!meta_a) return std::unexpected(std::move(meta_a.error()));
  auto meta_b = child_scalar(chunk, chunk_type::kMetaB);
  if (!meta_b) return std::unexpected(std::move(meta_b.error()));
  auto rows = child_scalar(chunk, chunk_type::kRowCount);
  if (!rows) return std::unexpected(std::move(rows.error()));
  table.meta_a = *meta_a;
  table.meta_b = *meta_b;
  table.row_count = *rows;
  auto items = child_array(chunk, chunk_type::kColumnArray);
  if (!items) return std::unexpected(std::move(items.error()));
  // The size is that of chunk views already parsed, not a number claimed by the file, so this
  // reservation is bounded by the tree.
  table.columns.reserve(items->size());
  for (const ChunkView& item : *items) {
    auto column = decode_column_chunk(item, table.row_count, default_budget);
    if (!column) return std::unexpected(std::move(column.error()));
    table.columns.push_back(std::move(*column));
  }
  return table;
}

// Parses one chunk and demands that it is the root and ends exactly where the tree ends. The
// cursor belongs to the caller, which can still ask it afterwards how far the reading got.
std::expected<ChunkView, std::string> read_root(ChunkCursor& cursor) {
  auto root = detail::read_chunk_view(cursor);
  if (!root) return root;
  if (root->chunk_type != chunk_type::kRoot) {
    return std::unexpected("root chunk is " + hex_type(root->chunk_type) + ", expected wrapper");
  }
  // Compared with the size the cursor was given, which in look_at_root is that of the whole tree
  // and not of the prefix.
  if (cursor.position() != cursor.size())
    return std::unexpected(chunk_error(cursor.position(), "trailing bytes after root chunk"));
  return root;
}

std::expected<MrdDatabase, std::string> decode_root(const ChunkView& root, std::size_t default_value_limit) {
  MrdDatabase database;
  auto flags = child_scalar(root, chunk_type::kDatabaseFlags);
  if (!flags) return std::unexpected(std::move(flags.error()));
  database.database_flags = *flags;
  auto items = child_array(root, chunk_type::kTableArray);
  if (!items) return std::unexpected(std::move(items.error()));
  // Created once, outside the loop, so the limit holds for all tables together; a budget per table
  // would let many small tables add up to far more than the limit.
  DefaultBudget default_budget{default_value_limit, default_value_limit};
  database.tables.reserve(items->size());
  for (const ChunkView& item : *items) {
    auto table = decode_table_chunk(item, default_budget);
    if (!table) return std::unexpected(std::move(table.error()));
    database.tables.push_back(std::move(*table));
  }
  return database;
}

}  // namespace

std::expected<MrdDatabase, std::string> read_database(std::span<const std::uint8_t> bytes) {
  // A plain file is its own tree: it is parsed where it lies.
  if (!detail::is_compressed(bytes)) return parse_database(bytes);
  // The inflated tree lives until this function returns, which is long enough because names and
  // values are copied out of it while parsing.
  auto tree = detail::inflate_envelope(bytes);
  if (!tree) return std::unexpected(std::move(tree.error()));
  return parse_database(*tree);
}

namespace detail {

std::expected<MrdDatabase, std::string> parse_database_within(std::span<const std::uint8_t> tree,
                                                              std::size_t default_value_limit) {
  // The cursor and the views of the root refer to the tree's bytes, so both steps run while the
  // caller still holds the tree.
  ChunkCursor cursor(tree);
  auto root = read_root(cursor);
  if (!root) return std::unexpected(std::move(root.error()));
  return decode_root(*root, default_value_limit);
}

// Runs the same root parsing as the full read, but on a prefix, with the cursor told the size of
// the whole tree. That way the checks and messages match those of parse_database_within.
RootLook look_at_root(std::span<const std::uint8_t> prefix, std::size_t tree_size) {
  RootLook look;
  ChunkCursor cursor(prefix, tree_size);
  auto root = read_root(cursor);
  // A failure counts as the answer only if the cursor did not ask for more bytes. Otherwise the
  // prefix was just too short, and a longer one may parse.
  if (!root && cursor.needed() == 0) look.fault = std::move(root.error());
  look.needed = cursor.needed();
  // Bytes 4 to 7 hold the size the root chunk claims, so eight bytes must be present before they
  // are read. A claim of 100 in a tree of 120 bytes sets this.
  look.claims_less = prefix.size() >= 8 && load_u32(prefix.data() + 4) < tree_size;
  return look;
}

}  // namespace detail

// Expects a tree that is already inflated; read_database is the entry that accepts either form.
std::expected<MrdDatabase, std::string> parse_database(std::span<const std::uint8_t> tree) {
  return detail::parse_database_within(tree, kMaxDefaultValueBytes);
}

// Decodes a single column outside a database. Each call starts with a full budget, so the limit
// applies per call here and is not shared between columns.
std::expected<ColumnValues, std::string> decode_column_values(MrdDataType type, std::uint64_t row_count,
                                                              std::span<const std::uint8_t> values,
                                                              std::span<const std::uint8_t> blob_chunk) {
  DefaultBudget budget{kMaxDefaultValueBytes, kMaxDefaultValueBytes};
  return decode_column(type, row_count, values, blob_chunk, budget);
}

// Unlike decode_column, this does not turn empty input into defaults: with rows to read it reports
// a shortage, and with zero rows it gives an empty vector.
std::expected<std::vector<std::uint32_t>, std::string> read_u32_array(std::span<const std::uint8_t> values,
                                                                      std::uint64_t row_count) {
  if (auto ok = check_u32_array(values, row_count); !ok) return std::unexpected(ok.error());
  return load_le_array<std::uint32_t>(values.data(), static_cast<std::size_t>(row_count));
}

// A blob starts with its 32-bit payload size. In a 10-byte chunk a size of 5 gives bytes 4 to 8
// and leaves the last one unused, while a size of 7 needs 11 bytes and fails. A wholly empty chunk
// counts as an empty blob. The result points into the chunk, which has to outlive it.
std::expected<std::span<const std::uint8_t>, std::string> read_blob(std::span<const std::uint8_t> blob_chunk) {
  if (blob_chunk.empty()) return blob_chunk;
  if (blob_chunk.size() < 4) return shortage("blob header", 4, blob_chunk.size());
  const std::uint64_t n = load_u32(blob_chunk.data());
  // N is held in 64 bits, so adding 4 to the largest 32-bit size does not wrap to a small number.
  if (4 + n > blob_chunk.size()) return std::unexpected("blob payload exceeds its chunk");
  return blob_chunk.subspan(4, static_cast<std::size_t>(n));
}

// Hands out the elements as raw 32-bit patterns, so one function serves both kinds of list. Empty
// values with rows to read are a shortage here, not defaults.
std::expected<std::vector<std::vector<std::uint32_t>>, std::string> decode_list_column(
    std::span<const std::uint8_t> values, std::span<const std::uint8_t> blob_chunk, std::uint64_t row_count) {
  return decode_lists<std::uint32_t>(values, blob_chunk, row_count);
}

}  // namespace yrx_mrd
