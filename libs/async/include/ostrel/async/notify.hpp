#pragma once
// Notify: a one-permit notification. notify() stores a single permit (a second notify before
// the permit is taken changes nothing); wait() takes it, suspending until there is one.
//
// ready() waits for a permit without taking it, and try_take() takes it if present. A loop
// that races the notification against a timer uses the pair: when the race is decided by the
// timer, a permit that arrived meanwhile is still stored and is seen on the next turn,
// whereas a consuming wait that lost such a race would swallow it.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

#include <asio/async_result.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <asio/use_awaitable.hpp>

#include "ostrel/async/waiter.hpp"

namespace ostrel::async {

class Notify {
 public:
  Notify() : impl_(std::make_shared<Impl>()) {}

  // Stores the permit and wakes every ready() waiter.
  void notify() {
    std::map<std::uint64_t, std::unique_ptr<detail::Waiter>> woken;
    {
      std::lock_guard lock(impl_->mu);
      impl_->permit = true;
      woken.swap(impl_->waiters);
    }
    for (auto& [id, w] : woken) w->complete({});
  }

  // Takes the permit if one is stored.
  [[nodiscard]] bool try_take() {
    std::lock_guard lock(impl_->mu);
    const bool had = impl_->permit;
    impl_->permit = false;
    return had;
  }

  // Completes (without taking the permit) as soon as one is stored. Supports per-operation
  // cancellation, completing with operation_aborted.
  template <typename Token>
  auto async_ready(Token&& token) {
    return asio::async_initiate<Token, void(std::error_code)>(
        [impl = impl_](auto handler) {
          auto slot = asio::get_associated_cancellation_slot(handler);
          std::unique_lock lock(impl->mu);
          if (impl->permit) {
            lock.unlock();
            detail::make_waiter(std::move(handler))->complete({});
            return;
          }
          const std::uint64_t id = impl->next_id++;
          if (slot.is_connected()) {
            slot.assign([impl, id](asio::cancellation_type) { impl->cancel(id); });
          }
          impl->waiters.emplace(id, detail::make_waiter(std::move(handler)));
        },
        token);
  }

  // Waits for the permit and takes it.
  asio::awaitable<void> wait() {
    for (;;) {
      co_await async_ready(asio::use_awaitable);
      if (try_take()) co_return;
    }
  }

 private:
  struct Impl {
    std::mutex mu;
    bool permit = false;
    std::uint64_t next_id = 0;
    std::map<std::uint64_t, std::unique_ptr<detail::Waiter>> waiters;

    void cancel(std::uint64_t id) {
      std::unique_ptr<detail::Waiter> w;
      {
        std::lock_guard lock(mu);
        auto it = waiters.find(id);
        if (it == waiters.end()) return;  // already woken
        w = std::move(it->second);
        waiters.erase(it);
      }
      w->complete(asio::error::operation_aborted);
    }
  };
  std::shared_ptr<Impl> impl_;
};

}  // namespace ostrel::async
