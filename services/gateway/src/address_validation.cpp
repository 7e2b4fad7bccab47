// Stateless address-validation cookies under a rotating secret.

#include "ostrel/gateway/address_validation.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "ostrel/crypto/rng.hpp"

namespace ostrel::gateway {

namespace {

Secret32 fresh_secret() {
  auto drawn = rng::random_array<32>();
  Secret32 s(drawn);
  secure_wipe(drawn);
  return s;
}

// MAC input: a label, the family's byte (4 or 6), the address bytes, the port big-endian.
// An IPv4 peer and the IPv4-mapped IPv6 form of the same address get different cookies;
// a peer keeps its socket's family for the whole handshake.
client::Cookie mac(const Secret32& secret, const asio::ip::udp::endpoint& peer) {
  static constexpr char kLabel[] = "ostrel-cookie-v1";
  std::array<std::uint8_t, sizeof kLabel - 1 + 1 + 16 + 2> input{};
  std::size_t n = 0;
  for (std::size_t i = 0; i + 1 < sizeof kLabel; ++i) input[n++] = static_cast<std::uint8_t>(kLabel[i]);
  const auto addr = peer.address();
  if (addr.is_v4()) {
    input[n++] = 4;
    for (auto b : addr.to_v4().to_bytes()) input[n++] = b;
  } else {
    input[n++] = 6;
    for (auto b : addr.to_v6().to_bytes()) input[n++] = b;
  }
  input[n++] = static_cast<std::uint8_t>(peer.port() >> 8);
  input[n++] = static_cast<std::uint8_t>(peer.port());
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> full{};
  unsigned int len = 0;
  if (!HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()), input.data(), n, full.data(), &len) ||
      len != 32) {
    std::fprintf(stderr, "fatal: HMAC-SHA-256 failed\n");
    std::abort();
  }
  client::Cookie cookie;
  std::copy(full.begin(), full.begin() + client::kCookieLen, cookie.begin());
  return cookie;
}

}  // namespace

AddressValidator::AddressValidator(Clock::duration rotation, Clock::time_point now)
    : rotation_(rotation), current_since_(now), current_(fresh_secret()) {}

void AddressValidator::rotate(Clock::time_point now) {
  if (now - current_since_ < rotation_) return;
  if (now - current_since_ >= 2 * rotation_) {
    // Idle for two periods or more: no cookie made so far is still good.
    current_ = fresh_secret();
    has_previous_ = false;
    current_since_ = now;
    return;
  }
  previous_ = std::move(current_);
  has_previous_ = true;
  current_ = fresh_secret();
  current_since_ += rotation_;
}

client::Cookie AddressValidator::cookie_for(const asio::ip::udp::endpoint& peer, Clock::time_point now) {
  rotate(now);
  return mac(current_, peer);
}

bool AddressValidator::check(const asio::ip::udp::endpoint& peer, std::span<const std::uint8_t> cookie,
                             Clock::time_point now) {
  rotate(now);
  if (cookie.size() != client::kCookieLen) return false;
  if (ct_equal(mac(current_, peer), cookie)) return true;
  return has_previous_ && ct_equal(mac(previous_, peer), cookie);
}

}  // namespace ostrel::gateway
