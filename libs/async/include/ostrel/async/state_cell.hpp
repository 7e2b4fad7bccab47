#pragma once
// StateCell<T>: a published value. It holds the current record behind a readers-writer lock
// with a version counter; every write (in place or whole) advances the version and wakes
// every subscriber, even when the written value equals the old one. The cell never discards
// a write: the record is stored whether or not anybody subscribes.
//
// Subscriptions come in two kinds:
//   Latest: a subscriber that wakes reads the newest record only, so several writes in
//           quick succession may reach it as one (the status forwarder of a window);
//   Every:  each write leaves a copy in the subscriber's queue, in write order (a console
//           client that prints every change and must not miss a short-lived phase).
// When the cell is destroyed (no publisher left), waiting subscribers are told so once their
// pending records are delivered.

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <system_error>
#include <utility>

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include "ostrel/async/waiter.hpp"

namespace ostrel::async {

enum class Delivery { Latest, Every };

template <typename T>
class Subscription;

template <typename T>
class StateCell {
 public:
  explicit StateCell(T initial) : inner_(std::make_shared<Inner>(std::move(initial))) {}
  ~StateCell() { inner_->close(); }
  StateCell(const StateCell&) = delete;
  StateCell& operator=(const StateCell&) = delete;

  // A copy of the current record, taken under the read lock.
  [[nodiscard]] T get() const {
    std::shared_lock lock(inner_->rw);
    return inner_->value;
  }

  // One in-place modification under the write lock, then a wake-up of every subscriber.
  template <typename F>
  void modify(F&& f) {
    inner_->write([&](T& v) { std::forward<F>(f)(v); });
  }

  // Replaces the record whole; the same wake-up as modify().
  void replace(T value) {
    inner_->write([&](T& v) { v = std::move(value); });
  }

  [[nodiscard]] std::uint64_t version() const { return inner_->version.load(); }

  [[nodiscard]] Subscription<T> subscribe(Delivery delivery = Delivery::Latest) {
    return Subscription<T>(inner_, delivery);
  }

 private:
  friend class Subscription<T>;

  struct Sub {
    Delivery delivery;
    std::uint64_t seen = 0;
    std::deque<T> queue;
    std::unique_ptr<detail::Waiter> waiter;
  };

  struct Inner {
    explicit Inner(T initial) : value(std::move(initial)) {}

    template <typename F>
    void write(F&& f) {
      std::vector<std::unique_ptr<detail::Waiter>> woken;
      {
        std::unique_lock lock(rw);
        f(value);
        version.fetch_add(1);
        // Still under the write lock, so queued copies keep the order of the writes.
        std::lock_guard wl(wmu);
        for (auto& [id, sub] : subs) {
          if (sub.delivery == Delivery::Every) sub.queue.push_back(value);
          if (sub.waiter) woken.push_back(std::move(sub.waiter));
        }
      }
      for (auto& w : woken) w->complete({});
    }

    void close() {
      std::vector<std::unique_ptr<detail::Waiter>> woken;
      {
        std::lock_guard wl(wmu);
        closed = true;
        for (auto& [id, sub] : subs) {
          if (sub.waiter) woken.push_back(std::move(sub.waiter));
        }
      }
      for (auto& w : woken) w->complete({});
    }

    mutable std::shared_mutex rw;
    T value;
    std::atomic<std::uint64_t> version{0};

    std::mutex wmu;  // guards subs, closed, next_id
    bool closed = false;
    std::uint64_t next_id = 0;
    std::map<std::uint64_t, Sub> subs;
  };

  std::shared_ptr<Inner> inner_;
};

template <typename T>
class Subscription {
 public:
  Subscription(Subscription&& o) noexcept : inner_(std::move(o.inner_)), id_(o.id_) {}
  Subscription& operator=(Subscription&&) = delete;
  Subscription(const Subscription&) = delete;
  ~Subscription() {
    if (!inner_) return;
    std::lock_guard wl(inner_->wmu);
    inner_->subs.erase(id_);
  }

  // The current record, marking it seen (Latest) without touching the queue (Every).
  [[nodiscard]] T current() {
    std::shared_lock lock(inner_->rw);
    std::lock_guard wl(inner_->wmu);
    inner_->subs.at(id_).seen = inner_->version.load();
    return inner_->value;
  }

  // The next record to deliver: for Latest the newest one once the version moved past the
  // last one seen; for Every the oldest queued copy. Nothing when the cell is gone and there
  // is nothing left to deliver.
  asio::awaitable<std::optional<T>> next() {
    for (;;) {
      if (auto got = try_next()) co_return got;
      {
        std::lock_guard wl(inner_->wmu);
        if (inner_->closed && !has_pending_locked()) co_return std::nullopt;
      }
      co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::error_code)>(
          [this](auto handler) {
            std::unique_lock wl(inner_->wmu);
            if (inner_->closed || has_pending_locked()) {
              wl.unlock();
              detail::make_waiter(std::move(handler))->complete({});
              return;
            }
            inner_->subs.at(id_).waiter = detail::make_waiter(std::move(handler));
          },
          asio::use_awaitable);
    }
  }

 private:
  friend class StateCell<T>;
  using Inner = typename StateCell<T>::Inner;

  Subscription(std::shared_ptr<Inner> inner, Delivery delivery) : inner_(std::move(inner)) {
    std::lock_guard wl(inner_->wmu);
    id_ = inner_->next_id++;
    auto& sub = inner_->subs[id_];
    sub.delivery = delivery;
    sub.seen = inner_->version.load();
  }

  bool has_pending_locked() {
    const auto& sub = inner_->subs.at(id_);
    if (sub.delivery == Delivery::Every) return !sub.queue.empty();
    return inner_->version.load() != sub.seen;
  }

  std::optional<T> try_next() {
    std::shared_lock lock(inner_->rw);
    std::lock_guard wl(inner_->wmu);
    auto& sub = inner_->subs.at(id_);
    if (sub.delivery == Delivery::Every) {
      if (sub.queue.empty()) return std::nullopt;
      T v = std::move(sub.queue.front());
      sub.queue.pop_front();
      return v;
    }
    const std::uint64_t v = inner_->version.load();
    if (v == sub.seen) return std::nullopt;
    sub.seen = v;
    return inner_->value;
  }

  std::shared_ptr<Inner> inner_;
  std::uint64_t id_ = 0;
};

}  // namespace ostrel::async
