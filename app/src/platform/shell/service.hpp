#pragma once
// A desktop service the page calls by name. Services run on the GTK main thread and answer once,
// also on the main thread, with a JSON value or an error text.
#include <expected>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace spokewright::shell {

using ServiceResult = std::expected<nlohmann::json, std::string>;
using ServiceReply = std::function<void(ServiceResult)>;

// Runs a function on the main thread; safe to call from any thread.
using PostToMain = std::function<void(std::function<void()>)>;

}  // namespace spokewright::shell
