/*
 * Lets the page check for, release and install updates. Arguments are validated first, and a bad
 * one is answered at once; the blocking updater call then runs on a thread of its own, and its
 * result goes back through post_, so that handles_ and the reply are used on the main thread. A
 * check stores the update it found under a numeric handle, and an install looks that handle up and
 * reports its download through a ProgressRelay. The threads use the service's members, so the
 * destructor joins them before those are destroyed.
 */
#include "platform/shell/update_service.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

namespace spokewright::shell {
namespace {

using Json = nlohmann::json;

// An absent key and an explicit null are treated alike: the fallback is used, or the call fails
// when there is none. Values such as -5, 1.5 or "20" are refused rather than converted.
std::expected<std::uint64_t, std::string> read_unsigned(const Json& args, const char* key,
                                                        std::optional<std::uint64_t> fallback) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) {
    if (fallback) return *fallback;
    return std::unexpected(fmt::format("`{}` is required", key));
  }
  if (!it->is_number_unsigned()) return std::unexpected(fmt::format("`{}` must be a non-negative integer", key));
  return it->get<std::uint64_t>();
}

// A request for 0 becomes 1 ms, and one for 3,600,000 becomes the cap of 1,800,000. Clamping while
// the value is still unsigned keeps a huge number from turning negative in the signed
// milliseconds.
std::chrono::milliseconds bounded(std::uint64_t ms) {
  return std::chrono::milliseconds(std::clamp<std::uint64_t>(ms, 1, kMaxUpdaterTimeoutMs));
}

Json event_json(std::uint64_t rid, const updater::DownloadEvent& event) {
  Json out{{"event", "update-progress"}, {"rid", rid}};
  switch (event.kind) {
    case updater::DownloadEvent::Kind::kStarted:
      out["kind"] = "Started";
      out["contentLength"] = event.content_length ? Json(*event.content_length) : Json(nullptr);
      break;
    case updater::DownloadEvent::Kind::kProgress:
      out["kind"] = "Progress";
      out["chunkLength"] = event.chunk_length;
      break;
    case updater::DownloadEvent::Kind::kFinished:
      out["kind"] = "Finished";
      break;
  }
  return out;
}

}  // namespace

std::uint64_t UpdateHandles::add(updater::UpdateInfo info) {
  // The counter only goes up, so a released handle does not come to mean a later update.
  const std::uint64_t rid = next_++;
  handles_.emplace(rid, std::move(info));
  return rid;
}

const updater::UpdateInfo* UpdateHandles::find(std::uint64_t rid) const {
  auto it = handles_.find(rid);
  return it == handles_.end() ? nullptr : &it->second;
}

bool UpdateHandles::release(std::uint64_t rid) { return handles_.erase(rid) > 0; }

Json UpdateHandles::describe(std::uint64_t rid, const updater::UpdateInfo& info) {
  return Json{{"rid", rid},
              {"version", info.version},
              {"date", info.date ? Json(*info.date) : Json(nullptr)},
              {"body", info.notes ? Json(*info.notes) : Json(nullptr)}};
}

ProgressRelay::ProgressRelay(std::uint64_t rid, PostToMain post, Deliver deliver)
    : rid_(rid), post_(std::move(post)), deliver_(std::move(deliver)), state_(std::make_shared<State>()) {}

void ProgressRelay::on_event(const updater::DownloadEvent& event) {
  bool post_drain = false;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto& queue = state_->queue;
    // Waiting chunks of 100 and 50 become one event with chunkLength 150, so a total added up by
    // the page stays right. Only the last queued event is merged into, which keeps Started and
    // Finished in their places.
    if (event.kind == updater::DownloadEvent::Kind::kProgress && !queue.empty() && queue.back()["kind"] == "Progress") {
      queue.back()["chunkLength"] = queue.back()["chunkLength"].get<std::uint64_t>() + event.chunk_length;
    } else {
      queue.push_back(event_json(rid_, event));
    }
    // One posted drain takes the whole queue, so a further post is needed only once the last drain
    // has run. The post itself waits until the lock is released, since the drain takes the same
    // mutex.
    if (!state_->drain_posted) post_drain = state_->drain_posted = true;
  }
  if (!post_drain) return;
  // The drain shares the state and copies deliver instead of capturing the relay, which is a local
  // of the install thread and may be gone by then.
  post_([state = state_, deliver = deliver_] {
    std::vector<Json> batch;
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      // Emptying the queue and clearing the flag under one lock means that a later event posts a
      // new drain instead of being stranded.
      batch.swap(state->queue);
      state->drain_posted = false;
    }
    for (const auto& e : batch) deliver(e);
  });
}

UpdateService::UpdateService(std::expected<updater::Updater, std::string> updater, PostToMain post, EventSink events)
    : updater_(std::move(updater)), post_(std::move(post)), events_(std::move(events)) {}

UpdateService::~UpdateService() { join(); }

void UpdateService::start(std::function<void()> work) {
  std::lock_guard<std::mutex> lock(threads_mutex_);
  threads_.emplace_back(std::move(work));
}

void UpdateService::join() {
  std::vector<std::thread> running;
  {
    std::lock_guard<std::mutex> lock(threads_mutex_);
    // The threads are joined outside the lock, so start() is not held up meanwhile; a thread added
    // after this swap is left for the next join.
    running.swap(threads_);
  }
  for (auto& t : running) t.join();
}

void UpdateService::check(const Json& args, ServiceReply reply) {
  if (!updater_) return reply(std::unexpected(updater_.error()));
  auto timeout = read_unsigned(args, "timeoutMs", kDefaultCheckTimeoutMs);
  if (!timeout) return reply(std::unexpected(timeout.error()));
  start([this, timeout = bounded(*timeout), reply = std::move(reply)]() mutable {
    auto found = updater_->check(timeout);
    post_([this, found = std::move(found), reply = std::move(reply)]() mutable {
      if (!found) return reply(std::unexpected(std::move(found.error())));
      // A check that succeeded without finding an update answers null, which is not an error.
      if (!*found) return reply(Json(nullptr));
      const std::uint64_t rid = handles_.add(**found);
      reply(UpdateHandles::describe(rid, *handles_.find(rid)));
    });
  });
}

void UpdateService::release(const Json& args, ServiceReply reply) {
  auto rid = read_unsigned(args, "rid", std::nullopt);
  if (!rid) return reply(std::unexpected(rid.error()));
  // Releasing a handle twice is harmless: the page only wants it gone.
  handles_.release(*rid);
  reply(Json(nullptr));
}

void UpdateService::download_and_install(const Json& args, ServiceReply reply) {
  if (!updater_) return reply(std::unexpected(updater_.error()));
  auto rid = read_unsigned(args, "rid", std::nullopt);
  if (!rid) return reply(std::unexpected(rid.error()));
  auto timeout = read_unsigned(args, "timeoutMs", kDefaultInstallTimeoutMs);
  if (!timeout) return reply(std::unexpected(timeout.error()));
  const updater::UpdateInfo* info = handles_.find(*rid);
  if (info == nullptr) return reply(std::unexpected(std::string("The update is no longer available; check again")));
  // The thread gets its own copy of the update, so releasing the handle during the download does
  // not pull it away. The handle stays in the table, so a failed install can be tried again with
  // the same rid.
  start([this, update = *info, rid = *rid, timeout = bounded(*timeout), reply = std::move(reply)]() mutable {
    ProgressRelay relay(rid, post_, events_);
    auto done = updater_->download_and_install(
        update, [&relay](const updater::DownloadEvent& e) { relay.on_event(e); }, timeout);
    post_([done = std::move(done), reply = std::move(reply)]() mutable {
      if (!done) return reply(std::unexpected(std::move(done.error())));
      reply(Json(nullptr));
    });
  });
}

std::expected<void, std::string> UpdateService::can_restart() const {
  if (!updater_) return std::unexpected(fmt::format("Spokewright cannot restart itself: {}", updater_.error()));
  return {};
}

std::expected<void, std::string> UpdateService::restart() const {
  if (auto ok = can_restart(); !ok) return ok;
  return updater_->restart();
}

}  // namespace spokewright::shell
