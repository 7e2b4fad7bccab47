/*
 * Checks and produces signed manifest envelopes. verify decodes the hex signature and checks it
 * over the body's raw bytes, using the verifier chosen by profile. sign validates both strings as
 * UTF-8, signs the body with the ULTRA signer and stores the signature as hex.
 */
#include "ostrel/common/hex.hpp"
#include "ostrel/crypto/sig.hpp"
#include "ostrel/update/manifest.hpp"
#include "ostrel/update/utf8.hpp"

namespace ostrel::update {

bool SignedManifest::verify(std::span<const std::uint8_t> public_key) const {
  // Odd lengths and non-hex characters are refusals, never errors.
  auto sig_bytes = hex::decode(signature);
  if (!sig_bytes) return false;
  // A view over the body's own bytes, so exactly the stored text is checked, escapes and any
  // trailing newline included.
  const auto message = std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
  switch (profile) {
    case Profile::BASE: return sig::base::verify(public_key, message, *sig_bytes);
    case Profile::STRONG: return sig::strong::verify(public_key, message, *sig_bytes);
    case Profile::ULTRA: return sig::ultra::verify(public_key, message, *sig_bytes);
  }
  // Reached only for a profile value outside the three named ones, and such a value is refused.
  return false;
}

UpdateResult<SignedManifest> SignedManifest::sign(std::span<const std::uint8_t> seed, std::string body,
                                                  std::string key_id) {
  if (!utf8::is_valid(body)) return UpdateError::encode("manifest body is not valid UTF-8");
  if (!utf8::is_valid(key_id)) return UpdateError::encode("key id is not valid UTF-8");
  const auto message = std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
  auto signature = sig::ultra::sign(seed, message);
  // A signer failure becomes a Sign error that carries the signer's own detail text.
  if (!signature) return UpdateError::sign(signature.error().detail());
  return SignedManifest{std::move(body), std::move(key_id), Profile::ULTRA, hex::encode(*signature)};
}

}  // namespace ostrel::update
