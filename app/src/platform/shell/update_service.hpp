#pragma once
// The updater as a desktop service: check, release a superseded handle, download and install with
// progress events, restart. Network work runs on threads of its own; answers and events are posted
// to the main thread.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell/service.hpp"
#include "platform/updater/updater.hpp"

namespace spokewright::shell {

inline constexpr std::uint64_t kDefaultCheckTimeoutMs = 15000;
inline constexpr std::uint64_t kDefaultInstallTimeoutMs = 120000;
// A page asking for longer still gets an answer within this.
inline constexpr std::uint64_t kMaxUpdaterTimeoutMs = 30 * 60 * 1000;

// Offered updates by handle, as the page holds them until it installs or releases one.
class UpdateHandles {
 public:
  std::uint64_t add(updater::UpdateInfo info);
  const updater::UpdateInfo* find(std::uint64_t rid) const;
  bool release(std::uint64_t rid);
  std::size_t size() const { return handles_.size(); }

  // What the page sees of a handle: {rid, version, date, body}.
  static nlohmann::json describe(std::uint64_t rid, const updater::UpdateInfo& info);

 private:
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, updater::UpdateInfo> handles_;
};

// Carries download events from the transfer thread to the main thread in order, folding a run of
// progress events that the main thread has not taken yet into one, so a fast download cannot flood
// the page. Each event reaches DELIVER as {"event":"update-progress","rid":N,"kind":...}.
class ProgressRelay {
 public:
  using Deliver = std::function<void(const nlohmann::json&)>;
  ProgressRelay(std::uint64_t rid, PostToMain post, Deliver deliver);
  void on_event(const updater::DownloadEvent& event);  // any thread

 private:
  struct State {
    std::mutex mutex;
    std::vector<nlohmann::json> queue;
    bool drain_posted = false;
  };
  std::uint64_t rid_;
  PostToMain post_;
  Deliver deliver_;
  std::shared_ptr<State> state_;
};

class UpdateService {
 public:
  using EventSink = std::function<void(const nlohmann::json&)>;  // main thread

  UpdateService(std::expected<updater::Updater, std::string> updater, PostToMain post, EventSink events);
  ~UpdateService();  // waits for running checks and installs
  UpdateService(const UpdateService&) = delete;
  UpdateService& operator=(const UpdateService&) = delete;

  // The services, called on the main thread.
  void check(const nlohmann::json& args, ServiceReply reply);                 // {timeoutMs?} -> handle | null
  void release(const nlohmann::json& args, ServiceReply reply);               // {rid} -> null
  void download_and_install(const nlohmann::json& args, ServiceReply reply);  // {rid, timeoutMs?} -> null

  // Executes the program again; only returns on failure.
  std::expected<void, std::string> restart() const;
  std::expected<void, std::string> can_restart() const;

  // Waits for every thread started so far.
  void join();

 private:
  void start(std::function<void()> work);

  std::expected<updater::Updater, std::string> updater_;
  PostToMain post_;
  EventSink events_;
  UpdateHandles handles_;  // main thread only
  std::mutex threads_mutex_;
  std::vector<std::thread> threads_;
};

}  // namespace spokewright::shell
