#pragma once
// Randomness: the per-thread generator for keys and nonces, and the operating system's
// source read directly where a draw must not pass through any buffered generator.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace ostrel::rng {

// Fills `out` from the calling thread's CSPRNG (OpenSSL's per-thread private DRBG, seeded
// and reseeded from the operating system). Aborts the process if the generator fails: no
// key is ever made from weak randomness.
void fill(std::span<std::uint8_t> out);

// Fills `out` straight from the operating system (getrandom). Aborts on failure.
void fill_from_os(std::span<std::uint8_t> out);

// N bytes from the per-thread generator. The caller moves secrets into wiping storage.
template <std::size_t N>
[[nodiscard]] std::array<std::uint8_t, N> random_array() {
  std::array<std::uint8_t, N> out;
  fill(out);
  return out;
}

}  // namespace ostrel::rng
