#pragma once
// Aead256: AES-256-GCM (NIST SP 800-38D) with a 12-byte nonce and a 16-byte tag appended to
// the ciphertext.

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "ostrel/common/error.hpp"
#include "ostrel/common/secret.hpp"

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace ostrel::aead {

inline constexpr std::size_t kKeyLen = 32;
inline constexpr std::size_t kNonceLen = 12;
inline constexpr std::size_t kTagLen = 16;

using Nonce = std::span<const std::uint8_t, kNonceLen>;

class Aead256 {
 public:
  // Expands the key once; OpenSSL uses the processor's AES and carry-less multiply
  // instructions when it has them. The caller wipes its own copy of the key.
  explicit Aead256(std::span<const std::uint8_t, kKeyLen> key);
  ~Aead256();
  Aead256(const Aead256&) = delete;
  Aead256& operator=(const Aead256&) = delete;

  // Ciphertext followed by the tag (plaintext length + 16 bytes), or Crypto
  // "AES-GCM seal failed" when GCM's length limits are exceeded.
  [[nodiscard]] Result<std::vector<std::uint8_t>> seal(Nonce nonce, std::span<const std::uint8_t> aad,
                                                       std::span<const std::uint8_t> plaintext) const;
  // The same into a caller's buffer of exactly plaintext length + 16 bytes (so a packet can
  // be sealed behind its header without a second copy); false where seal would fail.
  [[nodiscard]] bool seal_into(Nonce nonce, std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext,
                               std::span<std::uint8_t> out) const;

  // The plaintext, or nothing when the tag does not verify or the input is shorter than a
  // tag. No byte of plaintext leaves on failure.
  [[nodiscard]] bool open(Nonce nonce, std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed,
                          SecretBytes& plaintext) const;
  [[nodiscard]] bool open(Nonce nonce, std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed,
                          std::vector<std::uint8_t>& plaintext) const;

 private:
  // OpenSSL cipher contexts are not safe for concurrent use, so the instance keeps a small
  // pool of contexts that all carry the expanded key. A call borrows one (creating it on
  // first use by another thread), so the instance can be shared between threads while each
  // key schedule is computed only once per context.
  EVP_CIPHER_CTX* borrow(bool encrypt) const;
  void give_back(EVP_CIPHER_CTX* ctx, bool encrypt) const;
  [[nodiscard]] bool open_into(Nonce nonce, std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed,
                               std::uint8_t* out) const;

  Secret32 key_;
  mutable std::mutex mutex_;
  mutable std::vector<EVP_CIPHER_CTX*> encrypt_pool_;
  mutable std::vector<EVP_CIPHER_CTX*> decrypt_pool_;
};

}  // namespace ostrel::aead
