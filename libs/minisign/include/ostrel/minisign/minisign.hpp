#pragma once
// Verification of minisign signatures (Ed25519, legacy and BLAKE2b-prehashed), as used to
// sign release packages. Only verification: this program never holds a minisign secret key.
//
// File formats:
//   public key file:  "untrusted comment: ...\n" + base64("Ed" | key id (8) | Ed25519 key (32))
//   signature file:   "untrusted comment: ...\n" + base64(alg (2) | key id (8) | signature (64))
//                     + "\ntrusted comment: <text>\n" + base64(global signature (64))
// where alg is "Ed" (the signature covers the file itself) or "ED" (it covers the file's
// BLAKE2b-512 digest), and the global signature covers signature | trusted comment text.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ostrel/common/error.hpp"

namespace ostrel::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id;
  std::array<std::uint8_t, 32> key;
};

enum class Algorithm { Legacy, Prehashed };

struct Signature {
  Algorithm algorithm;
  std::array<std::uint8_t, 8> key_id;
  std::array<std::uint8_t, 64> signature;
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature;
};

// The key line alone (base64 of the 42 key bytes).
[[nodiscard]] Result<PublicKey, std::string> parse_public_key_line(std::string_view line);
// The two-line public-key file.
[[nodiscard]] Result<PublicKey, std::string> parse_public_key_file(std::string_view text);
// The application's configured form: base64 of the whole two-line public-key file.
[[nodiscard]] Result<PublicKey, std::string> parse_public_key_config(std::string_view base64_text);

// The four-line signature file.
[[nodiscard]] Result<Signature, std::string> parse_signature_file(std::string_view text);
// Base64 of the whole signature file (the form release documents carry).
[[nodiscard]] Result<Signature, std::string> parse_signature_base64(std::string_view base64_text);

// Checks the key id, the signature over `data` (or its BLAKE2b-512 digest) and the global
// signature over the trusted comment. Failure texts say which check failed.
[[nodiscard]] Result<void, std::string> verify(const PublicKey& key, const Signature& sig, std::span<const std::uint8_t> data);

// The value of the tab-separated "version:" field of a trusted comment, if there is one.
[[nodiscard]] std::optional<std::string> trusted_version(std::string_view trusted_comment);

// Strict standard base64 (with padding); nothing for any other text.
[[nodiscard]] std::optional<std::string> base64_decode(std::string_view text);

}  // namespace ostrel::minisign
