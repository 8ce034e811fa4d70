/*
 * Drives the update service without a network server or a real restart. Work handed to the main
 * thread lands in a MainQueue, which the tests empty by hand, so they decide when it runs. The
 * fixture builds an updater whose endpoint refuses connections and whose restart gives a preset
 * answer; its call helper alternates between joining the service and draining the queue until the
 * reply is there.
 */
#include "platform/shell/update_service.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <future>

#include <gtest/gtest.h>

namespace spokewright::shell {
namespace {

using Json = nlohmann::json;

// Stands in for the main loop: posted tasks wait until the test runs them.
class MainQueue {
 public:
  // The returned function keeps `this`, so the queue must outlive whoever posts to it. The lock is
  // there because a post may come from a worker thread while the test drains.
  PostToMain poster() {
    return [this](std::function<void()> fn) {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back(std::move(fn));
    };
  }
  // Takes the whole batch under the lock but runs it outside, so a task may post again without
  // deadlock; what it posts waits for the next call. Returns how many tasks ran.
  std::size_t run_pending() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks.swap(tasks_);
    }
    for (auto& t : tasks) t();
    return tasks.size();
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

updater::UpdateInfo info(std::string version) {
  return updater::UpdateInfo{std::move(version), "2026-12-01", std::nullopt, "https://example.invalid/x", "sig"};
}

TEST(UpdateHandles, HandsOutReleasesAndDescribesHandles) {
  UpdateHandles handles;
  const auto a = handles.add(info("0.4.0"));
  const auto b = handles.add(info("0.5.0"));
  EXPECT_NE(a, b);
  ASSERT_NE(handles.find(b), nullptr);
  EXPECT_EQ(handles.find(b)->version, "0.5.0");
  EXPECT_TRUE(handles.release(a));
  EXPECT_FALSE(handles.release(a));
  EXPECT_EQ(handles.find(a), nullptr);
  // A released number is never handed out again, so a stale handle cannot name a newer update.
  EXPECT_GT(handles.add(info("0.6.0")), b);
  EXPECT_EQ(UpdateHandles::describe(7, info("0.4.0")),
            (Json{{"rid", 7}, {"version", "0.4.0"}, {"date", "2026-12-01"}, {"body", nullptr}}));
}

// Progress carries the bytes of one chunk, not a running total: 100 and 250, still waiting
// together, are folded into 350, while 650 arrives after the hand-off and stays its own event.
// Started and Finished keep their places around them.
TEST(ProgressRelay, KeepsOrderAndFoldsProgressTheMainThreadHasNotTaken) {
  using Kind = updater::DownloadEvent::Kind;
  MainQueue main;
  std::vector<Json> delivered;
  ProgressRelay relay(3, main.poster(), [&](const Json& e) { delivered.push_back(e); });
  relay.on_event({Kind::kStarted, 1000, 0});
  relay.on_event({Kind::kProgress, std::nullopt, 100});
  relay.on_event({Kind::kProgress, std::nullopt, 250});
  EXPECT_EQ(main.run_pending(), 1u);  // one hand-off for the whole run
  relay.on_event({Kind::kProgress, std::nullopt, 650});
  relay.on_event({Kind::kFinished, std::nullopt, 0});
  main.run_pending();
  const std::vector<Json> expected = {
      {{"event", "update-progress"}, {"rid", 3}, {"kind", "Started"}, {"contentLength", 1000}},
      {{"event", "update-progress"}, {"rid", 3}, {"kind", "Progress"}, {"chunkLength", 350}},
      {{"event", "update-progress"}, {"rid", 3}, {"kind", "Progress"}, {"chunkLength", 650}},
      {{"event", "update-progress"}, {"rid", 3}, {"kind", "Finished"}},
  };
  EXPECT_EQ(delivered, expected);

  delivered.clear();
  relay.on_event({Kind::kStarted, std::nullopt, 0});
  main.run_pending();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_TRUE(delivered[0]["contentLength"].is_null());
}

// A loopback port with nothing listening: connections are refused at once.
int closed_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname then reads. The socket never
  // listens and is closed, so the number is left with nobody behind it.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

class UpdateServiceTest : public ::testing::Test {
 protected:
  // The loopback endpoint is plain http, which `allow_loopback_http` has to permit. The restart
  // callback only returns `restart_answer`, success by default, so the test process is not
  // replaced.
  std::expected<updater::Updater, std::string> make_updater(std::expected<void, std::string> restart_answer = {}) {
    updater::UpdaterSettings settings = updater::compiled_settings("0.3.0");
    settings.endpoint = "http://127.0.0.1:" + std::to_string(closed_port()) + "/spokewright/stable/latest.json";
    settings.allow_loopback_http = true;
    return updater::Updater(settings, "/nonexistent/spokewright", [restart_answer] { return restart_answer; });
  }

  // Calls a service and runs the main queue until it has answered.
  ServiceResult call(UpdateService& service, void (UpdateService::*method)(const Json&, ServiceReply),
                     const Json& args) {
    // A reply given during the call itself skips the loop. Otherwise join waits for the service's
    // work and run_pending runs what it posted; a method that never answers would keep this
    // looping.
    std::optional<ServiceResult> answer;
    (service.*method)(args, [&](ServiceResult r) { answer = std::move(r); });
    while (!answer) {
      service.join();
      main_.run_pending();
    }
    return *answer;
  }

  // Lives in the fixture, so it outlives the service that a test creates locally and that posts to
  // it.
  MainQueue main_;
  std::vector<Json> events_;
};

TEST_F(UpdateServiceTest, AnswersWithoutAnUpdater) {
  UpdateService service(std::unexpected(std::string("Could not find the running program")), main_.poster(),
                        [&](const Json& e) { events_.push_back(e); });
  EXPECT_EQ(call(service, &UpdateService::check, Json::object()),
            ServiceResult(std::unexpected(std::string("Could not find the running program"))));
  // Handle 1 was never given out, yet the answer is the updater's error: a missing updater is
  // reported ahead of an unknown handle.
  EXPECT_EQ(call(service, &UpdateService::download_and_install, Json::parse(R"({"rid":1})")),
            ServiceResult(std::unexpected(std::string("Could not find the running program"))));
  EXPECT_EQ(service.can_restart().error(), "Spokewright cannot restart itself: Could not find the running program");
}

TEST_F(UpdateServiceTest, RefusesBadArgumentsAndUnknownHandles) {
  UpdateService service(make_updater(), main_.poster(), [&](const Json& e) { events_.push_back(e); });
  // A number written as a string is refused like a negative one, and a missing `rid` has a
  // different error from an unknown one.
  const struct {
    void (UpdateService::*method)(const Json&, ServiceReply);
    const char* args;
    std::string error;
  } cases[] = {
      {&UpdateService::check, R"({"timeoutMs":-1})", "`timeoutMs` must be a non-negative integer"},
      {&UpdateService::check, R"({"timeoutMs":"15000"})", "`timeoutMs` must be a non-negative integer"},
      {&UpdateService::release, R"({})", "`rid` is required"},
      {&UpdateService::download_and_install, R"({})", "`rid` is required"},
      {&UpdateService::download_and_install, R"({"rid":99})", "The update is no longer available; check again"},
  };
  for (const auto& c : cases) {
    const ServiceResult r = call(service, c.method, Json::parse(c.args));
    ASSERT_FALSE(r) << c.args;
    EXPECT_EQ(r.error(), c.error) << c.args;
  }
  // Releasing an unknown handle is not an error: the page only wants it gone.
  const ServiceResult released = call(service, &UpdateService::release, Json::parse(R"({"rid":99})"));
  ASSERT_TRUE(released) << released.error();
  EXPECT_TRUE(released->is_null());
  EXPECT_TRUE(events_.empty());
}

TEST_F(UpdateServiceTest, ACheckThatCannotReachTheServerAnswersItsMessageOnTheMainThread) {
  UpdateService service(make_updater(), main_.poster(), [&](const Json& e) { events_.push_back(e); });
  const ServiceResult r = call(service, &UpdateService::check, Json{{"timeoutMs", 5000}});
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
}

TEST_F(UpdateServiceTest, RestartAnswersTheFailureOfTheRestart) {
  UpdateService service(make_updater(std::unexpected(std::string("Could not restart /x: gone"))), main_.poster(),
                        [](const Json&) {});
  // The check does not foresee the failure: it agrees here, and the error appears only from the
  // restart itself.
  EXPECT_TRUE(service.can_restart());
  EXPECT_EQ(service.restart().error(), "Could not restart /x: gone");
}

}  // namespace
}  // namespace spokewright::shell
