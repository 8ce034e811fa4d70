/*
 * Runs a program with an adjusted environment and gathers what it prints. run_child points the
 * child's three standard streams elsewhere, spawns it, then alternates between poll and read until
 * end of output, an error or the deadline. After that it closes the pipe and waits for the child,
 * so the exit status is collected on each path where the spawn succeeded.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace spokewright::shell_test {

std::vector<std::string> environment_with(const std::map<std::string, std::string>& env) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    // Drops each variable named in ENV, even one with an empty value. The loop below adds back
    // only non-empty values, so A=1 with an empty A in ENV disappears.
    if (!env.contains(name)) out.push_back(entry);
  }
  for (const auto& [name, value] : env)
    if (!value.empty()) out.push_back(name + "=" + value);
  return out;
}

ChildResult run_child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                      const std::string& stderr_path, std::chrono::seconds limit, const OutputWatcher& watch) {
  ChildResult result;
  int out_pipe[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copy that dup2 makes on
  // standard output stays open.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Kept in a named variable because envp points into these strings until the spawn.
  const std::vector<std::string> environment = environment_with(env);
  std::vector<char*> envp;
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = 0;
  // args[0] must be a path, as posix_spawn does not search PATH.
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // While this process held a write end, read would never report end of output.
  close(out_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    return result;
  }
  result.started = true;

  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buffer[4096];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      result.killed = true;
      break;
    }
    pollfd fd{out_pipe[0], POLLIN, 0};
    // Waits at most a second at a time, then checks the deadline again.
    const int ready = poll(&fd, 1, static_cast<int>(std::min<long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    const ssize_t n = read(out_pipe[0], buffer, sizeof buffer);
    if (n > 0) {
      result.out.append(buffer, static_cast<std::size_t>(n));
      if (watch) watch(pid, result.out);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(out_pipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  return result;
}

}  // namespace spokewright::shell_test
