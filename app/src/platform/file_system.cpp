#include "platform/file_system.hpp"

#include "platform/memory.hpp"
#include "platform/unique_fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace spokewright {
namespace {

std::unexpected<OsError> last_error() { return std::unexpected(OsError{errno}); }

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::chrono::system_clock::time_point to_time_point(const struct timespec& ts) {
  using namespace std::chrono;
  return system_clock::time_point(duration_cast<system_clock::duration>(seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec)));
}

// Holds back SIGPIPE in the calling thread while it lives, so that a write into a pipe whose reader has
// gone answers EPIPE instead of ending the process; a SIGPIPE such a write raised is taken away before
// the mask is put back.
class SigpipeHold {
 public:
  SigpipeHold() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    was_pending_ = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    ::pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  SigpipeHold(const SigpipeHold&) = delete;
  SigpipeHold& operator=(const SigpipeHold&) = delete;
  ~SigpipeHold() {
    if (raised_ && !was_pending_) {
      const struct timespec none {};
      while (::sigtimedwait(&pipe_, nullptr, &none) < 0 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  void raised() { raised_ = true; }

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool was_pending_ = false;
  bool raised_ = false;
};

class SystemFileSystem final : public FileSystem {
 public:
  std::expected<void, NewFileError> write_new_file(const std::filesystem::path& path,
                                                   std::span<const std::uint8_t> bytes) override {
    UniqueFd fd(open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666));
    if (fd.get() < 0) return std::unexpected(NewFileError{OsError{errno}, false});
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(NewFileError{OsError{errno}, true});
      }
      done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) return std::unexpected(NewFileError{OsError{errno}, true});
    if (fd.close() != 0 && errno != EINTR) return std::unexpected(NewFileError{OsError{errno}, true});
    return {};
  }

  std::expected<EntryStatus, OsError> status(const std::filesystem::path& path, bool follow_links) override {
    struct stat st {};
    int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) return last_error();
    EntryStatus out;
    if (S_ISREG(st.st_mode)) {
      out.kind = EntryKind::kRegular;
    } else if (S_ISDIR(st.st_mode)) {
      out.kind = EntryKind::kDirectory;
    } else if (S_ISLNK(st.st_mode)) {
      out.kind = EntryKind::kSymlink;
    }
    out.modified = to_time_point(st.st_mtim);
    return out;
  }

  std::expected<void, OsError> rename_no_replace(const std::filesystem::path& from,
                                                 const std::filesystem::path& to) override {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    // EINVAL: the file system does not know the flag; ENOSYS: the kernel lacks the call.
    if (errno == EINVAL || errno == ENOSYS) return rename_by_link(from, to);
    return last_error();
  }

  std::expected<void, OsError> link_no_replace(const std::filesystem::path& from,
                                               const std::filesystem::path& to) override {
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) return last_error();
    return {};
  }

  std::expected<void, OsError> rename_replace(const std::filesystem::path& from,
                                              const std::filesystem::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
  }

  std::expected<void, OsError> remove_file(const std::filesystem::path& path) override {
    if (::unlink(path.c_str()) != 0) return last_error();
    return {};
  }

  std::expected<std::vector<std::string>, OsError> list_names(const std::filesystem::path& folder) override {
    const UniqueFd fd(
        open_retrying(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) return last_error();
    return list_folder_names(fd.get());
  }

  void sync_directory(const std::filesystem::path& path) override {
    UniqueFd fd(open_retrying(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get());
  }

  std::expected<std::vector<std::uint8_t>, OsError> read_file(const std::filesystem::path& path,
                                                              std::uint64_t max_bytes) override {
    // O_NONBLOCK: opening a FIFO in place of a file must not wait for a writer; it is refused below.
    UniqueFd fd(open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) return last_error();
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return last_error();
    if (S_ISDIR(st.st_mode)) return std::unexpected(OsError{EISDIR});
    if (!S_ISREG(st.st_mode)) return std::unexpected(OsError{EINVAL});
    if (st.st_size > 0 && static_cast<std::uint64_t>(st.st_size) > max_bytes) return std::unexpected(OsError{EFBIG});
    // The size is only a hint: the file may change while it is read, so read until the end, but never hold
    // more than one byte past the limit.
    std::vector<std::uint8_t> bytes;
    std::size_t chunk = 1 << 16;
    if (st.st_size > 0) {
      chunk = static_cast<std::size_t>(st.st_size) + 1;
      // Asked for before the first touch, which the hint needs to take effect.
      bytes.reserve(chunk);
      advise_huge_pages(bytes.data(), bytes.capacity());
    }
    std::size_t used = 0;
    for (;;) {
      if (used == bytes.size()) {
        if (used > max_bytes) return std::unexpected(OsError{EFBIG});
        const std::uint64_t room = max_bytes - used;
        bytes.resize(used + (room < chunk ? static_cast<std::size_t>(room) + 1 : chunk));
      }
      ssize_t n = ::read(fd.get(), bytes.data() + used, bytes.size() - used);
      if (n < 0) {
        if (errno == EINTR) continue;
        return last_error();
      }
      if (n == 0) break;
      used += static_cast<std::size_t>(n);
      chunk = 1 << 16;
    }
    if (used > max_bytes) return std::unexpected(OsError{EFBIG});
    bytes.resize(used);
    return bytes;
  }

  std::expected<void, OsError> probe_read_write(const std::filesystem::path& path) override {
    // O_NONBLOCK: never wait on a special file that appeared in place of the regular one.
    UniqueFd fd(open_retrying(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) return last_error();
    return {};
  }
};

}  // namespace

std::string os_error_text(int code) {
  char buffer[256];
  // GNU strerror_r: returns a pointer to the message, which may or may not be BUFFER.
  const char* text = ::strerror_r(code, buffer, sizeof buffer);
  return fmt::format("{} (os error {})", text, code);
}

bool is_not_found(const OsError& error) { return error.code == ENOENT; }

std::expected<UniqueFd, OsError> open_regular_file(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO in place of a file must not wait for a writer; it is refused below.
  UniqueFd fd(open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return last_error();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return last_error();
  if (S_ISDIR(st.st_mode)) return std::unexpected(OsError{EISDIR});
  if (!S_ISREG(st.st_mode)) return std::unexpected(OsError{EINVAL});
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return last_error();
  return fd;
}

std::expected<std::size_t, OsError> read_some(const UniqueFd& fd, std::span<std::uint8_t> out) {
  for (;;) {
    const ssize_t n = ::read(fd.get(), out.data(), out.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return last_error();
  }
}

void sync_file(const std::filesystem::path& path) {
  // O_NONBLOCK: never wait on a FIFO put in the file's place.
  UniqueFd fd(open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() >= 0) ::fsync(fd.get());
}

std::expected<std::vector<std::uint8_t>, OsError> read_file_capped(const std::filesystem::path& path,
                                                                   std::uint64_t limit) {
  auto fd = open_regular_file(path);
  if (!fd) return std::unexpected(fd.error());
  return read_file_capped(*fd, limit);
}

std::expected<std::vector<std::uint8_t>, OsError> read_file_capped(const UniqueFd& fd, std::uint64_t limit) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return last_error();
  // The size is a hint for the first allocation only; what is read decides.
  const std::uint64_t most = limit == UINT64_MAX ? limit : limit + 1;
  std::uint64_t hint = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  if (hint > most) hint = most;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(hint > 0 ? hint : std::min<std::uint64_t>(most, 1 << 16)));
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) {
      if (used >= most) break;
      const std::uint64_t room = most - used;
      bytes.resize(used + static_cast<std::size_t>(std::min<std::uint64_t>(room, 1 << 16)));
    }
    const ssize_t n = ::read(fd.get(), bytes.data() + used, bytes.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  bytes.resize(used);
  return bytes;
}

std::expected<std::vector<std::string>, OsError> list_folder_names(int folder) {
  // The listing reads through a descriptor of its own, so FOLDER stays open and at its place.
  const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return last_error();
  DIR* dir = ::fdopendir(fd);  // owns the descriptor from here on
  if (dir == nullptr) {
    const OsError error{errno};
    ::close(fd);
    return std::unexpected(error);
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const struct dirent* item = ::readdir(dir);
    if (item == nullptr) break;
    std::string name = item->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  const int error = errno;
  ::closedir(dir);
  if (error != 0) return std::unexpected(OsError{error});
  return names;
}

FileSystem& system_file_system() {
  static SystemFileSystem instance;
  return instance;
}

std::expected<void, OsError> write_whole_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  // 0666: the umask decides, as for any file the user creates.
  UniqueFd fd(open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666));
  if (fd.get() < 0) return last_error();
  // Blocking again, so that a pipe with a reader never answers a short EAGAIN write.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return last_error();
  SigpipeHold hold;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EPIPE) hold.raised();
      return last_error();
    }
    done += static_cast<std::size_t>(n);
  }
  if (fd.close() != 0 && errno != EINTR) return last_error();
  return {};
}

std::expected<void, OsError> rename_by_link(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::link(from.c_str(), to.c_str()) != 0) return last_error();
  if (::unlink(from.c_str()) != 0) {
    OsError error{errno};
    ::unlink(to.c_str());
    return std::unexpected(error);
  }
  return {};
}

bool refuses_hard_links(const OsError& error) {
  switch (error.code) {
    case EPERM:
    case EOPNOTSUPP:
    case ENOSYS:
    case EMLINK:
    case EXDEV:
      return true;
    default:
      return false;
  }
}

std::expected<SecondName, OsError> link_or_move_no_replace(FileSystem& file_system, const std::filesystem::path& from,
                                                           const std::filesystem::path& to, bool try_link) {
  if (try_link) {
    auto linked = file_system.link_no_replace(from, to);
    if (linked) return SecondName::kLinked;
    if (!refuses_hard_links(linked.error())) return std::unexpected(linked.error());
  }
  if (auto moved = file_system.rename_no_replace(from, to); !moved) return std::unexpected(moved.error());
  return SecondName::kMoved;
}

}  // namespace spokewright
