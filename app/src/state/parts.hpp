#pragma once
// The types held by the three parts of AppState. The artwork index is a stand-in until its area
// lands: it replaces the definition here (or includes its real header from here), and nothing else
// has to change.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "profiles/profile.hpp"
#include "state/asset_index.hpp"
#include "yrx_mrd/model.hpp"

namespace spokewright {

// Health issue id to the number of issues that carry it.
using HealthBaseline = std::unordered_map<std::string, std::size_t>;

// The companion MRQ file as it was read at open; its bytes are written back unchanged on save.
struct CompanionFile {
  std::filesystem::path path;
  std::vector<std::uint8_t> bytes;
  std::size_t table_count = 0;
};

// The second database loaded for comparison.
struct ComparisonDatabase {
  std::filesystem::path path;
  yrx_mrd::MrdDatabase database;
};

// The open database and what the editor keeps about it. Replaced whole by each successful open.
struct EditorSession {
  std::filesystem::path path;
  yrx_mrd::MrdDatabase database;
  std::optional<CompanionFile> companion;
  HealthBaseline baseline;
  std::optional<ComparisonDatabase> comparison;
  const GameProfile* profile = nullptr;  // one of the static profiles, or none
  bool dirty = false;                    // changes not yet saved
};

// The artwork folders' images by key; empty at start.
struct ArtworkIndex {};

}  // namespace spokewright
