#pragma once
// The path rules of databases: which paths name one, where its companion lies, and how a path is
// shown as text.
#include <filesystem>
#include <string>

namespace spokewright {

// A path as text, each ill-formed UTF-8 sequence of its bytes replaced by one U+FFFD (`lossy_utf8`).
std::string lossy_path_text(const std::filesystem::path& path);

// The extension rule of database paths: exactly "mrd" after the last dot of the last component, in any
// ASCII letter case, where that dot does not begin the component.
bool has_database_extension(const std::filesystem::path& path);

// PATH with its extension replaced by "mrq": the companion file of a database.
std::filesystem::path companion_target_path(const std::filesystem::path& path);

}  // namespace spokewright
