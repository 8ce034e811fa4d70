#pragma once
// Seekable byte sources and sinks. A source knows its size, so every length read from a file can be
// checked against what is there before anything of that length is reserved.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <vector>

#include "pak/types.hpp"

namespace pak {

class PakStream {
 public:
  virtual ~PakStream() = default;
  // Fills OUT completely, or fails (at the end of data with the end-of-data error).
  virtual PakResult<void> read_into(std::span<std::uint8_t> out) = 0;
  virtual PakResult<void> seek(std::uint64_t position) = 0;
  virtual PakResult<void> seek_from_end(std::uint64_t back) = 0;
  virtual std::uint64_t position() const = 0;
  virtual std::uint64_t size() const = 0;
  std::uint64_t remaining() const {
    const std::uint64_t pos = position();
    const std::uint64_t total = size();
    return pos < total ? total - pos : 0;
  }
};

// A view of bytes in memory; the bytes must outlive the stream.
class MemoryStream final : public PakStream {
 public:
  explicit MemoryStream(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  PakResult<void> read_into(std::span<std::uint8_t> out) override;
  PakResult<void> seek(std::uint64_t position) override;
  PakResult<void> seek_from_end(std::uint64_t back) override;
  std::uint64_t position() const override { return position_; }
  std::uint64_t size() const override { return bytes_.size(); }
  // The next N bytes without copying; fails like read_into when fewer remain.
  PakResult<std::span<const std::uint8_t>> take(std::uint64_t n);

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t position_ = 0;
};

class FileStream final : public PakStream {
 public:
  // Opens an existing regular file (links followed) for reading. A FIFO, device or folder in its
  // place is refused at once (EINVAL, EISDIR), never waited on; the errno is kept in the error
  // (`PakError::os_error_code`).
  static PakResult<FileStream> open(const std::filesystem::path& path);
  FileStream(FileStream&& other) noexcept;
  FileStream& operator=(FileStream&& other) noexcept;
  FileStream(const FileStream&) = delete;
  FileStream& operator=(const FileStream&) = delete;
  ~FileStream() override;

  PakResult<void> read_into(std::span<std::uint8_t> out) override;
  PakResult<void> seek(std::uint64_t position) override;
  PakResult<void> seek_from_end(std::uint64_t back) override;
  std::uint64_t position() const override { return position_; }
  std::uint64_t size() const override { return size_; }

 private:
  FileStream(std::FILE* file, std::uint64_t size) : file_(file), size_(size) {}
  std::FILE* file_ = nullptr;
  std::uint64_t size_ = 0;
  std::uint64_t position_ = 0;
};

class PakSink {
 public:
  virtual ~PakSink() = default;
  virtual PakResult<void> write(std::span<const std::uint8_t> bytes) = 0;
  // Bytes written so far, buffered ones included.
  virtual std::uint64_t position() const = 0;
  virtual PakResult<void> flush() = 0;
};

class MemorySink final : public PakSink {
 public:
  PakResult<void> write(std::span<const std::uint8_t> bytes) override;
  std::uint64_t position() const override { return bytes_.size(); }
  PakResult<void> flush() override { return {}; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::vector<std::uint8_t> take_bytes() { return std::move(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// Creates (or truncates) a regular file; writes are buffered until flush. A symbolic link at the
// path fails (ELOOP) rather than truncating the file it points to; a FIFO or device is refused.
// create_new refuses anything already at the path (EEXIST), so a hard link planted at a temporary
// name is never truncated through.
class FileSink final : public PakSink {
 public:
  static PakResult<FileSink> create(const std::filesystem::path& path);
  static PakResult<FileSink> create_new(const std::filesystem::path& path);
  FileSink(FileSink&& other) noexcept;
  FileSink& operator=(FileSink&& other) noexcept;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;
  ~FileSink() override;

  PakResult<void> write(std::span<const std::uint8_t> bytes) override;
  std::uint64_t position() const override { return position_; }
  PakResult<void> flush() override;

 private:
  explicit FileSink(std::FILE* file) : file_(file) {}
  static PakResult<FileSink> open_with(const std::filesystem::path& path, int flags);
  std::FILE* file_ = nullptr;
  std::uint64_t position_ = 0;
};

}  // namespace pak
