#pragma once
// The request and result records of the library scan, field for field as the command layer reads and
// writes them (JSON keys are the camelCase forms of these names, in this order).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/save_safety.hpp"  // GameActivity

namespace spokewright {

struct ConfiguredInstallation {
  std::string path;
  std::string profile_id;
};

struct LibraryScanRequest {
  std::vector<std::string> roots;
  std::vector<std::string> recent_paths;
  std::vector<std::string> edited_paths;
  std::vector<ConfiguredInstallation> configured_installations;
};

struct LibraryRoot {
  std::string path;
  std::string label;
  bool available = false;
  std::uint64_t discovered_files = 0;
  bool operator==(const LibraryRoot&) const = default;
};

struct LibraryEntry {
  std::string path;
  std::string file_name;
  std::string kind;
  std::string source_label;
  std::uint64_t size = 0;
  std::uint64_t modified_ms = 0;
  bool companion_present = false;
  std::uint64_t backup_count = 0;
  bool valid = false;
  std::optional<std::string> profile_id;
  std::optional<std::string> profile_name;
  std::optional<std::string> yrx_version;
  std::optional<std::uint64_t> table_count;
  std::optional<std::uint64_t> row_count;
  std::vector<std::string> warnings;
  std::optional<std::string> error;
  bool operator==(const LibraryEntry&) const = default;
};

struct GameInstallation {
  std::string profile_id;
  std::string version;
  std::string path;
  std::string source;
  bool available = false;
  bool operator==(const GameInstallation&) const = default;
};

struct BackupEntry {
  std::string id;
  std::string target_path;
  std::string backup_path;
  std::optional<std::string> companion_backup_path;
  std::string file_name;
  std::uint64_t created_ms = 0;
  std::uint64_t size = 0;
  bool valid = false;
  std::optional<std::string> profile_name;
  std::optional<std::string> yrx_version;
  std::optional<std::string> error;
  bool operator==(const BackupEntry&) const = default;
};

struct LibraryScanResult {
  std::vector<LibraryRoot> roots;
  std::vector<LibraryEntry> entries;
  std::vector<GameInstallation> installations;
  std::vector<BackupEntry> backups;
  GameActivity activity{};
  bool truncated = false;
};

// A folder the scan searches, with the label its files carry.
struct ScanRoot {
  std::string label;
  std::filesystem::path path;
  bool operator==(const ScanRoot&) const = default;
};

}  // namespace spokewright
