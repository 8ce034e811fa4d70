/*
 * Turns a database into a tree of nested, length-prefixed chunks and compresses the result.
 * serialize_database first compares row counts, then reserves one output vector and hands it to
 * TreeWriter, which descends from root to tables to columns. TreeWriter and its ChunkWriter append
 * to that same vector, so places in it are remembered as offsets: begin_chunk returns one, and
 * end_chunk uses it to fill in the size, innermost chunk first. Text and list columns put lengths
 * in the values chunk while their data gathers in a side buffer, written afterwards as the blob
 * chunk. A failure travels up as a string and the partial output is dropped.
 */
#include "yrx_mrd/writer.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <span>
#include <type_traits>

#include "utf8.hpp"
#include "yrx_mrd/chunk.hpp"
#include "yrx_mrd/compression.hpp"

namespace yrx_mrd {
namespace {

// The largest size, length or count that a four-byte field can hold; wider values are compared
// with it before they are narrowed.
constexpr std::uint64_t kU32Max = 0xFFFFFFFFu;
// A floor of 1 MiB for the reservation, so small databases do not grow the buffer step by step.
constexpr std::size_t kInitialReserve = std::size_t{1} << 20;

// Appends COUNT elements little-endian.
template <typename T>
void append_le(std::vector<std::uint8_t>& out, const T* values, std::size_t count) {
  // On a little-endian host the elements in memory already have the file's byte order, so one bulk
  // insert is enough, for floats as well as integers.
  if constexpr (std::endian::native == std::endian::little) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(values);
    out.insert(out.end(), bytes, bytes + count * sizeof(T));
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      const auto v = static_cast<std::make_unsigned_t<T>>(values[i]);
      for (std::size_t b = 0; b < sizeof(T); ++b) out.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
    }
  }
}

void append_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                 static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  out.insert(out.end(), bytes, bytes + 4);
}

// An upper bound of the tree's length, to reserve the output once: growing a buffer of hundreds of MB by
// doubling copies it about once more and touches twice its pages. Only the reservation depends on it.
std::size_t estimated_tree_size(const MrdDatabase& database) {
  // The frame alone is 28 bytes: five header words, the separator and the end marker.
  constexpr std::size_t kChunkOverhead = 64;  // frame, description length, padding
  std::size_t total = 256;
  for (const MrdTable& table : database.tables) {
    // Five chunks of 28 bytes, three scalars and the array's two markers and count make 164 bytes
    // before the name, so 256 leaves room.
    total += 256 + table.name.size();
    for (const MrdColumn& column : table.columns) {
      // The name counts twice because column() writes it on both the column chunk and its data
      // type chunk.
      total += 4 * kChunkOverhead + 2 * column.name.size() + 64;
      std::visit(
          [&](const auto& list) {
            using V = std::decay_t<decltype(list)>;
            const std::size_t n = list.values.size();
            if constexpr (std::is_same_v<V, TextValues>) {
              total += 4 * n;
              for (const std::string& text : list.values) total += text.size() + 1;
            } else if constexpr (std::is_same_v<V, FloatListValues> || std::is_same_v<V, IntegerListValues>) {
              total += 4 * n;
              for (const auto& row : list.values) total += 4 * row.size();
            } else if constexpr (std::is_same_v<V, BooleanValues>) {
              // One byte more than needed when n is a multiple of 8, which an upper bound may be.
              total += n / 8 + 1;
            } else {
              total += n * sizeof(typename decltype(list.values)::value_type);
            }
          },
          column.values);
    }
  }
  return total;
}

// A view without a copy: the text must outlive the returned span.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Lengths go to the open values chunk and include the NUL; the texts themselves go to the blob.
// "ab" and "" give the lengths 3 and 1 and the four blob bytes a, b, 0, 0.
std::expected<void, std::string> write_text_values(ChunkWriter& w, const std::vector<std::string>& texts,
                                                   std::vector<std::uint8_t>& blob) {
  std::size_t blob_size = 0;
  for (const std::string& text : texts) {
    // Equality is refused too, because the stored length is one more than the text's and must
    // still fit in 32 bits.
    if (text.size() >= kU32Max) return std::unexpected("string is too long");
    blob_size += text.size() + 1;
  }
  blob.reserve(blob_size);
  for (const std::string& text : texts) {
    w.put_u32(static_cast<std::uint32_t>(text.size() + 1));
    blob.insert(blob.end(), text.begin(), text.end());
    blob.push_back(0);
  }
  // The reader refuses texts that are not UTF-8, so writing one would make a file that cannot be opened again.
  // The NULs between texts keep sequences apart: the blob is valid exactly when every text is.
  if (detail::utf8_fault(blob)) {
    // The offset found in the joined blob would mean nothing to the caller, so each text is
    // checked again to report an offset within itself.
    for (const std::string& text : texts) {
      if (auto fault = detail::utf8_fault(as_bytes(text))) return std::unexpected("string is not UTF-8: " + *fault);
    }
  }
  return {};
}

// Lengths count elements, not bytes, and have no terminator: {1, 2}, {} and {3} give 2, 0 and 1.
// An empty list leaves no trace in the blob.
template <typename T>
std::expected<void, std::string> write_list_values(ChunkWriter& w, const std::vector<std::vector<T>>& lists,
                                                   std::vector<std::uint8_t>& blob, std::string_view too_long) {
  std::size_t elements = 0;
  for (const auto& list : lists) {
    if (list.size() > kU32Max) return std::unexpected(std::string(too_long));
    elements += list.size();
  }
  blob.reserve(elements * 4);
  for (const auto& list : lists) {
    w.put_u32(static_cast<std::uint32_t>(list.size()));
    append_le(blob, list.data(), list.size());
  }
  return {};
}

// Writes one tree into a caller's vector. After an error the chunks still open keep a size of
// zero, so the output must be discarded.
class TreeWriter {
 public:
  // Both members work on the same vector, which lets values() append or patch bytes directly
  // between calls on w_. The vector must outlive the writer.
  explicit TreeWriter(std::vector<std::uint8_t>& out) : out_(out), w_(out) {}

  std::expected<void, std::string> column(const MrdColumn& column) {
    auto start = w_.begin_chunk(chunk_type::kColumn, column.name);
    if (!start) return std::unexpected(std::move(start.error()));
    if (auto r = w_.write_scalar_chunk(chunk_type::kMrdIndex, column.mrd_index); !r) return r;
    auto type_start = w_.begin_chunk(chunk_type::kDataType, column.name);
    if (!type_start) return std::unexpected(std::move(type_start.error()));
    w_.put_u32(data_type_code(data_type_of(column.values)));
    if (auto r = w_.end_chunk(*type_start); !r) return r;

    auto values_start = w_.begin_chunk(chunk_type::kValues);
    if (!values_start) return std::unexpected(std::move(values_start.error()));
    // The previous column's data must go before values() appends, or it would be written again as
    // part of this column.
    blob_.clear();
    if (auto r = values(column.values); !r) return r;
    if (auto r = w_.end_chunk(*values_start); !r) return r;

    // Fixed-width and boolean columns leave the blob empty, as do list columns whose lists are all
    // empty, and then no blob chunk is written. A text column with any row has at least one NUL
    // here.
    if (!blob_.empty()) {
      // Each text or list passed its own limit, but their sum can still exceed the length field.
      if (blob_.size() > kU32Max) return std::unexpected("column blob is larger than 4 GiB");
      auto blob_start = w_.begin_chunk(chunk_type::kBlob);
      if (!blob_start) return std::unexpected(std::move(blob_start.error()));
      // The explicit length separates data from the padding end_chunk adds: five data bytes occupy
      // 4 + 5 + 3 bytes of payload.
      w_.put_u32(static_cast<std::uint32_t>(blob_.size()));
      w_.put_bytes(blob_.data(), blob_.size());
      if (auto r = w_.end_chunk(*blob_start); !r) return r;
    }
    return w_.end_chunk(*start);
  }

  std::expected<void, std::string> table(const MrdTable& table) {
    auto start = w_.begin_chunk(chunk_type::kTable, table.name);
    if (!start) return std::unexpected(std::move(start.error()));
    if (auto r = w_.write_scalar_chunk(chunk_type::kMetaA, table.meta_a); !r) return r;
    // Checked ahead of the cast, which would otherwise keep only the low 32 bits of a larger
    // count.
    if (table.row_count > kU32Max) return std::unexpected("table has more than 4 billion rows");
    if (auto r = w_.write_scalar_chunk(chunk_type::kRowCount, static_cast<std::uint32_t>(table.row_count)); !r) {
      return r;
    }
    if (auto r = w_.write_scalar_chunk(chunk_type::kMetaB, table.meta_b); !r) return r;
    auto array_start = w_.begin_chunk(chunk_type::kColumnArray);
    if (!array_start) return std::unexpected(std::move(array_start.error()));
    // An array is a begin marker, a count, the elements and an end marker; with no columns it is
    // still written, as 12 bytes of payload.
    w_.put_u32(kArrayBeginMarker);
    if (table.columns.size() > kU32Max) return std::unexpected("too many columns");
    w_.put_u32(static_cast<std::uint32_t>(table.columns.size()));
    for (const MrdColumn& c : table.columns) {
      if (auto r = column(c); !r) return r;
    }
    w_.put_u32(kArrayEndMarker);
    if (auto r = w_.end_chunk(*array_start); !r) return r;
    return w_.end_chunk(*start);
  }

  std::expected<void, std::string> database(const MrdDatabase& db) {
    auto root = w_.begin_chunk(chunk_type::kRoot, kRootDescription);
    if (!root) return std::unexpected(std::move(root.error()));
    if (auto r = w_.write_scalar_chunk(chunk_type::kDatabaseFlags, db.database_flags); !r) return r;
    auto array_start = w_.begin_chunk(chunk_type::kTableArray);
    if (!array_start) return std::unexpected(std::move(array_start.error()));
    w_.put_u32(kArrayBeginMarker);
    if (db.tables.size() > kU32Max) return std::unexpected("too many tables");
    w_.put_u32(static_cast<std::uint32_t>(db.tables.size()));
    for (const MrdTable& t : db.tables) {
      if (auto r = table(t); !r) return r;
    }
    w_.put_u32(kArrayEndMarker);
    if (auto r = w_.end_chunk(*array_start); !r) return r;
    return w_.end_chunk(*root);
  }

 private:
  // Appends the payload of the values chunk, so it must run between that chunk's begin_chunk and
  // end_chunk. Data of varying length goes to blob_ instead.
  std::expected<void, std::string> values(const ColumnValues& values) {
    return std::visit(
        [this](const auto& column) -> std::expected<void, std::string> {
          using V = std::decay_t<decltype(column)>;
          const auto& list = column.values;
          if constexpr (std::is_same_v<V, TextValues>) {
            return write_text_values(w_, list, blob_);
          } else if constexpr (std::is_same_v<V, FloatListValues>) {
            return write_list_values(w_, list, blob_, "float list is too long");
          } else if constexpr (std::is_same_v<V, IntegerListValues>) {
            return write_list_values(w_, list, blob_, "integer list is too long");
          } else if constexpr (std::is_same_v<V, BooleanValues>) {
            const std::size_t n = list.size();
            const std::size_t at = out_.size();
            // Rounds up to whole bytes, 9 rows taking 2, and zeroes them so that only true rows
            // need a write.
            out_.resize(at + n / 8 + (n % 8 != 0 ? 1 : 0), 0);
            for (std::size_t i = 0; i < n; ++i) {
              // The lowest bit comes first: row 9 is bit 1 of the second byte. Any non-zero value
              // counts as true.
              if (list[i] != 0) out_[at + i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
            }
            return {};
          } else {
            append_le(out_, list.data(), list.size());
            return {};
          }
        },
        values);
  }

  std::vector<std::uint8_t>& out_;
  ChunkWriter w_;
  std::vector<std::uint8_t> blob_;  // one column's blob data; kept across columns for its capacity
};

}  // namespace

// Writes everything up to the payload and returns the chunk's offset, which end_chunk needs. With
// the description "abcd" the length field holds 5, the text and NUL end at 29, padding runs to 32
// and the payload starts at 36, counted from the chunk's start. On an error the header words
// already written stay in the output.
std::expected<std::size_t, std::string> ChunkWriter::begin_chunk(std::uint32_t type,
                                                                 std::optional<std::string_view> description) {
  const std::size_t start = out_.size();
  put_u32(kChunkBeginMarker);
  put_u32(0);  // the size, filled in by end_chunk
  put_u32(type);
  // The flags word; the reader reports any non-zero value as unsupported.
  put_u32(0);
  put_u32(description ? 1 : 0);
  if (description) {
    const std::size_t length = description->size();
    if (length == std::numeric_limits<std::size_t>::max()) return std::unexpected("description length overflow");
    // The length field also counts the NUL, so the largest 32-bit value itself is refused.
    if (length >= kU32Max) return std::unexpected("description is too long");
    // As for texts: a name the reader would refuse is not written.
    if (auto fault = detail::utf8_fault(as_bytes(*description))) {
      return std::unexpected("description is not UTF-8: " + *fault);
    }
    put_u32(static_cast<std::uint32_t>(length + 1));
    put_bytes(reinterpret_cast<const std::uint8_t*>(description->data()), length);
    out_.push_back(0);
  }
  pad();
  put_u32(kChunkSeparatorMarker);
  return start;
}

// The size spans the whole chunk, from begin marker through end marker, padding included. Child
// chunks must be ended before their parent, since their bytes count towards its size.
std::expected<void, std::string> ChunkWriter::end_chunk(std::size_t start) {
  pad();
  put_u32(kChunkEndMarker);
  const std::size_t size = out_.size() - start;
  if (size > kU32Max) return std::unexpected("chunk is larger than 4 GiB");
  const auto v = static_cast<std::uint32_t>(size);
  // The size field lies four bytes into the chunk, right after the begin marker.
  for (int i = 0; i < 4; ++i) out_[start + 4 + i] = static_cast<std::uint8_t>(v >> (8 * i));
  return {};
}

// Without a description such a chunk takes 32 bytes: 24 of header, the value and the end marker.
std::expected<void, std::string> ChunkWriter::write_scalar_chunk(std::uint32_t type, std::uint32_t value) {
  auto start = begin_chunk(type);
  if (!start) return std::unexpected(std::move(start.error()));
  put_u32(value);
  return end_chunk(*start);
}

void ChunkWriter::put_u32(std::uint32_t value) { append_u32(out_, value); }

void ChunkWriter::put_bytes(const std::uint8_t* data, std::size_t size) { out_.insert(out_.end(), data, data + size); }

// Rounds the output's total length up to a multiple of four with zeros: 29 becomes 32, and 32
// stays.
void ChunkWriter::pad() { out_.resize((out_.size() + 3) & ~std::size_t{3}, 0); }

// Row counts are compared for the whole database before any byte is written, so a mismatch is
// reported with its table and column and costs no serialization.
std::expected<std::vector<std::uint8_t>, std::string> serialize_database(const MrdDatabase& database) {
  for (const MrdTable& table : database.tables) {
    for (const MrdColumn& column : table.columns) {
      const std::size_t count = value_count(column.values);
      if (count != table.row_count) {
        return std::unexpected(fmt::format("table {}, column {}: expected {} rows, found {}", table.name, column.name,
                                           table.row_count, count));
      }
    }
  }
  std::vector<std::uint8_t> out;
  out.reserve(std::max(kInitialReserve, estimated_tree_size(database)));
  TreeWriter writer(out);
  if (auto r = writer.database(database); !r) return std::unexpected(std::move(r.error()));
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> write_database(const MrdDatabase& database) {
  auto tree = serialize_database(database);
  if (!tree) return std::unexpected(std::move(tree.error()));
  return compress_payload(*tree);
}

}  // namespace yrx_mrd
