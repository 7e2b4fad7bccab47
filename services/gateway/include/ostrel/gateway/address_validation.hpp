#pragma once
// Address validation, the gateway's side: stateless cookies. A cookie is HMAC-SHA-256,
// truncated to 16 bytes, over the peer's address and port under a gateway secret. The
// secret is replaced every rotation period (two minutes by default) and the one before it
// is still accepted, so a cookie stays good for one to two periods. Checking one costs a MAC
// or two and no memory per peer: a flood of hellos from spoofed addresses leaves nothing
// behind. Secrets are random, held in wiped storage, never written anywhere.

#include <chrono>
#include <cstdint>
#include <span>

#include <asio/ip/udp.hpp>

#include "ostrel/client/retry.hpp"
#include "ostrel/common/secret.hpp"

namespace ostrel::gateway {

class AddressValidator {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kDefaultRotation = std::chrono::minutes(2);

  explicit AddressValidator(Clock::duration rotation = kDefaultRotation, Clock::time_point now = Clock::now());

  // The cookie for `peer` under the current secret (rotating first when its time has come).
  [[nodiscard]] client::Cookie cookie_for(const asio::ip::udp::endpoint& peer, Clock::time_point now);
  // True when `cookie` is exactly 16 bytes and was made for this address and port under the
  // current or the previous secret. Compared in constant time.
  [[nodiscard]] bool check(const asio::ip::udp::endpoint& peer, std::span<const std::uint8_t> cookie,
                           Clock::time_point now);

 private:
  void rotate(Clock::time_point now);

  Clock::duration rotation_;
  Clock::time_point current_since_;
  Secret32 current_;
  Secret32 previous_;
  bool has_previous_ = false;
};

}  // namespace ostrel::gateway
