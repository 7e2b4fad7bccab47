/*
 * Polynomial arithmetic over 256 coefficients mod q for ML-KEM, plus the byte packing of Sections
 * 4.2.1 and 4.2.2. Each public operation checks uses_avx2 on every call and runs either the avx2
 * routine or the portable one here. The flag set by force_portable is shared by all threads, so it
 * takes effect on the next dispatched call. The portable NTT, inverse NTT and basemul all index
 * the same kZetas table; pke code follows add, sub and basemul_acc with reduce, because those
 * steps leave sums unreduced.
 */
#include "mlkem/poly.hpp"

#include <atomic>
#include <cstring>

namespace ostrel::mlkem {
namespace {

// Relaxed ordering synchronises only this flag: a call already dispatched keeps the path it chose.
std::atomic<bool> g_force_portable{false};

bool cpu_has_avx2() noexcept {
  // The static lambda runs once, thread-safely; __builtin_cpu_init comes first so the query also
  // works if this runs during static initialisation.
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

}  // namespace

bool uses_avx2() noexcept { return cpu_has_avx2() && !g_force_portable.load(std::memory_order_relaxed); }
void force_portable(bool portable) noexcept { g_force_portable.store(portable, std::memory_order_relaxed); }

namespace portable {

void ntt(Poly& p) noexcept {
  std::int16_t* r = p.c.data();
  // Seven layers, len 128 down to 2, with 1+2+…+64 = 127 blocks, so k walks kZetas[1] to
  // kZetas[127], one entry per block.
  int k = 1;
  for (int len = 128; len >= 2; len >>= 1) {
    for (int start = 0; start < kN; start += 2 * len) {
      const std::int16_t zeta = kZetas[static_cast<std::size_t>(k++)];
      for (int j = start; j < start + len; ++j) {
        const std::int16_t t = fqmul(zeta, r[j + len]);
        r[j + len] = static_cast<std::int16_t>(r[j] - t);
        r[j] = static_cast<std::int16_t>(r[j] + t);
      }
    }
  }
  // The butterflies add and subtract without reducing, so coefficients grow each layer; one
  // Barrett pass at the end brings them back.
  portable::reduce(p);
}

void inv_ntt_to_mont(Poly& p) noexcept {
  std::int16_t* r = p.c.data();
  // Walks the same zetas backwards (127 down to 1). Each sum is Barrett-reduced at once, and each
  // difference is reduced by fqmul, so nothing grows across the seven layers.
  int k = 127;
  for (int len = 2; len <= 128; len <<= 1) {
    for (int start = 0; start < kN; start += 2 * len) {
      const std::int16_t zeta = kZetas[static_cast<std::size_t>(k--)];
      for (int j = start; j < start + len; ++j) {
        const std::int16_t t = r[j];
        r[j] = barrett_reduce(static_cast<std::int16_t>(t + r[j + len]));
        r[j + len] = fqmul(zeta, static_cast<std::int16_t>(r[j + len] - t));
      }
    }
  }
  // One Montgomery multiply by kInvNttScale per coefficient finishes the inverse and fixes its
  // output scaling.
  for (auto& x : p.c) x = fqmul(x, kInvNttScale);
}

// For block i, coefficients 4i,4i+1 multiply modulo X²−zeta and 4i+2,4i+3 modulo X²+zeta (gamma =
// −zeta); with i = 0 these are 0,1 and 2,3. The k products are summed in 32 bits and
// Montgomery-reduced once.
void basemul_acc(Poly& r, const Poly* a, const Poly* b, int k) noexcept {
  for (int i = 0; i < kN / 4; ++i) {
    const std::int16_t zeta = kZetas[static_cast<std::size_t>(64 + i)];
    for (int half = 0; half < 2; ++half) {
      const int at = 4 * i + 2 * half;
      const std::int16_t gamma = half == 0 ? zeta : static_cast<std::int16_t>(-zeta);
      std::int32_t c0 = 0;
      std::int32_t c1 = 0;
      for (int v = 0; v < k; ++v) {
        const std::int32_t a0 = a[v].c[at];
        const std::int32_t a1 = a[v].c[at + 1];
        const std::int16_t b0 = b[v].c[at];
        const std::int16_t b1 = b[v].c[at + 1];
        c0 += a0 * b0 + a1 * fqmul(b1, gamma);
        c1 += a0 * b1 + a1 * b0;
      }
      r.c[at] = montgomery_reduce(c0);
      r.c[at + 1] = montgomery_reduce(c1);
    }
  }
}

void to_mont(Poly& p) noexcept {
  // pke_keygen applies this to each basemul_acc sum before adding e.
  for (auto& x : p.c) x = fqmul(x, kMontSquared);
}

void reduce(Poly& p) noexcept {
  for (auto& x : p.c) x = barrett_reduce(x);
}

}  // namespace portable

void ntt(Poly& p) noexcept { uses_avx2() ? avx2::ntt(p) : portable::ntt(p); }
void inv_ntt_to_mont(Poly& p) noexcept { uses_avx2() ? avx2::inv_ntt_to_mont(p) : portable::inv_ntt_to_mont(p); }
void basemul_acc(Poly& r, const Poly* a, const Poly* b, int k) noexcept {
  uses_avx2() ? avx2::basemul_acc(r, a, b, k) : portable::basemul_acc(r, a, b, k);
}
void to_mont(Poly& p) noexcept { uses_avx2() ? avx2::to_mont(p) : portable::to_mont(p); }
void reduce(Poly& p) noexcept { uses_avx2() ? avx2::reduce(p) : portable::reduce(p); }

// add and sub neither reduce nor dispatch; callers follow them with reduce.
void add(Poly& r, const Poly& a) noexcept {
  for (int i = 0; i < kN; ++i) r.c[i] = static_cast<std::int16_t>(r.c[i] + a.c[i]);
}

void sub(Poly& r, const Poly& a, const Poly& b) noexcept {
  for (int i = 0; i < kN; ++i) r.c[i] = static_cast<std::int16_t>(a.c[i] - b.c[i]);
}

namespace portable {

namespace {

// Eight values of D bits are exactly D bytes: the packing works on such groups with every
// shift a constant (ByteEncode_d / ByteDecode_d, little-endian bit order).
template <int D>
void compress_encode_d(std::uint8_t* out, const Poly& p) noexcept {
  // Each coefficient is Barrett-reduced and passed through to_unsigned before compress. Eight
  // D-bit results fill exactly D bytes: for D = 11 that is 88 bits, which fit the 128-bit
  // accumulator.
  for (int g = 0; g < kN / 8; ++g) {
    unsigned __int128 acc = 0;
    for (int i = 0; i < 8; ++i) {
      const auto x = static_cast<std::uint32_t>(to_unsigned(barrett_reduce(p.c[8 * g + i])));
      acc |= static_cast<unsigned __int128>(compress(x, D)) << (D * i);
    }
    for (int b = 0; b < D; ++b) out[D * g + b] = static_cast<std::uint8_t>(acc >> (8 * b));
  }
}

template <int D>
void decode_decompress_d(Poly& p, const std::uint8_t* in) noexcept {
  // For D = 4, byte 0 holds values 0 and 1 in its low and high nibble; the (1u << D) − 1 mask
  // drops the bits of later values.
  for (int g = 0; g < kN / 8; ++g) {
    unsigned __int128 acc = 0;
    for (int b = 0; b < D; ++b) acc |= static_cast<unsigned __int128>(in[D * g + b]) << (8 * b);
    for (int i = 0; i < 8; ++i) {
      p.c[8 * g + i] = decompress(static_cast<std::uint32_t>(acc >> (D * i)) & ((1u << D) - 1), D);
    }
  }
}

}  // namespace

void compress_encode(std::uint8_t* out, const Poly& p, int d) noexcept {
  // Only 1, 4, 5, 10 and 11 occur in Params; any other d takes the 11-bit case.
  switch (d) {
    case 1:
      return compress_encode_d<1>(out, p);
    case 4:
      return compress_encode_d<4>(out, p);
    case 5:
      return compress_encode_d<5>(out, p);
    case 10:
      return compress_encode_d<10>(out, p);
    default:
      return compress_encode_d<11>(out, p);
  }
}

void decode_decompress(Poly& p, const std::uint8_t* in, int d) noexcept {
  switch (d) {
    case 1:
      return decode_decompress_d<1>(p, in);
    case 4:
      return decode_decompress_d<4>(p, in);
    case 5:
      return decode_decompress_d<5>(p, in);
    case 10:
      return decode_decompress_d<10>(p, in);
    default:
      return decode_decompress_d<11>(p, in);
  }
}

void encode12(std::uint8_t* out, const Poly& p) noexcept {
  for (int i = 0; i < kN / 2; ++i) {
    // Two 12-bit values per 3 bytes: a = 0xABC, b = 0x123 give 0xBC, 0x3A, 0x12.
    const auto a = static_cast<std::uint16_t>(to_unsigned(p.c[2 * i]));
    const auto b = static_cast<std::uint16_t>(to_unsigned(p.c[2 * i + 1]));
    out[3 * i] = static_cast<std::uint8_t>(a);
    out[3 * i + 1] = static_cast<std::uint8_t>((a >> 8) | (b << 4));
    out[3 * i + 2] = static_cast<std::uint8_t>(b >> 4);
  }
}

void decode12(Poly& p, const std::uint8_t* in) noexcept {
  for (int i = 0; i < kN / 2; ++i) {
    // Inverse of encode12; results range 0..4095 and are not reduced, so values ≥ q pass through
    // for below_q_vartime to catch.
    p.c[2 * i] = static_cast<std::int16_t>(in[3 * i] | ((in[3 * i + 1] & 0x0F) << 8));
    p.c[2 * i + 1] = static_cast<std::int16_t>((in[3 * i + 1] >> 4) | (in[3 * i + 2] << 4));
  }
}

void sample_poly_cbd(Poly& p, const std::uint8_t* in, int eta) noexcept {
  // Each coefficient is (sum of eta bits) - (sum of the next eta bits), taken in bit order.
  if (eta == 2) {
    // Four bytes yield eight coefficients. The 0x55555555 mask adds adjacent bits, so each 2-bit
    // field counts the ones in its pair, and a − b lies in −2..2.
    for (int i = 0; i < kN / 8; ++i) {
      std::uint32_t t;
      std::memcpy(&t, in + 4 * i, 4);
      const std::uint32_t d = (t & 0x55555555u) + ((t >> 1) & 0x55555555u);
      for (int j = 0; j < 8; ++j) {
        const auto a = static_cast<std::int16_t>((d >> (4 * j)) & 3);
        const auto b = static_cast<std::int16_t>((d >> (4 * j + 2)) & 3);
        p.c[8 * i + j] = static_cast<std::int16_t>(a - b);
      }
    }
  } else {
    // Any eta other than 2 lands here. Three bytes give four coefficients; 0x00249249 takes every
    // third bit, so each 3-bit field counts three bits and a − b lies in −3..3.
    for (int i = 0; i < kN / 4; ++i) {
      const std::uint32_t t = in[3 * i] | (static_cast<std::uint32_t>(in[3 * i + 1]) << 8) |
                              (static_cast<std::uint32_t>(in[3 * i + 2]) << 16);
      const std::uint32_t d = (t & 0x00249249u) + ((t >> 1) & 0x00249249u) + ((t >> 2) & 0x00249249u);
      for (int j = 0; j < 4; ++j) {
        const auto a = static_cast<std::int16_t>((d >> (6 * j)) & 7);
        const auto b = static_cast<std::int16_t>((d >> (6 * j + 3)) & 7);
        p.c[4 * i + j] = static_cast<std::int16_t>(a - b);
      }
    }
  }
}

}  // namespace portable

void compress_encode(std::uint8_t* out, const Poly& p, int d) noexcept {
  uses_avx2() ? avx2::compress_encode(out, p, d) : portable::compress_encode(out, p, d);
}
void decode_decompress(Poly& p, const std::uint8_t* in, int d) noexcept {
  uses_avx2() ? avx2::decode_decompress(p, in, d) : portable::decode_decompress(p, in, d);
}
void encode12(std::uint8_t* out, const Poly& p) noexcept {
  uses_avx2() ? avx2::encode12(out, p) : portable::encode12(out, p);
}
void decode12(Poly& p, const std::uint8_t* in) noexcept {
  uses_avx2() ? avx2::decode12(p, in) : portable::decode12(p, in);
}
void sample_poly_cbd(Poly& p, const std::uint8_t* in, int eta) noexcept {
  uses_avx2() ? avx2::sample_poly_cbd(p, in, eta) : portable::sample_poly_cbd(p, in, eta);
}

// FIPS 203, Section 7.2 (encapsulation key modulus check) on decoded values.
bool below_q_vartime(const Poly& p) noexcept {
  // Public data: an early exit is fine, but an OR over all values vectorises better.
  std::uint16_t bad = 0;
  // Inputs from decode12 are non-negative, so one comparison with kQ suffices.
  for (std::int16_t x : p.c) bad |= static_cast<std::uint16_t>(x >= kQ);
  return bad == 0;
}

// FIPS 203, Section 7.2 (encapsulation key modulus check) on one encoded polynomial.
bool is_reduced12_vartime(const std::uint8_t* in) noexcept {
  // The decoded copy is local and discarded; only the verdict is returned.
  Poly p;
  decode12(p, in);
  return below_q_vartime(p);
}

}  // namespace ostrel::mlkem
