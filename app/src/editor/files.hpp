#pragma once
// Opening a database: the file and its companion MRQ file are read, parsed, profiled and
// health-scanned without the editor lock, which is taken only to put the new session in place.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "lib/records.hpp"
#include "saving/safe_write.hpp"
#include "state/app_state.hpp"
#include "yrx_mrd/model.hpp"

namespace spokewright {

// Command body. Any failure leaves the open session exactly as it was.
std::expected<OpenDatabaseResult, std::string> open_database(std::string path, AppState& state);

// Command body: the destination checks, then under the editor lock the health gate, the safe write of
// the database and its companion, and the session's new path and baseline. A failure changes nothing.
std::expected<SaveDatabaseResult, std::string> save_database_as(std::string path, AppState& state);
std::expected<SaveDatabaseResult, std::string> save_database_as(std::string path, AppState& state,
                                                                const SafeWriteContext& context);

// The whole file, or "Could not read {}: {}" with the path and the system's error text.
std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(const std::filesystem::path& path);

// The bytes as an MRD database, or "Could not parse {}: {}" with the path and the reader's error text.
std::expected<yrx_mrd::MrdDatabase, std::string> parse_file(const std::filesystem::path& path,
                                                            std::span<const std::uint8_t> bytes);

// The path's file name as text; "database.mrd" when it has none or the name is not valid UTF-8.
std::string file_name_text(const std::filesystem::path& path);

// Whether the bytes read as an MRD database; the model is dropped.
std::expected<void, std::string> validate_database_bytes(std::span<const std::uint8_t> bytes);

}  // namespace spokewright
