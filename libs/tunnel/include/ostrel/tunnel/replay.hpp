#pragma once
// The receive-side replay filter of one generation: accepts each of the 64 counters from
// highest - 63 to highest at most once, and anything above highest.

#include <cstdint>

namespace ostrel::tunnel {

class ReplayWindow {
 public:
  static constexpr std::uint64_t kSize = 64;

  // Whether `counter` is accepted; an accepted counter is recorded.
  [[nodiscard]] bool check_and_set(std::uint64_t counter);

  [[nodiscard]] bool initialized() const { return initialized_; }
  [[nodiscard]] std::uint64_t highest() const { return highest_; }
  // Bit i set when counter highest - i has been accepted.
  [[nodiscard]] std::uint64_t bitmap() const { return bitmap_; }

 private:
  std::uint64_t highest_ = 0;
  std::uint64_t bitmap_ = 0;
  bool initialized_ = false;
};

}  // namespace ostrel::tunnel
