/*
 * Works on names below a folder that is already open, handing the kernel one name at a time
 * relative to a descriptor, so that no step resolves a longer path again. The callers' folder
 * descriptors are borrowed and stay open; descriptors opened on the way down are held by UniqueFd,
 * which also carries the one handed back. Names are checked before they reach a system call, and
 * failures come back as errno values. A caller can take a file's device and inode from entry_below
 * and pass them to remove_contained_file, which compares them again just before the unlink.
 */
#include "platform/contained_removal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace spokewright {
namespace {

int open_at_retrying(int dir, const char* name, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::openat(dir, name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// O_NOFOLLOW guards only the last component of a path, which is why the walks below open a single
// name per call.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// A "/" would make the kernel walk several components in one call, and a NUL would cut c_str()
// short, so that another name than the checked one is used.
bool usable_component(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

std::expected<UniqueFd, OsError> open_folder_no_follow(const std::filesystem::path& path) {
  UniqueFd fd(open_at_retrying(AT_FDCWD, path.c_str(), kFolderFlags));
  if (fd.get() < 0) return std::unexpected(OsError{errno});
  return fd;
}

std::expected<FileIdentity, OsError> folder_identity(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(OsError{errno});
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::expected<void, ContainedRemovalError> remove_contained_file(int root, std::span<const std::string> components,
                                                                 FileIdentity checked) {
  if (components.empty()) return std::unexpected(ContainedRemovalError{true, {EINVAL}});
  for (const std::string& name : components)
    if (!usable_component(name)) return std::unexpected(ContainedRemovalError{true, {EINVAL}});

  // The descriptor of the folder that holds the current component; ROOT stays the caller's.
  UniqueFd held(-1);
  int folder = root;
  // Stops before the last name: for {"a", "b", "f"} it opens a, then b inside it, and leaves f as
  // the leaf. With one component nothing is opened and the leaf is looked up in ROOT itself.
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    UniqueFd next(open_at_retrying(folder, components[i].c_str(), kFolderFlags));
    if (next.get() < 0) {
      const int code = errno;
      // ELOOP: a link; ENOTDIR: something else in a folder's place. Either way the path leaves the
      // checked folders.
      return std::unexpected(ContainedRemovalError{code == ELOOP || code == ENOTDIR, {code}});
    }
    // Replaced only after the next folder is open, since that open still goes through the old
    // descriptor.
    held = std::move(next);
    folder = held.get();
  }
  const std::string& leaf = components.back();
  struct stat st {};
  if (::fstatat(folder, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(ContainedRemovalError{false, {errno}});
  // Both numbers must match, because an inode number is unique only within its device.
  if (S_ISLNK(st.st_mode) || static_cast<std::uint64_t>(st.st_dev) != checked.device ||
      static_cast<std::uint64_t>(st.st_ino) != checked.inode)
    return std::unexpected(ContainedRemovalError{true, {EPERM}});
  if (::unlinkat(folder, leaf.c_str(), 0) != 0) return std::unexpected(ContainedRemovalError{false, {errno}});
  return {};
}

std::expected<UniqueFd, OsError> open_folders_below(int root, std::span<const std::string> folders) {
  UniqueFd held(-1);
  int folder = root;
  for (const std::string& name : folders) {
    // Names are checked as they are reached, so folders made for earlier names stay when a later
    // one fails.
    if (!usable_component(name)) return std::unexpected(OsError{EINVAL});
    // EEXIST also for a link or file of that name: the open below refuses those.
    if (::mkdirat(folder, name.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(OsError{errno});
    UniqueFd next(open_at_retrying(folder, name.c_str(), kFolderFlags));
    if (next.get() < 0) return std::unexpected(OsError{errno});
    held = std::move(next);
    folder = held.get();
  }
  if (held.get() < 0) {
    // No folders: a descriptor of ROOT itself, which stays the caller's.
    UniqueFd same(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (same.get() < 0) return std::unexpected(OsError{errno});
    return same;
  }
  return held;
}

std::expected<std::optional<ContainedEntry>, OsError> entry_below(int folder, const std::string& name) {
  if (!usable_component(name)) return std::unexpected(OsError{EINVAL});
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // A missing name is an answer, not a failure; other errors are passed on, so that a failed
    // lookup is not taken for a free name.
    if (errno == ENOENT) return std::optional<ContainedEntry>();
    return std::unexpected(OsError{errno});
  }
  return ContainedEntry{S_ISREG(st.st_mode),
                        S_ISLNK(st.st_mode),
                        S_ISDIR(st.st_mode),
                        {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)}};
}

std::expected<void, OsError> remove_name_below(int folder, const std::string& name) {
  if (!usable_component(name)) return std::unexpected(OsError{EINVAL});
  if (::unlinkat(folder, name.c_str(), 0) != 0) return std::unexpected(OsError{errno});
  return {};
}

std::expected<void, OsError> replace_file_below(int folder, const std::string& name, const std::string& temporary,
                                                std::span<const std::uint8_t> bytes) {
  // With equal names the unlink below would remove the old content before the new is written.
  if (!usable_component(name) || !usable_component(temporary) || name == temporary)
    return std::unexpected(OsError{EINVAL});
  // Clears a leftover temporary, which would make the O_EXCL open fail with EEXIST.
  if (::unlinkat(folder, temporary.c_str(), 0) != 0 && errno != ENOENT) return std::unexpected(OsError{errno});
  UniqueFd fd(open_at_retrying(folder, temporary.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666));
  if (fd.get() < 0) return std::unexpected(OsError{errno});
  // The code comes in by value, so errno is read before the unlink can overwrite it.
  const auto fail = [&](int code) -> std::expected<void, OsError> {
    ::unlinkat(folder, temporary.c_str(), 0);
    return std::unexpected(OsError{code});
  };
  std::size_t done = 0;
  // A write may take only part: of 10 bytes, 4 may go first and the next pass offers the other 6.
  // Empty BYTES skip the loop and give an empty file.
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  // On the disk before its name is: a crash never leaves a short file under NAME.
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (fd.close() != 0 && errno != EINTR) return fail(errno);
  if (::renameat(folder, temporary.c_str(), folder, name.c_str()) != 0) return fail(errno);
  ::fsync(folder);
  // The folder flush does not affect the result: NAME already holds the new content by then.
  return {};
}

}  // namespace spokewright
