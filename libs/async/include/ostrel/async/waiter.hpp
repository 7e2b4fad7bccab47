#pragma once
// A type-erased, move-only completion handler for the primitives of this folder. A parked
// waiter keeps its executor's work count up, so the runtime does not run dry while a
// coroutine sleeps on a lock or a notification, and its completion is always posted, never
// run inside the caller (which may hold the primitive's internal mutex or be a writer).

#include <memory>
#include <system_error>
#include <utility>

#include <asio/associated_executor.hpp>
#include <asio/execution.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>

namespace ostrel::async::detail {

class Waiter {
 public:
  virtual ~Waiter() = default;
  // Posts the handler to its own executor with `ec`. Called at most once.
  virtual void complete(std::error_code ec) = 0;
};

template <typename Handler>
class WaiterImpl final : public Waiter {
 public:
  explicit WaiterImpl(Handler h)
      : work_(asio::prefer(asio::get_associated_executor(h), asio::execution::outstanding_work.tracked)),
        handler_(std::move(h)) {}

  void complete(std::error_code ec) override {
    auto ex = asio::get_associated_executor(handler_);
    asio::post(ex, [h = std::move(handler_), ec]() mutable { std::move(h)(ec); });
  }

 private:
  using WorkExecutor = std::decay_t<decltype(asio::prefer(
      std::declval<asio::associated_executor_t<Handler>>(), asio::execution::outstanding_work.tracked))>;
  WorkExecutor work_;
  Handler handler_;
};

template <typename Handler>
[[nodiscard]] std::unique_ptr<Waiter> make_waiter(Handler&& h) {
  return std::make_unique<WaiterImpl<std::decay_t<Handler>>>(std::forward<Handler>(h));
}

}  // namespace ostrel::async::detail
