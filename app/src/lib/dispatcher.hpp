#pragma once
// Carries one call from a transport to its command: the delivering thread only matches the name and
// queues one task; reading the arguments, the body and writing the answer run on a worker.
#include <functional>
#include <string>
#include <string_view>

#include "lib/command_table.hpp"
#include "lib/worker_pool.hpp"
#include "state/app_state.hpp"

namespace spokewright {

class Dispatcher {
 public:
  using Reply = std::function<void(CommandOutcome)>;

  Dispatcher(CommandTable table, AppState& state, std::size_t workers = WorkerPool::default_size());

  // False when NAME is none of the commands (nothing runs, REPLY is dropped). Otherwise the call is
  // queued and REPLY is called exactly once, on a worker, with the JSON text of the result or the
  // error text. ARGUMENTS is the call's JSON text.
  bool invoke(std::string_view name, std::string arguments, Reply reply);

  // Convenience for callers that wait: the answer, or the unknown-command message.
  CommandOutcome call(std::string_view name, std::string arguments);

  std::size_t workers() const { return pool_.size(); }

 private:
  CommandTable table_;
  AppState& state_;
  WorkerPool pool_;  // last: joined before the table it runs goes away
};

}  // namespace spokewright
