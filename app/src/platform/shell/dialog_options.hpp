#pragma once
// The arguments of the page's dialog and message-box services, read and checked before any GTK
// dialog is built.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace spokewright::shell {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" matches every file
};

struct OpenDialogOptions {
  bool directory = false;
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  std::vector<DialogFilter> filters;
};

struct SaveDialogOptions {
  std::optional<std::string> default_path;
  std::vector<DialogFilter> filters;
};

enum class MessageBoxKind { kInfo, kWarning };

struct MessageBoxOptions {
  std::string message;
  std::string title;
  MessageBoxKind kind = MessageBoxKind::kInfo;
};

std::expected<OpenDialogOptions, std::string> read_open_dialog_options(const nlohmann::json& args);
std::expected<SaveDialogOptions, std::string> read_save_dialog_options(const nlohmann::json& args);
std::expected<MessageBoxOptions, std::string> read_message_box_options(const nlohmann::json& args);

// The file-name pattern of one extension, matching it in any letter case ("mrd" -> "*.[mM][rR][dD]").
// Characters the pattern syntax treats specially are escaped.
std::string extension_pattern(std::string_view extension);

// Where a dialog starts for a default path: the folder to show and the name to suggest. A path that
// names an existing folder is the folder itself; otherwise its parent (when it has one) and its
// last component.
struct DialogStart {
  std::optional<std::string> folder;
  std::optional<std::string> name;
};
DialogStart dialog_start(std::string_view default_path, bool names_existing_folder);

}  // namespace spokewright::shell
