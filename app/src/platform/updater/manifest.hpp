#pragma once
// The update manifest served at https://<update host>/spokewright/stable/latest.json (see README.md here):
//
//   {
//     "version":   "0.4.0",                      required: the release, MAJOR.MINOR.PATCH[-pre][+build]
//     "date":      "2026-12-01T09:30:00Z",       optional (text or null): publication date, shown as given
//     "notes":     "Faster table pages.",        optional (text or null): release notes
//     "url":       "https://.../spokewright",    required: the new executable, HTTPS only
//     "signature": "untrusted comment: ...\n..." required: the text of the executable's .minisig file
//   }
//
// The signature's trusted comment must carry the field "version:<version>", so a validly signed older file
// cannot be offered under a newer version. Unknown keys are ignored.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace spokewright::updater {

// A manifest is a few kilobytes; anything past this is not ours.
inline constexpr std::size_t kMaxManifestBytes = 64 * 1024;

struct UpdateManifest {
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;  // empty when the manifest carries none
};

std::expected<UpdateManifest, std::string> parse_manifest(std::string_view json);

}  // namespace spokewright::updater
