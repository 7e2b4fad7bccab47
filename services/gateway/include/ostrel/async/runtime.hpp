#pragma once
// The asynchronous runtime: one io_context run by a small pool of threads, and tasks with
// join handles. A task is a coroutine spawned on an executor; its JoinHandle lets another
// coroutine wait until it has ended. An exception escaping a task ends that task only: the
// handle reports it as "panicked" and nothing else is disturbed.

#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "ostrel/async/notify.hpp"

namespace ostrel::async {

class JoinHandle {
 public:
  JoinHandle() = default;

  // Suspends until the task has ended (at once if it already has).
  asio::awaitable<void> join() const {
    if (state_) co_await state_->done.async_ready(asio::use_awaitable);
  }
  [[nodiscard]] bool finished() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mu);
    return state_->finished;
  }
  [[nodiscard]] bool panicked() const {
    if (!state_) return false;
    std::lock_guard lock(state_->mu);
    return state_->panicked;
  }

 private:
  friend JoinHandle spawn(const asio::any_io_executor&, asio::awaitable<void>);
  struct State {
    std::mutex mu;
    bool finished = false;
    bool panicked = false;
    Notify done;
  };
  std::shared_ptr<State> state_;
};

// Starts `task` on `ex` and returns its handle at once.
inline JoinHandle spawn(const asio::any_io_executor& ex, asio::awaitable<void> task) {
  JoinHandle h;
  h.state_ = std::make_shared<JoinHandle::State>();
  asio::co_spawn(ex, std::move(task), [state = h.state_](const std::exception_ptr& e) {
    {
      std::lock_guard lock(state->mu);
      state->finished = true;
      state->panicked = static_cast<bool>(e);
    }
    state->done.notify();
  });
  return h;
}

// Owns the io_context and its threads. Destroying the runtime stops the context and joins
// the threads; tasks still suspended are destroyed with the context.
class Runtime {
 public:
  explicit Runtime(std::size_t threads = 2) : work_(asio::make_work_guard(ctx_)) {
    if (threads == 0) threads = 1;
    for (std::size_t i = 0; i < threads; ++i) {
      threads_.emplace_back([this] { ctx_.run(); });
    }
  }
  ~Runtime() { shutdown(); }
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  [[nodiscard]] asio::any_io_executor executor() { return ctx_.get_executor(); }
  [[nodiscard]] asio::io_context& context() { return ctx_; }

  JoinHandle spawn(asio::awaitable<void> task) { return async::spawn(executor(), std::move(task)); }

  void shutdown() {
    work_.reset();
    ctx_.stop();
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
    threads_.clear();
  }

 private:
  asio::io_context ctx_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace ostrel::async
