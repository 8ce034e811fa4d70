/*
 * Words the start-up failures and runs one piece of work on a pthread, because std::thread has no
 * way to choose the stack size. The caller blocks until the work ends.
 */
#include "platform/shell/startup.hpp"

#include <pthread.h>

#include <fmt/format.h>

namespace spokewright::shell {

std::string context_failure_message(std::string_view cause) {
  return fmt::format("The generated context failed during creation: {}", cause);
}

std::string run_failure_message(std::string_view cause) { return fmt::format("failed to run Spokewright: {}", cause); }

bool run_on_thread_with_stack(std::size_t stack, const std::function<void()>& work) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  const bool sized = pthread_attr_setstacksize(&attr, stack) == 0;
  pthread_t thread;
  auto entry = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  // A rejected stack size stops here rather than running WORK on a default stack. WORK is passed
  // by address, which holds because the join below outlasts its use.
  const bool started = sized && pthread_create(&thread, &attr, entry, const_cast<std::function<void()>*>(&work)) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return false;
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace spokewright::shell
