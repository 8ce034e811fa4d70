#pragma once
// Test-only helpers of the library scan: stand-in database files that a fake reader recognises by
// their marker (swap in the real reader by handing `read_database` to the deps instead), a fake
// edition detection on table names, and writers of fixture trees with chosen modification times.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/library_context.hpp"
#include "commands/library_scan.hpp"
#include "platform/file_system.hpp"

namespace spokewright::testing {

inline constexpr std::string_view kTestDatabaseMarker = "SPOKEWRIGHT-TEST-MRD\n";

// A stand-in database: the marker, then one "NAME ROWS" line per table.
inline std::string test_database(const std::vector<std::pair<std::string, std::uint64_t>>& tables) {
  std::string text(kTestDatabaseMarker);
  for (const auto& [name, rows] : tables) text += name + " " + std::to_string(rows) + "\n";
  return text;
}
inline std::string edition_2025_database() {
  return test_database({{"DYN_cyclist", 40}, {"DYN_team", 8}, {"STA_race", 3}, {"STA_race_pack", 1}});
}
inline std::string edition_2026_database() {
  return test_database({{"DYN_cyclist", 30}, {"DYN_team", 5}, {"STA_race", 2}});
}

inline std::expected<yrx_mrd::MrdDatabase, std::string> fake_read_database(std::span<const std::uint8_t> bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!text.starts_with(kTestDatabaseMarker)) return std::unexpected("at byte 0: not a test database");
  text.remove_prefix(kTestDatabaseMarker.size());
  yrx_mrd::MrdDatabase database;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return std::unexpected("at byte 1: bad table line");
    yrx_mrd::MrdTable table;
    table.name = std::string(line.substr(0, blank));
    table.row_count = std::stoull(std::string(line.substr(blank + 1)));
    database.tables.push_back(std::move(table));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return database;
}

inline std::optional<DetectedProfile> fake_detect_profile(const yrx_mrd::MrdDatabase& database) {
  auto has = [&](std::string_view name) {
    for (const auto& table : database.tables)
      if (table.name == name) return true;
    return false;
  };
  if (!has("DYN_cyclist")) return std::nullopt;
  if (has("STA_race_pack")) return DetectedProfile{"yrx-2025", "Velmora 2025", "YRX 2025"};
  return DetectedProfile{"yrx-2026", "Velmora 2026", "YRX 2026"};
}

// Sets PATH's modification time to SECONDS after 1970 (links themselves are left alone).
inline void set_modified(const std::filesystem::path& path, std::int64_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

inline std::filesystem::path write_text(const std::filesystem::path& path, std::string_view text,
                                        std::int64_t modified_seconds = 1'600'000'000) {
  std::filesystem::create_directories(path.parent_path());
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  set_modified(path, modified_seconds);
  return path;
}

inline std::filesystem::path make_folder(const std::filesystem::path& path) {
  std::filesystem::create_directories(path);
  return path;
}

using Environment = std::map<std::string, std::string, std::less<>>;

// The host's file system with the fake reader and detection, the given environment and processes.
inline LibraryScanDeps test_deps(Environment environment, std::vector<std::string> processes = {},
                                 std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) {
  LibraryScanDeps deps;
  deps.environment = [environment = std::move(environment)](std::string_view name) -> std::optional<std::string> {
    auto it = environment.find(name);
    if (it == environment.end()) return std::nullopt;
    return it->second;
  };
  deps.file_system = &system_library_file_system();
  deps.safety.process_names = [processes = std::move(processes)] { return processes; };
  deps.safety.file_system = &system_file_system();
  deps.safety.now = [now] { return now; };
  deps.read_database = fake_read_database;
  deps.detect_profile = fake_detect_profile;
  return deps;
}

}  // namespace spokewright::testing
