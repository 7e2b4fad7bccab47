/*
 * Builds the fixed key-confirmation nonce by copying the 12 ASCII characters of its text byte for
 * byte.
 */
#include "ostrel/crypto/confirmation.hpp"

#include <algorithm>

namespace ostrel::kdf {

std::array<std::uint8_t, 12> confirmation_nonce() {
  constexpr std::string_view kText = "ostrel-kc-v1";
  static_assert(kText.size() == 12);
  std::array<std::uint8_t, 12> nonce;
  std::copy(kText.begin(), kText.end(), nonce.begin());
  return nonce;
}

}  // namespace ostrel::kdf
