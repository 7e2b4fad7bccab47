// The gateway client against the development gateway over real loopback UDP.

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "ostrel/async/runtime.hpp"
#include "ostrel/client/client.hpp"
#include "ostrel/client/gateway_address.hpp"
#include "ostrel/common/hex.hpp"
#include "ostrel/gateway/server.hpp"

namespace ostrel::client {
namespace {

using namespace std::chrono_literals;
using gateway::Fault;
using gateway::GatewayThread;
using gateway::ServerOptions;
using handshake::KeyExchangeMode;
using Endpoint = asio::ip::udp::endpoint;

// Passed in place of the default kRecvTimeout wherever an attempt is expected to end by timing
// out, so each such attempt waits only 300 ms.
constexpr auto kShortTimeout = 300ms;

// Port 0 lets the system pick a free port for each gateway, so tests never need a fixed one;
// callers read the real port back from GatewayThread::endpoint().
ServerOptions loopback(Fault fault = Fault::None) {
  ServerOptions o;
  o.listen = Endpoint(asio::ip::make_address("127.0.0.1"), 0);
  o.fault = fault;
  return o;
}

// One set of gateway identities for the whole program: key generation is not what is tested.
const gateway::Identities& shared_identities() {
  // The function-local static is initialised once, on the first call, and is never deleted, so the
  // reference it returns stays valid until the program ends.
  static const auto* ids = new gateway::Identities(gateway::Identities::generate());
  return *ids;
}
// Builds a separate Identities for each gateway from the shared keys, one entry per profile in
// kAllProfiles, indexed by the profile's integer value; the public key is copied and the secret
// cloned.
gateway::Identities copy_identities() {
  gateway::Identities out;
  for (Profile p : kAllProfiles) {
    const Identity* id = shared_identities().find(p);
    out.by_profile[static_cast<int>(p)] = Identity{id->public_key, id->secret.clone(), p};
  }
  return out;
}

// The runtime runs the client coroutines while the test thread blocks on their futures.
class ClientTest : public ::testing::Test {
 protected:
  // Runs a coroutine on the runtime and waits for its value (boxed: a future needs a
  // default-constructible value, which a Result is not).
  template <typename T>
  static asio::awaitable<std::optional<T>> boxed(asio::awaitable<T> aw) {
    co_return co_await std::move(aw);
  }
  template <typename T>
  T run(asio::awaitable<T> aw) {
    // The future's get() blocks until the coroutine has finished on the runtime and rethrows any
    // exception it threw; the value is then moved out of its optional box.
    return std::move(*asio::co_spawn(rt_.executor(), boxed(std::move(aw)), asio::use_future).get());
  }

  Result<ClientSession> connect_to(Endpoint gw, Profile profile, KeyExchangeMode mode,
                                   std::optional<std::vector<std::uint8_t>> pin = std::nullopt,
                                   std::uint64_t rekey_after = kRekeyAfterPackets,
                                   std::chrono::steady_clock::duration timeout = kRecvTimeout) {
    // A freshly generated client identity for every attempt, of the requested profile, so no two
    // connections in a test share a key.
    const Identity id = Identity::generate(profile);
    return run(connect(gw, id, profile, mode, std::move(pin), rekey_after, ConnectOptions{timeout}));
  }

  // Success maps to "(connected)", so an EXPECT_EQ on the error text of an attempt that should
  // have failed prints a readable value instead of throwing on error().
  static std::string error_text(const Result<ClientSession>& r) { return r ? "(connected)" : r.error().to_string(); }

  // Waits (bounded) until the gateway has counted `n` keepalives.
  static bool gateway_counted(const GatewayThread& gw, std::uint64_t n) {
    // The gateway counts on its own thread after the client's send has returned, so this polls
    // every 5 ms for at most 500 rounds, about 2.5 s.
    for (int i = 0; i < 500 && gw.stats().keepalives.load() < n; ++i) std::this_thread::sleep_for(5ms);
    // Equality, not at least n: extra keepalives counted by the gateway fail the check as well.
    return gw.stats().keepalives.load() == n;
  }

  async::Runtime rt_{2};
};

// Combined below into 3 profiles × 3 modes, that is 9 instances of the test.
class EveryProfileAndMode : public ClientTest,
                            public ::testing::WithParamInterface<std::tuple<Profile, KeyExchangeMode>> {};

TEST_P(EveryProfileAndMode, OpensASessionReceivesTheConfigurationAndSendsVerifiedKeepalives) {
  const auto [profile, mode] = GetParam();
  auto options = loopback();
  // A configuration different from the gateway's usual one, so the comparison below shows that the
  // client decodes exactly what this gateway sent.
  options.config = {"10.9.0.7", "10.9.0.1", 24, 1380, {"10.9.0.1", "9.9.9.9"}, {"corp.example"}};
  GatewayThread gw(std::move(options), copy_identities());

  auto session = connect_to(gw.endpoint(), profile, mode);
  ASSERT_TRUE(session) << error_text(session);
  EXPECT_EQ(session->config(), (netif::SessionConfig{"10.9.0.7", "10.9.0.1", 24, 1380, {"10.9.0.1", "9.9.9.9"},
                                                     {"corp.example"}}));
  // The identity key the client saw must be the gateway's key for the requested profile.
  EXPECT_EQ(session->gateway_identity_key(), gw.identities().find(profile)->public_key);
  EXPECT_EQ(session->profile(), profile);
  EXPECT_EQ(session->mode(), mode);
  EXPECT_TRUE(session->local_endpoint().address().is_v4());

  for (int i = 0; i < 3; ++i) ASSERT_TRUE(run(session->send_keepalive()).ok());
  EXPECT_TRUE(gateway_counted(gw, 3));
  // Three keepalives stay in generation 0 under the default kRekeyAfterPackets.
  EXPECT_EQ(run(session->send_generation()), 0u);
  EXPECT_EQ(gw.stats().rejected.load(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Loopback, EveryProfileAndMode,
                         ::testing::Combine(::testing::Values(Profile::BASE, Profile::STRONG, Profile::ULTRA),
                                            ::testing::Values(KeyExchangeMode::Classical, KeyExchangeMode::Hybrid,
                                                              KeyExchangeMode::PostQuantum)));

TEST_F(ClientTest, SecondClientGetsTheNextAddress) {
  GatewayThread gw(loopback(), copy_identities());
  auto a = connect_to(gw.endpoint(), Profile::BASE, KeyExchangeMode::Classical);
  auto b = connect_to(gw.endpoint(), Profile::BASE, KeyExchangeMode::Classical);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->config().assigned_ip, "10.77.0.2");
  EXPECT_EQ(b->config().assigned_ip, "10.77.0.3");
}

TEST_F(ClientTest, SendingGenerationMovesOnAfterRekeyAfterPacketsAndTheGatewayFollows) {
  GatewayThread gw(loopback(), copy_identities());
  // With rekey_after 2, every second sealed packet moves the client to a new generation.
  auto session = connect_to(gw.endpoint(), Profile::BASE, KeyExchangeMode::Hybrid, std::nullopt, /*rekey_after=*/2);
  ASSERT_TRUE(session) << error_text(session);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(run(session->send_keepalive()).ok());
  EXPECT_EQ(run(session->send_generation()), 2u);  // packets 0-1, 2-3 and 4 of generations 0, 1, 2
  // The gateway has to follow each generation switch to open all five keepalives; no rejections
  // confirms it did.
  EXPECT_TRUE(gateway_counted(gw, 5));
  EXPECT_EQ(gw.stats().rejected.load(), 0u);
}

TEST_F(ClientTest, PinIsComparedWithTheGatewayKeyByteForByte) {
  GatewayThread gw(loopback(), copy_identities());
  const auto key = gw.identities().find(Profile::STRONG)->public_key;
  auto matching = connect_to(gw.endpoint(), Profile::STRONG, KeyExchangeMode::Hybrid, key);
  EXPECT_TRUE(matching) << error_text(matching);

  auto one_byte_off = key;
  // Flipping one bit of the middle byte keeps the length the same, so only the content differs.
  one_byte_off[one_byte_off.size() / 2] ^= 0x40;
  auto other = connect_to(gw.endpoint(), Profile::STRONG, KeyExchangeMode::Hybrid, one_byte_off);
  EXPECT_EQ(error_text(other), "authentication failed: gateway identity does not match pinned key");

  // The key less its last byte: a prefix of the real key is refused with the same text as a
  // content mismatch.
  auto shorter = std::vector<std::uint8_t>(key.begin(), key.end() - 1);
  EXPECT_EQ(error_text(connect_to(gw.endpoint(), Profile::STRONG, KeyExchangeMode::Hybrid, shorter)),
            "authentication failed: gateway identity does not match pinned key");
}

TEST_F(ClientTest, EveryGatewayFaultEndsTheAttemptWithItsText) {
  // Every case starts its own gateway with one fault, so no fault carries over into the next case;
  // ULTRA is requested so that the Downgrade case can report STRONG as the lower profile.
  const struct {
    Fault fault;
    const char* text;
  } cases[] = {
      {Fault::Silent, "io error: timed out waiting for gateway reply"},
      {Fault::NoConfig, "io error: timed out waiting for gateway reply"},
      {Fault::WrongType, "handshake failed: expected datagram type 0x02, got 0x10"},
      {Fault::Empty, "io error: empty datagram"},
      {Fault::BadSignature, "authentication failed: gateway signature verification failed"},
      {Fault::WrongVersion, "unsupported protocol version: got 2, expected 1"},
      {Fault::Downgrade, "protocol downgrade detected: gateway selected Ostrel STRONG, client requested Ostrel ULTRA"},
      {Fault::UnknownProfile, "protocol downgrade detected: gateway selected unknown profile"},
      {Fault::KeepaliveFirst, "handshake failed: expected session config (Control) packet after handshake"},
      {Fault::GarbageConfig, "serialization error: io error: unexpected end of file"},
      {Fault::BadTunnelTag, "authentication failed: AES-GCM tag verification failed"},
  };
  for (const auto& c : cases) {
    // All faults run inside one test, so each failure is labelled with the fault that caused it.
    SCOPED_TRACE(std::string(gateway::fault_name(c.fault)));
    GatewayThread gw(loopback(c.fault), copy_identities());
    // kShortTimeout keeps the cases that end in a timeout, such as Silent and NoConfig, to about
    // 300 ms each.
    auto r = connect_to(gw.endpoint(), Profile::ULTRA, KeyExchangeMode::Hybrid, std::nullopt, kRekeyAfterPackets,
                        kShortTimeout);
    EXPECT_EQ(error_text(r), c.text);
  }
}

TEST_F(ClientTest, ClosedPortIsATimeoutNotAnIcmpReport) {
  // Reserve a port, then free it: nothing listens there any more.
  Endpoint closed;
  {
    asio::io_context ctx;
    // Binding port 0 makes the system choose a port; closing the socket at the end of the block
    // leaves that port with no listener.
    asio::ip::udp::socket s(ctx, Endpoint(asio::ip::make_address("127.0.0.1"), 0));
    closed = s.local_endpoint();
  }
  auto r = connect_to(closed, Profile::BASE, KeyExchangeMode::Classical, std::nullopt, kRekeyAfterPackets,
                      kShortTimeout);
  // Although nothing listens there, the expected error is the reply timeout rather than a refusal.
  EXPECT_EQ(error_text(r), "io error: timed out waiting for gateway reply");
}

TEST_F(ClientTest, SocketErrorsCarryTheSystemMessageAndNumber) {
  // The broadcast address cannot be connected to without SO_BROADCAST.
  auto r = connect_to(Endpoint(asio::ip::make_address("255.255.255.255"), 51820), Profile::BASE,
                      KeyExchangeMode::Classical);
  // The system's message and errno are both carried into the text, in the form "(os error N)".
  EXPECT_EQ(error_text(r), "io error: Permission denied (os error 13)");
}

TEST_F(ClientTest, KeepaliveSendFailsOnceTheGatewayHasGone) {
  auto gw = std::make_unique<GatewayThread>(loopback(), copy_identities());
  auto session = connect_to(gw->endpoint(), Profile::BASE, KeyExchangeMode::Classical);
  ASSERT_TRUE(session) << error_text(session);
  // Stops the gateway while the session stays open.
  gw.reset();
  // The first send after the gateway vanished goes out; the port-unreachable report it
  // causes fails a later one.
  std::optional<OstrelError> failure;
  for (int i = 0; i < 100 && !failure; ++i) {
    auto sent = run(session->send_keepalive());
    // The loop stops at the first failed send; each successful one is followed by a 5 ms pause,
    // leaving time for the port-unreachable report to arrive.
    if (!sent) failure = sent.error();
    else std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->to_string(), "io error: Connection refused (os error 111)");
}

TEST_F(ClientTest, SocketBindsTheWildcardOfTheGatewaysFamily) {
  // local_bind_address maps a gateway endpoint to the wildcard address of the same family with
  // port 0; the port is left for the system to choose.
  EXPECT_EQ(local_bind_address(Endpoint(asio::ip::make_address("192.0.2.1"), 51820)),
            Endpoint(asio::ip::make_address("0.0.0.0"), 0));
  EXPECT_EQ(local_bind_address(Endpoint(asio::ip::make_address("2001:db8::1"), 51820)),
            Endpoint(asio::ip::make_address("::"), 0));

  auto options = loopback();
  // Listening on ::1 throws where the host has no IPv6 loopback; GTEST_SKIP then returns from the
  // test, so the null gw is never used.
  options.listen = Endpoint(asio::ip::make_address("::1"), 0);
  std::unique_ptr<GatewayThread> gw;
  try {
    gw = std::make_unique<GatewayThread>(std::move(options), copy_identities());
  } catch (const std::exception& e) {
    GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
  }
  auto session = connect_to(gw->endpoint(), Profile::BASE, KeyExchangeMode::Hybrid);
  ASSERT_TRUE(session) << error_text(session);
  EXPECT_TRUE(session->local_endpoint().address().is_v6());
}

TEST_F(ClientTest, ResolveKeepsLiteralsAndTakesTheFirstAnswerForAName) {
  // A literal comes back as it is (a documentation address: no lookup could find it).
  const Endpoint literal(asio::ip::make_address("203.0.113.7"), 51820);
  auto same = run(resolve(GatewayAddress(literal)));
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(same.value(), literal);

  auto local = run(resolve(GatewayAddress(HostPort{"localhost", 4242})));
  ASSERT_TRUE(local) << local.error();
  EXPECT_TRUE(local->address().is_loopback()) << local->address().to_string();
  EXPECT_EQ(local->port(), 4242);

  // Names under .invalid never resolve, so this is always an error.
  auto none = run(resolve(GatewayAddress(HostPort{"gateway.invalid", 1})));
  ASSERT_FALSE(none);
  const std::string prefix = "could not resolve gateway host 'gateway.invalid': ";
  // rfind(prefix, 0) == 0 checks that the error starts with the prefix; the size check requires
  // the resolver's own reason to follow it.
  EXPECT_EQ(none.error().rfind(prefix, 0), 0u) << none.error();
  EXPECT_GT(none.error().size(), prefix.size());
}

}  // namespace
}  // namespace ostrel::client
