// The gateway's address validation: cookies under a rotating secret, and the admission of
// hellos (admit, Retry, drop, displace) by load, address and validation.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ostrel/gateway/address_validation.hpp"
#include "ostrel/gateway/admission.hpp"

namespace ostrel::gateway {
namespace {

using namespace std::chrono_literals;
using Endpoint = asio::ip::udp::endpoint;
using Clock = std::chrono::steady_clock;

Endpoint ep(const char* addr, unsigned short port) { return {asio::ip::make_address(addr), port}; }

TEST(Cookie, AcceptedOnlyForItsAddressAndPortWithinTwoRotationPeriods) {
  const auto t0 = Clock::now();
  const auto period = 120s;
  AddressValidator v(period, t0);
  const Endpoint peer = ep("192.0.2.7", 40000);
  const auto cookie = v.cookie_for(peer, t0 + 10s);

  struct Case {
    std::string what;
    Endpoint who;
    Clock::duration at;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"same address and port, same period", peer, 20s, true},
      {"same address and port, next period", peer, period + 100s, true},
      {"other port", ep("192.0.2.7", 40001), 20s, false},
      {"other address", ep("192.0.2.8", 40000), 20s, false},
      {"IPv4-mapped IPv6 form of the address", ep("::ffff:192.0.2.7", 40000), 20s, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(v.check(c.who, cookie, t0 + c.at), c.accepted) << c.what;
  }
  // Two rotations after it was made, the secret that made it is gone.
  EXPECT_FALSE(v.check(peer, cookie, t0 + 2 * period + 1s));
  // A fresh cookie works again.
  EXPECT_TRUE(v.check(peer, v.cookie_for(peer, t0 + 2 * period + 2s), t0 + 2 * period + 3s));
}

TEST(Cookie, AfterLongIdlenessOldCookiesAreRefusedAtOnce) {
  const auto t0 = Clock::now();
  AddressValidator v(120s, t0);
  const Endpoint peer = ep("2001:db8::1", 51820);
  const auto cookie = v.cookie_for(peer, t0);
  EXPECT_TRUE(v.check(peer, cookie, t0 + 1s));
  EXPECT_FALSE(v.check(peer, cookie, t0 + 10min));  // first look after many periods
}

TEST(Cookie, WrongLengthsAndDamagedCookiesAreRefused) {
  const auto t0 = Clock::now();
  AddressValidator v(120s, t0);
  const Endpoint peer = ep("127.0.0.1", 5000);
  const auto cookie = v.cookie_for(peer, t0);
  std::vector<std::uint8_t> bytes(cookie.begin(), cookie.end());
  EXPECT_TRUE(v.check(peer, bytes, t0));
  for (std::size_t len : {0u, 15u, 17u, 32u}) {
    std::vector<std::uint8_t> other(bytes);
    other.resize(len, cookie[0]);
    EXPECT_FALSE(v.check(peer, other, t0)) << len;
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    auto damaged = bytes;
    damaged[i] ^= 0x80;
    EXPECT_FALSE(v.check(peer, damaged, t0)) << i;
  }
}

TEST(Cookie, GatewaysWithTheirOwnSecretsDoNotAcceptEachOthersCookies) {
  const auto t0 = Clock::now();
  AddressValidator a(120s, t0), b(120s, t0);
  const Endpoint peer = ep("127.0.0.1", 5000);
  EXPECT_FALSE(b.check(peer, a.cookie_for(peer, t0), t0));
}

AdmissionLimits small_limits() {
  AdmissionLimits l;
  l.max_pending = 4;
  l.max_pending_per_address = 2;
  l.retry_above_pending = 3;
  l.retry_above_rate = 1000;
  return l;
}

std::string verdict(Admission::Verdict v) {
  switch (v) {
    case Admission::Verdict::Admit:
      return "admit";
    case Admission::Verdict::Retry:
      return "retry";
    case Admission::Verdict::Drop:
      return "drop";
  }
  return "?";
}

// Feeds a hello and, if admitted, starts its pending handshake (after the evictions).
std::string offer(Admission& a, const Endpoint& from, bool validated, Clock::time_point now) {
  auto d = a.decide(from, validated, now);
  if (d.verdict == Admission::Verdict::Admit) {
    for (const auto& e : d.evict) a.end(e);
    a.begin(from, validated, now);
  }
  std::string out = verdict(d.verdict);
  for (const auto& e : d.evict) out += " evicting " + std::to_string(e.port());
  return out;
}

TEST(Admission, IdleGatewayAdmitsPlainHellosUntilAnAddressHasItsShare) {
  Admission a(small_limits());
  const auto t = Clock::now();
  EXPECT_EQ(offer(a, ep("10.0.0.1", 1), false, t), "admit");
  EXPECT_EQ(offer(a, ep("10.0.0.1", 2), false, t), "admit");
  // The address's share is full: a third hello from it must validate first.
  EXPECT_EQ(offer(a, ep("10.0.0.1", 3), false, t), "retry");
  // A hello sent again from a pending endpoint replaces its own handshake.
  EXPECT_EQ(offer(a, ep("10.0.0.1", 2), false, t), "admit");
  EXPECT_EQ(a.pending(), 2u);
  // Validated, it takes the place of the oldest unvalidated handshake of its address.
  EXPECT_EQ(offer(a, ep("10.0.0.1", 3), true, t + 1ms), "admit evicting 1");
  EXPECT_EQ(a.pending_from(asio::ip::make_address("10.0.0.1")), 2u);
}

TEST(Admission, UnderLoadOnlyValidatedHellosAreServedAndNeverDisplaced) {
  Admission a(small_limits());
  auto t = Clock::now();
  EXPECT_EQ(offer(a, ep("10.0.0.1", 1), false, t), "admit");
  EXPECT_EQ(offer(a, ep("10.0.0.2", 2), false, t += 1ms), "admit");
  EXPECT_EQ(offer(a, ep("10.0.0.3", 3), true, t += 1ms), "admit");
  // Three pending: busy. Plain hellos get a Retry and change nothing.
  EXPECT_EQ(offer(a, ep("10.0.0.4", 4), false, t += 1ms), "retry");
  EXPECT_EQ(a.pending(), 3u);
  EXPECT_EQ(offer(a, ep("10.0.0.4", 4), true, t += 1ms), "admit");
  // Table full (4): a validated hello displaces the oldest unvalidated one, anywhere.
  EXPECT_EQ(offer(a, ep("10.0.0.5", 5), true, t += 1ms), "admit evicting 1");
  EXPECT_EQ(offer(a, ep("10.0.0.6", 6), true, t += 1ms), "admit evicting 2");
  // Only validated handshakes are left: the next validated hello is dropped, not them.
  EXPECT_EQ(offer(a, ep("10.0.0.7", 7), true, t += 1ms), "drop");
  EXPECT_EQ(offer(a, ep("10.0.0.7", 7), false, t += 1ms), "retry");
  EXPECT_EQ(a.pending(), 4u);

  const auto tally = a.take_tally();
  EXPECT_EQ(tally.admitted, 6u);
  EXPECT_EQ(tally.retried, 2u);
  EXPECT_EQ(tally.dropped, 1u);
  EXPECT_TRUE(a.take_tally().empty());
}

TEST(Admission, ValidatedHellosOfOneAddressStayWithinItsShare) {
  Admission a(small_limits());
  const auto t = Clock::now();
  EXPECT_EQ(offer(a, ep("10.0.0.1", 1), true, t), "admit");
  EXPECT_EQ(offer(a, ep("10.0.0.1", 2), true, t), "admit");
  EXPECT_EQ(offer(a, ep("10.0.0.1", 3), true, t), "drop");
  a.end(ep("10.0.0.1", 1));
  EXPECT_EQ(offer(a, ep("10.0.0.1", 3), true, t), "admit");
}

TEST(Admission, AHighHelloRateMakesTheGatewayBusyForASecondOrTwo) {
  auto limits = small_limits();
  limits.retry_above_rate = 5;
  limits.max_pending_per_address = 100;
  limits.max_pending = 100;
  limits.retry_above_pending = 100;
  Admission a(limits);
  const auto t = Clock::now();
  std::vector<std::string> got;
  for (unsigned short i = 0; i < 7; ++i) got.push_back(offer(a, ep("10.0.0.1", i), false, t + i * 1ms));
  EXPECT_EQ(got, (std::vector<std::string>{"admit", "admit", "admit", "admit", "admit", "retry", "retry"}));
  // The previous second's count still holds in the next one; then it is forgotten.
  EXPECT_TRUE(a.busy(t + 1500ms));
  EXPECT_FALSE(a.busy(t + 2500ms));
  EXPECT_EQ(offer(a, ep("10.0.0.1", 99), false, t + 2500ms), "admit");
}

TEST(Admission, WithoutAddressValidationHellosOverTheBoundsAreDropped) {
  auto limits = small_limits();
  limits.address_validation = false;
  Admission a(limits);
  const auto t = Clock::now();
  EXPECT_EQ(offer(a, ep("10.0.0.1", 1), false, t), "admit");
  EXPECT_EQ(offer(a, ep("10.0.0.1", 2), false, t), "admit");
  EXPECT_EQ(offer(a, ep("10.0.0.1", 3), false, t), "drop");
  // A cookie means nothing then: no displacement either.
  EXPECT_EQ(offer(a, ep("10.0.0.1", 3), true, t), "drop");
}

}  // namespace
}  // namespace ostrel::gateway
