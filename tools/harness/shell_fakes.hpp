#pragma once
// Scripted stand-ins for the desktop services (dialogs, message boxes, window controls, updater,
// restart). A test scripts the answers of a service; the page's calls take them in order and are
// logged so the test can check what the page asked for.
#include <cstddef>
#include <deque>
#include <expected>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace spokewright::harness {

class ShellFakes {
 public:
  // Older calls are dropped from the log past this many.
  static constexpr std::size_t kMaxLoggedCalls = 10000;

  static bool valid_service_name(std::string_view name);

  // SCRIPT is a JSON array of answers, each {"value": V} or {"error": "text"}; it replaces what
  // was scripted for SERVICE.
  std::expected<void, std::string> set_script(const std::string& service, std::string_view script);

  // Takes the next scripted answer of SERVICE (null when none is left) and logs the call.
  // Answers the envelope the page reads: {"ok":true,"value":V} or {"ok":false,"error":"text"}.
  std::string call(const std::string& service, std::string_view arguments);

  // [{"service": ..., "args": ...}, ...] in call order.
  std::string calls() const;
  void reset();

 private:
  struct Answer {
    bool ok;
    nlohmann::json payload;
  };
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<Answer>> scripts_;
  std::deque<nlohmann::json> log_;
};

}  // namespace spokewright::harness
