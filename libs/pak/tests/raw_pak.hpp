#pragma once
// Test-only builders that lay out PAK bytes straight from the format's tables, independent of the
// library's writer, so that a writer and a reader sharing a misreading are caught. They also build
// what our writer never writes: full records in V10+, absolute blocks, timestamps, encrypted flags,
// broken directory indexes, Oodle blocks.
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pak/types.hpp"

namespace pak_test {

using pak::PakVersion;
using Bytes = std::vector<std::uint8_t>;

inline bool ge(PakVersion v, PakVersion floor) { return static_cast<int>(v) >= static_cast<int>(floor); }

struct Out {
  Bytes b;
  Out& u8(std::uint8_t v) {
    b.push_back(v);
    return *this;
  }
  Out& le(std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Out& u32(std::uint32_t v) { return le(v, 4); }
  Out& u64(std::uint64_t v) { return le(v, 8); }
  Out& raw(const Bytes& bytes) {
    b.insert(b.end(), bytes.begin(), bytes.end());
    return *this;
  }
  Out& raw(std::string_view text) {
    b.insert(b.end(), text.begin(), text.end());
    return *this;
  }
  Out& zeros(std::size_t n) {
    b.insert(b.end(), n, 0);
    return *this;
  }
  // ASCII pak string: length + 1, the bytes, a zero byte.
  Out& str(std::string_view ascii) {
    u32(static_cast<std::uint32_t>(ascii.size() + 1));
    raw(ascii);
    return u8(0);
  }
  std::size_t size() const { return b.size(); }
};

inline std::array<std::uint8_t, 20> sha1(const Bytes& bytes) {
  std::array<std::uint8_t, 20> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha1(), nullptr);
  return digest;
}

inline Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A full record, field by field as the record table lists them.
struct RawRecord {
  std::uint64_t offset = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint32_t compression = 0;  // 0 = stored, else slot + 1
  std::uint64_t timestamp = 0;    // V1 only
  std::array<std::uint8_t, 20> hash{};
  std::vector<std::pair<std::uint64_t, std::uint64_t>> blocks;  // written when compression != 0 (V3+)
  std::uint8_t flags = 0;
  std::uint32_t block_size = 0;
};

inline void raw_record(Out& out, PakVersion v, const RawRecord& r) {
  out.u64(r.offset).u64(r.compressed_size).u64(r.uncompressed_size);
  if (v == PakVersion::V8A) {
    out.u8(static_cast<std::uint8_t>(r.compression));
  } else {
    out.u32(r.compression);
  }
  if (v == PakVersion::V1) out.u64(r.timestamp);
  out.b.insert(out.b.end(), r.hash.begin(), r.hash.end());
  if (ge(v, PakVersion::V3)) {
    if (r.compression != 0) {
      out.u32(static_cast<std::uint32_t>(r.blocks.size()));
      for (auto [s, e] : r.blocks) out.u64(s).u64(e);
    }
    out.u8(r.flags).u32(r.block_size);
  }
}

inline std::size_t raw_record_size(PakVersion v, const RawRecord& r) {
  Out o;
  raw_record(o, v, r);
  return o.size();
}

inline std::uint32_t raw_major(PakVersion v) {
  switch (v) {
    case PakVersion::V8A:
    case PakVersion::V8B:
      return 8;
    case PakVersion::V9:
      return 9;
    case PakVersion::V10:
      return 10;
    case PakVersion::V11:
      return 11;
    default:
      return static_cast<std::uint32_t>(v);
  }
}

struct FooterOptions {
  std::optional<std::uint32_t> major;  // default: the version's own
  std::uint8_t encrypted = 0;
  std::uint32_t magic = 0x5A6F12E1;
  std::vector<std::string> names;  // compression name fields from V8A on
  std::array<std::uint8_t, 20> index_hash{};
};

inline void raw_footer(Out& out, PakVersion v, std::uint64_t index_offset, std::uint64_t index_size,
                       const FooterOptions& o = {}) {
  if (ge(v, PakVersion::V7)) out.zeros(16);
  if (ge(v, PakVersion::V4)) out.u8(o.encrypted);
  out.u32(o.magic).u32(o.major.value_or(raw_major(v))).u64(index_offset).u64(index_size);
  out.b.insert(out.b.end(), o.index_hash.begin(), o.index_hash.end());
  if (v == PakVersion::V9) out.u8(0);
  if (ge(v, PakVersion::V8A)) {
    const std::size_t fields = v == PakVersion::V8A ? 4 : 5;
    for (std::size_t i = 0; i < fields; ++i) {
      std::string name = i < o.names.size() ? o.names[i] : "";
      name.resize(32, '\0');
      out.raw(name);
    }
  }
}

// One file of a raw archive: its stored bytes and the record to describe them. The record's offset
// and, for block-compressed entries, the block ranges are filled in by the builder from BLOCK_LENGTHS
// (absolute before V5, relative from V5), unless EXPLICIT_BLOCKS is set.
struct RawFile {
  std::string path;
  Bytes stored;
  RawRecord record;
  std::vector<std::uint64_t> block_lengths;
  bool explicit_blocks = false;
};

// BYTES stored uncompressed under PATH; when ENCRYPTED, flagged so, with its stored bytes padded to 16
// as an encrypted entry's are (the writer never encrypts).
inline RawFile stored_file(const std::string& path, const Bytes& bytes, bool encrypted) {
  Bytes stored = bytes;
  if (encrypted) stored.resize((stored.size() + 15) / 16 * 16);
  RawFile file{path, stored, {}, {}, false};
  file.record.compressed_size = file.record.uncompressed_size = bytes.size();
  file.record.flags = encrypted ? 1 : 0;
  return file;
}

struct RawArchive {
  Bytes bytes;
  std::vector<std::uint64_t> offsets;  // of each file's in-data record
};

inline void lay_out_files(Out& out, PakVersion v, std::vector<RawFile>& files, RawArchive& archive) {
  for (auto& f : files) {
    f.record.offset = out.size();
    archive.offsets.push_back(out.size());
    if (!f.explicit_blocks && f.record.compression != 0 && ge(v, PakVersion::V3)) {
      f.record.blocks.clear();
      RawRecord probe = f.record;
      probe.blocks.resize(f.block_lengths.size());
      std::uint64_t start = raw_record_size(v, probe) + (ge(v, PakVersion::V5) ? 0 : f.record.offset);
      for (std::uint64_t length : f.block_lengths) {
        f.record.blocks.emplace_back(start, start + length);
        start += length;
      }
    }
    RawRecord in_data = f.record;
    in_data.offset = 0;
    raw_record(out, v, in_data);
    out.raw(f.stored);
  }
}

// V0 to V9: the index lists path and full record per file.
inline RawArchive build_pre_v10(PakVersion v, std::vector<RawFile> files, std::string_view mount = "../../../",
                                FooterOptions footer = {}) {
  RawArchive archive;
  Out out;
  lay_out_files(out, v, files, archive);
  Out index;
  index.str(mount).u32(static_cast<std::uint32_t>(files.size()));
  for (const auto& f : files) {
    index.str(f.path);
    raw_record(index, v, f.record);
  }
  const std::uint64_t index_offset = out.size();
  out.raw(index.b);
  raw_footer(out, v, index_offset, index.size(), footer);
  archive.bytes = std::move(out.b);
  return archive;
}

// V10/V11 index parts, laid out as [files][index][path-hash index][directory index][footer].
struct V10Parts {
  std::string mount = "../../../";
  std::uint64_t seed = 0;
  std::optional<Bytes> path_hash_index;
  std::optional<Bytes> directory_index;
  Bytes blob;
  std::uint32_t full_record_count = 0;
  Bytes full_records;
  FooterOptions footer;
};

inline Bytes v10_index(const V10Parts& p, std::uint64_t index_offset) {
  auto build = [&](std::uint64_t aux_start) {
    Out index;
    index.str(p.mount).u32(0).u64(p.seed);
    std::uint64_t at = aux_start;
    for (const auto* part : {&p.path_hash_index, &p.directory_index}) {
      if (!*part) {
        index.u32(0);
        continue;
      }
      index.u32(1).u64(at).u64((*part)->size());
      auto digest = sha1(**part);
      index.b.insert(index.b.end(), digest.begin(), digest.end());
      at += (*part)->size();
    }
    index.u32(static_cast<std::uint32_t>(p.blob.size())).raw(p.blob);
    index.u32(p.full_record_count).raw(p.full_records);
    return index.b;
  };
  const std::uint64_t length = build(0).size();
  return build(index_offset + length);
}

inline Bytes assemble_v10(PakVersion v, Out files, const V10Parts& p) {
  const std::uint64_t index_offset = files.size();
  const Bytes index = v10_index(p, index_offset);
  files.raw(index);
  if (p.path_hash_index) files.raw(*p.path_hash_index);
  if (p.directory_index) files.raw(*p.directory_index);
  raw_footer(files, v, index_offset, index.size(), p.footer);
  return std::move(files.b);
}

// A directory index from (directory, [(file name, reference)]).
inline Bytes directory_index(
    const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::uint32_t>>>>& dirs) {
  Out out;
  out.u32(static_cast<std::uint32_t>(dirs.size()));
  for (const auto& [dir, files] : dirs) {
    out.str(dir).u32(static_cast<std::uint32_t>(files.size()));
    for (const auto& [name, ref] : files) out.str(name).u32(ref);
  }
  return out.b;
}

// V10+ archive whose files are all described by full records in the index's own list, referenced
// from the directory index as 0xFFFFFFFF, 0xFFFFFFFE, ...
inline RawArchive build_v10_full_records(PakVersion v, std::vector<RawFile> files, std::string_view mount = "/") {
  RawArchive archive;
  Out out;
  lay_out_files(out, v, files, archive);
  V10Parts parts;
  parts.mount = std::string(mount);
  Out records;
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::uint32_t>>>> dirs;
  for (std::size_t i = 0; i < files.size(); ++i) {
    raw_record(records, v, files[i].record);
    const auto& path = files[i].path;
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "/" : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    dirs.push_back({dir, {{name, static_cast<std::uint32_t>(0xFFFFFFFFu - i)}}});
  }
  parts.full_record_count = static_cast<std::uint32_t>(files.size());
  parts.full_records = std::move(records.b);
  parts.directory_index = directory_index(dirs);
  archive.bytes = assemble_v10(v, std::move(out), parts);
  return archive;
}

// A stored Oodle stream: an LZNA block header (byte 0x0C, type 5) at every 0x40000 bytes, and before
// every 0x4000-byte quantum the 16-bit header 0xBFFF (stored) followed by the raw bytes.
inline Bytes stored_oodle_stream(const Bytes& data) {
  Bytes out;
  for (std::size_t at = 0; at < data.size(); at += 0x4000) {
    if (at % 0x40000 == 0) {
      out.push_back(0x0C);
      out.push_back(0x05);
    }
    out.push_back(0xBF);
    out.push_back(0xFF);
    const std::size_t n = std::min<std::size_t>(0x4000, data.size() - at);
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
               data.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  return out;
}

// Deterministic, poorly compressible bytes.
inline Bytes pattern(std::size_t n, std::uint32_t seed = 1) {
  Bytes out(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<std::uint8_t>(x);
  }
  return out;
}

}  // namespace pak_test
