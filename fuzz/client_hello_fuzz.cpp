// The gateway's first look at a client: decoding the hello and judging it, before any
// cryptography. Decoding is canonical (re-encoding gives the bytes read); a hello that
// passes the checks has the lengths its profile and mode require.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ostrel/crypto/kem.hpp"
#include "ostrel/crypto/sig.hpp"
#include "ostrel/handshake/gateway.hpp"
#include "ostrel/handshake/messages.hpp"

using namespace ostrel::handshake;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto decoded = ClientHello::from_bytes({data, size});
  if (!decoded.ok()) {
    if (decoded.error().kind() != ostrel::OstrelError::Kind::Serialization) std::abort();
    return 0;
  }
  const auto encoded = decoded->to_bytes();
  if (encoded.size() > size || std::memcmp(encoded.data(), data, encoded.size()) != 0) std::abort();

  auto request = check_client_hello(*decoded);
  if (!request.ok()) return 0;
  const std::size_t kem_len = uses_mlkem(request->mode) ? ostrel::kem::encapsulation_key_len(request->profile) : 0;
  if (decoded->kem_public_key.size() != kem_len) std::abort();
  if (decoded->client_identity_key.size() != ostrel::sig::verifying_key_len(request->profile)) std::abort();
  return 0;
}
