// Replacing the running executable: the new file is written and synced beside it, then renamed over it.
// The running process keeps the old inode, so it goes on working until it restarts.
#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/unique_fd.hpp"
#include "platform/updater/updater.hpp"

namespace spokewright::updater {
namespace {

std::string os_error(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

constexpr unsigned kMaxTempAttempts = 100;

// write() may take fewer bytes than asked, so each turn drops the part already written and goes on
// with the rest: of 10 bytes with 4 taken, the next call starts at byte 4. A call interrupted by a
// signal is repeated.
std::expected<void, std::string> write_all(int fd, std::span<const std::uint8_t> content) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    content = content.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, std::string> fill(int fd, mode_t mode, std::span<const std::uint8_t> content) {
  if (auto ok = write_all(fd, content); !ok) return ok;
  // The umask may have narrowed the mode at creation.
  if (::fchmod(fd, mode) != 0) return std::unexpected(os_error(errno));
  // Synced before the caller renames, so that after a crash the target's name does not lead to a
  // file whose bytes never reached the disk.
  if (::fsync(fd) != 0) return std::unexpected(os_error(errno));
  return {};
}

}  // namespace

std::expected<void, std::string> replace_executable(const std::filesystem::path& target,
                                                    std::span<const std::uint8_t> content) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) {
    return std::unexpected(fmt::format("Could not read {}: {}", target.string(), os_error(errno)));
  }
  if (!S_ISREG(st.st_mode)) return std::unexpected(fmt::format("{} is not a regular file", target.string()));
  const mode_t mode = st.st_mode & 07777;
  // A bare file name has an empty parent path, which open() would refuse; "." stands for the
  // working folder.
  const std::filesystem::path dir = target.parent_path().empty() ? "." : target.parent_path();
  const std::string name = target.filename().string();

  std::filesystem::path temp;
  int fd = -1;
  // The temporary file sits in the target's own folder because rename() cannot cross file systems.
  // O_EXCL makes a name already taken fail with EEXIST, and the next number is tried:
  // .app.812.0.update, then .app.812.1.update. Another error ends the search at once.
  for (unsigned attempt = 0; attempt < kMaxTempAttempts && fd < 0; ++attempt) {
    temp = dir / fmt::format(".{}.{}.{}.update", name, ::getpid(), attempt);
    // Created with the owner's bits at most: a 0755 target starts as 0700 and gets its full mode
    // from fill() once the content is written.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 0700);
    if (fd < 0 && errno != EEXIST) {
      return std::unexpected(fmt::format("Could not write the update beside {}: {}", target.string(), os_error(errno)));
    }
  }
  if (fd < 0) {
    return std::unexpected(fmt::format("Could not write the update beside {}: {}", target.string(), os_error(EEXIST)));
  }
  UniqueFd file(fd);
  // The message is built before the call, so errno is read before unlink() can change it.
  auto discard = [&](std::string message) -> std::expected<void, std::string> {
    ::unlink(temp.c_str());
    return std::unexpected(std::move(message));
  };
  if (auto ok = fill(file.get(), mode, content); !ok) {
    return discard(fmt::format("Could not write the update beside {}: {}", target.string(), ok.error()));
  }
  // Closed by hand before the rename, so that a late write error still leaves the old executable
  // in place.
  if (file.close() != 0) {
    return discard(fmt::format("Could not write the update beside {}: {}", target.string(), os_error(errno)));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    return discard(fmt::format("Could not replace {}: {}", target.string(), os_error(errno)));
  }
  // Make the rename itself durable.
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    UniqueFd dir_fd(dfd);
    if (::fsync(dir_fd.get()) != 0) {
      return std::unexpected(fmt::format("Could not sync the folder of {}: {}", target.string(), os_error(errno)));
    }
  }
  return {};
}

}  // namespace spokewright::updater
