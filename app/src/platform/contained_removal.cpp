#include "platform/contained_removal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace spokewright {
namespace {

int open_at_retrying(int dir, const char* name, int flags) {
  int fd;
  do {
    fd = ::openat(dir, name, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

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
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    UniqueFd next(open_at_retrying(folder, components[i].c_str(), kFolderFlags));
    if (next.get() < 0) {
      const int code = errno;
      // ELOOP: a link; ENOTDIR: something else in a folder's place. Either way the path leaves the
      // checked folders.
      return std::unexpected(ContainedRemovalError{code == ELOOP || code == ENOTDIR, {code}});
    }
    held = std::move(next);
    folder = held.get();
  }
  const std::string& leaf = components.back();
  struct stat st {};
  if (::fstatat(folder, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(ContainedRemovalError{false, {errno}});
  if (S_ISLNK(st.st_mode) || static_cast<std::uint64_t>(st.st_dev) != checked.device ||
      static_cast<std::uint64_t>(st.st_ino) != checked.inode)
    return std::unexpected(ContainedRemovalError{true, {EPERM}});
  if (::unlinkat(folder, leaf.c_str(), 0) != 0) return std::unexpected(ContainedRemovalError{false, {errno}});
  return {};
}

}  // namespace spokewright
