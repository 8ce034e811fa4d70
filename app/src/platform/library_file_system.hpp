#pragma once
// What the library scan reads of the file system: folder listings that describe each entry itself
// (links never followed), metadata with size and exact time, whole files. Tests hand in fakes.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_system.hpp"

namespace spokewright {

struct DirectoryEntry {
  std::string name;
  EntryKind kind = EntryKind::kOther;  // of the entry itself: a symbolic link is `symlink`
  bool mount_point = false;            // a directory on another file system than the listed folder
};

struct FileMetadata {
  EntryKind kind = EntryKind::kOther;
  std::uint64_t size = 0;
  std::int64_t modified_seconds = 0;  // since 1970-01-01 UTC; negative before it
  std::uint32_t modified_nanoseconds = 0;
  // Which file it is: equal pairs name the same file (a folder reached twice through a bind mount).
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

class LibraryFileSystem {
 public:
  virtual ~LibraryFileSystem() = default;
  // The entries of FOLDER in the order the file system returns them, without "." and "..". An entry
  // that cannot be read ends the listing early rather than failing it.
  virtual std::expected<std::vector<DirectoryEntry>, OsError> list_directory(const std::filesystem::path& folder) = 0;
  virtual std::expected<FileMetadata, OsError> metadata(const std::filesystem::path& path, bool follow_links) = 0;
  // As FileSystem::read_file: EFBIG for a file of more than MAX_BYTES, nothing allocated for it.
  virtual std::expected<std::vector<std::uint8_t>, OsError> read_file(const std::filesystem::path& path,
                                                                      std::uint64_t max_bytes) = 0;
};

LibraryFileSystem& system_library_file_system();

// Milliseconds since 1970: 0 before it, the largest value when the count does not fit.
std::uint64_t modified_milliseconds(const FileMetadata& metadata);

}  // namespace spokewright
