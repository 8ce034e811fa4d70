#pragma once
// The visual-mod package: a zip holding the saved database, its companion, one combined PAK, a manifest
// and installation notes. Written to and checked on a temporary file; installing it is the caller's job.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/file_system.hpp"

namespace spokewright {

struct VisualModManifest {
  std::uint32_t formatVersion = 1;
  // Milliseconds since the UNIX epoch; 64 bits reach far past any build time.
  std::uint64_t createdUnixMs = 0;
  std::string name;
  std::string yrxProfile;
  std::string databaseFile;
  std::optional<std::string> companionFile;
  std::string pakFile;
  std::vector<std::string> assets;
};

// The manifest as stored: two-space indented JSON, no final newline. Fails (with the JSON error) on a
// text that is not UTF-8.
std::expected<std::string, std::string> serialize_mod_manifest(const VisualModManifest& manifest);
// The nine CRLF lines of "README.txt".
std::string mod_package_readme(const VisualModManifest& manifest, const std::string& pak_file);
// "Database/" + FILE_NAME with every "\" turned into "/".
std::string mod_package_database_entry(const std::string& file_name);

// The manifest entry is read back under this cap.
inline constexpr std::uint64_t kModManifestMaxBytes = 1u << 20;

std::expected<void, std::string> write_mod_package(const std::filesystem::path& temp_path,
                                                   const std::filesystem::path& database_path,
                                                   const std::optional<std::filesystem::path>& companion_path,
                                                   const std::string& pak_file, std::span<const std::uint8_t> pak_bytes,
                                                   const VisualModManifest& manifest,
                                                   FileSystem& files = system_file_system());
// The same with the PAK's bytes given as pieces one after another: the package is that of their
// concatenation, which need not be built.
std::expected<void, std::string> write_mod_package(const std::filesystem::path& temp_path,
                                                   const std::filesystem::path& database_path,
                                                   const std::optional<std::filesystem::path>& companion_path,
                                                   const std::string& pak_file,
                                                   std::span<const std::span<const std::uint8_t>> pak_pieces,
                                                   const VisualModManifest& manifest,
                                                   FileSystem& files = system_file_system());

std::expected<void, std::string> verify_mod_package(const std::filesystem::path& temp_path,
                                                    const std::string& database_file,
                                                    const std::optional<std::string>& companion_file,
                                                    const std::string& pak_file);

// Parses TEXT as one JSON value: nesting up to 128 levels, only white space after it. The parser's
// error text on failure.
std::expected<void, std::string> check_mod_manifest_json(std::string_view text);

}  // namespace spokewright
