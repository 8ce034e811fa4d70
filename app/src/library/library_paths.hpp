#pragma once
// Path texts of the library: the comparison key, the last component, and the edition named by a folder.
#include <filesystem>
#include <optional>
#include <string>

namespace spokewright {

// The key under which two paths are the same library item: the text with invalid UTF-8 replaced by
// U+FFFD, every "/" as "\", full Unicode lower case.
std::string path_key(const std::filesystem::path& path);

// The last named component ("Career" for "/saves/Career/"): none for a root, an empty path or "..".
std::optional<std::filesystem::path> last_component(const std::filesystem::path& path);

// The last component as text; "database.mrd" when there is none or it is not valid UTF-8.
std::string library_file_name(const std::filesystem::path& path);

// "YRX 2026" for a path with a folder "Velmora 2026…" (four digits, anything after them), else none.
std::optional<std::string> edition_label_from_path(const std::filesystem::path& path);

}  // namespace spokewright
