#pragma once
// Deleting a file that was checked to lie inside a folder, so that nothing swapped in after the check
// (a folder turned into a link to elsewhere, another file put in the checked one's place) is followed:
// the walk starts at an open descriptor of the folder and opens each folder below it without following
// links, and the file itself is looked at, never through a link, right before it is unlinked.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "platform/file_system.hpp"
#include "platform/unique_fd.hpp"

namespace spokewright {

// Which file was checked (FileMetadata's device and inode).
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

struct ContainedRemovalError {
  // True when the path no longer leads, link-free, to the checked file: a folder component or the file
  // is a link, a folder component is no folder, or another file stands in the checked one's place.
  bool outside = false;
  OsError error;  // the system error otherwise
};

// Opens the folder PATH; a link as its last component is refused (ENOTDIR or ELOOP), the components before are
// taken as they are (the caller hands a path already resolved).
std::expected<UniqueFd, OsError> open_folder_no_follow(const std::filesystem::path& path);

// The identity of the folder open at FD.
std::expected<FileIdentity, OsError> folder_identity(int fd);

// Unlinks COMPONENTS (folder names, then the file's name; none of them empty, ".", ".." or holding a
// "/") below the folder open at ROOT, when the file there is still CHECKED. A folder in the file's
// place is not removed: the unlink answers EISDIR.
std::expected<void, ContainedRemovalError> remove_contained_file(int root, std::span<const std::string> components,
                                                                 FileIdentity checked);

}  // namespace spokewright
