/*
 * Reads with pread and sizes with fstat, neither of which moves the descriptor's file position.
 */
#include "platform/positioned_read.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace spokewright {

std::expected<std::size_t, OsError> read_at(const UniqueFd& fd, std::uint64_t offset, std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const std::uint64_t at = offset + done;
    if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) break;  // past any file's end
    // Resumes after what has arrived: if 100 bytes are wanted and 60 come, the next call asks for
    // 40 at offset + 60.
    const ssize_t n = ::pread(fd.get(), out.data() + done, out.size() - done, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    // An error discards the count of bytes already read.
    if (n < 0) return std::unexpected(OsError{errno});
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return done;
}

std::expected<std::uint64_t, OsError> open_file_size(const UniqueFd& fd) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(OsError{errno});
  return st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

}  // namespace spokewright
