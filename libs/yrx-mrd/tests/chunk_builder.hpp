#pragma once
// Test-only: writes raw chunk bytes field by field from the format's description, independent of the library's
// writer, so that every fault of the layout can be built on purpose. Each field can be overridden.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace yrx_mrd::testing {

using Bytes = std::vector<std::uint8_t>;

inline void put_u32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

inline Bytes u32s(std::initializer_list<std::uint32_t> values) {
  Bytes out;
  for (std::uint32_t v : values) put_u32(out, v);
  return out;
}

// The header fields of a chunk; unset fields take what a well-formed chunk has.
struct Header {
  std::uint32_t begin_marker = 0xAAAAAAAAu;
  std::uint32_t flags = 0;
  std::optional<std::string> description;           // any bytes, NUL appended unless `nul` is false
  std::optional<std::uint32_t> description_flag;    // default: 1 with a description, else 0
  std::optional<std::uint32_t> description_length;  // default: text length + 1
  bool nul = true;
  std::optional<Bytes> padding;  // default: zeros to the next multiple of four
  std::uint32_t separator = 0xBBBBBBBBu;
};

struct Trailer {
  std::optional<std::uint32_t> size;  // default: the chunk's real length
  std::optional<Bytes> padding;       // default: zeros to the next multiple of four
  std::uint32_t end_marker = 0xCCCCCCCCu;
};

class ChunkBuilder {
 public:
  // Opens a chunk at the current end of the output.
  ChunkBuilder& begin(std::uint32_t type, Header h = {}) {
    open_.push_back(bytes_.size());
    u32(h.begin_marker);
    u32(0);  // size, patched by end()
    u32(type);
    u32(h.flags);
    const bool has_text = h.description.has_value();
    u32(h.description_flag.value_or(has_text ? 1 : 0));
    if (has_text) {
      const auto& text = *h.description;
      u32(h.description_length.value_or(static_cast<std::uint32_t>(text.size() + 1)));
      raw(text);
      if (h.nul) bytes_.push_back(0);
    } else if (h.description_length) {
      u32(*h.description_length);
    }
    if (h.padding) {
      raw(*h.padding);
    } else {
      pad();
    }
    u32(h.separator);
    return *this;
  }

  ChunkBuilder& end(Trailer t = {}) {
    const std::size_t start = open_.back();
    open_.pop_back();
    if (t.padding) {
      raw(*t.padding);
    } else {
      pad();
    }
    u32(t.end_marker);
    const auto size = t.size.value_or(static_cast<std::uint32_t>(bytes_.size() - start));
    for (int i = 0; i < 4; ++i) bytes_[start + 4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    return *this;
  }

  ChunkBuilder& scalar(std::uint32_t type, std::uint32_t value, Header h = {}) {
    return begin(type, std::move(h)).u32(value).end();
  }
  ChunkBuilder& bytes_chunk(std::uint32_t type, const Bytes& payload) { return begin(type).raw(payload).end(); }
  ChunkBuilder& array_begin(std::uint32_t count, std::uint32_t marker = 0xDDDDDDDDu) { return u32(marker).u32(count); }
  ChunkBuilder& array_end(std::uint32_t marker = 0xEEEEEEEEu) { return u32(marker); }

  ChunkBuilder& u32(std::uint32_t v) {
    put_u32(bytes_, v);
    return *this;
  }
  ChunkBuilder& raw(const Bytes& b) {
    bytes_.insert(bytes_.end(), b.begin(), b.end());
    return *this;
  }
  ChunkBuilder& raw(std::string_view s) {
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return *this;
  }
  ChunkBuilder& pad() {
    while (bytes_.size() % 4 != 0) bytes_.push_back(0);
    return *this;
  }

  std::size_t size() const { return bytes_.size(); }
  const Bytes& bytes() const { return bytes_; }
  Bytes take() { return std::move(bytes_); }

 private:
  Bytes bytes_;
  std::vector<std::size_t> open_;
};

// Database-shaped trees for the value and structure tests.
struct ColumnSpec {
  std::string name = "c";
  std::uint32_t mrd_index = 0;
  std::uint32_t type_code = 0;
  std::optional<std::string> type_description;  // a description on the 0x21 chunk
  std::optional<Bytes> values;                  // the 0x22 payload; no chunk when unset
  std::optional<Bytes> blob_chunk;              // the 0x23 payload (length field included); no chunk when unset
  // Byte payloads are read up to the end marker, padding included: an exact chunk has no trailing padding, so
  // its payload is the given bytes whatever their length (its size is then not a multiple of four).
  bool exact = false;
};

struct TableSpec {
  std::string name = "t";
  std::uint32_t row_count = 0;
  std::uint32_t meta_a = 0;
  std::uint32_t meta_b = 0;
  std::vector<ColumnSpec> columns;
};

// A blob chunk payload: the data's length, then the data.
inline Bytes blob_payload(const Bytes& data) {
  Bytes out(4 + data.size());
  const auto n = static_cast<std::uint32_t>(data.size());
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(n >> (8 * i));
  std::copy(data.begin(), data.end(), out.begin() + 4);
  return out;
}

inline void add_column(ChunkBuilder& b, const ColumnSpec& c) {
  b.begin(0x20, {.description = c.name});
  b.scalar(0x24, c.mrd_index);
  b.scalar(0x21, c.type_code, {.description = c.type_description});
  const Trailer trailer = c.exact ? Trailer{.padding = Bytes{}} : Trailer{};
  if (c.values) b.begin(0x22).raw(*c.values).end(trailer);
  if (c.blob_chunk) b.begin(0x23).raw(*c.blob_chunk).end(trailer);
  b.end();
}

inline void add_table(ChunkBuilder& b, const TableSpec& t) {
  b.begin(0x10, {.description = t.name});
  b.scalar(0x15, t.meta_a).scalar(0x11, t.row_count).scalar(0x16, t.meta_b);
  b.begin(0x12).array_begin(static_cast<std::uint32_t>(t.columns.size()));
  for (const auto& c : t.columns) add_column(b, c);
  b.array_end().end();
  b.end();
}

inline Bytes database_tree(const std::vector<TableSpec>& tables, std::uint32_t flags = 0) {
  ChunkBuilder b;
  b.begin(0x00, {.description = std::string("moraine database")});
  b.scalar(0x02, flags);
  b.begin(0x01).array_begin(static_cast<std::uint32_t>(tables.size()));
  for (const auto& t : tables) add_table(b, t);
  b.array_end().end();
  b.end();
  return b.take();
}

// One table of ROWS rows holding one column.
inline Bytes single_column_tree(std::uint32_t rows, ColumnSpec column) {
  return database_tree({TableSpec{.name = "t", .row_count = rows, .columns = {std::move(column)}}});
}

}  // namespace yrx_mrd::testing
