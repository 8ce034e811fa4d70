#pragma once
// A small zip writer and reader on zlib, for the visual-mod package. Deflate only, no zip64: every size
// and offset must fit the format's 32-bit fields, and anything that would not is refused rather than
// written wrapped. Entries carry fixed settings (Unix 0644, 1980-01-01 00:00, no data descriptor), so
// the same inputs give the same bytes.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.hpp"
#include "platform/unique_fd.hpp"

namespace spokewright {

// The largest value a 32-bit zip field may hold; 0xFFFFFFFF itself means "see zip64".
inline constexpr std::uint64_t kZipMax32 = 0xFFFFFFFEu;

// Where the writer's bytes go. `patch` overwrites bytes already written (the local header, once the
// entry's CRC and compressed size are known).
class ZipSink {
 public:
  virtual ~ZipSink() = default;
  virtual std::expected<void, OsError> write(std::span<const std::uint8_t> bytes) = 0;
  virtual std::expected<void, OsError> patch(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
  virtual std::uint64_t position() const = 0;
};

// A file behind an 8192-byte buffer.
class BufferedFileSink final : public ZipSink {
 public:
  explicit BufferedFileSink(UniqueFd fd) : fd_(std::move(fd)) {}
  std::expected<void, OsError> write(std::span<const std::uint8_t> bytes) override;
  std::expected<void, OsError> patch(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
  std::uint64_t position() const override { return position_; }
  std::expected<void, OsError> flush();

 private:
  UniqueFd fd_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t position_ = 0;
};

// Creates PATH anew for writing: anything already there (a link, a hard link, a FIFO) fails with EEXIST,
// so a name cleared by the caller is never followed or truncated through.
std::expected<UniqueFd, OsError> create_zip_file(const std::filesystem::path& path);

class ZipWriter {
 public:
  explicit ZipWriter(ZipSink& sink) : sink_(sink) {}

  // Starts an entry. Fails (with a zip error text) when its offset does not fit 32 bits or its name 16.
  std::expected<void, std::string> start_entry(std::string_view name);
  // A zip error text when an input of SIZE bytes cannot be stored (checked before write_entry).
  static std::expected<void, std::string> check_input_size(std::uint64_t size);
  // Compresses DATA into the started entry; a failing sink gives its system error (EFBIG for an
  // input that check_input_size refuses). A compressed size that would not fit is reported by finish().
  std::expected<void, OsError> write_entry(std::span<const std::uint8_t> data);
  // The same for an entry whose bytes are PIECES one after another (the same bytes as their concatenation).
  std::expected<void, OsError> write_entry(std::span<const std::span<const std::uint8_t>> pieces);
  // Writes the central directory and the end record (a zip error text on failure).
  std::expected<void, std::string> finish();

 private:
  struct Entry {
    std::string name;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t compressed = 0;
    std::uint32_t crc = 0;
  };
  ZipSink& sink_;
  std::vector<Entry> entries_;
  bool open_ = false;
  std::optional<std::string> deferred_;
};

// Random access to the bytes of an archive.
class ZipSource {
 public:
  virtual ~ZipSource() = default;
  virtual std::uint64_t size() const = 0;
  // Reads exactly OUT.size() bytes at OFFSET; error text on failure or short data.
  virtual std::expected<void, std::string> read_at(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
};

class MemoryZipSource final : public ZipSource {
 public:
  explicit MemoryZipSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::expected<void, std::string> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;

 private:
  std::span<const std::uint8_t> bytes_;
};

// An open file read through an 8192-byte buffer.
class BufferedFileZipSource final : public ZipSource {
 public:
  BufferedFileZipSource(UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}
  std::uint64_t size() const override { return size_; }
  std::expected<void, std::string> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override;

 private:
  UniqueFd fd_;
  std::uint64_t size_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t buffer_start_ = 0;
};

struct ZipEntryInfo {
  std::string name;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;
  std::uint64_t size = 0;
  std::uint64_t header_offset = 0;
};

// Where an entry's data lies, once its local header has been checked.
struct ZipEntryData {
  const ZipEntryInfo* entry = nullptr;
  std::uint64_t offset = 0;
};

class ZipReader {
 public:
  // Reads the end record and the central directory, every record checked against the source's size.
  static std::expected<ZipReader, std::string> open(ZipSource& source);

  const std::vector<ZipEntryInfo>& entries() const { return entries_; }
  // The entry of exactly NAME, or a zip error text.
  std::expected<const ZipEntryInfo*, std::string> find(std::string_view name) const;
  // Checks the entry's local header and locates its data.
  std::expected<ZipEntryData, std::string> open_entry(const ZipEntryInfo& entry);
  // The entry's bytes, refused when it holds more than MAX_BYTES, its data does not inflate to its
  // recorded size, or its CRC does not match.
  std::expected<std::vector<std::uint8_t>, std::string> read_entry(const ZipEntryData& data, std::uint64_t max_bytes);

 private:
  explicit ZipReader(ZipSource& source) : source_(&source) {}
  ZipSource* source_;
  std::vector<ZipEntryInfo> entries_;
};

}  // namespace spokewright
