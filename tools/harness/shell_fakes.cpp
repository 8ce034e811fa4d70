/*
 * Keeps, for each service, a queue of scripted answers and, for all services together, one log of
 * calls. A script is parsed and checked in full before it replaces the old queue; a call then
 * takes one answer off the front, logs its arguments and returns a JSON envelope. The mutex guards
 * both containers, and parsing and the envelope's serialization stay outside it.
 */
#include "shell_fakes.hpp"

#include <algorithm>
#include <cctype>

#include "lib/json_input.hpp"

namespace spokewright::harness {

using Json = nlohmann::json;

bool ShellFakes::valid_service_name(std::string_view name) {
  return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) != 0 || c == '.' || c == '_' || c == '-';
  });
}

std::expected<void, std::string> ShellFakes::set_script(const std::string& service, std::string_view script) {
  // The bounded reader of the commands' arguments: nothing deeper than it takes is built, so nothing
  // later (copying, logging, writing) recurses past it.
  auto parsed = json::parse_input(script);
  if (!parsed || !parsed->is_array()) return std::unexpected(std::string("a script is a JSON array of answers"));
  // Collected locally first, so one bad answer refuses the whole script and leaves the earlier one
  // in place.
  std::deque<Answer> answers;
  for (const auto& item : *parsed) {
    if (item.is_object() && item.size() == 1 && item.contains("value")) {
      answers.push_back({true, item["value"]});
    } else if (item.is_object() && item.size() == 1 && item.contains("error") && item["error"].is_string()) {
      answers.push_back({false, item["error"]});
    } else {
      return std::unexpected(std::string(R"(each answer is {"value": ...} or {"error": "text"})"));
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  scripts_[service] = std::move(answers);
  return {};
}

std::string ShellFakes::call(const std::string& service, std::string_view arguments) {
  auto parsed = json::parse_input(arguments);
  // Arguments the reader refuses are kept as a JSON string of their raw text, so the call is still
  // logged and answered.
  Json args = parsed ? std::move(*parsed) : Json(std::string(arguments));
  Answer answer{true, nullptr};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = scripts_.find(service); it != scripts_.end() && !it->second.empty()) {
      answer = std::move(it->second.front());
      it->second.pop_front();
    }
    // Logged whether or not an answer was scripted.
    log_.push_back(Json{{"service", service}, {"args", std::move(args)}});
    if (log_.size() > kMaxLoggedCalls) log_.pop_front();
  }
  // The ordered type keeps "ok" first; the plain one sorts its keys and would put "error" before
  // it.
  nlohmann::ordered_json envelope = answer.ok ? nlohmann::ordered_json{{"ok", true}, {"value", answer.payload}}
                                              : nlohmann::ordered_json{{"ok", false}, {"error", answer.payload}};
  // With the replace handler, invalid UTF-8 becomes U+FFFD where dump would otherwise throw.
  return envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string ShellFakes::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  Json list = Json::array();
  for (const auto& entry : log_) list.push_back(entry);
  return list.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void ShellFakes::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  scripts_.clear();
  log_.clear();
}

}  // namespace spokewright::harness
