// The gateway's first look at a hello that carries a cookie (datagram 0x05: 16 bytes of
// cookie, then the hello), before any cryptography: the cookie is checked for the sender
// (the first input bytes choose its address and port), the hello decoded and judged, and
// admission decided for a gateway that is always busy. A cookie is accepted exactly when it
// is the one this gateway made for that sender; a hello refused with a Retry is never
// smaller than the Retry.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "ostrel/client/retry.hpp"
#include "ostrel/gateway/address_validation.hpp"
#include "ostrel/gateway/admission.hpp"
#include "ostrel/handshake/gateway.hpp"

using namespace ostrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static gateway::AddressValidator validator;
  if (size < 7) return 0;
  // Sender: 4 address bytes (IPv4) or, when the first bit is set, an IPv6 address made of
  // them; then 2 port bytes. The rest is the datagram's payload.
  asio::ip::address address;
  if (data[0] & 0x80) {
    asio::ip::address_v6::bytes_type b{};
    std::copy(data, data + 4, b.begin() + 12);
    address = asio::ip::address_v6(b);
  } else {
    address = asio::ip::address_v4(asio::ip::address_v4::bytes_type{data[0], data[1], data[2], data[3]});
  }
  const asio::ip::udp::endpoint from(address, static_cast<unsigned short>(data[4] << 8 | data[5]));
  const std::span<const std::uint8_t> payload(data + 6, size - 6);
  if (payload.size() < client::kCookieLen) return 0;  // the gateway drops it as too short

  const auto now = std::chrono::steady_clock::now();
  const auto cookie = payload.first(client::kCookieLen);
  const bool valid = validator.check(from, cookie, now);
  const auto expected = validator.cookie_for(from, now);
  if (valid != std::equal(cookie.begin(), cookie.end(), expected.begin())) std::abort();
  // The cookie the gateway makes is always accepted for its sender, and for nobody else here.
  if (!validator.check(from, expected, now)) std::abort();
  const asio::ip::udp::endpoint other(from.address(), static_cast<unsigned short>(from.port() + 1));
  if (validator.check(other, expected, now)) std::abort();

  const auto hello = payload.subspan(client::kCookieLen);
  auto decoded = handshake::ClientHello::from_bytes(hello);
  if (!decoded.ok() || !handshake::check_client_hello(*decoded).ok()) return 0;
  gateway::AdmissionLimits limits;
  limits.retry_above_rate = 0;
  gateway::Admission admission(limits);
  const auto decision = admission.decide(from, valid, now);
  if (valid && decision.verdict != gateway::Admission::Verdict::Admit) std::abort();
  if (decision.verdict == gateway::Admission::Verdict::Retry && 1 + client::kCookieLen >= 1 + hello.size()) {
    std::abort();
  }
  return 0;
}
