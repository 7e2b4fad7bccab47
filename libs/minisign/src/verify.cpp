/*
 * Verifies a parsed minisign signature with OpenSSL Ed25519. Checks run in a fixed order, key id,
 * then the signature over the data or its BLAKE2b-512 digest, then the global signature, and each
 * failure returns its own text.
 */
#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "ostrel/minisign/minisign.hpp"

namespace ostrel::minisign {
namespace {

bool ed25519_verify(const std::array<std::uint8_t, 32>& key, std::span<const std::uint8_t> message,
                    const std::array<std::uint8_t, 64>& signature) {
  // The unique_ptr deleters release the key and context on every return path.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 is verified one-shot, with no separate digest: the digest argument stays null.
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

bool blake2b512(std::span<const std::uint8_t> data, std::array<std::uint8_t, 64>& out) {
  unsigned int len = 0;
  // Also requires exactly 64 digest bytes, since the caller signs the whole array.
  return EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_blake2b512(), nullptr) == 1 && len == 64;
}

}  // namespace

Result<void, std::string> verify(const PublicKey& key, const Signature& sig, std::span<const std::uint8_t> data) {
  if (key.key_id != sig.key_id) return std::string("the package was signed with a different key");
  bool ok = false;
  if (sig.algorithm == Algorithm::Prehashed) {
    std::array<std::uint8_t, 64> digest;
    ok = blake2b512(data, digest) && ed25519_verify(key.key, digest, sig.signature);
  } else {
    ok = ed25519_verify(key.key, data, sig.signature);
  }
  if (!ok) return std::string("package signature verification failed");
  // The global message is the 64 signature bytes followed by the trusted comment text, without its
  // "trusted comment: " prefix.
  std::vector<std::uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (!ed25519_verify(key.key, global, sig.global_signature)) {
    return std::string("trusted comment signature verification failed");
  }
  return Result<void, std::string>();
}

}  // namespace ostrel::minisign
