#pragma once
// An ML-DSA signing key expanded once from its seed and kept for many signatures, for a
// signer that signs all day with one identity (the gateway). sig::sign expands the seed for
// every signature, which costs about a quarter of the signing time; this keeps the expanded
// form instead. Signatures are the same bytes sig::sign makes for the seed (deterministic,
// empty context). The expanded key lives on the heap and is wiped when the key is released.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "ostrel/common/error.hpp"
#include "ostrel/common/profile.hpp"

namespace ostrel::sig {

class SigningKey {
 public:
  // Crypto "invalid ML-DSA seed length" when the seed is not 32 bytes.
  [[nodiscard]] static Result<SigningKey> expand(Profile profile, std::span<const std::uint8_t> seed);

  SigningKey(SigningKey&&) noexcept;
  SigningKey& operator=(SigningKey&&) noexcept;
  ~SigningKey();

  // Deterministic signature over `message` with an empty context. Safe to call from several
  // threads at once: the key is only read.
  [[nodiscard]] std::vector<std::uint8_t> sign(std::span<const std::uint8_t> message) const;

  [[nodiscard]] Profile profile() const { return profile_; }
  [[nodiscard]] const std::vector<std::uint8_t>& public_key() const { return public_key_; }

  struct Expanded;  // the parameter set's expanded key

 private:
  SigningKey(Profile profile, std::vector<std::uint8_t> public_key, std::unique_ptr<Expanded> expanded);
  Profile profile_;
  std::vector<std::uint8_t> public_key_;
  std::unique_ptr<Expanded> expanded_;
};

}  // namespace ostrel::sig
