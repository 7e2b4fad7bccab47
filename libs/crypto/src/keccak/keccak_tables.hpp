#pragma once
// Constants of Keccak-f[1600] (FIPS 202, Section 3.2) shared by the scalar and the 4-way
// permutations. Lane (x, y) is index x + 5y.

#include <cstdint>

namespace ostrel::keccak {

// Iota: the round constants RC[i_r] (FIPS 202, Algorithm 6).
inline constexpr std::uint64_t kRoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

// Rho: the rotation of lane (x, y) (FIPS 202, Table 2).
inline constexpr unsigned kRho[25] = {0,  1,  62, 28, 27, 36, 44, 6,  55, 20, 3,  10, 43,
                                      25, 39, 41, 45, 15, 21, 8,  18, 2,  61, 56, 14};

// Pi: lane (x, y) moves to (y, 2x + 3y mod 5).
constexpr unsigned pi_dest(unsigned i) { return (i / 5) + 5 * ((2 * (i % 5) + 3 * (i / 5)) % 5); }
inline constexpr unsigned kPiDest[25] = {
    pi_dest(0),  pi_dest(1),  pi_dest(2),  pi_dest(3),  pi_dest(4),  pi_dest(5),  pi_dest(6),
    pi_dest(7),  pi_dest(8),  pi_dest(9),  pi_dest(10), pi_dest(11), pi_dest(12), pi_dest(13),
    pi_dest(14), pi_dest(15), pi_dest(16), pi_dest(17), pi_dest(18), pi_dest(19), pi_dest(20),
    pi_dest(21), pi_dest(22), pi_dest(23), pi_dest(24)};

}  // namespace ostrel::keccak
