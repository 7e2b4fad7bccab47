#pragma once
// AsyncMutex: an asynchronous lock that hands itself to waiters strictly in arrival order
// (FIFO), so a stream of connect and disconnect commands is served in the order it came.
// lock() suspends the coroutine instead of blocking its thread; the returned guard unlocks
// when it goes. Waiting for the lock cannot be cancelled: a waiter is always served.

#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include "ostrel/async/waiter.hpp"

namespace ostrel::async {

class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        m_ = std::exchange(o.m_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

    void release() {
      if (m_) std::exchange(m_, nullptr)->unlock();
    }
    [[nodiscard]] bool owns_lock() const { return m_ != nullptr; }

   private:
    AsyncMutex* m_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  asio::awaitable<Guard> lock() {
    co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::error_code)>(
        [this](auto handler) {
          std::unique_lock lock(mu_);
          if (!locked_) {
            locked_ = true;
            lock.unlock();
            detail::make_waiter(std::move(handler))->complete({});
            return;
          }
          queue_.push_back(detail::make_waiter(std::move(handler)));
        },
        asio::use_awaitable);
    co_return Guard(this);
  }

  // Takes the lock only if it is free right now.
  [[nodiscard]] Guard try_lock() {
    std::lock_guard lock(mu_);
    if (locked_) return Guard();
    locked_ = true;
    return Guard(this);
  }

 private:
  void unlock() {
    std::unique_ptr<detail::Waiter> next;
    {
      std::lock_guard lock(mu_);
      if (queue_.empty()) {
        locked_ = false;
        return;
      }
      // Ownership passes straight to the first waiter; the lock never appears free, so a
      // late try_lock cannot overtake the queue.
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    next->complete({});
  }

  std::mutex mu_;
  bool locked_ = false;
  std::deque<std::unique_ptr<detail::Waiter>> queue_;
};

}  // namespace ostrel::async
