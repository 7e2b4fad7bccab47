#pragma once
// Tunnel: both directions of an established session. Each direction has a chain key that
// advances at every rekey; the traffic key of a generation comes from its chain key, so the
// key of any generation is a pure function of the session's master secret, H1, the direction
// and the generation number. Not thread-safe: the owner keeps it behind its lock.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "ostrel/common/error.hpp"
#include "ostrel/common/secret.hpp"
#include "ostrel/crypto/aead.hpp"
#include "ostrel/handshake/session_keys.hpp"
#include "ostrel/tunnel/packet.hpp"
#include "ostrel/tunnel/replay.hpp"

namespace ostrel::tunnel {

// The client sends on "c2g" and receives on "g2c"; the gateway the other way round.
enum class Side : std::uint8_t { Client, Gateway };

// Packets per sending generation on the client.
inline constexpr std::uint64_t kRekeyAfterPackets = std::uint64_t{1} << 20;

class Sender {
 public:
  Sender(Secret32 chain, std::uint64_t rekey_after);

  // Header, ciphertext and tag in one buffer of 30 + plaintext bytes. Moves to the next
  // generation first when this one has sealed rekey_after packets.
  [[nodiscard]] std::vector<std::uint8_t> seal(PacketKind kind, std::span<const std::uint8_t> plaintext);

  [[nodiscard]] std::uint32_t generation() const { return generation_; }
  [[nodiscard]] std::uint64_t counter() const { return counter_; }
  [[nodiscard]] std::uint64_t rekey_after() const { return rekey_after_; }

 private:
  void rekey();

  Secret32 chain_;
  std::unique_ptr<aead::Aead256> aead_;
  std::uint64_t counter_ = 0;
  std::uint64_t rekey_after_;
  std::uint32_t generation_ = 0;
};

struct Opened {
  PacketKind kind;
  std::vector<std::uint8_t> plaintext;
};

class Receiver {
 public:
  explicit Receiver(Secret32 chain);

  [[nodiscard]] std::uint32_t generation() const { return generation_; }
  [[nodiscard]] const ReplayWindow& window() const { return window_; }

 private:
  friend class Tunnel;
  Secret32 chain_;
  std::unique_ptr<aead::Aead256> aead_;
  ReplayWindow window_;
  std::uint32_t generation_ = 0;
};

class Tunnel {
 public:
  // Cannot fail. The session keys are only read; the tunnel keeps its own chain keys.
  Tunnel(const handshake::SessionKeys& keys, Side side, std::uint64_t rekey_after);

  // Checks, in order: length (Tunnel "packet too short"), wire version ("unsupported wire
  // version"), kind ("unknown packet kind"), an older generation (Replay 0), a generation more
  // than 4096 ahead ("rekey generation gap too large"), the tag (Authentication "AES-GCM tag
  // verification failed"), the replay window (Replay with the packet's counter).
  // A later generation is derived aside and adopted only once a packet of it authenticates,
  // so a failed open never changes the receiver.
  [[nodiscard]] Result<Opened> open(std::span<const std::uint8_t> packet);

  [[nodiscard]] Sender& sender() { return sender_; }
  [[nodiscard]] const Sender& sender() const { return sender_; }
  [[nodiscard]] const Receiver& receiver() const { return receiver_; }

 private:
  Sender sender_;
  Receiver receiver_;
};

}  // namespace ostrel::tunnel
