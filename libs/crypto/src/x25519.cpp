#include "ostrel/crypto/x25519.hpp"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ostrel/crypto/rng.hpp"

namespace ostrel::classical {
namespace {

[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "fatal: %s\n", what);
  std::abort();
}

struct PkeyDeleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxDeleter {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxDeleter>;

// RFC 7748 §5 decodeScalar25519.
void clamp(std::uint8_t s[32]) {
  s[0] &= 248;
  s[31] &= 127;
  s[31] |= 64;
}

}  // namespace

bool x25519(std::span<const std::uint8_t, 32> scalar, std::span<const std::uint8_t, 32> u,
            std::span<std::uint8_t, 32> out) {
  std::uint8_t k[32];
  std::memcpy(k, scalar.data(), 32);
  clamp(k);  // OpenSSL clamps too; clamping here keeps the rule visible and the input as drawn.
  Pkey priv(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, k, 32));
  secure_wipe(k, sizeof k);
  Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, u.data(), 32));
  if (!priv || !peer) return false;
  PkeyCtx ctx(EVP_PKEY_CTX_new(priv.get(), nullptr));
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer_ex(ctx.get(), peer.get(), 0) != 1) {
    return false;
  }
  std::size_t len = 32;
  if (EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1) {
    // With every object in place, OpenSSL's X25519 derivation fails only when the product is
    // all zero (it applies RFC 7748 §6.1's check). This system does not refuse that value.
    std::memset(out.data(), 0, 32);
    return true;
  }
  return len == 32;
}

EphemeralX25519::EphemeralX25519(Secret32 scalar) : scalar_(std::move(scalar)) {
  Pkey priv(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, scalar_.data(), 32));
  std::size_t len = public_.size();
  if (!priv || EVP_PKEY_get_raw_public_key(priv.get(), public_.data(), &len) != 1 || len != 32) {
    fatal("X25519 public key derivation failed");
  }
}

EphemeralX25519 EphemeralX25519::generate() {
  auto drawn = rng::random_array<kX25519Len>();
  Secret32 scalar(drawn);
  secure_wipe(drawn);
  return EphemeralX25519(std::move(scalar));
}

EphemeralX25519 EphemeralX25519::from_scalar(std::span<const std::uint8_t, kX25519Len> scalar) {
  return EphemeralX25519(Secret32(scalar));
}

Result<Secret32> EphemeralX25519::diffie_hellman(std::span<const std::uint8_t> peer_public) && {
  // The scalar goes whatever happens below.
  struct WipeScalar {
    Secret32& s;
    ~WipeScalar() { secure_wipe(s.data(), s.size()); }
  } wipe{scalar_};
  if (peer_public.size() != kX25519Len) return OstrelError::crypto("bad X25519 public key length");
  Secret32 shared;
  if (!x25519(scalar_.bytes(), peer_public.first<32>(), shared.mutable_bytes())) {
    fatal("X25519 agreement failed");
  }
  return shared;
}

}  // namespace ostrel::classical
