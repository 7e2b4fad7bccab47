// The runtime's primitives: one-permit notification, FIFO lock, publishing cell, join
// handles, interval arithmetic.

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <stdexcept>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <gtest/gtest.h>

#include "ostrel/async/interval.hpp"
#include "ostrel/async/mutex.hpp"
#include "ostrel/async/notify.hpp"
#include "ostrel/async/runtime.hpp"
#include "ostrel/async/state_cell.hpp"

namespace ostrel::async {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

template <typename T>
T run_on(Runtime& rt, asio::awaitable<T> aw) {
  return asio::co_spawn(rt.executor(), std::move(aw), asio::use_future).get();
}

// One turn of a loop that races a stop notification against a timer: true when it stops.
// (Coroutines take their inputs as parameters: a lambda's captures die with the lambda.)
asio::awaitable<bool> stop_or_tick(Notify* n, std::chrono::milliseconds tick_after) {
  asio::steady_timer t(co_await asio::this_coro::executor);
  t.expires_after(tick_after);
  co_await (n->async_ready(asio::use_awaitable) || t.async_wait(asio::use_awaitable));
  co_return n->try_take();
}

asio::awaitable<void> take_lock_and_record(AsyncMutex* m, std::vector<int>* order, int i) {
  auto g = co_await m->lock();
  order->push_back(i);
}

asio::awaitable<void> release(AsyncMutex* m, AsyncMutex::Guard* g) {
  EXPECT_FALSE(m->try_lock().owns_lock());
  g->release();
  co_return;
}

asio::awaitable<void> fail() {
  throw std::runtime_error("boom");
  co_return;
}

asio::awaitable<void> succeed() { co_return; }

TEST(Notify, PermitGivenBeforeWaitIsStoredOnceAndTakenByTheNextWait) {
  Runtime rt;
  Notify n;
  n.notify();
  n.notify();  // still one permit
  run_on(rt, n.wait());
  EXPECT_FALSE(n.try_take());
}

TEST(Notify, PermitArrivingWhileATimerWinsTheRaceIsServedNextTurn) {
  Runtime rt;
  Notify n;
  // A loop turn that the timer decides: the permit given afterwards must survive.
  EXPECT_FALSE(run_on(rt, stop_or_tick(&n, 0ms)));
  n.notify();
  EXPECT_TRUE(run_on(rt, stop_or_tick(&n, 1h)));
}

TEST(AsyncMutex, WaitersAreServedInArrivalOrder) {
  // One thread: the tasks start in spawn order and each parks on the lock before the next
  // one runs; the releaser, spawned last, runs after all of them are queued.
  Runtime rt(1);
  AsyncMutex m;
  std::vector<int> order;
  auto first = m.try_lock();
  ASSERT_TRUE(first.owns_lock());
  std::vector<JoinHandle> tasks;
  for (int i = 0; i < 5; ++i) {
    tasks.push_back(rt.spawn(take_lock_and_record(&m, &order, i)));
  }
  tasks.push_back(rt.spawn(release(&m, &first)));
  for (auto& t : tasks) run_on(rt, t.join());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(m.try_lock().owns_lock());
}

TEST(StateCell, WritesAreStoredWithoutAnySubscriber) {
  StateCell<std::string> cell("a");
  cell.replace("b");
  cell.modify([](std::string& s) { s += "c"; });
  EXPECT_EQ(cell.get(), "bc");
  EXPECT_EQ(cell.version(), 2u);
}

TEST(StateCell, LatestSubscriberCoalescesWhileEverySubscriberSeesEachWriteInOrder) {
  Runtime rt;
  auto cell = std::make_unique<StateCell<int>>(0);
  auto latest = cell->subscribe(Delivery::Latest);
  auto every = cell->subscribe(Delivery::Every);
  for (int i = 1; i <= 3; ++i) cell->replace(i);
  cell->replace(3);  // an equal value still counts as a write

  auto got_latest = run_on(rt, latest.next());
  ASSERT_TRUE(got_latest);
  EXPECT_EQ(*got_latest, 3);
  std::vector<int> seen;
  for (int i = 0; i < 4; ++i) seen.push_back(*run_on(rt, every.next()));
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 3}));

  // A waiting subscriber is woken by the next write, and told when the publisher is gone.
  auto pending = asio::co_spawn(rt.executor(), latest.next(), asio::use_future);
  cell->modify([](int& v) { v = 7; });
  EXPECT_EQ(pending.get(), std::optional<int>(7));
  auto last = asio::co_spawn(rt.executor(), latest.next(), asio::use_future);
  cell.reset();
  EXPECT_EQ(last.get(), std::nullopt);
}

TEST(JoinHandle, ReportsEndAndPanicOfATask) {
  Runtime rt;
  auto ok = rt.spawn(succeed());
  auto bad = rt.spawn(fail());
  run_on(rt, ok.join());
  run_on(rt, bad.join());
  EXPECT_TRUE(ok.finished());
  EXPECT_FALSE(ok.panicked());
  EXPECT_TRUE(bad.finished());
  EXPECT_TRUE(bad.panicked());
}

asio::awaitable<std::thread::id> blocking_thread(Runtime* rt) {
  auto job = [] { return std::this_thread::get_id(); };
  co_return co_await run_blocking(*rt, std::move(job));
}

asio::awaitable<std::string> blocking_failure(Runtime* rt) {
  auto job = []() -> int { throw std::runtime_error("disk full"); };
  try {
    (void)co_await run_blocking(*rt, std::move(job));
  } catch (const std::runtime_error& e) {
    co_return e.what();
  }
  co_return "no exception";
}

TEST(RunBlocking, RunsOffTheRuntimeThreadsAndHandsBackResultsAndExceptions) {
  Runtime rt(1);
  const auto runtime_thread = run_on(rt, []() -> asio::awaitable<std::thread::id> {
    co_return std::this_thread::get_id();
  }());
  const auto worker = run_on(rt, blocking_thread(&rt));
  EXPECT_NE(worker, runtime_thread);
  EXPECT_NE(worker, std::this_thread::get_id());
  EXPECT_EQ(run_on(rt, blocking_failure(&rt)), "disk full");
}

TEST(Interval, NextTickIsOnePeriodAfterTheDeadlineOrAfterALateTick) {
  const auto t0 = Clock::time_point{} + 100s;
  struct Case {
    Clock::duration served_after_deadline;
    Clock::duration next_after_deadline;
  } cases[] = {
      {0ms, 15s},       // on time
      {3ms, 15s},       // within the slack: stays on the grid
      {40s, 55s},       // missed two slots: no burst, a full period after the late tick
  };
  for (const auto& c : cases) {
    EXPECT_EQ(next_tick(t0, t0 + c.served_after_deadline, 15s), t0 + c.next_after_deadline);
  }
}

}  // namespace
}  // namespace ostrel::async
