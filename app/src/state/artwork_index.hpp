#pragma once
// The artwork index: the image files found in the user's artwork folders, by key. Data only: the asset
// room builds and reads it under the artwork lock.
#include <cstddef>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

namespace spokewright {

// One indexed image file.
struct ArtworkFile {
  // The source folder joined with the folders walked and the file name, in the host's own form (held
  // as its text: a std::filesystem::path splits itself into components, too dear for every file).
  std::filesystem::path::string_type path;
  std::string normalized_path;  // the path as text (invalid UTF-8 replaced), "\" as "/", ASCII lower case
  std::string source_label;
  std::size_t source_position = 0;  // of its source in the request, counting every source
};

// Empty at start; replaced whole by each configuration of the sources.
struct ArtworkIndex {
  // Key (the trimmed, ASCII-lowered file stem) to every file with that key, in the order found.
  std::unordered_map<std::string, std::vector<ArtworkFile>> files_by_key;
  std::size_t available_sources = 0;  // sources of the last rebuild that were existing folders
};

}  // namespace spokewright
