#pragma once
// The asynchronous runtime: one io_context run by a small pool of threads, and tasks with
// join handles. A task is a coroutine spawned on an executor; its JoinHandle lets another
// coroutine wait until it has ended. An exception escaping a task ends that task only: the
// handle reports it as "panicked" and nothing else is disturbed.

#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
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

// Starts `task` on `ex` and returns its handle at once. The task runs on a strand of its own:
// with several threads running the context, the branches of an awaitable operator (`a || b`)
// would otherwise complete on two threads at once, and the loser's cancellation slot, which
// is not thread-safe, would be emitted while its own operation completes.
inline JoinHandle spawn(const asio::any_io_executor& ex, asio::awaitable<void> task) {
  JoinHandle h;
  h.state_ = std::make_shared<JoinHandle::State>();
  asio::co_spawn(asio::make_strand(ex), std::move(task), [state = h.state_](const std::exception_ptr& e) {
    {
      std::lock_guard lock(state->mu);
      state->finished = true;
      state->panicked = static_cast<bool>(e);
    }
    state->done.notify();
  });
  return h;
}

// Owns the io_context and its threads, and one more thread for blocking work (see
// run_blocking). Destroying the runtime stops the context and joins the threads; tasks still
// suspended are destroyed with the context.
class Runtime {
 public:
  explicit Runtime(std::size_t threads = 2) : work_(asio::make_work_guard(ctx_)), blocking_(1) {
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

  // Where run_blocking runs its work.
  [[nodiscard]] asio::thread_pool& blocking_pool() { return blocking_; }

  // Blocking work that has started is waited for; work still queued is dropped.
  void shutdown() {
    work_.reset();
    ctx_.stop();
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
    threads_.clear();
    blocking_.stop();
    blocking_.join();
  }

 private:
  asio::io_context ctx_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
  asio::thread_pool blocking_;
};

// Runs `work`, which may block for a long time (network transfers, file system, child
// processes), on the runtime's blocking pool, and resumes the awaiting coroutine on its own
// executor with the result. The runtime's threads stay free meanwhile, so a running VPN
// connection keeps its keepalives on time. An exception from `work` is rethrown in the
// awaiting coroutine. The result type must be default-constructible. Pass `work` as a named
// variable: g++ 12 destroys a lambda temporary inside a co_await expression twice.
template <typename F>
asio::awaitable<std::invoke_result_t<F&>> run_blocking(Runtime& runtime, F work) {
  using T = std::invoke_result_t<F&>;
  auto& pool = runtime.blocking_pool();
  // Not a coroutine itself: the operation's awaitable is returned as is, so `work` lives in
  // exactly one place at a time.
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr, T)>(
      [&pool](auto handler, F job) {
        auto resume = asio::make_work_guard(asio::get_associated_executor(handler));
        asio::post(pool, [handler = std::move(handler), job = std::move(job), resume = std::move(resume)]() mutable {
          std::exception_ptr error;
          T result{};
          try {
            result = job();
          } catch (...) {
            error = std::current_exception();
          }
          const auto ex = resume.get_executor();
          asio::post(ex, [handler = std::move(handler), error, result = std::move(result)]() mutable {
            std::move(handler)(error, std::move(result));
          });
        });
      },
      asio::use_awaitable, std::move(work));
}

}  // namespace ostrel::async
