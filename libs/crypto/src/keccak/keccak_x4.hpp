#pragma once
// Four independent Keccak-f[1600] sponges advanced together, for callers that sample several
// independent SHAKE streams at once (ML-KEM and ML-DSA matrix expansion, noise and mask
// sampling). With AVX2 the four permutations run as one, one 64-bit lane per 256-bit word
// (with AVX-512VL instructions on the same words where the CPU has them); without AVX2 (or
// when forced, in tests) each state goes through the scalar permutation.
// Both paths give the same bytes as four separate Shake128/Shake256 objects.
//
// Usage: absorb equal-length inputs (any number of calls), then squeeze equal-length outputs
// (any number of calls). The first squeeze pads and finishes the absorb.
//
//   keccak::Shake128x4 xof;
//   xof.absorb(in0, in1, in2, in3, 34);
//   xof.squeeze_blocks(out0, out1, out2, out3, 3);  // 3 * 168 bytes each

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace ostrel::keccak {

// Four states interleaved: lane i of state j is lanes[4 * i + j], so one lane index of all
// four states is one aligned 256-bit word.
struct alignas(32) StateX4 {
  std::array<std::uint64_t, 100> lanes;
};

// FIPS 202, Algorithm 7 (KECCAK-p[1600, 24]) on each of the four states.
void permute_x4(StateX4& state) noexcept;

template <std::size_t Rate, std::uint8_t Pad>
class SpongeX4 {
 public:
  static constexpr std::size_t kRate = Rate;

  SpongeX4() noexcept { state_.lanes.fill(0); }
  ~SpongeX4() { wipe(); }
  SpongeX4(const SpongeX4&) = delete;
  SpongeX4& operator=(const SpongeX4&) = delete;

  // Absorbs `len` bytes from each of the four inputs.
  void absorb(const std::uint8_t* in0, const std::uint8_t* in1, const std::uint8_t* in2, const std::uint8_t* in3,
              std::size_t len) noexcept;
  // Pads; implied by the first squeeze. Further absorbs are not allowed afterwards.
  void finish() noexcept;
  // Squeezes `len` bytes into each of the four outputs; can be called repeatedly.
  void squeeze(std::uint8_t* out0, std::uint8_t* out1, std::uint8_t* out2, std::uint8_t* out3,
               std::size_t len) noexcept;
  // Squeezes `blocks` whole blocks (blocks * Rate bytes) into each output; the same bytes as
  // squeeze(..., blocks * Rate).
  void squeeze_blocks(std::uint8_t* out0, std::uint8_t* out1, std::uint8_t* out2, std::uint8_t* out3,
                      std::size_t blocks) noexcept {
    squeeze(out0, out1, out2, out3, blocks * Rate);
  }
  // Zeroes the states (they may hold secrets) and starts over.
  void wipe() noexcept;

 private:
  StateX4 state_;
  std::size_t pos_ = 0;  // bytes absorbed into, or squeezed from, the current block
  bool squeezing_ = false;
};

// Four sponges driven one state at a time: each lane may absorb its own input at its own rate
// and padding, and start over on a new input while the others go on, while every permutation
// still advances all four. For callers that schedule streams of different kinds and lengths
// into the lanes (ML-KEM's matrix, noise and hashes). Bytes are addressed from the start of a
// state; rates are multiples of 8.
class LanesX4 {
 public:
  LanesX4() noexcept { state_.lanes.fill(0); }
  ~LanesX4();  // wipes the states
  LanesX4(const LanesX4&) = delete;
  LanesX4& operator=(const LanesX4&) = delete;

  // FIPS 202, Algorithm 7 on all four states.
  void permute() noexcept { permute_x4(state_); }
  // Zeroes state `lane` (a new sponge).
  void reset(int lane) noexcept;
  // XORs `len` <= 200 bytes into the start of state `lane`.
  void absorb(int lane, const std::uint8_t* in, std::size_t len) noexcept;
  // Pads after `len` < `rate` message bytes of the last block: `pad` at byte len, 0x80 into
  // byte rate - 1 (FIPS 202, Section 5.1 and Appendix B.2).
  void pad(int lane, std::size_t len, std::size_t rate, std::uint8_t pad) noexcept;
  // Copies the first `len` <= 200 bytes of state `lane`.
  void squeeze(int lane, std::uint8_t* out, std::size_t len) const noexcept;

 private:
  StateX4 state_;
};

using Shake128x4 = SpongeX4<168, 0x1F>;
using Shake256x4 = SpongeX4<136, 0x1F>;

extern template class SpongeX4<168, 0x1F>;
extern template class SpongeX4<136, 0x1F>;

// One-shot helpers: SHAKE of four equal-length inputs into four equal-length outputs.
void shake128_x4(const std::uint8_t* in0, const std::uint8_t* in1, const std::uint8_t* in2, const std::uint8_t* in3,
                 std::size_t in_len, std::uint8_t* out0, std::uint8_t* out1, std::uint8_t* out2, std::uint8_t* out3,
                 std::size_t out_len) noexcept;
void shake256_x4(const std::uint8_t* in0, const std::uint8_t* in1, const std::uint8_t* in2, const std::uint8_t* in3,
                 std::size_t in_len, std::uint8_t* out0, std::uint8_t* out1, std::uint8_t* out2, std::uint8_t* out3,
                 std::size_t out_len) noexcept;

// True when permute_x4 runs a vector kernel, AVX2 or AVX-512VL (the CPU has AVX2 and the
// portable path is not forced).
[[nodiscard]] bool x4_uses_avx2() noexcept;
// True when that kernel is the AVX-512VL one (same 256-bit layout, where the CPU has AVX-512F
// and AVX-512VL and the AVX2 kernel is not forced).
[[nodiscard]] bool x4_uses_avx512() noexcept;
[[nodiscard]] bool cpu_has_x4_avx512() noexcept;

// The kernels behind permute_x4, for the tests; each only where the CPU has its instructions.
void permute_x4_avx2(StateX4& state) noexcept;
void permute_x4_avx512(StateX4& state) noexcept;

// Tests only: run the portable permutation even where AVX2 exists, so both paths can be
// compared. Not for production code.
void force_portable_x4(bool portable) noexcept;
// Tests only: run the AVX2 kernel even where AVX-512VL exists.
void force_avx2_x4(bool avx2) noexcept;

}  // namespace ostrel::keccak
