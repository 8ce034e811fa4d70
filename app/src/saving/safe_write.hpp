#pragma once
// Every file replacement of the editor: new content staged in temporary files beside the targets, the
// old content kept as timestamped backups, then the new files moved into place; any failure puts
// every target back as it was.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/records.hpp"
#include "platform/file_system.hpp"

namespace spokewright {

struct PendingFile {
  std::filesystem::path path;
  std::vector<std::uint8_t> bytes;
};

struct StagedFile {
  std::filesystem::path path;
  std::filesystem::path temp_path;
  std::optional<std::filesystem::path> backup_path;
  // The backup is a second name (a hard link) of the old file, which still holds the target's name
  // until the new file is renamed over it; false when the target was moved to the backup name.
  bool backup_is_link = false;
};

// What the safe write reads of the machine; tests hand in fakes.
struct SafeWriteContext {
  FileSystem* file_system = nullptr;
  std::function<std::chrono::system_clock::time_point()> now;
  std::uint64_t process_id = 0;
  // Whether a process id is running, for the temporary files that ended processes left; empty: none
  // is removed.
  std::function<bool(std::uint64_t)> process_running;
};

// The host's file system, the system clock, this process's id and the system's process table.
SafeWriteContext system_safe_write_context();

// Writes every pending file as one unit and answers the backups made, one per target that existed, in
// the order of FILES. On failure every target holds its old content again and the call's temporary
// files are gone. Calls within this process run one at a time.
//
// Each backup is made as a hard link of its target, so the target's name holds a complete file, old or
// new, at every moment: a crash at any step leaves no target missing. Where the file system has no hard
// links the target is moved to its backup name instead. Temporary files of these targets' names left by
// processes that no longer run are removed first.
std::expected<std::vector<std::filesystem::path>, std::string> safe_write_files(std::span<const PendingFile> files);
std::expected<std::vector<std::filesystem::path>, std::string> safe_write_files(std::span<const PendingFile> files,
                                                                                const SafeWriteContext& context);

// The checks of a save destination made before the editor lock is taken: extension, absolute, parent
// folder present and a folder. Answers the destination path or the refusal.
std::expected<std::filesystem::path, std::string> check_save_destination(std::string_view path_text,
                                                                         FileSystem& file_system);

// The refusal of the health gate: "Health check blocked saving: 1 new error and 4 total errors".
std::string health_gate_message(std::uint64_t new_error_count, std::uint64_t error_count);

// The file work of a save once the gate has passed: serializes through SERIALIZE (its failure is
// "Could not serialize the database: {}"), then safe-writes the database and, when COMPANION_BYTES is
// given, the companion unchanged beside it. The editor session is the caller's to update on success.
using DatabaseSerializer = std::function<std::expected<std::vector<std::uint8_t>, std::string>()>;
std::expected<SaveDatabaseResult, std::string> write_database_files(const std::filesystem::path& destination,
                                                                    const DatabaseSerializer& serialize,
                                                                    const std::vector<std::uint8_t>* companion_bytes,
                                                                    const SafeWriteContext& context);

}  // namespace spokewright
