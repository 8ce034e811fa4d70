/*
 * Derives keys and labels from path text alone, without touching the disk. The comparison key and
 * the edition label first turn every slash into a backslash; the display name is taken from the
 * path's own last component.
 */
#include "commands/library_paths.hpp"

#include <string_view>

#include "commands/safe_write.hpp"
#include "platform/unicode_case/unicode_case.hpp"

namespace spokewright {

// Paths that differ only in letter case or slash direction share one key: C:/Games/A.mrd and
// c:\games\a.MRD both give c:\games\a.mrd.
std::string path_key(const std::filesystem::path& path) {
  std::string text = lossy_path_text(path);
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return full_lowercase(text);
}

std::optional<std::filesystem::path> last_component(const std::filesystem::path& path) {
  std::optional<std::filesystem::path> last;
  for (const std::filesystem::path& part : path) {
    const std::string& text = part.native();
    // "" is a trailing separator and "." stands for nothing; neither replaces the name before it.
    if (text.empty() || text == ".") continue;
    last = part;
  }
  // The root, an empty path and a path ending in ".." have no name to give.
  if (!last || last->native() == ".." || last->native() == "/") return std::nullopt;
  return last;
}

std::string library_file_name(const std::filesystem::path& path) {
  auto name = last_component(path);
  if (!name || !is_valid_utf8(name->native())) return "database.mrd";
  return name->native();
}

std::optional<std::string> edition_label_from_path(const std::filesystem::path& path) {
  constexpr std::string_view kPrefix = "Velmora ";
  std::string text = lossy_path_text(path);
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  std::string_view rest = text;
  for (;;) {
    const std::size_t end = rest.find('\\');
    const std::string_view part = rest.substr(0, end);
    // Text after the four digits is ignored, so "Velmora 2023 Demo" gives "YRX 2023"; the leftmost
    // matching component wins.
    if (part.size() >= kPrefix.size() + 4 && part.starts_with(kPrefix)) {
      const std::string_view digits = part.substr(kPrefix.size(), 4);
      bool all = true;
      for (char c : digits) all = all && c >= '0' && c <= '9';
      if (all) return "YRX " + std::string(digits);
    }
    // Must come before remove_prefix: npos + 1 wraps to 0, and the loop would never end.
    if (end == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(end + 1);
  }
}

}  // namespace spokewright
