#pragma once
// Keccak-f[1600] and the SHA-3 / SHAKE sponges of FIPS 202, with incremental absorb and
// squeeze. Private to the crypto library (ML-KEM and ML-DSA use it).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace ostrel::keccak {

using State = std::array<std::uint64_t, 25>;

// FIPS 202, Algorithm 7 (KECCAK-p[1600, 24]). Runs permute_bmi where the CPU has BMI1 and
// BMI2, else permute_generic (chosen once per process).
void permute(State& state) noexcept;
// Both builds, always present; the tests compare them.
void permute_generic(State& state) noexcept;
void permute_bmi(State& state) noexcept;  // only where the CPU has BMI1 and BMI2
[[nodiscard]] bool permute_uses_bmi() noexcept;

// A sponge with rate `Rate` bytes and domain-separation/padding byte `Pad`
// (0x06 for SHA-3, 0x1F for SHAKE). absorb() any number of times, then squeeze() any number
// of times; the first squeeze pads and switches to squeezing.
template <std::size_t Rate, std::uint8_t Pad>
class Sponge {
 public:
  static constexpr std::size_t kRate = Rate;

  Sponge() { state_.fill(0); }
  ~Sponge() { wipe(); }
  Sponge(const Sponge&) = default;
  Sponge& operator=(const Sponge&) = default;

  void absorb(std::span<const std::uint8_t> in) noexcept;
  void squeeze(std::span<std::uint8_t> out) noexcept;
  // Squeezes whole blocks (out.size() a multiple of Rate) without touching the position;
  // only valid right after finishing the absorb or after earlier whole blocks.
  void squeeze_blocks(std::uint8_t* out, std::size_t blocks) noexcept;
  void finish() noexcept;
  void wipe() noexcept;

  [[nodiscard]] State& state() { return state_; }

 private:
  State state_;
  std::size_t pos_ = 0;  // bytes absorbed into, or squeezed from, the current block
  bool squeezing_ = false;
};

using Shake128 = Sponge<168, 0x1F>;
using Shake256 = Sponge<136, 0x1F>;
using Sha3_256 = Sponge<136, 0x06>;
using Sha3_512 = Sponge<72, 0x06>;

// One-shot helpers.
void sha3_256(std::span<const std::uint8_t> in, std::span<std::uint8_t, 32> out) noexcept;
void sha3_512(std::span<const std::uint8_t> in, std::span<std::uint8_t, 64> out) noexcept;
void shake128(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) noexcept;
void shake256(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) noexcept;

extern template class Sponge<168, 0x1F>;
extern template class Sponge<136, 0x1F>;
extern template class Sponge<136, 0x06>;
extern template class Sponge<72, 0x06>;

}  // namespace ostrel::keccak
