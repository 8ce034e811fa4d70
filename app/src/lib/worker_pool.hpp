#pragma once
// A fixed set of worker threads taking tasks from one queue. Nobody waits on a task's handle: a
// task answers through whatever it captured.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace spokewright {

class WorkerPool {
 public:
  // At least four workers even on a two-core machine, so one long body never holds up the rest.
  static std::size_t default_size();

  explicit WorkerPool(std::size_t threads = default_size());
  // Runs what is queued, then joins.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(std::function<void()> task);
  std::size_t size() const { return threads_.size(); }

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace spokewright
