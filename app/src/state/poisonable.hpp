#pragma once
// A mutex over one value that stays unusable for good once a holder unwinds through an exception:
// the value may be half-changed, so nobody may trust it again.
#include <atomic>
#include <exception>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace spokewright {

template <class T>
class Poisonable {
 public:
  // Holds the lock; marks the part poisoned when it is destroyed by unwinding.
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_entry_(other.exceptions_at_entry_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      // Runs before lock_ unlocks, so no waiter can slip in before the mark is set.
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_at_entry_) {
        owner_->poisoned_.store(true, std::memory_order_release);
      }
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    T& get() const { return owner_->value_; }

   private:
    friend class Poisonable;
    Guard(Poisonable& owner, std::unique_lock<std::mutex> lock)
        : owner_(&owner), lock_(std::move(lock)), exceptions_at_entry_(std::uncaught_exceptions()) {}

    Poisonable* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  template <class... Args>
  explicit Poisonable(std::string_view unavailable_message, Args&&... args)
      : unavailable_message_(unavailable_message), value_(std::forward<Args>(args)...) {}
  Poisonable(const Poisonable&) = delete;
  Poisonable& operator=(const Poisonable&) = delete;

  // Blocks until the lock is free; a poisoned part answers its unavailable message, lock released.
  std::expected<Guard, std::string> lock() {
    std::unique_lock<std::mutex> held(mutex_);
    if (poisoned_.load(std::memory_order_acquire)) return std::unexpected(unavailable_message_);
    return Guard(*this, std::move(held));
  }

  bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }
  const std::string& unavailable_message() const { return unavailable_message_; }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  std::string unavailable_message_;
  T value_;
};

}  // namespace spokewright
