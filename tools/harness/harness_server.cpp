#include "harness_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

#include "lib/config.hpp"
#include "lib/embedded_page.hpp"

namespace spokewright::harness {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kLoopback = "127.0.0.1";
constexpr int kServerThreads = 32;
// A request's head (request line and headers) must be complete this soon after its first byte, and no
// longer than this: a slow or endless head must not hold a serving thread. Before the first byte a
// connection waits as long as the keep-alive time the answers announce (clients reuse it until then).
constexpr std::chrono::milliseconds kHeadTimeout{2000};
constexpr std::size_t kMaxHeadBytes = 64u << 10;
// The wait for each later read of a body, and for each write of an answer.
constexpr int kBodyReadTimeoutMs = 5000;
constexpr int kWriteTimeoutMs = 5000;
// How often a wait looks whether the server is stopping.
constexpr int kStopCheckMs = 50;

// Set by the pre-routing check when it refuses a request whose body it has not read: what follows on the
// connection is that body, never a request, so the connection ends after the answer.
thread_local bool refused_unread = false;

// One connection's socket as the HTTP parser reads it, with the head's deadline and size limit. The parser
// reads the head one byte at a time, so the end of the head (an empty line) is seen exactly.
class BoundedStream final : public httplib::Stream {
 public:
  // LISTENING is the server's socket: once it is closed the server is stopping, and every wait ends.
  BoundedStream(int sock, const std::atomic<::socket_t>& listening) : sock_(sock), listening_(listening) {}

  // The next request's head is due within kHeadTimeout of its first byte.
  void start_request() {
    deadline_ = std::chrono::steady_clock::now() + kHeadTimeout;
    in_head_ = true;
    head_failed_ = false;
    head_bytes_ = 0;
    recent_ = 0;
  }

  bool is_readable() const override { return pos_ < end_ || wait(POLLIN, read_timeout_ms()); }
  bool is_writable() const override { return wait(POLLOUT, kWriteTimeoutMs); }

  ssize_t read(char* ptr, size_t size) override {
    if (pos_ == end_) {
      if (!wait(POLLIN, read_timeout_ms())) {
        head_failed_ = in_head_;
        return -1;
      }
      ssize_t n;
      do {
        n = ::recv(sock_, buffer_.data(), buffer_.size(), 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return n;
      pos_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    std::size_t n = std::min(size, end_ - pos_);
    std::memcpy(ptr, buffer_.data() + pos_, n);
    pos_ += n;
    if (in_head_ && !note_head(ptr, n)) {
      head_failed_ = true;
      return -1;
    }
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do {
      n = ::send(sock_, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address_of(::getpeername, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address_of(::getsockname, ip, port); }
  ::socket_t socket() const override { return sock_; }

  // The head came too slowly or was too long: whatever follows on the connection is no request.
  bool head_failed() const { return head_failed_; }

  // Whether a byte of the next request is waiting, or arrives within TIMEOUT_MS.
  bool wait_for_request(int timeout_ms) const { return pos_ < end_ || wait(POLLIN, timeout_ms); }

 private:
  int read_timeout_ms() const {
    if (!in_head_) return kBodyReadTimeoutMs;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
  }

  bool wait(short events, int timeout_ms) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
      pollfd p{sock_, events, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, kStopCheckMs)));
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return false;
      if (left <= 0 || listening_ == INVALID_SOCKET) return false;
    }
  }

  // Counts the head's bytes and sees its end: a line feed, then an empty line (CR LF).
  bool note_head(const char* data, std::size_t n) {
    for (std::size_t i = 0; i < n && in_head_; ++i) {
      if (++head_bytes_ > kMaxHeadBytes) return false;
      recent_ = (recent_ << 8) | static_cast<unsigned char>(data[i]);
      if ((recent_ & 0xFFFFFF) == 0x0A0D0A) in_head_ = false;
    }
    return true;
  }

  template <typename Query>
  void address_of(Query query, std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ip.clear();
    port = 0;
    if (query(sock_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
      const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
      ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
      port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
      ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
      port = ntohs(v6->sin6_port);
    }
    ip = text;
  }

  int sock_;
  const std::atomic<::socket_t>& listening_;
  std::array<char, 4096> buffer_{};
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::chrono::steady_clock::time_point deadline_{};
  bool in_head_ = false;
  bool head_failed_ = false;
  std::size_t head_bytes_ = 0;
  std::uint32_t recent_ = 0;
};

// httplib's server with our own connection loop: a connection waits for a request as long as the
// keep-alive time, each request's head is then due within kHeadTimeout, and a connection whose request
// was refused unread, or whose head failed, ends after the answer.
class BoundedServer final : public httplib::Server {
 private:
  bool process_and_close_socket(::socket_t sock) override {
    BoundedStream stream(sock, svr_sock_);
    bool ok = true;
    for (std::size_t left = keep_alive_max_count_; left > 0 && svr_sock_ != INVALID_SOCKET; --left) {
      if (!stream.wait_for_request(static_cast<int>(keep_alive_timeout_sec_ * 1000))) break;
      stream.start_request();
      bool connection_closed = false;
      refused_unread = false;
      ok = process_request(stream, left == 1, connection_closed, nullptr);
      if (!ok || connection_closed || refused_unread || stream.head_failed()) break;
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
  }
};

// The charset parameter also keeps httplib from compressing the answer (it compresses bare
// "application/json" when the browser accepts it): brotli on a page answer costs more than the command,
// so browser tests would wait for it and every timing taken through the harness would be off.
constexpr const char* kJsonContentType = "application/json; charset=utf-8";

void answer_json(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(body, kJsonContentType);
}

std::string error_envelope(std::string_view message) {
  return Json{{"ok", false}, {"error", message}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void forbid(httplib::Response& res) {
  res.status = 403;
  res.set_content("Forbidden", "text/plain");
}

// A refusal before the body is read; the connection ends after it.
httplib::Server::HandlerResponse refuse(httplib::Response& res, int status, std::string_view text) {
  refused_unread = true;
  res.status = status;
  res.set_content(std::string(text), "text/plain");
  return httplib::Server::HandlerResponse::Handled;
}

std::optional<std::uint64_t> decimal(std::string_view text) {
  std::uint64_t value = 0;
  if (text.empty() || text.size() > 19) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool carries_body(const std::string& method) {
  return method == "POST" || method == "PUT" || method == "PATCH" || method == "DELETE" || method == "PRI";
}

// The limits of a request's framing, checked before anything of its body is read: one Host, one exact
// Content-Length within the cap on every request that may carry a body, and no transfer or content coding
// (httplib would read a chunked or compressed body past the cap).
std::optional<httplib::Server::HandlerResponse> check_framing(const httplib::Request& req, httplib::Response& res) {
  if (req.get_header_value_count("Host") > 1) return refuse(res, 400, "Bad Request: more than one Host");
  const std::size_t lengths = req.get_header_value_count("Content-Length");
  if (lengths > 1) return refuse(res, 400, "Bad Request: more than one Content-Length");
  if (req.has_header("Transfer-Encoding")) return refuse(res, 411, "Length Required: no transfer coding is accepted");
  if (req.has_header("Content-Encoding"))
    return refuse(res, 415, "Unsupported Media Type: no content coding is accepted");
  if (lengths == 1) {
    auto length = decimal(req.get_header_value("Content-Length"));
    if (!length) return refuse(res, 400, "Bad Request: invalid Content-Length");
    if (*length > kMaxRequestBytes) return refuse(res, 413, "Payload Too Large");
  } else if (carries_body(req.method)) {
    return refuse(res, 411, "Length Required");
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::string, std::string> make_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::unexpected(std::string("the secure random source failed"));
  std::string hex;
  hex.reserve(2 * sizeof bytes);
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

bool token_matches(std::string_view expected, std::string_view given) {
  return !expected.empty() && expected.size() == given.size() &&
         CRYPTO_memcmp(expected.data(), given.data(), expected.size()) == 0;
}

HarnessServer::HarnessServer(Dispatcher& dispatcher, std::string token)
    : dispatcher_(dispatcher), token_(std::move(token)), server_(std::make_unique<BoundedServer>()) {
  server_->new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  server_->set_payload_max_length(kMaxRequestBytes);
  install_routes();
}

HarnessServer::~HarnessServer() = default;

std::expected<int, std::string> HarnessServer::bind(int port) {
  const int bound = port == 0 ? server_->bind_to_any_port(std::string(kLoopback))
                              : (server_->bind_to_port(std::string(kLoopback), port) ? port : -1);
  if (bound <= 0) return std::unexpected(fmt::format("Could not listen on {}:{}", kLoopback, port));
  port_ = bound;
  return bound;
}

void HarnessServer::run() {
  server_->listen_after_bind();
  finished_ = true;
}

void HarnessServer::stop() {
  while (!server_->is_running() && !finished_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (!stopped_.exchange(true)) server_->stop();
}

std::string HarnessServer::url() const {
  return fmt::format("http://{}:{}/#token={}", kLoopback, port_.load(), token_);
}

void HarnessServer::install_routes() {
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (auto refused = check_framing(req, res)) return *refused;
    // The Host check keeps pages of other origins out through DNS rebinding.
    const std::string host = req.get_header_value("Host");
    const int port = port_.load();
    if (host != fmt::format("127.0.0.1:{}", port) && host != fmt::format("localhost:{}", port)) {
      refused_unread = true;
      forbid(res);
      return httplib::Server::HandlerResponse::Handled;
    }
    const bool privileged = req.path.starts_with("/ipc/") || req.path.starts_with("/__shell/") || req.path == "/ipc" ||
                            req.path == "/__shell";
    if (privileged && !token_matches(token_, req.get_header_value(std::string(kTokenHeader).c_str()))) {
      refused_unread = true;
      forbid(res);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  server_->Post(R"(/ipc/([^/]*))", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string command = req.matches[1];
    auto promise = std::make_shared<std::promise<CommandOutcome>>();
    auto answer = promise->get_future();
    if (!dispatcher_.invoke(command, req.body,
                            [promise](CommandOutcome outcome) { promise->set_value(std::move(outcome)); })) {
      answer_json(res, 404, error_envelope(unknown_command_message(command)));
      return;
    }
    CommandOutcome outcome = answer.get();
    answer_json(res, 200, outcome ? R"({"ok":true,"value":)" + *outcome + "}" : error_envelope(outcome.error()));
  });

  server_->Put(R"(/__shell/script/([^/]*))", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string service = req.matches[1];
    if (!ShellFakes::valid_service_name(service)) return answer_json(res, 400, error_envelope("invalid service name"));
    auto set = fakes_.set_script(service, req.body);
    answer_json(res, set ? 200 : 400, set ? R"({"ok":true,"value":null})" : error_envelope(set.error()));
  });
  server_->Post(R"(/__shell/call/([^/]*))", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string service = req.matches[1];
    if (!ShellFakes::valid_service_name(service)) return answer_json(res, 400, error_envelope("invalid service name"));
    answer_json(res, 200, fakes_.call(service, req.body));
  });
  server_->Get("/__shell/calls",
               [this](const httplib::Request&, httplib::Response& res) { answer_json(res, 200, fakes_.calls()); });
  server_->Post("/__shell/reset", [this](const httplib::Request&, httplib::Response& res) {
    fakes_.reset();
    answer_json(res, 200, R"({"ok":true,"value":null})");
  });
  // Anything else under the privileged prefixes is no page.
  server_->Get(R"(/(ipc|__shell)(/.*)?)", [](const httplib::Request&, httplib::Response& res) {
    answer_json(res, 404, error_envelope("not found"));
  });

  server_->Get(R"(/.*)", [](const httplib::Request& req, httplib::Response& res) {
    const EmbeddedAsset* asset = resolve_page_request(req.path);
    if (asset == nullptr) {
      res.status = 404;
      return;
    }
    auto body = decompress_asset(*asset);
    if (!body) {
      res.status = 500;
      res.set_content(body.error(), "text/plain");
      return;
    }
    res.set_header("Content-Security-Policy", std::string(config::kContentSecurityPolicy));
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::move(*body), std::string(content_type_for(asset->path)));
  });
}

}  // namespace spokewright::harness
