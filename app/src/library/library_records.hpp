#pragma once
// The library scan answers the command interface's own records; only the scan's inner types live here.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "lib/records.hpp"

namespace spokewright {

// A folder the scan searches, with the label its files carry.
struct ScanRoot {
  std::string label;
  std::filesystem::path path;
  bool operator==(const ScanRoot&) const = default;
};

}  // namespace spokewright
