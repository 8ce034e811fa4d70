#pragma once
// Runs a program for a test: its standard output collected, its standard error kept in a file, and
// killed when it outlives a generous limit so that a hung window never hangs the test run.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace spokewright::shell_test {

struct ChildResult {
  bool started = false;
  bool killed = false;             // it outlived the limit
  std::optional<int> exit_status;  // absent when it ended by a signal
  std::string out;
};

// Called with the child's process id and all its output so far, each time more arrives.
using OutputWatcher = std::function<void(pid_t pid, const std::string& out)>;

// ENV replaces the named variables of this process's environment; an empty value removes one.
ChildResult run_child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                      const std::string& stderr_path, std::chrono::seconds limit, const OutputWatcher& watch = {});

// The environment of this process with ENV applied, as NAME=VALUE texts.
std::vector<std::string> environment_with(const std::map<std::string, std::string>& env);

}  // namespace spokewright::shell_test
