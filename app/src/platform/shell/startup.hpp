#pragma once
// Start-up of the program: the failures it can end with, and running a step on a thread with a
// large stack.
#include <functional>
#include <string>
#include <string_view>

namespace spokewright::shell {

// Exit status of every start-up failure.
inline constexpr int kStartupFailureStatus = 101;
inline constexpr std::size_t kContextThreadStack = 8u * 1024 * 1024;
inline constexpr std::string_view kContextThreadFailure = "unable to create thread with 8MiB stack";

std::string context_failure_message(std::string_view cause);
std::string run_failure_message(std::string_view cause);

// Runs WORK on a new thread with STACK bytes of stack and waits for it. False when the thread
// could not be started (WORK did not run).
bool run_on_thread_with_stack(std::size_t stack, const std::function<void()>& work);

}  // namespace spokewright::shell
