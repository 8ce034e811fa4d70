#pragma once
// The loopback HTTP face of the command interface for browser tests and black-box checks:
//   GET  /...                      the embedded page (unknown paths get index.html), with its CSP
//   POST /ipc/<command>            body = argument object -> 200 {"ok":true,"value":...} | {"ok":false,"error":"..."};
//                                  a name that is no command -> 404 {"ok":false,"error":"Unknown command `name`"}
//   PUT  /__shell/script/<service> scripted answers of a desktop service (JSON array)
//   POST /__shell/call/<service>   the page's call of a desktop service
//   GET  /__shell/calls            the log of those calls;  POST /__shell/reset clears scripts and log
// Only 127.0.0.1 is bound. Every /ipc and /__shell request needs the X-Spokewright-Token header, and
// every request a Host of 127.0.0.1:PORT or localhost:PORT; anything else gets 403 and runs nothing.
// Limits, each checked before a body is read: one Host and at most one Content-Length (else 400); a body
// only with a Content-Length (else 411), of at most kMaxRequestBytes (else 413), without a transfer coding
// (411) or a content coding (415). A request's head must arrive within 2 s of its first byte, in at most 64 KiB. Bodies
// of
// /__shell are read with the same bounded JSON reader as the commands' arguments.
#include <atomic>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "lib/dispatcher.hpp"
#include "shell_fakes.hpp"

namespace httplib {
class Server;
}

namespace spokewright::harness {

inline constexpr std::string_view kTokenHeader = "X-Spokewright-Token";
inline constexpr std::size_t kMaxRequestBytes = 64u << 20;

// 32 bytes from the system's secure random source, as lower-case hex.
std::expected<std::string, std::string> make_token();

// Constant-time comparison, so the token cannot be guessed byte by byte from timings.
bool token_matches(std::string_view expected, std::string_view given);

class HarnessServer {
 public:
  HarnessServer(Dispatcher& dispatcher, std::string token);
  ~HarnessServer();
  HarnessServer(const HarnessServer&) = delete;
  HarnessServer& operator=(const HarnessServer&) = delete;

  // Binds 127.0.0.1:PORT (0: any free port); answers the port bound.
  std::expected<int, std::string> bind(int port);
  // Serves until stop(); call after bind.
  void run();
  // Ends run() from another thread; waits for run() to be serving first, so an early stop is
  // never lost (so call it only once run() has been or is about to be called).
  void stop();

  int port() const { return port_; }
  const std::string& token() const { return token_; }
  std::string url() const;

 private:
  void install_routes();

  Dispatcher& dispatcher_;
  std::string token_;
  std::atomic<int> port_{0};
  std::atomic<bool> finished_{false};
  std::atomic<bool> stopped_{false};
  ShellFakes fakes_;
  std::unique_ptr<httplib::Server> server_;
};

}  // namespace spokewright::harness
