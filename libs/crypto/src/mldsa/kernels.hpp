#pragma once
// Per-coefficient steps of signing, one polynomial at a time, with an AVX2 version of each
// (chosen like the NTT kernels) and the portable version the tests compare it with. All of
// them are constant time: the bound checks return an accumulated flag (1 when any
// coefficient is out of bounds), never a branch; the caller declassifies the final decision.

#include <cstdint>

#include "mldsa/poly.hpp"

namespace ostrel::mldsa::kernels {

// w1 = HighBits(w), w in [0, q).
template <std::int32_t Gamma2>
void high_bits(Poly& w1, const Poly& w);

// z = y + cs1 (both exact, centred); 1 when some |z| >= bound.
[[nodiscard]] std::uint32_t add_check_norm(Poly& z, const Poly& y, const Poly& cs1, std::int32_t bound);

// r = (w - cs2) mod q in [0, q); 1 when some |LowBits(r)| >= bound.
template <std::int32_t Gamma2>
[[nodiscard]] std::uint32_t sub_check_low_bits(Poly& r, const Poly& w, const Poly& cs2, std::int32_t bound);

// h = MakeHint(-ct0, r + ct0) = [HighBits(r + ct0) != HighBits(r)]; adds the ones of h to
// `ones`; 1 when some |ct0| >= gamma2.
template <std::int32_t Gamma2>
[[nodiscard]] std::uint32_t make_hints(Poly& h, const Poly& r, const Poly& ct0, std::uint32_t& ones);

// w1 = UseHint(h, w) for every coefficient (verification: public data, but branch-free
// anyway, which is also the fast way).
template <std::int32_t Gamma2>
void use_hints(Poly& w1, const Poly& h, const Poly& w);

namespace portable {
template <std::int32_t Gamma2>
void use_hints(Poly& w1, const Poly& h, const Poly& w);
template <std::int32_t Gamma2>
void high_bits(Poly& w1, const Poly& w);
[[nodiscard]] std::uint32_t add_check_norm(Poly& z, const Poly& y, const Poly& cs1, std::int32_t bound);
template <std::int32_t Gamma2>
[[nodiscard]] std::uint32_t sub_check_low_bits(Poly& r, const Poly& w, const Poly& cs2, std::int32_t bound);
template <std::int32_t Gamma2>
[[nodiscard]] std::uint32_t make_hints(Poly& h, const Poly& r, const Poly& ct0, std::uint32_t& ones);
}  // namespace portable

namespace avx2 {
template <std::int32_t Gamma2>
void use_hints(Poly& w1, const Poly& h, const Poly& w);
template <std::int32_t Gamma2>
void high_bits(Poly& w1, const Poly& w);
[[nodiscard]] std::uint32_t add_check_norm(Poly& z, const Poly& y, const Poly& cs1, std::int32_t bound);
template <std::int32_t Gamma2>
[[nodiscard]] std::uint32_t sub_check_low_bits(Poly& r, const Poly& w, const Poly& cs2, std::int32_t bound);
template <std::int32_t Gamma2>
[[nodiscard]] std::uint32_t make_hints(Poly& h, const Poly& r, const Poly& ct0, std::uint32_t& ones);
}  // namespace avx2

}  // namespace ostrel::mldsa::kernels
