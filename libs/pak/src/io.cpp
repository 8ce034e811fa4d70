/*
 * Implements the byte sources and sinks over memory and over stdio files. Files are opened through
 * open_regular, which accepts regular files alone, and the descriptor then passes to a FILE that
 * the stream or sink owns until it is moved from or destroyed. Each object tracks its own
 * position, and reads either fill the whole span or return an error. System failures come back as
 * PakError values built from errno, which is why errno is saved or cleared around calls.
 */
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <utility>

#include "pak/io.hpp"

namespace pak {
namespace {

PakError os_error(int code) { return PakError::os(code); }

// O_NONBLOCK so that a FIFO in the file's place neither blocks the open nor is read; it is cleared
// once the file is known to be regular. Answers the descriptor or -errno.
int open_regular(const std::filesystem::path& path, int flags, mode_t mode, struct stat& st) {
  int fd;
  // A signal can interrupt the open before it has done anything, so EINTR means try again.
  do {
    fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -errno;
  int code = 0;
  // Checks the open descriptor and not the path, so the file examined is the file used even if the
  // path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    code = errno;
  } else if (S_ISDIR(st.st_mode)) {
    code = EISDIR;
  } else if (!S_ISREG(st.st_mode)) {
    code = EINVAL;
  } else {
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) code = errno;
  }
  if (code != 0) {
    ::close(fd);
    // Descriptors are zero or above, so a negated errno cannot be mistaken for one.
    return -code;
  }
  return fd;
}

// Hands FD to a stdio stream; the descriptor is closed on failure.
std::FILE* stream_of(int fd, const char* mode) {
  std::FILE* file = ::fdopen(fd, mode);
  if (file == nullptr) {
    // close may overwrite errno, and the callers read errno after a null result, so the code of
    // fdopen is kept and put back.
    const int code = errno;
    ::close(fd);
    errno = code;
  }
  return file;
}

// fseek takes a long, so an offset above this cannot be passed to it.
constexpr std::uint64_t kMaxSeek = static_cast<std::uint64_t>(std::numeric_limits<long>::max());

}  // namespace

// --- MemoryStream ---------------------------------------------------------------------------

PakResult<void> MemoryStream::read_into(std::span<std::uint8_t> out) {
  // All bounds checks are left to take; on failure the caller's span is untouched.
  auto bytes = take(out.size());
  if (!bytes) return std::unexpected(std::move(bytes).error());
  if (!out.empty()) std::memcpy(out.data(), bytes->data(), out.size());
  return {};
}

PakResult<std::span<const std::uint8_t>> MemoryStream::take(std::uint64_t n) {
  // Compares n with the bytes left, since position_ + n could wrap. The first test guards the
  // subtraction, because seek may have put the position beyond the end.
  if (position_ > bytes_.size() || n > bytes_.size() - position_) {
    // A failed take uses up the rest: with 10 bytes and position 8, asking for 4 fails and leaves
    // the position at 10.
    position_ = std::max<std::uint64_t>(position_, bytes_.size());
    return std::unexpected(PakError::end_of_data());
  }
  auto view = bytes_.subspan(position_, n);
  position_ += n;
  return view;
}

PakResult<void> MemoryStream::seek(std::uint64_t position) {
  // A position past the end is accepted here; the error appears at the next take.
  if (position > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::unexpected(PakError::io("invalid seek to a negative or overflowing position"));
  position_ = position;
  return {};
}

PakResult<void> MemoryStream::seek_from_end(std::uint64_t back) {
  if (back > bytes_.size()) return std::unexpected(PakError::io("invalid seek to a negative or overflowing position"));
  position_ = bytes_.size() - back;
  return {};
}

// --- FileStream -----------------------------------------------------------------------------

PakResult<FileStream> FileStream::open(const std::filesystem::path& path) {
  struct stat st {};
  const int fd = open_regular(path, O_RDONLY, 0, st);
  if (fd < 0) return std::unexpected(os_error(-fd));
  std::FILE* file = stream_of(fd, "rb");
  if (file == nullptr) return std::unexpected(os_error(errno));
  return FileStream(file, st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0);
}

FileStream::FileStream(FileStream&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), size_(other.size_), position_(other.position_) {}

FileStream& FileStream::operator=(FileStream&& other) noexcept {
  if (this != &other) {
    // Closes the file held so far before taking over the other one, which would otherwise leak.
    if (file_ != nullptr) std::fclose(file_);
    file_ = std::exchange(other.file_, nullptr);
    size_ = other.size_;
    position_ = other.position_;
  }
  return *this;
}

FileStream::~FileStream() {
  if (file_ != nullptr) std::fclose(file_);
}

PakResult<void> FileStream::read_into(std::span<std::uint8_t> out) {
  if (out.empty()) return {};
  errno = 0;
  const std::size_t got = std::fread(out.data(), 1, out.size(), file_);
  // Counts partial reads too, so that position_ agrees with the stdio position when the read falls
  // short.
  position_ += got;
  if (got == out.size()) return {};
  if (std::ferror(file_) != 0) {
    const int code = errno != 0 ? errno : EIO;
    // Clears the sticky error and end flags so that a later seek and read start afresh; the code
    // was saved first.
    std::clearerr(file_);
    return std::unexpected(os_error(code));
  }
  std::clearerr(file_);
  return std::unexpected(PakError::end_of_data());
}

PakResult<void> FileStream::seek(std::uint64_t position) {
  if (position > kMaxSeek) return std::unexpected(os_error(EINVAL));
  if (std::fseek(file_, static_cast<long>(position), SEEK_SET) != 0) return std::unexpected(os_error(errno));
  // Updated only after fseek has succeeded, so a failed seek keeps the old position.
  position_ = position;
  return {};
}

PakResult<void> FileStream::seek_from_end(std::uint64_t back) {
  // What the system answers for a seek before the start.
  if (back > size_) return std::unexpected(os_error(EINVAL));
  return seek(size_ - back);
}

// --- sinks ----------------------------------------------------------------------------------

PakResult<void> MemorySink::write(std::span<const std::uint8_t> bytes) {
  try {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  } catch (const std::bad_alloc&) {
    return std::unexpected(PakError::io("out of memory"));
  } catch (const std::length_error&) {
    return std::unexpected(PakError::io("out of memory"));
  }
  return {};
}

PakResult<FileSink> FileSink::open_with(const std::filesystem::path& path, int flags) {
  struct stat st {};
  // O_NOFOLLOW makes the open fail if the last path component is a symbolic link. The mode 0666 is
  // narrowed by the process umask.
  const int fd = open_regular(path, O_WRONLY | O_CREAT | O_NOFOLLOW | flags, 0666, st);
  if (fd < 0) return std::unexpected(os_error(-fd));
  std::FILE* file = stream_of(fd, "wb");
  if (file == nullptr) return std::unexpected(os_error(errno));
  // setvbuf must come before any other operation on the stream; this asks for a 64 KiB buffer.
  std::setvbuf(file, nullptr, _IOFBF, 1 << 16);
  return FileSink(file);
}

PakResult<FileSink> FileSink::create(const std::filesystem::path& path) { return open_with(path, O_TRUNC); }

// With O_EXCL an existing file is an error, whereas create empties it.
PakResult<FileSink> FileSink::create_new(const std::filesystem::path& path) { return open_with(path, O_EXCL); }

FileSink::FileSink(FileSink&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), position_(other.position_) {}

FileSink& FileSink::operator=(FileSink&& other) noexcept {
  if (this != &other) {
    if (file_ != nullptr) std::fclose(file_);
    file_ = std::exchange(other.file_, nullptr);
    position_ = other.position_;
  }
  return *this;
}

FileSink::~FileSink() {
  // The result of fclose is dropped here, so a caller who must learn of late write errors has to
  // call flush first.
  if (file_ != nullptr) std::fclose(file_);
}

PakResult<void> FileSink::write(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return {};
  errno = 0;
  const std::size_t put = std::fwrite(bytes.data(), 1, bytes.size(), file_);
  // Counts bytes accepted by stdio, which may still sit in its buffer.
  position_ += put;
  if (put != bytes.size()) return std::unexpected(os_error(errno != 0 ? errno : EIO));
  return {};
}

PakResult<void> FileSink::flush() {
  errno = 0;
  if (std::fflush(file_) != 0) return std::unexpected(os_error(errno != 0 ? errno : EIO));
  return {};
}

}  // namespace pak
