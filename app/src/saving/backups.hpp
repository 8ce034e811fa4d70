#pragma once
// The backups that saving leaves beside a file: recognising their names, finding the companion backup
// of a database backup, and writing a backup back over the file it was made of.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "saving/safe_write.hpp"

namespace spokewright {

struct ParsedBackupName {
  std::filesystem::path target_path;
  std::string stamp;  // "1700" or "1700.2": the time in milliseconds and any attempt numbers
  std::uint64_t created_ms = 0;
};

// Reads a file name as TARGET.STAMP.bak, where TARGET ends with ".mrd" or ".mrq" and STAMP is a 64-bit
// millisecond count followed by any number of 32-bit attempt numbers, each after a dot. Letter case of
// the markers is ignored. Pure: the disk is not looked at.
std::optional<ParsedBackupName> parse_backup_file_name(const std::filesystem::path& path);

// The companion backup with the same stamp as a database backup of TARGET_PATH. Pure.
std::optional<std::filesystem::path> companion_backup_path(const std::filesystem::path& target_path,
                                                           std::string_view stamp);

// Parses the bytes of an MRD file; only its success or its message matters here.
using DatabaseValidator = std::function<std::expected<void, std::string>(std::span<const std::uint8_t>)>;

// The command body: validates the backup (and its companion backup when one lies beside it) and
// safe-writes them over their targets, so the replaced content becomes a backup in turn.
std::expected<RestoreBackupResult, std::string> restore_database_backup(std::string_view backup_path,
                                                                        const DatabaseValidator& validate);
std::expected<RestoreBackupResult, std::string> restore_database_backup(std::string_view backup_path,
                                                                        const DatabaseValidator& validate,
                                                                        const SafeWriteContext& context);

}  // namespace spokewright
