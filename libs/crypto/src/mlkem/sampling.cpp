#include "mlkem/sampling.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "keccak/keccak_x4.hpp"
#include "ostrel/common/secret.hpp"

namespace ostrel::mlkem {

namespace portable {

// FIPS 203, Algorithm 7 (SampleNTT), steps 3 to 11.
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

}  // namespace portable

// FIPS 203, Algorithm 7 (SampleNTT), the rejection steps, on the kernel of this CPU.
unsigned rej_uniform_vartime(std::int16_t* out, unsigned have, const std::uint8_t* buf, std::size_t len) noexcept {
  return uses_avx2() ? avx2::rej_uniform_vartime(out, have, buf, len)
                     : portable::rej_uniform_vartime(out, have, buf, len);
}

namespace {

constexpr std::size_t kRate128 = 168;  // SHAKE128 (XOF of SampleNTT)
constexpr std::size_t kRate256 = 136;  // SHAKE256 (PRF, J) and SHA3-256 (H)
constexpr std::size_t kMaxPrfLen = 64 * 3;

enum class Kind : std::uint8_t { kHash, kMatrix, kNoise };

struct Job {
  Kind kind;
  int index;  // matrix entry or noise job
};

// What one lane is doing: absorbing its input block by block, then squeezing until its
// consumer has enough.
struct Lane {
  bool active = false;
  bool squeezing = false;
  Job job{};
  std::size_t absorbed = 0;
  unsigned have = 0;                  // matrix: coefficients so far; noise: PRF bytes so far
  std::array<std::uint8_t, 34> in{};  // rho || j || i, or seed || nonce
  std::size_t in_len = 0;
};

class Scheduler {
 public:
  explicit Scheduler(const SamplingJobs& jobs) noexcept : jobs_(jobs) {
    // ML-KEM needs at most a 4 x 4 matrix and 2k + 1 = 9 noise polynomials; anything larger
    // is a caller's bug, stopped before the queue overflows.
    if (jobs.k < 0 || jobs.k > 4 || jobs.noise_count < 0 || jobs.noise_count > 9) __builtin_trap();
    if (jobs.hash != nullptr) queue_[count_++] = {Kind::kHash, 0};
    for (int e = 0; e < jobs.k * jobs.k; ++e) queue_[count_++] = {Kind::kMatrix, e};
    for (int i = 0; i < jobs.noise_count; ++i) queue_[count_++] = {Kind::kNoise, i};
  }
  ~Scheduler() {
    // The lane inputs held the noise seed and the PRF buffers its output.
    for (Lane& l : lanes_) secure_wipe(l.in);
    secure_wipe(prf_);
  }
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  void run() noexcept {
    int active = 0;
    for (int lane = 0; lane < 4; ++lane) active += start(lane) ? 1 : 0;
    while (active > 0) {
      x_.permute();
      for (int lane = 0; lane < 4; ++lane) {
        Lane& l = lanes_[lane];
        if (!l.active) continue;
        if (!l.squeezing) {
          absorb_block(lane);
        } else if (consume(lane) && !start(lane)) {
          --active;
        }
      }
    }
  }

 private:
  // Puts the next queued job into `lane` and absorbs its first block; false when none is left.
  bool start(int lane) noexcept {
    Lane& l = lanes_[lane];
    if (next_ == count_) {
      l.active = false;
      return false;
    }
    l.active = true;
    l.squeezing = false;
    l.job = queue_[next_++];
    l.absorbed = 0;
    l.have = 0;
    if (l.job.kind == Kind::kMatrix) {
      std::memcpy(l.in.data(), jobs_.rho, kSymBytes);
      l.in[32] = static_cast<std::uint8_t>(l.job.index % jobs_.k);  // j
      l.in[33] = static_cast<std::uint8_t>(l.job.index / jobs_.k);  // i
      l.in_len = 34;
    } else if (l.job.kind == Kind::kNoise) {
      std::memcpy(l.in.data(), jobs_.seed, kSymBytes);
      l.in[32] = jobs_.noise[l.job.index].nonce;
      l.in_len = 33;
    }
    x_.reset(lane);
    absorb_block(lane);
    return true;
  }

  void absorb_block(int lane) noexcept {
    Lane& l = lanes_[lane];
    const bool is_hash = l.job.kind == Kind::kHash;
    const std::uint8_t* in = is_hash ? jobs_.hash->in : l.in.data();
    const std::size_t len = is_hash ? jobs_.hash->len : l.in_len;
    const std::size_t rate = l.job.kind == Kind::kMatrix ? kRate128 : kRate256;
    const std::size_t left = len - l.absorbed;
    if (left >= rate) {
      x_.absorb(lane, in + l.absorbed, rate);
      l.absorbed += rate;
      return;
    }
    x_.absorb(lane, in + l.absorbed, left);
    x_.pad(lane, left, rate, is_hash ? jobs_.hash->pad : kPadShake);
    l.absorbed = len;
    l.squeezing = true;
  }

  // Takes one output block of `lane`; true when its job is complete.
  bool consume(int lane) noexcept {
    Lane& l = lanes_[lane];
    switch (l.job.kind) {
      case Kind::kMatrix: {
        alignas(32) std::uint8_t block[kRate128];
        x_.squeeze(lane, block, kRate128);
        l.have = rej_uniform_vartime(jobs_.matrix[l.job.index].c.data(), l.have, block, kRate128);
        return l.have == kN;
      }
      case Kind::kNoise: {
        const NoiseJob& job = jobs_.noise[l.job.index];
        const auto need = static_cast<unsigned>(64 * job.eta);
        const unsigned take = std::min<unsigned>(kRate256, need - l.have);
        x_.squeeze(lane, prf_[lane].data() + l.have, take);
        l.have += take;
        if (l.have < need) return false;
        sample_poly_cbd(*job.out, prf_[lane].data(), job.eta);
        return true;
      }
      case Kind::kHash:
        x_.squeeze(lane, jobs_.hash->out, 32);
        return true;
    }
    return true;
  }

  const SamplingJobs& jobs_;
  Job queue_[1 + 16 + 9];
  int count_ = 0;
  int next_ = 0;
  Lane lanes_[4];
  alignas(32) std::array<std::array<std::uint8_t, kMaxPrfLen>, 4> prf_;
  keccak::LanesX4 x_;
};

}  // namespace

// FIPS 203, Algorithms 7 (SampleNTT) and 8 (SamplePolyCBD) with PRF and XOF of Section 4.1,
// and one SHA3-256 or SHAKE256 hash, scheduled into four Keccak lanes.
void sample(const SamplingJobs& jobs) noexcept {
  Scheduler s(jobs);
  s.run();
}

// FIPS 203, Algorithm 13, steps 3 to 7 (the matrix A_hat).
void generate_matrix_vartime(Poly* a, int k, const std::uint8_t* rho) noexcept {
  SamplingJobs jobs;
  jobs.matrix = a;
  jobs.k = k;
  jobs.rho = rho;
  sample(jobs);
}

// FIPS 203, Algorithm 8 (SamplePolyCBD) of PRF outputs, for each job.
void sample_noise(const NoiseJob* jobs, int count, const std::uint8_t* seed) noexcept {
  SamplingJobs s;
  s.noise = jobs;
  s.noise_count = count;
  s.seed = seed;
  sample(s);
}

}  // namespace ostrel::mlkem
