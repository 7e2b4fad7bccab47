/*
 * Computes SipHash-1-3 through OpenSSL's SIPHASH MAC, setting the compression and finalization
 * rounds to 1 and 3. siphash13 writes an 8- or 16-byte tag and reports every failure as false.
 * siphash13_u64 asks for an 8-byte tag, aborts if it cannot get one, and reads the tag as a 64-bit
 * integer.
 */
#include "ostrel/crypto/siphash.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>

namespace ostrel::mac {

bool siphash13(std::span<const std::uint8_t, 16> key, std::span<const std::uint8_t> message,
               std::span<std::uint8_t> out) {
  if (out.size() != 8 && out.size() != 16) return false;
  // Fetched once on first use and shared by all later calls. If the fetch fails, the pointer stays
  // null and every call returns false.
  static EVP_MAC* const kMac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  if (kMac == nullptr) return false;
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(kMac);
  if (ctx == nullptr) return false;
  unsigned int c_rounds = 1, d_rounds = 3;
  std::size_t size = out.size();
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
      OSSL_PARAM_construct_end(),
  };
  std::size_t written = 0;
  const bool ok = EVP_MAC_init(ctx, key.data(), key.size(), params) == 1 &&
                  EVP_MAC_update(ctx, message.data(), message.size()) == 1 &&
                  EVP_MAC_final(ctx, out.data(), &written, out.size()) == 1 && written == out.size();
  EVP_MAC_CTX_free(ctx);
  return ok;
}

std::uint64_t siphash13_u64(std::span<const std::uint8_t, 16> key, std::span<const std::uint8_t> message) {
  std::uint8_t tag[8];
  if (!siphash13(key, message, tag)) {
    std::fprintf(stderr, "fatal: SipHash-1-3 unavailable\n");
    std::abort();
  }
  std::uint64_t v = 0;
  // The loop reads the tag little-endian, so tag[0] is the low byte. A tag of 01 followed by seven
  // 00 bytes gives v = 1.
  for (int i = 7; i >= 0; --i) v = v << 8 | tag[i];
  return v;
}

}  // namespace ostrel::mac
