// The replay window: a commented script, then a long random run against a plain set.

#include "ostrel/tunnel/replay.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <set>

namespace ostrel::tunnel {
namespace {

struct Step {
  std::uint64_t counter;
  bool accepted;
  const char* why;
};

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(ReplayWindow, FollowsTheScript) {
  const Step script[] = {
      {1000, true, "first packet: any counter"},
      {937, true, "63 behind: last slot of the window"},
      {937, false, "replay"},
      {936, false, "64 behind: too old"},
      {1000, false, "replay of the highest"},
      {999, true, "inside the window, unseen"},
      {1001, true, "new highest by one"},
      {1064, true, "new highest, window slides by 63"},
      {1001, false, "63 behind and seen"},
      {1000, false, "64 behind: too old"},
      {1002, true, "62 behind, unseen"},
      {1002, false, "replay"},
      {5000, true, "jump past the whole window"},
      {1064, false, "far too old"},
      {4937, true, "the window restarted at 5000: 63 behind is open"},
      {4999, true, "just below the highest"},
      {0, false, "zero is too old"},
      {kMax, true, "largest counter"},
      {kMax - 63, true, "oldest slot below the largest"},
      {kMax - 64, false, "too old"},
      {kMax, false, "replay of the largest"},
  };
  ReplayWindow w;
  EXPECT_FALSE(w.initialized());
  for (const auto& s : script) {
    EXPECT_EQ(w.check_and_set(s.counter), s.accepted) << s.counter << ": " << s.why;
  }
}

TEST(ReplayWindow, StartsAtZeroLikeAnyOtherCounter) {
  const Step script[] = {
      {0, true, "first"},
      {0, false, "replay"},
      {2, true, "skip one"},
      {1, true, "late but in the window"},
      {1, false, "replay"},
  };
  ReplayWindow w;
  for (const auto& s : script) EXPECT_EQ(w.check_and_set(s.counter), s.accepted) << s.counter << ": " << s.why;
  EXPECT_EQ(w.highest(), 2u);
  EXPECT_EQ(w.bitmap(), 0b111u);
}

// What the window promises, said as plainly as possible: a counter is accepted when nothing
// was accepted yet, when it is above everything accepted, or when it is within 63 of the
// highest and was never accepted.
class Oracle {
 public:
  bool check_and_set(std::uint64_t c) {
    bool ok;
    if (seen_.empty()) {
      ok = true;
    } else {
      const std::uint64_t highest = *seen_.rbegin();
      ok = c > highest || (highest - c < 64 && !seen_.count(c));
    }
    if (ok) seen_.insert(c);
    return ok;
  }

 private:
  std::set<std::uint64_t> seen_;
};

TEST(ReplayWindow, AgreesWithASetBasedOracleOnRandomTraffic) {
  std::mt19937_64 rng(20261213);
  for (int run = 0; run < 20; ++run) {
    ReplayWindow w;
    Oracle oracle;
    std::uint64_t base = (run % 2) ? rng() / 2 : 0;
    for (int i = 0; i < 20000; ++i) {
      // Mostly near the front with reordering and duplicates, sometimes far jumps.
      const std::uint64_t r = rng() % 100;
      std::uint64_t c;
      if (r < 2) {
        base += 64 + rng() % 1000;
        c = base;
      } else {
        base += rng() % 3;
        c = base - std::min<std::uint64_t>(base, rng() % 80);
      }
      ASSERT_EQ(w.check_and_set(c), oracle.check_and_set(c)) << "run " << run << " step " << i << " counter " << c;
    }
  }
}

}  // namespace
}  // namespace ostrel::tunnel
