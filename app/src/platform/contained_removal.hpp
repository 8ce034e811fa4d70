#pragma once
// Files below a folder, reached from an open descriptor of it without following any link, so that
// nothing swapped in (a folder turned into a link to elsewhere, another file put in a checked one's
// place) is followed. Deleting a file that was checked to lie inside a folder: each folder below is
// opened without following links, and the file itself is looked at, never through a link, right before
// it is unlinked. Writing a file there: the folders are made and opened the same way, and the new
// content is written under a temporary name that is created, never followed, and renamed over the file.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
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

// Opens FOLDERS (names as for remove_contained_file) one below the other from the folder open at ROOT,
// making each that is missing (mode 0777 less the umask); a link or anything but a folder on the way
// fails with ELOOP or ENOTDIR, never followed.
std::expected<UniqueFd, OsError> open_folders_below(int root, std::span<const std::string> folders);

// What the name NAME in the folder open at FOLDER holds, links not followed; none when nothing.
struct ContainedEntry {
  bool regular = false;  // a regular file; otherwise a link, folder or special file
  bool link = false;
  bool folder = false;
  FileIdentity identity;
};
std::expected<std::optional<ContainedEntry>, OsError> entry_below(int folder, const std::string& name);

// Unlinks the name NAME (as for entry_below) in the folder open at FOLDER; a link there goes, never
// what it points to, and a folder is not removed.
std::expected<void, OsError> remove_name_below(int folder, const std::string& name);

// Puts BYTES under NAME in the folder open at FOLDER in one rename: TEMPORARY (another name there;
// anything at it is unlinked first) is created without following links and exclusively, written,
// flushed to the disk and renamed over NAME, which therefore holds its old content or the new one,
// whole, at every moment; the folder is flushed after. On failure the temporary name is removed.
std::expected<void, OsError> replace_file_below(int folder, const std::string& name, const std::string& temporary,
                                                std::span<const std::uint8_t> bytes);

}  // namespace spokewright
