#pragma once
// Running independent tasks on a few threads, the caller's among them, for work that a call waits on.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

namespace spokewright {

// Runs task(i) for every i of ORDER on up to THREADS threads, the caller's among them, and returns when
// all are done. The first exception a task throws is rethrown here, after every thread has stopped.
template <typename Task>
void run_side_by_side(std::span<const std::size_t> order, std::size_t threads, const Task& task) {
  threads = std::min(threads, order.size());
  if (threads <= 1) {
    for (std::size_t i : order) task(i);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::mutex failure_mutex;
  std::exception_ptr failure;
  auto work = [&] {
    for (std::size_t at = next.fetch_add(1); at < order.size(); at = next.fetch_add(1)) {
      try {
        task(order[at]);
      } catch (...) {
        next = order.size();
        std::lock_guard<std::mutex> lock(failure_mutex);
        if (!failure) failure = std::current_exception();
      }
    }
  };
  {
    std::vector<std::jthread> helpers;
    helpers.reserve(threads - 1);
    try {
      while (helpers.size() + 1 < threads) helpers.emplace_back(work);
    } catch (const std::system_error&) {
      // No more threads to be had: those started and this one do the work.
    }
    work();
  }  // joined
  if (failure) std::rethrow_exception(failure);
}

}  // namespace spokewright
