#include "mlkem/sampling.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "keccak/keccak_x4.hpp"
#include "ostrel/common/secret.hpp"

namespace ostrel::mlkem {

unsigned rej_uniform_vartime(std::int16_t* out, unsigned have, const std::uint8_t* buf, std::size_t len) noexcept {
  std::size_t pos = 0;
  // Bulk: while at least two more values fit, store both candidates unconditionally and
  // advance by the acceptance bits. About one candidate in five is rejected, so a branch per
  // candidate would mispredict often; this loop has none on the values.
  while (have + 2 <= kN && pos + 3 <= len) {
    // Step 3 to 5: two 12-bit candidates from three bytes.
    const unsigned d1 = buf[pos] | ((buf[pos + 1] & 0x0Fu) << 8);
    const unsigned d2 = (buf[pos + 1] >> 4) | (static_cast<unsigned>(buf[pos + 2]) << 4);
    pos += 3;
    out[have] = static_cast<std::int16_t>(d1);
    have += d1 < static_cast<unsigned>(kQ);
    out[have] = static_cast<std::int16_t>(d2);
    have += d2 < static_cast<unsigned>(kQ);
  }
  // Tail: the last value or two, one at a time (FIPS 203, Algorithm 7, steps 6 to 11).
  while (have < kN && pos + 3 <= len) {
    const unsigned d1 = buf[pos] | ((buf[pos + 1] & 0x0Fu) << 8);
    const unsigned d2 = (buf[pos + 1] >> 4) | (static_cast<unsigned>(buf[pos + 2]) << 4);
    pos += 3;
    if (d1 < static_cast<unsigned>(kQ)) out[have++] = static_cast<std::int16_t>(d1);
    if (d2 < static_cast<unsigned>(kQ) && have < kN) out[have++] = static_cast<std::int16_t>(d2);
  }
  return have;
}

void generate_matrix_vartime(Poly* a, int k, const std::uint8_t* rho) noexcept {
  constexpr std::size_t kRate = keccak::Shake128x4::kRate;
  // Three blocks give 336 candidates, enough for 256 values nearly always.
  constexpr std::size_t kFirstBlocks = 3;
  const int total = k * k;
  for (int first = 0; first < total; first += 4) {
    std::array<std::array<std::uint8_t, 34>, 4> in;
    std::array<unsigned, 4> have{};
    std::array<int, 4> entry;
    for (int lane = 0; lane < 4; ++lane) {
      // Lanes past the last entry repeat it; their output is discarded.
      entry[lane] = std::min(first + lane, total - 1);
      const int i = entry[lane] / k;
      const int j = entry[lane] % k;
      std::memcpy(in[lane].data(), rho, 32);
      in[lane][32] = static_cast<std::uint8_t>(j);
      in[lane][33] = static_cast<std::uint8_t>(i);
    }
    keccak::Shake128x4 xof;
    xof.absorb(in[0].data(), in[1].data(), in[2].data(), in[3].data(), 34);
    std::array<std::array<std::uint8_t, kFirstBlocks * kRate>, 4> buf;
    std::size_t len = kFirstBlocks * kRate;
    xof.squeeze_blocks(buf[0].data(), buf[1].data(), buf[2].data(), buf[3].data(), kFirstBlocks);
    for (;;) {
      bool done = true;
      for (int lane = 0; lane < 4; ++lane) {
        if (first + lane >= total) continue;
        have[lane] = rej_uniform_vartime(a[entry[lane]].c.data(), have[lane], buf[lane].data(), len);
        done = done && have[lane] == kN;
      }
      if (done) break;
      len = kRate;
      xof.squeeze_blocks(buf[0].data(), buf[1].data(), buf[2].data(), buf[3].data(), 1);
    }
  }
}

void sample_noise(const NoiseJob* jobs, int count, const std::uint8_t* seed) noexcept {
  constexpr std::size_t kMaxPrfLen = 64 * 3;
  for (int first = 0; first < count; first += 4) {
    std::array<std::array<std::uint8_t, 33>, 4> in;
    std::array<std::array<std::uint8_t, kMaxPrfLen>, 4> out;
    int max_eta = 2;
    for (int lane = 0; lane < 4; ++lane) {
      const NoiseJob& job = jobs[std::min(first + lane, count - 1)];
      std::memcpy(in[lane].data(), seed, 32);
      in[lane][32] = job.nonce;
      max_eta = std::max(max_eta, job.eta);
    }
    // A shorter PRF output is a prefix of a longer one, so one length serves every lane.
    keccak::shake256_x4(in[0].data(), in[1].data(), in[2].data(), in[3].data(), 33, out[0].data(), out[1].data(),
                        out[2].data(), out[3].data(), 64 * static_cast<std::size_t>(max_eta));
    for (int lane = 0; lane < 4 && first + lane < count; ++lane) {
      const NoiseJob& job = jobs[first + lane];
      sample_poly_cbd(*job.out, out[lane].data(), job.eta);
    }
    secure_wipe(in);
    secure_wipe(out);
  }
}

}  // namespace ostrel::mlkem
