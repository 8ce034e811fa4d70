#include "platform/shell/dialog_options.hpp"

#include <cctype>
#include <filesystem>

#include <fmt/format.h>

namespace spokewright::shell {
namespace {

using Json = nlohmann::json;

std::expected<std::optional<std::string>, std::string> optional_text(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return std::unexpected(fmt::format("`{}` must be a text", key));
  return std::optional<std::string>{it->get<std::string>()};
}

std::expected<std::string, std::string> required_text(const Json& args, const char* key) {
  auto value = optional_text(args, key);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::unexpected(fmt::format("`{}` is required", key));
  return std::move(**value);
}

std::expected<std::vector<DialogFilter>, std::string> read_filters(const Json& args) {
  std::vector<DialogFilter> filters;
  auto it = args.find("filters");
  if (it == args.end() || it->is_null()) return filters;
  if (!it->is_array()) return std::unexpected(std::string("`filters` must be a list"));
  for (const auto& item : *it) {
    if (!item.is_object()) return std::unexpected(std::string("each filter must be {name, extensions}"));
    auto name = required_text(item, "name");
    if (!name) return std::unexpected(name.error());
    auto extensions = item.find("extensions");
    if (extensions == item.end() || !extensions->is_array())
      return std::unexpected(std::string("a filter's `extensions` must be a list"));
    DialogFilter filter{std::move(*name), {}};
    for (const auto& ext : *extensions) {
      if (!ext.is_string() || ext.get_ref<const std::string&>().empty())
        return std::unexpected(std::string("a filter's extensions must be non-empty texts"));
      filter.extensions.push_back(ext.get<std::string>());
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

}  // namespace

std::expected<OpenDialogOptions, std::string> read_open_dialog_options(const Json& args) {
  OpenDialogOptions options;
  if (auto it = args.find("directory"); it != args.end() && !it->is_null()) {
    if (!it->is_boolean()) return std::unexpected(std::string("`directory` must be true or false"));
    options.directory = it->get<bool>();
  }
  auto title = optional_text(args, "title");
  if (!title) return std::unexpected(title.error());
  options.title = std::move(*title);
  auto path = optional_text(args, "defaultPath");
  if (!path) return std::unexpected(path.error());
  options.default_path = std::move(*path);
  auto filters = read_filters(args);
  if (!filters) return std::unexpected(filters.error());
  options.filters = std::move(*filters);
  return options;
}

std::expected<SaveDialogOptions, std::string> read_save_dialog_options(const Json& args) {
  SaveDialogOptions options;
  auto path = optional_text(args, "defaultPath");
  if (!path) return std::unexpected(path.error());
  options.default_path = std::move(*path);
  auto filters = read_filters(args);
  if (!filters) return std::unexpected(filters.error());
  options.filters = std::move(*filters);
  return options;
}

std::expected<MessageBoxOptions, std::string> read_message_box_options(const Json& args) {
  MessageBoxOptions options;
  auto message = required_text(args, "message");
  if (!message) return std::unexpected(message.error());
  options.message = std::move(*message);
  auto title = optional_text(args, "title");
  if (!title) return std::unexpected(title.error());
  options.title = title->value_or("Spokewright");
  auto kind = optional_text(args, "kind");
  if (!kind) return std::unexpected(kind.error());
  if (!*kind || **kind == "info") {
    options.kind = MessageBoxKind::kInfo;
  } else if (**kind == "warning") {
    options.kind = MessageBoxKind::kWarning;
  } else {
    return std::unexpected(fmt::format("Unknown message kind `{}`", **kind));
  }
  return options;
}

std::string extension_pattern(std::string_view extension) {
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (unsigned char c : extension) {
    if (std::isalpha(c) != 0) {
      pattern += '[';
      pattern += static_cast<char>(std::tolower(c));
      pattern += static_cast<char>(std::toupper(c));
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      pattern += '\\';
      pattern += static_cast<char>(c);
    } else {
      pattern += static_cast<char>(c);
    }
  }
  return pattern;
}

DialogStart dialog_start(std::string_view default_path, bool names_existing_folder) {
  if (default_path.empty()) return {};
  if (names_existing_folder) return {std::string(default_path), std::nullopt};
  const std::filesystem::path path{std::string(default_path)};
  DialogStart start;
  if (path.has_parent_path() && path.parent_path() != path) start.folder = path.parent_path().string();
  if (path.has_filename()) start.name = path.filename().string();
  return start;
}

}  // namespace spokewright::shell
