#pragma once
// Constant-time tools. Code that handles secrets uses these instead of branches and
// secret-dependent indexing; functions allowed to branch on public data end in _vartime.
//
// The compiler may turn arithmetic on a value it can prove is 0/1 back into a branch.
// value_barrier() hides the value from the optimiser (an empty asm that "modifies" it), so
// masks built from it stay masks.

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace ostrel::ct {

template <typename T>
[[nodiscard]] inline T value_barrier(T v) noexcept {
  static_assert(std::is_integral_v<T>);
  __asm__("" : "+r"(v));
  return v;
}

// All ones when `bit` is 1, zero when it is 0.
template <typename T>
[[nodiscard]] inline T mask_from_bit(T bit) noexcept {
  return static_cast<T>(-value_barrier(bit));
}

// a when mask is all ones, b when it is zero.
template <typename T>
[[nodiscard]] inline T ct_select(T mask, T a, T b) noexcept {
  return static_cast<T>((a & mask) | (b & ~mask));
}

// dst := src where mask is 0xFF, unchanged where it is 0x00.
inline void ct_cmov(std::uint8_t* dst, const std::uint8_t* src, std::size_t len, std::uint8_t mask) noexcept {
  mask = value_barrier(mask);
  for (std::size_t i = 0; i < len; ++i) dst[i] = static_cast<std::uint8_t>(dst[i] ^ (mask & (dst[i] ^ src[i])));
}

// 0xFF when the buffers are equal, 0x00 otherwise, reading every byte.
[[nodiscard]] inline std::uint8_t ct_memeq(const std::uint8_t* a, const std::uint8_t* b, std::size_t len) noexcept {
  std::uint8_t diff = 0;
  for (std::size_t i = 0; i < len; ++i) diff |= static_cast<std::uint8_t>(a[i] ^ b[i]);
  // (diff - 1) >> 8 is all ones exactly when diff == 0.
  const std::uint32_t d = value_barrier(static_cast<std::uint32_t>(diff));
  return static_cast<std::uint8_t>((d - 1) >> 8);
}

}  // namespace ostrel::ct
