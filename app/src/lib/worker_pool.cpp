/*
 * Workers sleep on one condition variable, take tasks in posting order and run them unlocked, so
 * tasks can overlap and can post more.
 */
#include "lib/worker_pool.hpp"

#include <algorithm>

namespace spokewright {

// hardware_concurrency() may return 0 when unknown; the maximum then gives 4.
std::size_t WorkerPool::default_size() { return std::max<std::size_t>(4, std::thread::hardware_concurrency()); }

WorkerPool::WorkerPool(std::size_t threads) {
  threads = std::max<std::size_t>(1, threads);
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

WorkerPool::~WorkerPool() {
  {
    // Setting the flag under the mutex keeps a worker from missing the wake-up between its test
    // and its sleep.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::post(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void WorkerPool::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Stopping alone does not end a worker; the queue must be empty too.
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // An exception escaping here would end the process.
    task();
  }
}

}  // namespace spokewright
