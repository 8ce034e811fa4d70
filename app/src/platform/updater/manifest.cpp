/*
 * Turns the text of an update manifest into an UpdateManifest, or into a message for the first
 * thing wrong with it. parse_manifest checks size, syntax and outer type, then reads the fields
 * one after another, the required ones through required_text, which builds on optional_text. Only
 * presence and type are judged here; whether version, address and signature are acceptable is
 * decided by the Updater.
 */
#include "platform/updater/manifest.hpp"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

namespace spokewright::updater {
namespace {

using Json = nlohmann::json;

// An error means a wrong type, an empty optional a key that is absent or null: "date": 5 fails,
// "date": null gives nothing.
std::expected<std::optional<std::string>, std::string> optional_text(const Json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return std::unexpected(fmt::format("The update manifest's \"{}\" is not a text", key));
  return std::optional<std::string>{it->get<std::string>()};
}

std::expected<std::string, std::string> required_text(const Json& doc, const char* key) {
  auto value = optional_text(doc, key);
  if (!value) return std::unexpected(value.error());
  if (!*value || (*value)->empty()) return std::unexpected(fmt::format("The update manifest has no \"{}\"", key));
  return **value;
}

}  // namespace

std::expected<UpdateManifest, std::string> parse_manifest(std::string_view json) {
  if (json.size() > kMaxManifestBytes) {
    return std::unexpected(fmt::format("The update manifest is larger than {} bytes", kMaxManifestBytes));
  }
  // Without exceptions a syntax error comes back as a discarded value, which the next line turns
  // into a message.
  Json doc = Json::parse(json.begin(), json.end(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return std::unexpected(std::string("The update manifest is not valid JSON"));
  if (!doc.is_object()) return std::unexpected(std::string("The update manifest is not a JSON object"));

  UpdateManifest m;
  auto version = required_text(doc, "version");
  if (!version) return std::unexpected(version.error());
  m.version = std::move(*version);
  auto url = required_text(doc, "url");
  if (!url) return std::unexpected(url.error());
  m.url = std::move(*url);
  auto date = optional_text(doc, "date");
  if (!date) return std::unexpected(date.error());
  m.date = std::move(*date);
  auto notes = optional_text(doc, "notes");
  if (!notes) return std::unexpected(notes.error());
  m.notes = std::move(*notes);
  auto signature = optional_text(doc, "signature");
  if (!signature) return std::unexpected(signature.error());
  // A missing signature becomes the empty text instead of an error here; Updater::validate refuses
  // it.
  m.signature = signature->value_or("");
  return m;
}

}  // namespace spokewright::updater
