#include "ostrel/tunnel/tunnel.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "ostrel/crypto/kdf.hpp"

namespace ostrel::tunnel {
namespace {

[[noreturn]] void fatal(const char* what) {
  std::fprintf(stderr, "fatal: %s\n", what);
  std::abort();
}

// The traffic key lives only as long as the key expansion needs it.
std::unique_ptr<aead::Aead256> aead_for_chain(const Secret32& chain) {
  const Secret32 key = kdf::ratchet_traffic_key(chain);
  return std::make_unique<aead::Aead256>(key.bytes());
}

aead::Nonce nonce_of(std::span<const std::uint8_t> packet) {
  return aead::Nonce(packet.subspan(kNonceOffset, kNonceLen));
}

}  // namespace

Sender::Sender(Secret32 chain, std::uint64_t rekey_after)
    : chain_(std::move(chain)), aead_(aead_for_chain(chain_)), rekey_after_(rekey_after) {}

void Sender::rekey() {
  // Move assignment wipes the old chain key as it replaces it.
  chain_ = kdf::advance_chain(chain_);
  aead_ = aead_for_chain(chain_);
  ++generation_;
  counter_ = 0;
}

std::vector<std::uint8_t> Sender::seal(PacketKind kind, std::span<const std::uint8_t> plaintext) {
  if (counter_ >= rekey_after_) rekey();
  const Header header = make_header(kind, generation_, counter_);
  // One buffer: the header, then the ciphertext and tag sealed straight behind it.
  std::vector<std::uint8_t> out(kHeaderLen + plaintext.size() + aead::kTagLen);
  std::memcpy(out.data(), header.data(), kHeaderLen);
  if (!aead_->seal_into(nonce_of(header), header, plaintext, std::span(out).subspan(kHeaderLen))) {
    fatal("AES-GCM seal is infallible for valid inputs");
  }
  ++counter_;
  return out;
}

Receiver::Receiver(Secret32 chain) : chain_(std::move(chain)), aead_(aead_for_chain(chain_)) {}

namespace {
Secret32 first_chain(const handshake::SessionKeys& keys, std::string_view direction) {
  return kdf::initial_chain(keys.master_secret, keys.transcript_hash, kdf::label(direction));
}
}  // namespace

Tunnel::Tunnel(const handshake::SessionKeys& keys, Side side, std::uint64_t rekey_after)
    : sender_(first_chain(keys, side == Side::Client ? kdf::kClientToGateway : kdf::kGatewayToClient), rekey_after),
      receiver_(first_chain(keys, side == Side::Client ? kdf::kGatewayToClient : kdf::kClientToGateway)) {}

Result<Opened> Tunnel::open(std::span<const std::uint8_t> packet) {
  if (packet.size() < kMinPacketLen) return OstrelError::tunnel("packet too short");
  if (packet[kVersionOffset] != kWireVersion) return OstrelError::tunnel("unsupported wire version");
  const std::optional<PacketKind> kind = packet_kind_from_byte(packet[kKindOffset]);
  if (!kind) return OstrelError::tunnel("unknown packet kind");

  Receiver& rx = receiver_;
  const std::uint32_t generation = read_generation(packet);
  if (generation < rx.generation_) return OstrelError::replay(0);

  // A later generation is worked out in temporaries: anyone can write a header, so nothing
  // about it is believed until its tag verifies under that generation's key.
  std::optional<Secret32> next_chain;
  std::unique_ptr<aead::Aead256> next_aead;
  if (generation > rx.generation_) {
    if (generation - rx.generation_ > kMaxGenerationGap) return OstrelError::tunnel("rekey generation gap too large");
    Secret32 chain = rx.chain_.clone();
    for (std::uint32_t g = rx.generation_; g < generation; ++g) chain = kdf::advance_chain(chain);
    next_aead = aead_for_chain(chain);
    next_chain.emplace(std::move(chain));
  }
  const aead::Aead256& cipher = next_aead ? *next_aead : *rx.aead_;

  Opened opened{*kind, {}};
  if (!cipher.open(nonce_of(packet), packet.first(kHeaderLen), packet.subspan(kHeaderLen), opened.plaintext)) {
    return OstrelError::authentication("AES-GCM tag verification failed");
  }

  // A new generation starts with an empty window; its first packet is always accepted.
  const std::uint64_t counter = read_counter(packet);
  ReplayWindow fresh;
  ReplayWindow& window = next_chain ? fresh : rx.window_;
  if (!window.check_and_set(counter)) {
    secure_wipe(opened.plaintext);
    return OstrelError::replay(counter);
  }

  if (next_chain) {
    rx.chain_ = std::move(*next_chain);
    rx.aead_ = std::move(next_aead);
    rx.window_ = fresh;
    rx.generation_ = generation;
  }
  return opened;
}

}  // namespace ostrel::tunnel
