/*
 * Implements AES-256-GCM on OpenSSL cipher contexts that already hold the key schedule. seal
 * checks lengths and allocates, then hands off to seal_into. Both open overloads wipe and size the
 * caller's buffer, then call open_into. Every operation borrows a context from the pool for its
 * direction, sets only the nonce, runs the GCM steps and returns the context. Contexts are freed
 * only by the destructor.
 */
#include "ostrel/crypto/aead.hpp"

#include <openssl/evp.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace ostrel::aead {
namespace {

[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "fatal: %s\n", what);
  std::abort();
}

// GCM with a 96-bit nonce handles at most 2^32 - 2 blocks per message; the int-sized
// OpenSSL interface is the tighter limit in practice.
bool length_ok(std::size_t n) { return n <= static_cast<std::size_t>(INT_MAX) - kTagLen; }

}  // namespace

Aead256::Aead256(std::span<const std::uint8_t, kKeyLen> key) : key_(key) {
  // Expand once now so the first seal pays nothing extra.
  give_back(borrow(true), true);
}

Aead256::~Aead256() {
  // EVP_CIPHER_CTX_free cleanses the expanded key schedule.
  for (auto* ctx : encrypt_pool_) EVP_CIPHER_CTX_free(ctx);
  for (auto* ctx : decrypt_pool_) EVP_CIPHER_CTX_free(ctx);
}

// Pops a pooled context under the lock. When the pool is empty, a new context is made and keyed
// after the lock is released, so key setup does not block other callers.
EVP_CIPHER_CTX* Aead256::borrow(bool encrypt) const {
  {
    std::lock_guard lock(mutex_);
    auto& pool = encrypt ? encrypt_pool_ : decrypt_pool_;
    if (!pool.empty()) {
      EVP_CIPHER_CTX* ctx = pool.back();
      pool.pop_back();
      return ctx;
    }
  }
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  if (ctx == nullptr) fatal("out of memory creating an AES-GCM context");
  // A null IV sets only the key here; each call later supplies just the nonce, reusing this
  // schedule.
  const int ok = encrypt ? EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key_.data(), nullptr)
                         : EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key_.data(), nullptr);
  if (ok != 1) fatal("AES-256-GCM key setup failed");
  return ctx;
}

void Aead256::give_back(EVP_CIPHER_CTX* ctx, bool encrypt) const {
  std::lock_guard lock(mutex_);
  (encrypt ? encrypt_pool_ : decrypt_pool_).push_back(ctx);
}

Result<std::vector<std::uint8_t>> Aead256::seal(Nonce nonce, std::span<const std::uint8_t> aad,
                                                std::span<const std::uint8_t> plaintext) const {
  // Checked before the allocation, so an oversized input fails without reserving plaintext length
  // + 16 bytes.
  if (!length_ok(plaintext.size()) || !length_ok(aad.size())) return OstrelError::crypto("AES-GCM seal failed");
  std::vector<std::uint8_t> out(plaintext.size() + kTagLen);
  if (!seal_into(nonce, aad, plaintext, out)) return OstrelError::crypto("AES-GCM seal failed");
  return out;
}

bool Aead256::seal_into(Nonce nonce, std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plaintext,
                        std::span<std::uint8_t> out) const {
  // For example, a 100-byte plaintext needs exactly 116 bytes of out; 115 or 117 returns false
  // before any context is borrowed.
  if (!length_ok(plaintext.size()) || !length_ok(aad.size()) || out.size() != plaintext.size() + kTagLen) {
    return false;
  }
  EVP_CIPHER_CTX* ctx = borrow(true);
  int len = 0;
  bool ok = EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data()) == 1;
  // Empty AAD or plaintext skips the update call. The int casts stay in range because length_ok
  // capped both sizes at INT_MAX - 16.
  ok = ok && (aad.empty() || EVP_EncryptUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1);
  ok = ok && (plaintext.empty() ||
              EVP_EncryptUpdate(ctx, out.data(), &len, plaintext.data(), static_cast<int>(plaintext.size())) == 1);
  // GCM finalisation emits no bytes, so the tag position is a harmless target; the tag is then
  // written into the last 16 bytes.
  ok = ok && EVP_EncryptFinal_ex(ctx, out.data() + plaintext.size(), &len) == 1;
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagLen, out.data() + plaintext.size()) == 1;
  // The context is returned even on failure, since the next call re-initialises it with its own
  // nonce.
  give_back(ctx, true);
  return ok;
}

bool Aead256::open_into(Nonce nonce, std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed,
                        std::uint8_t* out) const {
  // Both callers have already rejected input shorter than the tag, so this cannot wrap; 116 sealed
  // bytes give a 100-byte body.
  const std::size_t body = sealed.size() - kTagLen;
  EVP_CIPHER_CTX* ctx = borrow(false);
  int len = 0;
  // OpenSSL computes the tag while decrypting; the plaintext stays in the caller's private
  // buffer and is released only when the tag matched.
  bool ok = EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data()) == 1;
  ok = ok && (aad.empty() || EVP_DecryptUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1);
  ok = ok && (body == 0 || EVP_DecryptUpdate(ctx, out, &len, sealed.data(), static_cast<int>(body)) == 1);
  // The expected tag must be set before the final step, which compares it.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagLen,
                                 const_cast<std::uint8_t*>(sealed.data() + body)) == 1;
  ok = ok && EVP_DecryptFinal_ex(ctx, out + body, &len) == 1;
  give_back(ctx, false);
  return ok;
}

bool Aead256::open(Nonce nonce, std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed,
                   SecretBytes& plaintext) const {
  // Wiped first, so a false return never leaves an earlier plaintext behind.
  plaintext.wipe();
  if (sealed.size() < kTagLen || !length_ok(sealed.size()) || !length_ok(aad.size())) return false;
  plaintext.resize(sealed.size() - kTagLen);
  if (!open_into(nonce, aad, sealed, plaintext.data())) {
    plaintext.wipe();
    return false;
  }
  return true;
}

bool Aead256::open(Nonce nonce, std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed,
                   std::vector<std::uint8_t>& plaintext) const {
  // Mirrors the SecretBytes overload, with secure_wipe in place of wipe.
  secure_wipe(plaintext);
  if (sealed.size() < kTagLen || !length_ok(sealed.size()) || !length_ok(aad.size())) return false;
  plaintext.resize(sealed.size() - kTagLen);
  if (!open_into(nonce, aad, sealed, plaintext.data())) {
    secure_wipe(plaintext);
    return false;
  }
  return true;
}

}  // namespace ostrel::aead
