#pragma once
// The file operations that saving, restoring and the save-safety check need, behind one interface so
// tests can make any single step fail (tests run as root, where permission tricks do not fail).
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "platform/unique_fd.hpp"

namespace spokewright {

// An operating-system error code (errno).
struct OsError {
  int code = 0;
};

// strerror(code) + " (os error N)".
std::string os_error_text(int code);
inline std::string os_error_text(const OsError& error) { return os_error_text(error.code); }
bool is_not_found(const OsError& error);

enum class EntryKind { kRegular, kDirectory, kSymlink, kOther };

struct EntryStatus {
  EntryKind kind = EntryKind::kOther;
  std::chrono::system_clock::time_point modified;
};

// A failed write of a new file; `created` tells whether the file exists now and must be cleaned up.
struct NewFileError {
  OsError error;
  bool created = false;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Creates PATH as a new file (never replacing anything), writes BYTES, flushes them to the disk and
  // closes it. A name that exists fails with EEXIST and `created` false.
  virtual std::expected<void, NewFileError> write_new_file(const std::filesystem::path& path,
                                                           std::span<const std::uint8_t> bytes) = 0;
  // The metadata of PATH; FOLLOW_LINKS false describes a symbolic link itself.
  virtual std::expected<EntryStatus, OsError> status(const std::filesystem::path& path, bool follow_links) = 0;
  // Renames FROM to TO only when TO does not exist (EEXIST otherwise).
  virtual std::expected<void, OsError> rename_no_replace(const std::filesystem::path& from,
                                                         const std::filesystem::path& to) = 0;
  // Makes TO a second name of the file FROM (a hard link; a symbolic link is linked itself, never
  // followed); EEXIST when TO exists. A file system without hard links refuses with EPERM or alike.
  virtual std::expected<void, OsError> link_no_replace(const std::filesystem::path& from,
                                                       const std::filesystem::path& to) = 0;
  // Renames FROM to TO, atomically replacing TO.
  virtual std::expected<void, OsError> rename_replace(const std::filesystem::path& from,
                                                      const std::filesystem::path& to) = 0;
  virtual std::expected<void, OsError> remove_file(const std::filesystem::path& path) = 0;
  // The names in FOLDER, without "." and "..", in no particular order.
  virtual std::expected<std::vector<std::string>, OsError> list_names(const std::filesystem::path& folder) = 0;
  // Flushes a folder's entries (after renames) to the disk; best effort.
  virtual void sync_directory(const std::filesystem::path& path) = 0;
  // The whole content of the regular file PATH. A directory fails with EISDIR, another kind of file with
  // EINVAL, and a file of more than MAX_BYTES with EFBIG, before anything is allocated for it.
  virtual std::expected<std::vector<std::uint8_t>, OsError> read_file(const std::filesystem::path& path,
                                                                      std::uint64_t max_bytes) = 0;
  // Opens an existing file for reading and writing (never creating it) and closes it at once.
  virtual std::expected<void, OsError> probe_read_write(const std::filesystem::path& path) = 0;
};

// The host's file system.
FileSystem& system_file_system();

// The names in the folder open at FOLDER, as FileSystem::list_names gives them; FOLDER stays open.
std::expected<std::vector<std::string>, OsError> list_folder_names(int folder);

// Opens an existing regular file (links followed) for reading. The open does not wait on a FIFO in
// the file's place: such a file is refused (EINVAL; a folder EISDIR), and the descriptor of a
// regular file is handed back blocking. Every read of an outside file starts here.
std::expected<UniqueFd, OsError> open_regular_file(const std::filesystem::path& path);
// Reads up to OUT.size() bytes from FD at its position, retrying on EINTR; 0 at the end of the file.
std::expected<std::size_t, OsError> read_some(const UniqueFd& fd, std::span<std::uint8_t> out);
// Flushes the data of the file at PATH (links followed) to the disk before it is renamed into place;
// best effort.
void sync_file(const std::filesystem::path& path);

// The bytes of the regular file PATH (opened as open_regular_file does), but never more than LIMIT + 1
// of them, however large the file is or grows while it is read: a result longer than LIMIT says that
// the file is larger than that.
std::expected<std::vector<std::uint8_t>, OsError> read_file_capped(const std::filesystem::path& path,
                                                                   std::uint64_t limit);
// The same from the open regular file FD, from its current position.
std::expected<std::vector<std::uint8_t>, OsError> read_file_capped(const UniqueFd& fd, std::uint64_t limit);

// Creates PATH or truncates the file there, writes BYTES and closes it; no folders are made. The open
// does not wait: a FIFO without a reader fails at once (ENXIO), and one with a reader is written whole.
// One whose reader goes away fails with EPIPE: the thread's SIGPIPE is held back meanwhile, so that
// signal never ends the program.
std::expected<void, OsError> write_whole_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// The no-replace rename built from link(2) + unlink(2), for file systems that refuse RENAME_NOREPLACE.
std::expected<void, OsError> rename_by_link(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether a failed hard link says that the file system (or the file, a folder) takes none, rather
// than that the link's name is taken or its folder unusable.
bool refuses_hard_links(const OsError& error);

enum class SecondName { kLinked, kMoved };

// Makes TO a name of the file at FROM without replacing anything at TO (EEXIST passes through): a hard
// link, so FROM keeps naming the file and is never missing; where the file system refuses hard links,
// or TRY_LINK is false, FROM is moved to TO with a no-replace rename instead. Answers which was done.
// A link at FROM is linked or moved itself, never followed.
std::expected<SecondName, OsError> link_or_move_no_replace(FileSystem& file_system, const std::filesystem::path& from,
                                                           const std::filesystem::path& to, bool try_link = true);

}  // namespace spokewright
