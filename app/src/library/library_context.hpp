#pragma once
// What the library scan reads of the machine and which neighbours it calls, handed in as one value so
// tests can fake each part and the program can plug in the database reader and the edition detection.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <yrx_mrd/model.hpp>

#include "lib/records.hpp"
#include "platform/library_file_system.hpp"
#include "platform/store_client.hpp"
#include "saving/save_safety.hpp"

namespace spokewright {

// Parses one whole MRD file; the error is the reader's own text.
using DatabaseReader = std::function<std::expected<yrx_mrd::MrdDatabase, std::string>(std::span<const std::uint8_t>)>;

// The edition profile of a parsed database ("yrx-2025", "Velmora 2025", "YRX 2025"), as the library shows it.
using ProfileDetector = std::function<std::optional<ProfileInfo>(const yrx_mrd::MrdDatabase&)>;

// The detector of the program: the compiled-in edition profile that recognises the database.
std::optional<ProfileInfo> detect_profile_info(const yrx_mrd::MrdDatabase& database);

struct LibraryScanDeps {
  EnvironmentLookup environment;             // empty: no variable is set
  LibraryFileSystem* file_system = nullptr;  // listings, metadata, file contents
  SaveSafetyEnvironment safety;              // process list and file probes of the warnings
  DatabaseReader read_database;              // empty: every file fails to parse
  ProfileDetector detect_profile;            // empty: no edition is recognised
};

// The host's environment, file system and process list with the given reader and detection.
LibraryScanDeps system_library_scan_deps(DatabaseReader read_database, ProfileDetector detect_profile);

// The listings of one scan: each folder is read from the disk once, however many roots, recent files
// and backup counts ask for it.
class FolderListings {
 public:
  explicit FolderListings(LibraryFileSystem& file_system) : file_system_(file_system) {}
  // The entries of FOLDER, or null when it cannot be listed.
  const std::vector<DirectoryEntry>* list(const std::filesystem::path& folder);
  LibraryFileSystem& file_system() { return file_system_; }

 private:
  LibraryFileSystem& file_system_;
  std::unordered_map<std::string, std::optional<std::vector<DirectoryEntry>>> cache_;
};

// PATH exists as a file or as a directory, links followed; an unreadable status counts as missing.
bool is_existing_file(LibraryFileSystem& file_system, const std::filesystem::path& path);
bool is_existing_directory(LibraryFileSystem& file_system, const std::filesystem::path& path);

}  // namespace spokewright
