#pragma once
// The handshake transcript (a running SHA-512 over framed records) and the HKDF-SHA-512
// key schedule. Every derived key is 32 bytes and travels as a Secret32.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "ostrel/common/secret.hpp"

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace ostrel::kdf {

inline constexpr std::size_t kHashLen = 64;
using Hash = std::array<std::uint8_t, kHashLen>;
using Bytes = std::span<const std::uint8_t>;

// Byte view of an ASCII label.
[[nodiscard]] inline Bytes label(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline constexpr std::string_view kTranscriptPrefix = "ostrel-transcript-v1";
inline constexpr std::string_view kHandshakeLabel = "ostrel-handshake-v1";
inline constexpr std::string_view kRecordClientHello = "m1";
inline constexpr std::string_view kRecordServerCore = "m2";
inline constexpr std::string_view kRecordClientAuth = "client-auth";
inline constexpr std::string_view kClientToGateway = "c2g";
inline constexpr std::string_view kGatewayToClient = "g2c";

class Transcript {
 public:
  // Starts with "ostrel-transcript-v1", the label's length (4 bytes, big-endian), the label.
  explicit Transcript(Bytes protocol_label);
  ~Transcript();
  Transcript(Transcript&&) noexcept;
  Transcript& operator=(Transcript&&) noexcept;
  Transcript(const Transcript&) = delete;
  Transcript& operator=(const Transcript&) = delete;

  // Feeds len(label) as 4 bytes big-endian, the label, len(data) as 8 bytes big-endian, data.
  void absorb(Bytes record_label, Bytes data);
  // SHA-512 of everything fed so far, taken on a copy: the transcript stays open.
  [[nodiscard]] Hash hash() const;

 private:
  void feed(Bytes bytes);
  EVP_MD_CTX* ctx_;
};

// HKDF-SHA-512 (RFC 5869) with a 32-byte output: Extract(salt, ikm), Expand(prk, info, 32).
[[nodiscard]] Secret32 hkdf_sha512(Bytes salt, Bytes ikm, Bytes info);
// HKDF-SHA-512 of any output length; false (and nothing written) beyond 255 blocks.
[[nodiscard]] bool hkdf_sha512(Bytes salt, Bytes ikm, Bytes info, std::span<std::uint8_t> out);

// Master secret: salt "ostrel-mixkeys-s1", ikm = for each secret its 4-byte big-endian
// length and its bytes, info = the caller's.
[[nodiscard]] Secret32 combine_secrets(std::span<const Bytes> secrets, Bytes info);
// Handshake traffic key: salt "ostrel-flowkey-s1", info "ostrel-traffic-v1" | label |
// counter (8 bytes big-endian) | transcript hash.
[[nodiscard]] Secret32 derive_traffic_key(const Secret32& secret, const Hash& transcript_hash, Bytes label,
                                          std::uint64_t counter);
// First chain key of a tunnel direction: salt "ostrel-seedk-s1", info "ostrel-chain-v1" |
// label | transcript hash.
[[nodiscard]] Secret32 initial_chain(const Secret32& secret, const Hash& transcript_hash, Bytes label);
// Traffic key of a chain: salt "ostrel-stepkey-s1", info "traffic-key".
[[nodiscard]] Secret32 ratchet_traffic_key(const Secret32& chain);
// Next chain key: salt "ostrel-stepkey-s1", info "next-chain".
[[nodiscard]] Secret32 advance_chain(const Secret32& chain);

}  // namespace ostrel::kdf
