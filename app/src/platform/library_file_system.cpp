/*
 * Answers questions about folders and files through POSIX directory and stat calls, turning a
 * failed call's errno into an OsError. Listing and metadata share one mapping from mode bits to
 * entry kind, while whole-file reads are passed on to the general file system object. The one
 * shared instance holds no state, so its calls need no particular order. A separate conversion
 * folds seconds and nanoseconds into one saturating millisecond count.
 */
#include "platform/library_file_system.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace spokewright {
namespace {

EntryKind kind_of(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kRegular;
  if (S_ISDIR(mode)) return EntryKind::kDirectory;
  if (S_ISLNK(mode)) return EntryKind::kSymlink;
  return EntryKind::kOther;
}

// Closes the stream, and with it the descriptor that fdopendir took over, on every way out of a
// listing.
class DirectoryHandle {
 public:
  explicit DirectoryHandle(DIR* dir) : dir_(dir) {}
  DirectoryHandle(const DirectoryHandle&) = delete;
  DirectoryHandle& operator=(const DirectoryHandle&) = delete;
  ~DirectoryHandle() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

class SystemLibraryFileSystem final : public LibraryFileSystem {
 public:
  std::expected<std::vector<DirectoryEntry>, OsError> list_directory(const std::filesystem::path& folder) override {
    // O_NONBLOCK and O_DIRECTORY: a FIFO in the folder's place is refused, never waited on.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(OsError{errno});
    // From here the stream owns fd; only when fdopendir fails must fd be closed by hand.
    DirectoryHandle dir(::fdopendir(fd));
    if (dir.get() == nullptr) {
      // Copied before close, which may overwrite errno.
      OsError error{errno};
      ::close(fd);
      return std::unexpected(error);
    }
    struct stat folder_status {};
    // Without the folder's own device number a mount cannot be told from a plain folder, so every
    // entry then reports mount_point as false.
    const bool have_device = ::fstat(fd, &folder_status) == 0;
    std::vector<DirectoryEntry> entries;
    for (;;) {
      errno = 0;
      const struct dirent* item = ::readdir(dir.get());
      if (item == nullptr) break;  // the end, or an entry that cannot be read: keep what came before
      std::string name = item->d_name;
      if (name == "." || name == "..") continue;
      DirectoryEntry entry{std::move(name), EntryKind::kOther, false};
      const bool maybe_directory = item->d_type == DT_DIR || item->d_type == DT_UNKNOWN;
      switch (item->d_type) {
        case DT_REG:
          entry.kind = EntryKind::kRegular;
          break;
        case DT_DIR:
          entry.kind = EntryKind::kDirectory;
          break;
        case DT_LNK:
          entry.kind = EntryKind::kSymlink;
          break;
        default:
          break;
      }
      if (maybe_directory) {
        // Directories need their own status: the type when the folder's file system gives none, and
        // the device, since a folder mounted here is never followed.
        struct stat st {};
        // Looked up relative to fd, so the folder may be renamed meanwhile. An entry that has
        // vanished or cannot be examined is left out, not reported as an error.
        if (::fstatat(fd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        entry.kind = kind_of(st.st_mode);
        entry.mount_point = entry.kind == EntryKind::kDirectory && have_device && st.st_dev != folder_status.st_dev;
      }
      entries.push_back(std::move(entry));
    }
    return entries;
  }

  std::expected<FileMetadata, OsError> metadata(const std::filesystem::path& path, bool follow_links) override {
    struct stat st {};
    int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (rc != 0) return std::unexpected(OsError{errno});
    FileMetadata out;
    out.kind = kind_of(st.st_mode);
    out.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    out.modified_seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    out.modified_nanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
    out.device = static_cast<std::uint64_t>(st.st_dev);
    out.inode = static_cast<std::uint64_t>(st.st_ino);
    return out;
  }

  std::expected<std::vector<std::uint8_t>, OsError> read_file(const std::filesystem::path& path,
                                                              std::uint64_t max_bytes) override {
    return system_file_system().read_file(path, max_bytes);
  }
};

}  // namespace

LibraryFileSystem& system_library_file_system() {
  static SystemLibraryFileSystem instance;
  return instance;
}

std::uint64_t modified_milliseconds(const FileMetadata& metadata) {
  if (metadata.modified_seconds < 0) return 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const auto seconds = static_cast<std::uint64_t>(metadata.modified_seconds);
  // Truncates: 2 s and 999'999'999 ns give 2999, not 3000.
  const std::uint64_t millis = metadata.modified_nanoseconds / 1'000'000u;
  // Tested by division so that the test itself cannot overflow: seconds * 1000 + millis fits
  // exactly when seconds is at most (kMax - millis) / 1000.
  if (seconds > (kMax - millis) / 1000u) return kMax;
  return seconds * 1000u + millis;
}

}  // namespace spokewright
