/*
 * Bit d of bitmap_ marks counter highest_ - d as accepted; bits past 63 fall off as highest_
 * rises.
 */
#include "ostrel/tunnel/replay.hpp"

namespace ostrel::tunnel {

bool ReplayWindow::check_and_set(std::uint64_t counter) {
  if (!initialized_) {
    initialized_ = true;
    highest_ = counter;
    bitmap_ = 1;
    return true;
  }
  if (counter > highest_) {
    const std::uint64_t d = counter - highest_;
    // A jump of 64 or more keeps only the new highest; shifting by 64 would be undefined.
    bitmap_ = d < kSize ? (bitmap_ << d) | 1 : 1;
    highest_ = counter;
    return true;
  }
  const std::uint64_t d = highest_ - counter;
  if (d >= kSize) return false;  // too old
  const std::uint64_t bit = std::uint64_t{1} << d;
  if (bitmap_ & bit) return false;  // seen
  bitmap_ |= bit;
  return true;
}

}  // namespace ostrel::tunnel
