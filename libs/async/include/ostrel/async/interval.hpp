#pragma once
// Interval: a periodic timer whose first tick is due at once and which never bursts: when a
// tick is served late, the next one is due a full period after the late one instead of at
// the missed slots.

#include <chrono>

#include <asio/any_io_executor.hpp>
#include <asio/steady_timer.hpp>

namespace ostrel::async {

using Clock = std::chrono::steady_clock;

// A tick served more than this after its deadline counts as missed.
inline constexpr std::chrono::milliseconds kMissedTickSlack{5};

// When the tick after one due at `deadline` and served at `served` is due.
[[nodiscard]] constexpr Clock::time_point next_tick(Clock::time_point deadline, Clock::time_point served,
                                                    Clock::duration period) {
  if (served > deadline + kMissedTickSlack) return served + period;
  return deadline + period;
}

class Interval {
 public:
  Interval(const asio::any_io_executor& ex, Clock::duration period)
      : timer_(ex), period_(period), deadline_(Clock::now()) {
    timer_.expires_at(deadline_);
  }

  // Waits for the current deadline (pass asio::use_awaitable or a wrapper); after it fired,
  // call served() to move to the next deadline.
  template <typename Token>
  auto async_tick(Token&& token) {
    return timer_.async_wait(std::forward<Token>(token));
  }

  void served() {
    deadline_ = next_tick(deadline_, Clock::now(), period_);
    timer_.expires_at(deadline_);
  }

  [[nodiscard]] Clock::duration period() const { return period_; }

 private:
  asio::steady_timer timer_;
  Clock::duration period_;
  Clock::time_point deadline_;
};

}  // namespace ostrel::async
