/*
 * Lists the folders where the Steam client may be installed and reads library folders out of a
 * configuration text. The candidates come from environment variables and are neither checked for
 * existence nor stripped of duplicates. The text is read line by line without following its
 * nesting, so each line is accepted or skipped on its own.
 */
#include "platform/store_client.hpp"

#include <cstdlib>

namespace spokewright {
namespace {

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool all_digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Undoes the escaping of backslashes: C:\\Games becomes C:\Games. A single backslash is kept, and
// three in a row become two.
std::string collapse_double_backslashes(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    out.push_back(value[i]);
    if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '\\') ++i;
  }
  return out;
}

std::optional<std::string> folder_of_line(std::string_view line) {
  // Pieces between quotes: the 2nd, 4th, ... pieces of the line split at '"'.
  std::string_view tokens[2];
  std::size_t found = 0;
  std::size_t pos = line.find('"');
  while (pos != std::string_view::npos && found < 2) {
    const std::size_t close = line.find('"', pos + 1);
    // A quote that is not closed makes the rest of the line the last piece.
    if (close == std::string_view::npos) {
      tokens[found++] = line.substr(pos + 1);
      break;
    }
    tokens[found++] = line.substr(pos + 1, close - pos - 1);
    pos = line.find('"', close + 1);
  }
  if (found < 2) return std::nullopt;
  const std::string_view key = tokens[0];
  const std::string_view value = tokens[1];
  const bool named_path = ascii_iequals(key, "path");
  // A numbered key also heads entries that are not folders, so its value must look like a path:
  // "1" "/mnt/games" is taken, "1" "250" is not.
  const bool numbered = all_digits(key) && (value.find(':') != std::string_view::npos || value.starts_with('/'));
  if (!named_path && !numbered) return std::nullopt;
  return collapse_double_backslashes(value);
}

std::filesystem::path resolved(std::filesystem::path folder) {
  std::error_code ec;
  // Resolving symbolic links lets two routes to one installation come out as the same path. It
  // fails for a folder that does not exist, which is then returned as it was built.
  std::filesystem::path real = std::filesystem::canonical(folder, ec);
  return ec ? folder : real;
}

}  // namespace

EnvironmentLookup system_environment_lookup() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a string_view does not promise, hence the copy. A
    // variable set to nothing counts as unset; otherwise it would yield the relative folder
    // "Steam".
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
  };
}

std::vector<std::filesystem::path> store_client_folders(const EnvironmentLookup& environment) {
  std::vector<std::filesystem::path> folders;
  if (!environment) return folders;
  for (std::string_view name : {"ProgramFiles(x86)", "PROGRAMFILES", "ProgramW6432"}) {
    if (auto value = environment(name)) folders.push_back(resolved(std::filesystem::path(*value) / "Steam"));
  }
  if (auto home = environment("HOME")) {
    const std::filesystem::path base(*home);
    folders.push_back(resolved(base / ".steam" / "steam"));
    folders.push_back(resolved(base / ".local" / "share" / "Steam"));
    folders.push_back(resolved(base / ".var" / "app" / "com.valvesoftware.Steam" / ".local" / "share" / "Steam"));
  }
  return folders;
}

std::vector<std::string> read_steam_library_folders(std::string_view text) {
  std::vector<std::string> folders;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Drops the carriage return of a CRLF line ending, so that it cannot end up in a value whose
    // closing quote is absent.
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (auto folder = folder_of_line(line)) folders.push_back(std::move(*folder));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return folders;
}

}  // namespace spokewright
