/*
 * Decides by name alone which paths are databases and where their companions lie, and makes paths
 * printable.
 */
#include "saving/database_paths.hpp"

#include <string_view>

#include "text/case.hpp"
#include "text/utf8.hpp"

namespace spokewright {

std::string lossy_path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

bool has_database_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  const std::size_t dot = name.rfind('.');
  // A name such as ".mrd" is refused, since its only dot comes first.
  if (dot == std::string::npos || dot == 0) return false;
  return ascii_iequals(std::string_view(name).substr(dot + 1), "mrd");
}

// "Tour.v2.mrd" becomes "Tour.v2.mrq"; a name without an extension gains one.
std::filesystem::path companion_target_path(const std::filesystem::path& path) {
  std::filesystem::path companion = path;
  const std::filesystem::path name = path.filename();
  // A root or a "." or ".." component has no extension to replace.
  if (!name.empty() && name != "." && name != "..") companion.replace_extension("mrq");
  return companion;
}

}  // namespace spokewright
