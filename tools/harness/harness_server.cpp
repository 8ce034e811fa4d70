#include "harness_server.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <chrono>
#include <future>
#include <memory>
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

void answer_json(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_header("Cache-Control", "no-store");
  res.set_content(body, "application/json");
}

std::string error_envelope(std::string_view message) {
  return Json{{"ok", false}, {"error", message}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void forbid(httplib::Response& res) {
  res.status = 403;
  res.set_content("Forbidden", "text/plain");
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
    : dispatcher_(dispatcher), token_(std::move(token)), server_(std::make_unique<httplib::Server>()) {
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
    // The Host check keeps pages of other origins out through DNS rebinding.
    const std::string host = req.get_header_value("Host");
    const int port = port_.load();
    if (host != fmt::format("127.0.0.1:{}", port) && host != fmt::format("localhost:{}", port)) {
      forbid(res);
      return httplib::Server::HandlerResponse::Handled;
    }
    const bool privileged = req.path.starts_with("/ipc/") || req.path.starts_with("/__shell/") || req.path == "/ipc" ||
                            req.path == "/__shell";
    if (privileged && !token_matches(token_, req.get_header_value(std::string(kTokenHeader).c_str()))) {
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
