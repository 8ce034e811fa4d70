#pragma once
// Release versions as the update manifest states them: MAJOR.MINOR.PATCH with an optional pre-release part,
// ordered by semantic-versioning precedence (build metadata after "+" does not count).

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace spokewright::updater {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers; empty for a release
};

std::expected<Version, std::string> parse_version(std::string_view text);

// Semantic-versioning precedence: a pre-release sorts before its release; numeric identifiers compare as
// numbers and before alphanumeric ones; a longer identifier list wins when all shared ones are equal.
std::strong_ordering compare_versions(const Version& a, const Version& b);

}  // namespace spokewright::updater
