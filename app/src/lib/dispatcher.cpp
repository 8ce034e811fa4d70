#include "lib/dispatcher.hpp"

#include <exception>
#include <future>
#include <memory>

#include <fmt/format.h>

namespace spokewright {

Dispatcher::Dispatcher(CommandTable table, AppState& state, std::size_t workers)
    : table_(std::move(table)), state_(state), pool_(workers) {}

bool Dispatcher::invoke(std::string_view name, std::string arguments, Reply reply) {
  const CommandTable::Adapter* adapter = table_.find(name);
  if (adapter == nullptr) return false;
  pool_.post([this, adapter, command = std::string(name), arguments = std::move(arguments), reply = std::move(reply)] {
    CommandOutcome outcome;
    try {
      outcome = (*adapter)(parse_call_arguments(arguments), state_);
    } catch (const std::exception& ex) {
      // A body that throws ends abnormally: guards it held have poisoned their parts on the way out.
      outcome = std::unexpected(fmt::format("{} failed: {}", command, ex.what()));
    } catch (...) {
      outcome = std::unexpected(fmt::format("{} failed", command));
    }
    try {
      reply(std::move(outcome));
    } catch (...) {
      // The transport's own failure to answer must not take a worker down.
    }
  });
  return true;
}

CommandOutcome Dispatcher::call(std::string_view name, std::string arguments) {
  auto promise = std::make_shared<std::promise<CommandOutcome>>();
  auto answer = promise->get_future();
  if (!invoke(name, std::move(arguments),
              [promise](CommandOutcome outcome) { promise->set_value(std::move(outcome)); })) {
    return std::unexpected(unknown_command_message(name));
  }
  return answer.get();
}

}  // namespace spokewright
