/*
 * Works on path text alone and asks the disk nothing itself. path_key gives the identity by which
 * the library recognises repeated installations, roots, files and backups, so a change to it
 * alters what counts as the same item everywhere.
 */
#include "library/library_paths.hpp"

#include <string_view>

#include "saving/database_paths.hpp"
#include "text/case.hpp"
#include "text/utf8.hpp"

namespace spokewright {

// "/Saves/Career.mrd" becomes "\saves\career.mrd". Dots and trailing separators are not resolved,
// so "/a/b" and "/a/b/" have different keys.
std::string path_key(const std::filesystem::path& path) {
  std::string text = lossy_path_text(path);
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return unicode_lower(text);
}

// Takes "/saves/Career/./" to "Career": the end slash goes, the last name is ".", the rest becomes
// "/saves/Career/" and the second round finds the name.
std::optional<std::filesystem::path> last_component(const std::filesystem::path& path) {
  std::string_view rest = path.native();
  for (;;) {
    // Trailing separators and a trailing "." name nothing; the root and ".." have no name.
    while (rest.size() > 1 && rest.back() == '/') rest.remove_suffix(1);
    if (rest.empty() || rest == "/") return std::nullopt;
    const std::size_t slash = rest.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    if (name == "..") return std::nullopt;
    if (name != ".") return std::filesystem::path(std::string(name));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash + 1);
  }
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
    // Without a further separator the last part is the whole rest, so the file name is tested too.
    // The outermost match wins.
    const std::size_t end = rest.find('\\');
    const std::string_view part = rest.substr(0, end);
    // The prefix has 8 characters, so a part needs at least 12 to hold four digits: "Velmora 2026
    // Beta" passes, "Velmora 26" does not.
    if (part.size() >= kPrefix.size() + 4 && part.starts_with(kPrefix)) {
      const std::string_view digits = part.substr(kPrefix.size(), 4);
      bool all = true;
      for (char c : digits) all = all && c >= '0' && c <= '9';
      if (all) return "YRX " + std::string(digits);
    }
    if (end == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(end + 1);
  }
}

}  // namespace spokewright
