// SHA-256 through OpenSSL's one-shot digest.

#include "ostrel/crypto/sha256.hpp"

#include <openssl/evp.h>

#include <cstdlib>

namespace ostrel::crypto {

Sha256Digest sha256(std::span<const std::uint8_t> data) {
  Sha256Digest out{};
  unsigned int len = 0;
  // Hashing memory cannot fail short of a broken library; a made-up digest would be a
  // silently wrong fingerprint.
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) != 1 || len != out.size()) {
    std::abort();
  }
  return out;
}

}  // namespace ostrel::crypto
