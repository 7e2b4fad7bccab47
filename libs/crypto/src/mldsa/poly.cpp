/*
 * Builds the zeta table at compile time, picks a kernel backend once on first use (AVX2 when the
 * processor reports it, portable otherwise) and sends every call of the four NTT kernels through
 * that choice. The portable kernels are the reference: butterfly layers that take the zetas
 * forward, or backward and negated, with a Montgomery reduction after each product. force_backend
 * can change the cell later, and each dispatch reads it afresh.
 */
#include "mldsa/poly.hpp"

#include <atomic>

namespace ostrel::mldsa {
namespace {

constexpr std::int64_t mulmod(std::int64_t a, std::int64_t b) { return (a * b) % kQ; }

// Reverses the low eight bits of k: for example k = 1 gives 128 and k = 3 gives 192.
constexpr int bitrev8(int k) {
  int r = 0;
  for (int i = 0; i < 8; ++i) r |= ((k >> i) & 1) << (7 - i);
  return r;
}

constexpr ZetaTable make_zetas() {
  ZetaTable t{};
  // 2^32 mod q, the Montgomery factor R that every stored zeta carries.
  constexpr std::int64_t kMont = (std::int64_t{1} << 32) % kQ;
  std::int64_t pow[kN] = {};
  pow[0] = 1;
  // pow[i] = 1753^i mod q; each product is below q^2 < 2^47, so int64 cannot overflow.
  for (int i = 1; i < kN; ++i) pow[i] = mulmod(pow[i - 1], 1753);
  for (int k = 0; k < kN; ++k) {
    std::int64_t z = mulmod(pow[bitrev8(k)], kMont);
    // Centring keeps |zeta| at most q/2, so zeta times a coefficient stays inside
    // montgomery_reduce's input bound.
    if (z > kQ / 2) z -= kQ;
    t.z[k] = static_cast<std::int32_t>(z);
  }
  return t;
}

// 2^64 / 256 mod q: undoes the 256 of the inverse transform and the 2^-32 of the pointwise
// product that preceded it, and leaves the result times 2^32 ("to Montgomery").
constexpr std::int32_t inv_ntt_factor() {
  std::int64_t f = 1;
  // 256 = 2^8, so 2^64 / 256 = 2^56, built by 56 doublings mod q.
  for (int i = 0; i < 56; ++i) f = (f * 2) % kQ;
  return static_cast<std::int32_t>(f);
}
constexpr std::int32_t kInvNttFactor = inv_ntt_factor();
static_assert(kInvNttFactor == 41978);
static_assert(montgomery_reduce(std::int64_t{kQ} * 5) == 0);

// Runs once, when backend_cell first initialises its function-local static.
Backend detect() { return avx2_available() ? Backend::Avx2 : Backend::Portable; }
std::atomic<Backend>& backend_cell() {
  static std::atomic<Backend> b{detect()};
  return b;
}

}  // namespace

constexpr ZetaTable kZetasValue = make_zetas();
// kZetasValue is constexpr so static_assert can read it; kZetas is the extern copy the kernels
// use.
const ZetaTable kZetas = kZetasValue;
// FIPS 204, Appendix B: zetas[1] = 1753^128 mod q = 4808194, here times 2^32 and centred.
static_assert(kZetasValue.z[1] == 25847);

bool avx2_available() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

Backend active_backend() { return backend_cell().load(std::memory_order_relaxed); }

void force_backend(Backend backend) {
  // Asking for Avx2 on a processor without it quietly selects Portable.
  if (backend == Backend::Avx2 && !avx2_available()) backend = Backend::Portable;
  backend_cell().store(backend, std::memory_order_relaxed);
}

namespace poly {
namespace portable {

void ntt(Poly& a) {
  // k is pre-incremented, so z[0] is never read: len = 128 uses z[1], len = 64 uses z[2..3], and
  // the last layer ends at z[255].
  int k = 0;
  for (int len = 128; len > 0; len >>= 1) {
    for (int start = 0; start < kN; start += 2 * len) {
      const std::int64_t zeta = kZetas.z[++k];
      for (int j = start; j < start + len; ++j) {
        const std::int32_t t = montgomery_reduce(zeta * a.c[j + len]);
        a.c[j + len] = a.c[j] - t;
        a.c[j] = a.c[j] + t;
      }
    }
  }
}

void invntt_tomont(Poly& a) {
  // Pre-decrement walks from z[255] down to z[1], the forward order reversed, each zeta negated.
  int k = kN;
  for (int len = 1; len < kN; len <<= 1) {
    for (int start = 0; start < kN; start += 2 * len) {
      const std::int64_t zeta = -kZetas.z[--k];
      for (int j = start; j < start + len; ++j) {
        const std::int32_t t = a.c[j];
        a.c[j] = t + a.c[j + len];
        a.c[j + len] = montgomery_reduce(zeta * (t - a.c[j + len]));
      }
    }
  }
  for (int j = 0; j < kN; ++j) a.c[j] = montgomery_reduce(std::int64_t{kInvNttFactor} * a.c[j]);
}

void pointwise_montgomery(Poly& r, const Poly& a, const Poly& b) {
  for (int i = 0; i < kN; ++i) r.c[i] = montgomery_reduce(std::int64_t{a.c[i]} * b.c[i]);
}

void pointwise_acc_montgomery(Poly& r, const Poly* a, const Poly* b, int n) {
  for (int i = 0; i < kN; ++i) {
    std::int32_t acc = 0;
    // Each term is in (-q, q), so the sum of n terms has magnitude below n * q.
    for (int k = 0; k < n; ++k) acc += montgomery_reduce(std::int64_t{a[k].c[i]} * b[k].c[i]);
    r.c[i] = acc;
  }
}

}  // namespace portable

void ntt(Poly& a) {
  if (active_backend() == Backend::Avx2) return avx2::ntt(a);
  portable::ntt(a);
}
void invntt_tomont(Poly& a) {
  if (active_backend() == Backend::Avx2) return avx2::invntt_tomont(a);
  portable::invntt_tomont(a);
}
void pointwise_montgomery(Poly& r, const Poly& a, const Poly& b) {
  if (active_backend() == Backend::Avx2) return avx2::pointwise_montgomery(r, a, b);
  portable::pointwise_montgomery(r, a, b);
}
void pointwise_acc_montgomery(Poly& r, const Poly* a, const Poly* b, int n) {
  if (active_backend() == Backend::Avx2) return avx2::pointwise_acc_montgomery(r, a, b, n);
  portable::pointwise_acc_montgomery(r, a, b, n);
}

void reduce(Poly& a) {
  for (auto& x : a.c) x = reduce32(x);
}
void caddq(Poly& a) {
  for (auto& x : a.c) x = mldsa::caddq(x);
}
void add(Poly& r, const Poly& a, const Poly& b) {
  for (int i = 0; i < kN; ++i) r.c[i] = a.c[i] + b.c[i];
}
void sub(Poly& r, const Poly& a, const Poly& b) {
  for (int i = 0; i < kN; ++i) r.c[i] = a.c[i] - b.c[i];
}
void shiftl(Poly& a) {
  // Shifting as unsigned avoids a left shift of a negative signed value.
  for (auto& x : a.c) x = static_cast<std::int32_t>(static_cast<std::uint32_t>(x) << kD);
}

}  // namespace poly
}  // namespace ostrel::mldsa
