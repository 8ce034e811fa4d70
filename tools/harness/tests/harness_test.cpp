/*
 * Tests the harness server at three levels. Most cases run it inside the test process on a port
 * the system picks and talk to it through httplib's client; those about framing and slow senders
 * write raw bytes to a socket; the last ones spawn the real program and watch its output, exit
 * status and standard streams. A counter in one command's body shows whether a refused request
 * still reached a handler, which the status alone cannot tell.
 */
#include "harness_server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <regex>
#include <string>
#include <string_view>
#include <thread>

#include "lib/config.hpp"

extern char** environ;

namespace spokewright::harness {
namespace {

using Json = nlohmann::json;

// Runs one server per test on its own thread. The order of the fields matters: the dispatcher is
// built from a table whose body captures this, and from state_, so state_ and health_calls_ come
// before it, and server_, which takes the dispatcher, comes after.
class HarnessTest : public ::testing::Test {
 protected:
  HarnessTest() : dispatcher_(make_table(), state_), server_(dispatcher_, "t0ken") {
    // Port 0 asks the system for a free port; the tests read the chosen one from server_.port().
    // Binding comes before the thread starts, so the port is settled by the time a test body runs.
    auto bound = server_.bind(0);
    EXPECT_TRUE(bound.has_value());
    serving_ = std::thread([this] { server_.run(); });
  }
  ~HarnessTest() override {
    // run() has to return before join() can, and destroying a thread that is still joinable would
    // terminate the process.
    server_.stop();
    serving_.join();
  }

  // Gives bodies to just two commands: one echoes its arguments, the other counts its runs. A
  // known command left without a body, such as open_database, answers that it is not available
  // yet.
  CommandTable make_table() {
    CommandTable table;
    table.set_echo<cmd::GetWorkspaceRecord>();
    table.set_body<cmd::GetHealthReport>([this](AppState&) {
      ++health_calls_;
      return std::expected<HealthReport, std::string>(HealthReport{});
    });
    return table;
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", server_.port());
    // Ten seconds without an answer fails the request, so a stuck server shows up as an empty
    // result.
    c.set_read_timeout(10, 0);
    return c;
  }

  httplib::Headers with_token(std::string token = "t0ken") { return {{std::string(kTokenHeader), std::move(token)}}; }

  AppState state_;
  // Atomic because the body runs on the server's side while the test thread reads the count.
  std::atomic<int> health_calls_{0};
  Dispatcher dispatcher_;
  HarnessServer server_;
  std::thread serving_;
};

TEST_F(HarnessTest, CallWithoutTheRightTokenIsForbiddenAndRunsNothing) {
  auto c = client();
  // In turn: no header, another word, an empty value, the right letters in the wrong case, and the
  // token short of its last character. The last two fail if the comparison ignores case or accepts
  // a prefix.
  const httplib::Headers cases[] = {{}, with_token("wrong"), with_token(""), with_token("T0KEN"), with_token("t0ke")};
  for (const auto& headers : cases) {
    auto res = c.Post("/ipc/get_health_report", headers, "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
    auto shell = c.Post("/__shell/call/dialog.open", headers, "{}", "application/json");
    ASSERT_TRUE(shell);
    EXPECT_EQ(shell->status, 403);
  }
  EXPECT_EQ(health_calls_, 0);
}

TEST_F(HarnessTest, ForeignHostIsForbidden) {
  auto c = client();
  const std::string port = std::to_string(server_.port());
  // Near misses of the accepted hosts: a foreign name with the right port, the right address with
  // no port or the wrong one, and a name that merely begins with localhost.
  const std::vector<std::string> hosts = {"evil.example:" + port, "127.0.0.1", "127.0.0.1:1", "localhost.evil:" + port,
                                          ""};
  for (const auto& host : hosts) {
    SCOPED_TRACE(host);
    auto headers = with_token();
    headers.emplace("Host", host);
    auto res = c.Post("/ipc/get_health_report", headers, "{}", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
    // The page needs no token, yet the host check covers it too.
    auto page = c.Get("/", httplib::Headers{{"Host", host}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 403);
  }
  EXPECT_EQ(health_calls_, 0);
  // The same request with an accepted host goes through, which shows that the refusals above came
  // from the host alone.
  auto headers = with_token();
  headers.emplace("Host", "localhost:" + port);
  auto ok = c.Post("/ipc/get_health_report", headers, "{}", "application/json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
}

TEST_F(HarnessTest, CallsAreAnswered) {
  auto c = client();
  struct Case {
    const char* command;
    const char* body;
    int status;
    const char* answer;
  };
  // A command that fails still has status 200, with the failure in the envelope; 404 is kept for a
  // name that is not a command. Names are compared with their case, so Open_database is unknown
  // while open_database is known but has no body here.
  const Case cases[] = {
      {"get_workspace_record", R"({"workspaceId":"teams","rowIndex":4})", 200,
       R"({"ok":true,"value":{"workspaceId":"teams","rowIndex":4}})"},
      {"get_health_report", "", 200, nullptr},
      {"get_workspace_record", R"({"workspaceId":"teams","rowIndex":-4})", 200,
       R"({"ok":false,"error":"Invalid argument `rowIndex` of command `get_workspace_record`: expected an unsigned 64-bit integer, found the negative integer -4"})"},
      {"open_database", R"({"path":"/a.mrd"})", 200, R"({"ok":false,"error":"open_database is not available yet"})"},
      {"Open_database", R"({"path":"/a.mrd"})", 404, R"({"ok":false,"error":"Unknown command `Open_database`"})"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.command);
    auto res = c.Post(std::string("/ipc/") + k.command, with_token(), k.body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, k.status);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
    // A null answer means that the body is not compared, just the status and the content type.
    if (k.answer != nullptr) {
      EXPECT_EQ(res->body, k.answer);
    }
  }
  // One row of the table calls the counted command, and it does so with an empty body, which
  // therefore counts as a valid call.
  EXPECT_EQ(health_calls_, 1);
}

TEST_F(HarnessTest, CallAnswersAreNotCompressedEvenWhenAccepted) {
  auto c = client();
  // Without this the client would unpack a compressed body itself, and the check on its first
  // bytes would pass either way.
  c.set_decompress(false);
  auto headers = with_token();
  headers.emplace("Accept-Encoding", "br, gzip, deflate");
  auto res = c.Post("/ipc/get_health_report", headers, "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_FALSE(res->has_header("Content-Encoding"));
  EXPECT_TRUE(res->body.starts_with(R"({"ok":)"));
}

TEST_F(HarnessTest, PageIsServedWithItsPolicy) {
  auto c = client();
  // A path that names no file, such as /welcome/route, gets the page as well, so the page's own
  // routes can be loaded directly.
  for (const char* path : {"/", "/index.html", "/welcome/route"}) {
    SCOPED_TRACE(path);
    auto res = c.Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"), config::kContentSecurityPolicy);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(res->body.find("<html"), std::string::npos);
  }
  // Commands answer to POST. A GET under /ipc/ is a 404 even with the token, and does not fall
  // back to the page.
  auto ipc_get = c.Get("/ipc/get_health_report", with_token());
  ASSERT_TRUE(ipc_get);
  EXPECT_EQ(ipc_get->status, 404);
  EXPECT_EQ(health_calls_, 0);
}

TEST_F(HarnessTest, ShellServicesAnswerWhatTestsScripted) {
  auto c = client();
  auto set = c.Put("/__shell/script/dialog.open", with_token(), R"([{"value":"/games/db.mrd"},{"error":"denied"}])",
                   "application/json");
  ASSERT_TRUE(set);
  EXPECT_EQ(set->status, 200);
  // The refused script must leave the first one untouched: the loop below still receives both of
  // its answers.
  auto bad = c.Put("/__shell/script/dialog.open", with_token(), R"([{"nope":1}])", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);

  // The script holds two answers and three calls are made, so the last finds the queue empty and
  // gets null.
  const char* expected[] = {R"({"ok":true,"value":"/games/db.mrd"})", R"({"ok":false,"error":"denied"})",
                            R"({"ok":true,"value":null})"};
  for (const char* answer : expected) {
    auto res = c.Post("/__shell/call/dialog.open", with_token(), R"({"filters":["mrd"]})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, answer);
  }
  auto log = c.Get("/__shell/calls", with_token());
  ASSERT_TRUE(log);
  Json calls = Json::parse(log->body);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0]["service"], "dialog.open");
  EXPECT_EQ(calls[0]["args"]["filters"][0], "mrd");

  // Empties the scripts as well as the log.
  ASSERT_TRUE(c.Post("/__shell/reset", with_token(), "", "application/json"));
  EXPECT_EQ(c.Get("/__shell/calls", with_token())->body, "[]");
  // %20 decodes to a space, which valid_service_name does not accept.
  EXPECT_EQ(c.Post("/__shell/call/bad%20name", with_token(), "{}", "application/json")->status, 400);
}

TEST_F(HarnessTest, ListensOnlyOn127001) {
  httplib::Client other("127.0.0.2", server_.port());
  other.set_connection_timeout(2, 0);
  EXPECT_FALSE(other.Get("/"));
  EXPECT_TRUE(client().Get("/"));
}

TEST_F(HarnessTest, OversizedCallIsRefusedUnread) {
  auto c = client();
  c.set_read_timeout(60, 0);
  c.set_write_timeout(60, 0);
  // One byte over the limit, the smallest body that has to be refused.
  const std::string body(kMaxRequestBytes + 1, ' ');
  auto res = c.Post("/ipc/get_health_report", with_token(), body, "application/json");
  // The server may answer and close while the client is still sending, which the client sees as a
  // broken connection rather than the 413; either way the body never runs.
  if (res) {
    EXPECT_EQ(res->status, 413);
  }
  EXPECT_EQ(health_calls_, 0);
}

// A connection of our own, for requests that httplib's client would never send.
class RawConnection {
 public:
  // If socket() fails, connect() fails on the bad descriptor too, so connected() reports either
  // failure.
  explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  // The destructor closes the descriptor; a copy would close it a second time, perhaps after the
  // number had been reused.
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  ~RawConnection() { ::close(fd_); }

  // False once the server has closed or reset the connection.
  bool send(std::string_view text) {
    while (!text.empty()) {
      // send() may take just part of the text, hence the loop. MSG_NOSIGNAL turns a write to a
      // closed connection into an error return, where SIGPIPE would end the whole test process.
      const ssize_t n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // Everything the server sends until it closes the connection; empty when it has not closed it within
  // LIMIT (a guard against a hanging test, not a measure of speed).
  std::string read_until_closed(std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::string reply;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      // Waits in slices of 100 ms so that the deadline is looked at again even when nothing
      // arrives.
      if (::poll(&p, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      // A reset can follow a reply that has already arrived, so what was read is kept. With
      // nothing read, "reset" or "closed" is returned, which leaves the empty string to mean that
      // the time ran out.
      if (n < 0 && errno == ECONNRESET) return reply.empty() ? "reset" : reply;
      if (n <= 0) return reply.empty() ? "closed" : reply;
      reply.append(buffer, static_cast<std::size_t>(n));
    }
    return {};
  }
  // Whether the server has closed the connection (without waiting).
  bool closed_by_server() {
    pollfd p{fd_, POLLIN, 0};
    // Nothing pending means still open. Pending bytes are read and thrown away, so a connection
    // with an unread reply counts as open until a later call gets past the reply to its end.
    if (::poll(&p, 1, 0) <= 0) return false;
    char buffer[256];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }
  bool connected() const { return connected_; }

 private:
  int fd_;
  bool connected_ = false;
};

// Gives -1 when there is no status line, which covers the "reset", "closed" and empty results of
// read_until_closed.
int status_of(const std::string& reply) {
  std::smatch m;
  if (!std::regex_search(reply, m, std::regex(R"(^HTTP/1\.1 ([0-9]{3}) )"))) return -1;
  return std::stoi(m[1]);
}

TEST_F(HarnessTest, FramingLimitsRefuseBeforeTheBodyIsRead) {
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server_.port()) + "\r\n";
  const std::string token = std::string(kTokenHeader) + ": t0ken\r\n";
  const std::string call = "POST /ipc/get_health_report HTTP/1.1\r\n";
  const std::string shell = "POST /__shell/call/dialog.open HTTP/1.1\r\n";
  // This piece and the next carry the blank line that ends the head, and the body after it, so
  // they must come last in a request. The body here is one chunk of 2 bytes, {}, and then the
  // closing chunk of size 0.
  const std::string chunked = "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n";
  const std::string gzip = "Content-Encoding: gzip\r\nContent-Length: 2\r\n\r\n{}";
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  // The first case is the control: it differs from the refused calls in its framing headers, so
  // their statuses come from those. The chunked PUT has no token and still expects 411, so framing
  // is judged before the token. 67108865 is 64 MiB (64 * 1024 * 1024 = 67108864) plus one byte,
  // and that case sends just two bytes of body, so the refusal must rest on the declared length.
  const Case cases[] = {
      {"a sound call", call + host + token + "Content-Length: 2\r\nConnection: close\r\n\r\n{}", 200},
      {"chunked call", call + host + token + chunked, 411},
      {"chunked shell call", shell + host + token + chunked, 411},
      {"chunked elsewhere", "PUT /index.html HTTP/1.1\r\n" + host + chunked, 411},
      {"compressed call", call + host + token + gzip, 415},
      {"compressed shell call", shell + host + token + gzip, 415},
      {"two hosts", call + host + host + token + "Content-Length: 2\r\n\r\n{}", 400},
      {"two lengths", call + host + token + "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}", 400},
      {"a length that is no number", call + host + token + "Content-Length: 2x\r\n\r\n{}", 400},
      {"no length", call + host + token + "\r\n{}", 411},
      {"a length over the cap", call + host + token + "Content-Length: 67108865\r\n\r\n{}", 413},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection connection(server_.port());
    ASSERT_TRUE(connection.connected());
    ASSERT_TRUE(connection.send(c.request));
    // Every answer ends its connection here: after a refusal the rest is an unread body, never a request.
    const std::string reply = connection.read_until_closed();
    EXPECT_EQ(status_of(reply), c.status) << reply;
  }
  // The sound call alone reached the body.
  EXPECT_EQ(health_calls_, 1);
}

TEST_F(HarnessTest, ChunkedBodyIsNotReadPastTheRefusal) {
  RawConnection connection(server_.port());
  ASSERT_TRUE(
      connection.send("POST /ipc/get_health_report HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_.port()) +
                      "\r\n" + std::string(kTokenHeader) + ": t0ken\r\nTransfer-Encoding: chunked\r\n\r\n"));
  // 1 GiB in chunks of 1 MiB: the server stops listening long before.
  const std::string chunk = "100000\r\n" + std::string(1 << 20, ' ') + "\r\n";
  // Socket buffers can take some chunks after the server has stopped reading, so the test asks for
  // fewer than 1024 sent and not for an exact number.
  int sent = 0;
  while (sent < 1024 && connection.send(chunk)) ++sent;
  EXPECT_LT(sent, 1024);
  EXPECT_EQ(health_calls_, 0);
}

TEST_F(HarnessTest, SlowHeadsEndAndDoNotStallCalls) {
  // More trickling connections than the server has threads, each sending one byte of an endless head
  // every 100 ms: each is ended by the head's deadline, and a call made meanwhile is answered.
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 40; ++i) {
    slow.push_back(std::make_unique<RawConnection>(server_.port()));
    ASSERT_TRUE(slow.back()->send("POST /ipc/get_health_report HTTP/1.1\r\nX-Slow: "));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the server's accept queue is short
  }
  // Runs on another thread because this one must go on feeding the slow connections while the call
  // waits for its answer.
  auto answered = std::async(std::launch::async, [this] {
    auto c = client();
    c.set_read_timeout(60, 0);
    auto res = c.Post("/ipc/get_health_report", with_token(), "{}", "application/json");
    return res ? res->status : -1;
  });
  std::vector<bool> ended(slow.size(), false);
  std::size_t open = slow.size();
  // Bounds the loop if the server never drops a connection; the check on open then fails and the
  // test does not hang.
  const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (open > 0 && std::chrono::steady_clock::now() < guard) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (std::size_t i = 0; i < slow.size(); ++i) {
      if (ended[i]) continue;
      // Each "x" lengthens the X-Slow value, so the head never ends. Both checks are needed: the
      // first write after the peer has closed can still succeed, and a write may fail before the
      // close is seen by reading.
      if (slow[i]->closed_by_server() || !slow[i]->send("x")) {
        ended[i] = true;
        --open;
      }
    }
  }
  EXPECT_EQ(open, 0u);
  EXPECT_EQ(answered.get(), 200);
  // The one run belongs to the async call; no unfinished head reached the command.
  EXPECT_EQ(health_calls_, 1);
}

TEST_F(HarnessTest, ShellBodiesAreReadWithTheBoundedReader) {
  auto c = client();
  // The brackets balance, so this is well-formed JSON and its depth is the one reason to refuse
  // it. set_script gives the same message for unreadable input as for JSON that is not an array.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  auto script = c.Put("/__shell/script/dialog.open", with_token(), deep, "application/json");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 400);
  EXPECT_EQ(script->body, R"({"ok":false,"error":"a script is a JSON array of answers"})");
  // A call's arguments that the reader refuses are logged as their text.
  auto call = c.Post("/__shell/call/dialog.open", with_token(), deep, "application/json");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->status, 200);
  auto log = c.Get("/__shell/calls", with_token());
  ASSERT_TRUE(log);
  // The refused arguments sit in the log as one flat string, so reading the log back does not
  // nest.
  Json calls = Json::parse(log->body);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["args"], deep);
}

TEST(HarnessTokenTest, TokensAreLongRandomAndComparedExactly) {
  auto a = make_token();
  auto b = make_token();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 64u);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(token_matches(*a, *a));
  EXPECT_FALSE(token_matches(*a, *b));
  // 63 of the 64 characters: a matching beginning is not enough.
  EXPECT_FALSE(token_matches(*a, a->substr(0, 63)));
  // Two empty strings are equal and still do not match, so an empty expected token admits nobody.
  EXPECT_FALSE(token_matches("", ""));
}

// ---- the program itself ----

struct Child {
  // Nothing here closes itself: each test closes the pipe ends it was given and waits for the
  // process. -1 marks what was not opened.
  pid_t pid = -1;
  int out = -1;  // its stdout
  int in = -1;   // its stdin
  int err = -1;  // its stderr, when asked for
};

Child spawn_harness(std::vector<std::string> args, bool capture_err = false) {
  int out_pipe[2];
  int in_pipe[2];
  int err_pipe[2] = {-1, -1};
  EXPECT_EQ(pipe(out_pipe), 0);
  EXPECT_EQ(pipe(in_pipe), 0);
  if (capture_err) {
    EXPECT_EQ(pipe(err_pipe), 0);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The file actions run in the child, in the order they are added, before the program starts.
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  if (capture_err) {
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
  }
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  // The child must drop its copy of the write end of its own stdin. While it held one, closing
  // child.in in the test would never show up there as end of file.
  posix_spawn_file_actions_addclose(&actions, in_pipe[1]);
  args.insert(args.begin(), SPOKEWRIGHT_HARNESS_PATH);
  std::vector<char*> argv;
  // These pointers reach into the strings of args, so args must not change between here and the
  // spawn. The list has to end with a null pointer.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Child child;
  EXPECT_EQ(posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copies of the child's ends go as well; with the write end still open here,
  // read_all would wait forever after the child had exited.
  close(out_pipe[1]);
  close(in_pipe[0]);
  child.out = out_pipe[0];
  child.in = in_pipe[1];
  if (capture_err) {
    close(err_pipe[1]);
    child.err = err_pipe[0];
  }
  return child;
}

// Everything left to read from FD, once its writer has ended.
std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  return text;
}

// Reads one byte at a time, so nothing after the newline is taken from the pipe. At end of file or
// after 20 seconds it returns what it has, which may be an incomplete line or none.
std::string read_first_line(int fd) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char c;
    if (read(fd, &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  return line;
}

// The exit status, or -1 when the child has not ended within the time given.
int wait_exit(pid_t pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // Death by a signal is reported the way shells do, as 128 plus its number: SIGTERM (15) gives
    // 143. A test that expects 0 thus tells a handled SIGTERM from one that killed the program.
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A child that overstays is killed and reaped, so a failed test leaves no process behind.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

TEST(HarnessProgramTest, PrintsItsUrlServesAndEndsCleanlyOnSigterm) {
  Child child = spawn_harness({});
  const std::string line = read_first_line(child.out);
  std::smatch m;
  // The printed line is all that a caller needs: the port the system chose and the token, 64
  // lowercase hexadecimal digits after the #.
  ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(http://127\.0\.0\.1:([0-9]+)/#token=([0-9a-f]{64}))"))) << line;
  const int port = std::stoi(m[1]);
  httplib::Client c("127.0.0.1", port);
  auto res = c.Post("/ipc/get_health_report", {{std::string(kTokenHeader), m[2].str()}}, "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // Status 200 with ok false: the token was accepted and the command was reached, but in the real
  // program it answers with an error.
  EXPECT_EQ(Json::parse(res->body)["ok"], false);
  EXPECT_EQ(c.Post("/ipc/get_health_report", "{}", "application/json")->status, 403);
  kill(child.pid, SIGTERM);
  EXPECT_EQ(wait_exit(child.pid, std::chrono::seconds(20)), 0);
  close(child.out);
  close(child.in);
}

TEST(HarnessProgramTest, EndsWhenStdinClosesIfAsked) {
  Child child = spawn_harness({"--exit-on-stdin-eof"});
  // Waiting for the URL makes sure that the program is up before its stdin is closed.
  ASSERT_FALSE(read_first_line(child.out).empty());
  close(child.in);
  EXPECT_EQ(wait_exit(child.pid, std::chrono::seconds(20)), 0);
  close(child.out);
}

// A command line it cannot take is refused before it serves: nothing on standard output, and on
// standard error what is wrong (naming the option or value), then the usage line.
TEST(HarnessProgramTest, RefusesBadOptions) {
  // The cases cover a port above 65535, a number with a trailing letter, an option without its
  // value, unknown options and a stray word. Valid options placed before the bad one do not save
  // the command line.
  const struct {
    std::vector<std::string> args;
    std::string refusal;
  } cases[] = {
      {{"--port", "70000"}, "invalid value for --port: 70000 (0 to 65535)"},
      {{"--port", "80x"}, "invalid value for --port: 80x (0 to 65535)"},
      {{"--port"}, "--port needs a value"},
      {{"--bind", "0.0.0.0"}, "unknown option: --bind"},
      {{"--exit-on-stdin-eof", "--port", "0", "-v"}, "unknown option: -v"},
      {{"--port", "0", "serve"}, "unexpected argument: serve"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    Child child = spawn_harness(c.args, true);
    // Exit status 2 marks a refused command line. Waiting before reading works because these short
    // messages fit in the pipe's buffer, so the child never blocks on writing.
    EXPECT_EQ(wait_exit(child.pid, std::chrono::seconds(20)), 2);
    EXPECT_EQ(read_all(child.out), "");
    EXPECT_EQ(read_all(child.err),
              "spokewright-harness: " + c.refusal + "\nusage: spokewright-harness [--port N] [--exit-on-stdin-eof]\n");
    close(child.out);
    close(child.in);
    close(child.err);
  }
}

}  // namespace
}  // namespace spokewright::harness
