// spokewright-harness [--port N] [--exit-on-stdin-eof]
// Prints its URL (with the session token) as the first line of standard output, then serves until
// SIGTERM or SIGINT, or until standard input closes when asked to. -h or --help: what it does, on
// standard output.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <thread>

#include "harness_server.hpp"
#include "program/command_bodies.hpp"

namespace {

constexpr std::string_view kUsage = "usage: spokewright-harness [--port N] [--exit-on-stdin-eof]\n";

constexpr std::string_view kHelp =
    "Serves the program's commands and its embedded page over HTTP on 127.0.0.1,\n"
    "for browser tests. Prints its address with the session token as the first\n"
    "line of standard output, then serves until SIGTERM or SIGINT.\n"
    "\n"
    "  --port N              the port to listen on (0 or absent: any free port)\n"
    "  --exit-on-stdin-eof   end also when standard input closes\n"
    "  -h, --help            show this text\n";

// A command line it cannot take: what is wrong, then the usage line.
int usage_error(std::string_view message) {
  // A string_view need not end in a null character, so each length is passed as the precision,
  // which printf takes as an int.
  std::fprintf(stderr, "spokewright-harness: %.*s\n%.*s", static_cast<int>(message.size()), message.data(),
               static_cast<int>(kUsage.size()), kUsage.data());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  bool exit_on_stdin_eof = false;
  // Help counts only as the sole argument; beside others, -h reaches the loop and is refused as an
  // unknown option.
  if (argc == 2 && (std::string_view(argv[1]) == "-h" || std::string_view(argv[1]) == "--help")) {
    std::fputs(std::string(kUsage).append(kHelp).c_str(), stdout);
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--port") {
      if (i + 1 == argc) return usage_error("--port needs a value");
      const std::string_view value = argv[++i];
      auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
      // from_chars stops at the first character that is no digit, so "80x" parses as 80 and only
      // the end check refuses it. An empty or overflowing value sets ec, and "-1" parses but fails
      // the range.
      if (ec != std::errc() || end != value.data() + value.size() || port < 0 || port > 65535)
        return usage_error("invalid value for --port: " + std::string(value) + " (0 to 65535)");
    } else if (arg == "--exit-on-stdin-eof") {
      exit_on_stdin_eof = true;
    } else if (arg.starts_with('-')) {
      return usage_error("unknown option: " + std::string(arg));
    } else {
      return usage_error("unexpected argument: " + std::string(arg));
    }
  }

  // Signals are taken by one thread only; every thread started after this inherits the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  // A blocked signal stays pending until sigtimedwait takes it, so a SIGTERM that comes before
  // signal_watch starts is not lost.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Writing to a closed pipe then returns an error instead of ending the process.
  signal(SIGPIPE, SIG_IGN);

  auto token = spokewright::harness::make_token();
  if (!token) {
    std::fprintf(stderr, "spokewright-harness: %s\n", token.error().c_str());
    return 1;
  }
  spokewright::AppState state;
  spokewright::Dispatcher dispatcher(spokewright::make_command_table(), state);
  // The server keeps a reference to the dispatcher, so the dispatcher is declared first and
  // destroyed after it.
  spokewright::harness::HarnessServer server(dispatcher, *token);
  if (auto bound = server.bind(port); !bound) {
    std::fprintf(stderr, "spokewright-harness: %s\n", bound.error().c_str());
    return 1;
  }
  // Printed only after bind, because with port 0 the real port is not known earlier.
  std::printf("%s\n", server.url().c_str());
  // Output to a pipe is block-buffered; without the flush, a waiting parent process would not see
  // the address.
  std::fflush(stdout);

  // done says that run() has returned; stop_requested asks for it to return. Both watchers look at
  // the two flags about every 100 ms.
  std::atomic<bool> done{false};
  std::atomic<bool> stop_requested{false};
  // The one place that calls server.stop(): the stdin watcher only sets stop_requested, and this
  // thread acts on it at its next tick.
  std::thread signal_watch([&] {
    const timespec tick{0, 100'000'000};
    while (!done && !stop_requested) {
      if (sigtimedwait(&stop_signals, nullptr, &tick) > 0) stop_requested = true;
    }
    if (stop_requested) server.stop();
  });
  std::thread stdin_watch;
  if (exit_on_stdin_eof) {
    stdin_watch = std::thread([&] {
      char buffer[4096];
      while (!done && !stop_requested) {
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&fd, 1, 100);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        // What arrives is thrown away; only a read of 0 bytes, the end of input, or a real error
        // leaves the loop.
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
      }
      stop_requested = true;
    });
  }

  server.run();
  // Set before the joins, or the watchers would keep looping if run() returned without a stop
  // request. They use this function's locals by reference, so both must end before it returns.
  done = true;
  signal_watch.join();
  if (stdin_watch.joinable()) stdin_watch.join();
  return 0;
}
