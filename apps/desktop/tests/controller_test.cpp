// The controller and its connection task against the development gateway over loopback UDP.

#include <cctype>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "ostrel/async/runtime.hpp"
#include "ostrel/common/hex.hpp"
#include "ostrel/desktop/controller.hpp"
#include "ostrel/gateway/server.hpp"
#include "ostrel/handshake/gateway_pin.hpp"

namespace ostrel::vpn {
namespace {

using namespace std::chrono_literals;
using gateway::Fault;
using gateway::GatewayThread;
using Endpoint = asio::ip::udp::endpoint;

// Port 0 lets the system pick a free port; the fault chooses how the development gateway
// misbehaves.
gateway::ServerOptions loopback(Fault fault = Fault::None) {
  gateway::ServerOptions o;
  o.listen = Endpoint(asio::ip::make_address("127.0.0.1"), 0);
  o.fault = fault;
  return o;
}

// The identities are generated once per process and shared; the heap object is never freed, so it
// stays valid for every test.
const gateway::Identities& shared_identities() {
  static const auto* ids = new gateway::Identities(gateway::Identities::generate());
  return *ids;
}
// Each call returns a fresh set holding clones of the shared secrets, so every gateway thread owns
// its own copy of the same keys.
gateway::Identities identities() {
  gateway::Identities out;
  for (Profile p : kAllProfiles) {
    const Identity* id = shared_identities().find(p);
    out.by_profile[static_cast<int>(p)] = Identity{id->public_key, id->secret.clone(), p};
  }
  return out;
}

// Appended to every pin error, as the refused-request cases show.
const std::string kPinExpected =
    " (a gateway key pin is either the full key in hex or its 64-digit SHA-256 fingerprint)";

// Converts through unsigned char because std::toupper is undefined for negative char values.
std::string upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string text(const Endpoint& ep) { return ep.address().to_string() + ":" + std::to_string(ep.port()); }

// Defaults to the BASE profile in Hybrid mode, which most tests use.
ConnectRequest request(const Endpoint& gw, VpnProfile profile = VpnProfile::BASE, VpnMode mode = VpnMode::Hybrid) {
  ConnectRequest r;
  r.gateway = text(gw);
  r.profile = profile;
  r.mode = mode;
  return r;
}

// Wraps the coroutine's result in an optional; run unwraps it again with *.
template <typename T>
asio::awaitable<std::optional<T>> boxed(asio::awaitable<T> aw) {
  co_return co_await std::move(aw);
}

// The controller is created lazily with the default settings on first use; a test that needs other
// settings calls make before anything else touches ctl().
class ControllerTest : public ::testing::Test {
 protected:
  // A long keepalive period by default: only the immediate first keepalive is sent.
  void make(ConnectionSettings s = {1h, 300ms, std::uint64_t{1} << 20}) { ctl_.emplace(s); }
  CoreController& ctl() {
    if (!ctl_) make();
    return *ctl_;
  }

  // Spawns the coroutine on the runtime and blocks the test thread on the future until it
  // finishes.
  template <typename T>
  T run(asio::awaitable<T> aw) {
    return std::move(*asio::co_spawn(rt_.executor(), boxed(std::move(aw)), asio::use_future).get());
  }
  Result<VpnState, VpnError> connect(ConnectRequest r) { return run(ctl().connect(std::move(r))); }
  VpnState disconnect() { return run(ctl().disconnect()); }

  // Waits (bounded) until the record satisfies `pred`; returns the last record seen.
  template <typename Pred>
  VpnState wait_until(Pred pred) {
    VpnState s = ctl().status();
    for (int i = 0; i < 1000 && !pred(s); ++i) {
      std::this_thread::sleep_for(5ms);
      s = ctl().status();
    }
    return s;
  }
  VpnState wait_phase(Phase p) {
    return wait_until([p](const VpnState& s) { return s.phase == p; });
  }

  async::Runtime rt_{2};
  std::optional<CoreController> ctl_;
};

// Crossed below with three profiles and three modes, nine runs in all.
class EveryProfileAndMode : public ControllerTest,
                            public ::testing::WithParamInterface<std::tuple<VpnProfile, VpnMode>> {};

// The Every subscription is taken before connecting, so each write of the record is queued and can
// be read back in order afterwards.
TEST_P(EveryProfileAndMode, ReachesConnectedWithTheNegotiatedFiguresAndDisconnectsCleanly) {
  const auto [profile, mode] = GetParam();
  GatewayThread gw(loopback(), identities());
  auto every = ctl().subscribe(async::Delivery::Every);

  auto accepted = connect(request(gw.endpoint(), profile, mode));
  ASSERT_TRUE(accepted) << accepted.error().to_string();

  // The first keepalive goes out right after the configuration, so keepalives reaching 1 marks a
  // settled connected record; an error ends the wait early.
  const auto up = wait_until([](const VpnState& s) { return s.keepalives == 1 || s.phase == Phase::Error; });
  ASSERT_EQ(up.phase, Phase::Connected) << up.error.value_or("");
  EXPECT_EQ(up.profile, profile);
  EXPECT_EQ(up.gateway, text(gw.endpoint()));
  // These figures are the ones the development gateway hands out.
  EXPECT_EQ(up.assigned_ip, "10.77.0.2");
  EXPECT_EQ(up.gateway_ip, "10.77.0.1");
  EXPECT_EQ(up.dns_servers, std::vector<std::string>{"10.77.0.1"});
  EXPECT_EQ(up.mtu, 1420);
  ASSERT_TRUE(up.crypto);
  EXPECT_EQ(up.crypto->kem, kem_label(profile, mode));
  EXPECT_EQ(up.crypto->sig, mldsa_name(profile));
  EXPECT_EQ(up.crypto->aead, "AES-256-GCM");
  EXPECT_EQ(up.crypto->mode, kModeDisplayNames[static_cast<int>(mode)]);
  EXPECT_EQ(up.crypto->post_quantum, mode != VpnMode::Classical);
  EXPECT_EQ(up.crypto->gateway_identity, hex::encode(gw.identities().find(profile)->public_key));
  EXPECT_EQ(up.uptime_secs, 0u);
  EXPECT_EQ(up.rekeys, 0u);
  EXPECT_FALSE(up.error);
  EXPECT_FALSE(up.system_tunnel_active);

  // A disconnect clears the address, gateway address, crypto and uptime but keeps the gateway
  // text, DNS list, MTU and keepalive count.
  const auto down = disconnect();
  EXPECT_EQ(down.phase, Phase::Disconnected);
  EXPECT_FALSE(down.assigned_ip || down.gateway_ip || down.crypto);
  EXPECT_EQ(down.uptime_secs, 0u);
  EXPECT_EQ(down.gateway, text(gw.endpoint()));
  EXPECT_EQ(down.dns_servers, std::vector<std::string>{"10.77.0.1"});
  EXPECT_EQ(down.mtu, 1420);
  EXPECT_EQ(down.keepalives, 1u);

  // Every write, in order: connecting, connected, first keepalive, finish.
  std::vector<std::tuple<Phase, std::uint64_t>> seen;
  // Exactly four records are expected; a missing one makes next() fail the ASSERT.
  for (int i = 0; i < 4; ++i) {
    auto s = run(every.next());
    ASSERT_TRUE(s);
    seen.emplace_back(s->phase, s->keepalives);
  }
  EXPECT_EQ(seen, (std::vector<std::tuple<Phase, std::uint64_t>>{{Phase::Connecting, 0},
                                                                  {Phase::Connected, 0},
                                                                  {Phase::Connected, 1},
                                                                  {Phase::Disconnected, 1}}));
}

INSTANTIATE_TEST_SUITE_P(Loopback, EveryProfileAndMode,
                         ::testing::Combine(::testing::Values(VpnProfile::BASE, VpnProfile::STRONG, VpnProfile::ULTRA),
                                            ::testing::Values(VpnMode::Classical, VpnMode::Hybrid, VpnMode::Pq)));

// The pin is accepted with surrounding blanks and a newline; a key pin is checked during the
// handshake, so a wrong one still gets an accepted connect and fails later.
TEST_F(ControllerTest, PinThatMatchesConnectsAndOneThatDiffersFails) {
  GatewayThread gw(loopback(), identities());
  const std::string key = hex::encode(gw.identities().find(Profile::STRONG)->public_key);

  auto r = request(gw.endpoint(), VpnProfile::STRONG);
  r.gateway_id = "  " + key + "\n";
  ASSERT_TRUE(connect(r));
  EXPECT_EQ(wait_phase(Phase::Connected).phase, Phase::Connected);
  disconnect();

  std::string off = key;
  // If the digit is '0' it becomes '1', otherwise it becomes '0', so the pin always differs in
  // exactly one digit.
  off[10] = off[10] == '0' ? '1' : '0';
  r.gateway_id = off;
  ASSERT_TRUE(connect(r));
  const auto failed = wait_phase(Phase::Error);
  EXPECT_EQ(failed.error, "authentication failed: gateway identity does not match pinned key");
  EXPECT_FALSE(failed.crypto || failed.assigned_ip);
}

// A pin may be the whole key or its 64-digit fingerprint, in any case, with an optional "sha256:"
// prefix; anything that does not match the gateway's key gives the same mismatch text.
TEST_F(ControllerTest, PinsByWholeKeyOrFingerprintAndAnyOtherKeyFailsAlike) {
  GatewayThread gw(loopback(), identities());
  const auto& key_bytes = gw.identities().find(Profile::STRONG)->public_key;
  const std::string key = hex::encode(key_bytes);
  const std::string fp = handshake::key_fingerprint_hex(key_bytes);
  const std::string other_fp = handshake::key_fingerprint_hex(gw.identities().find(Profile::ULTRA)->public_key);
  std::string fp_off = fp;
  fp_off[63] = fp_off[63] == '0' ? '1' : '0';
  std::string key_off = key;
  key_off[10] = key_off[10] == '0' ? '1' : '0';
  const std::string mismatch = "authentication failed: gateway identity does not match pinned key";

  const struct {
    const char* what;
    std::string pin;
    std::string error;  // empty: connects
  } cases[] = {
      {"whole key", key, ""},
      {"whole key in upper case", upper(key), ""},
      {"fingerprint", fp, ""},
      {"fingerprint with its prefix", "sha256:" + fp, ""},
      {"fingerprint in upper case with blanks", "  SHA256:" + upper(fp) + "\n", ""},
      {"whole key one digit off", key_off, mismatch},
      {"fingerprint one digit off", fp_off, mismatch},
      {"fingerprint of the gateway's other key", "sha256:" + other_fp, mismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = request(gw.endpoint(), VpnProfile::STRONG);
    r.gateway_id = c.pin;
    ASSERT_TRUE(connect(r));
    // Waits for either outcome, so the same loop serves the accepted and the refused pins.
    const auto s = wait_until([](const VpnState& st) { return st.phase == Phase::Connected || st.phase == Phase::Error; });
    if (c.error.empty()) {
      ASSERT_EQ(s.phase, Phase::Connected) << s.error.value_or("");
      // The record shows the whole key however it was pinned.
      EXPECT_EQ(s.crypto->gateway_identity, key);
      disconnect();
    } else {
      EXPECT_EQ(s.phase, Phase::Error);
      EXPECT_EQ(s.error, c.error);
      EXPECT_FALSE(s.crypto || s.assigned_ip);
    }
  }
}

// A host name passes the syntax check and is resolved when the connection task starts, and the
// record keeps the name as typed.
TEST_F(ControllerTest, HostNameIsLookedUpWhenTheConnectionStarts) {
  // The gateway listens where the system's first answer for "localhost" points, which is
  // the address the client must pick.
  asio::io_context io;
  asio::ip::udp::resolver resolver(io);
  // numeric_service makes "0" a port number, so no service lookup is done.
  const auto answers = resolver.resolve("localhost", "0", asio::ip::resolver_base::numeric_service);
  ASSERT_FALSE(answers.empty());
  gateway::ServerOptions o;
  o.listen = Endpoint(answers.begin()->endpoint().address(), 0);
  GatewayThread gw(o, identities());

  const std::string named = "localhost:" + std::to_string(gw.endpoint().port());
  auto r = request(gw.endpoint(), VpnProfile::BASE);
  r.gateway = named;
  auto accepted = connect(r);
  ASSERT_TRUE(accepted) << accepted.error().to_string();
  EXPECT_EQ(accepted->gateway, named);
  const auto up = wait_until([](const VpnState& s) { return s.keepalives == 1 || s.phase == Phase::Error; });
  ASSERT_EQ(up.phase, Phase::Connected) << up.error.value_or("");
  EXPECT_EQ(up.gateway, named);  // kept as typed, not the address it resolved to
  // The keepalive was sent before the record said so; the gateway's thread may still be on
  // its way to it.
  for (int i = 0; i < 200 && gw.stats().keepalives.load() < 1; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(gw.stats().keepalives.load(), 1u);
  const auto down = disconnect();
  EXPECT_EQ(down.phase, Phase::Disconnected);
  EXPECT_EQ(down.gateway, named);
}

TEST_F(ControllerTest, HostThatDoesNotResolveEndsInErrorNamingIt) {
  ConnectRequest r;
  // A syntactically valid name, so connect accepts it and the lookup failure only shows later as
  // the task's error.
  r.gateway = "gateway.invalid:51820";  // the .invalid domain never resolves
  r.profile = VpnProfile::BASE;
  auto accepted = connect(r);
  ASSERT_TRUE(accepted) << accepted.error().to_string();
  const auto s = wait_phase(Phase::Error);
  ASSERT_EQ(s.phase, Phase::Error);
  const std::string prefix = "could not resolve gateway host 'gateway.invalid': ";
  ASSERT_TRUE(s.error);
  // rfind with position 0 is a starts-with test.
  EXPECT_EQ(s.error->rfind(prefix, 0), 0u) << *s.error;
  EXPECT_GT(s.error->size(), prefix.size()) << "the resolver's reason is missing";
  EXPECT_EQ(s.gateway, "gateway.invalid:51820");
  EXPECT_FALSE(s.crypto || s.assigned_ip);
  // The task has ended: a disconnect collects it at once and keeps the failure.
  EXPECT_EQ(disconnect().error, s.error);
}

// Each request here is refused at once, and the status must stay equal to what it was before.
TEST_F(ControllerTest, RefusedRequestsChangeNothing) {
  GatewayThread gw(loopback(Fault::Silent), identities());
  const auto before = ctl().status();
  const struct {
    std::string gateway;
    std::optional<std::string> pin;
    std::string error;
  } cases[] = {
      {"gateway_1.example:51820", std::nullopt,
       "invalid gateway address 'gateway_1.example:51820': invalid socket address syntax"},
      {"gateway.example", std::nullopt, "invalid gateway address 'gateway.example': invalid socket address syntax"},
      {"gateway.example:65536", std::nullopt,
       "invalid gateway address 'gateway.example:65536': invalid socket address syntax"},
      {" 127.0.0.1:51820", std::nullopt, "invalid gateway address ' 127.0.0.1:51820': invalid socket address syntax"},
      {"bad", std::string("zz"), "invalid gateway address 'bad': invalid socket address syntax"},  // address first
      {text(gw.endpoint()), std::string("abc"), "invalid gateway id pin: Odd number of digits" + kPinExpected},
      {text(gw.endpoint()), std::string("zz"), "invalid gateway id pin: Invalid character 'z' at position 0" + kPinExpected},
      {text(gw.endpoint()), std::string("sha256:abcd"),
       "invalid gateway id pin: expected 64 hex digits after 'sha256:', got 4" + kPinExpected},
  };
  for (const auto& c : cases) {
    auto r = request(gw.endpoint());
    r.gateway = c.gateway;
    r.gateway_id = c.pin;
    auto answer = connect(r);
    ASSERT_FALSE(answer) << c.gateway;
    EXPECT_EQ(answer.error().to_string(), c.error);
    EXPECT_EQ(ctl().status(), before);
  }
}

// Each gateway fault maps to one error text; a new connect is accepted straight after the previous
// Error without a disconnect between.
TEST_F(ControllerTest, EveryFailureRowEndsInErrorWithItsText) {
  const struct {
    Fault fault;
    const char* error;
  } cases[] = {
      {Fault::Silent, "io error: timed out waiting for gateway reply"},
      {Fault::NoConfig, "io error: timed out waiting for gateway reply"},
      {Fault::WrongType, "handshake failed: expected datagram type 0x02, got 0x10"},
      {Fault::Empty, "io error: empty datagram"},
      {Fault::BadSignature, "authentication failed: gateway signature verification failed"},
      {Fault::WrongVersion, "unsupported protocol version: got 2, expected 1"},
      {Fault::Downgrade, "protocol downgrade detected: gateway selected Ostrel ULTRA, client requested Ostrel BASE"},
      {Fault::UnknownProfile, "protocol downgrade detected: gateway selected unknown profile"},
      {Fault::KeepaliveFirst, "handshake failed: expected session config (Control) packet after handshake"},
      {Fault::GarbageConfig, "serialization error: io error: unexpected end of file"},
      {Fault::BadTunnelTag, "authentication failed: AES-GCM tag verification failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(gateway::fault_name(c.fault)));
    GatewayThread gw(loopback(c.fault), identities());
    // Accepted after the previous failure without a disconnect in between.
    auto accepted = connect(request(gw.endpoint()));
    ASSERT_TRUE(accepted) << accepted.error().to_string();
    EXPECT_EQ(accepted->phase, Phase::Connecting);
    const auto s = wait_phase(Phase::Error);
    EXPECT_EQ(s.error, c.error);
    EXPECT_FALSE(s.crypto);
    EXPECT_FALSE(s.assigned_ip);
    EXPECT_EQ(s.gateway, text(gw.endpoint()));
  }
  // The socket refused by the system is a failure row too.
  auto r = request(Endpoint(asio::ip::make_address("255.255.255.255"), 51820));
  ASSERT_TRUE(connect(r));
  EXPECT_EQ(wait_until([](const VpnState& s) { return s.error && s.phase == Phase::Error &&
                                                      s.gateway == "255.255.255.255:51820"; }).error,
            "io error: Permission denied (os error 13)");
}

// With the silent gateway the handshake waits for its timeout, so the controller stays in
// connecting long enough for the second request to meet it.
TEST_F(ControllerTest, SecondConnectIsRefusedWhileConnectingOrConnected) {
  GatewayThread silent(loopback(Fault::Silent), identities());
  GatewayThread good(loopback(), identities());
  make({1h, 2s, std::uint64_t{1} << 20});

  ASSERT_TRUE(connect(request(silent.endpoint())));
  const auto connecting = ctl().status();
  ASSERT_EQ(connecting.phase, Phase::Connecting);
  auto refused = connect(request(good.endpoint(), VpnProfile::ULTRA));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "already connected or connecting");
  // The refusal leaves the record exactly as it was.
  EXPECT_EQ(ctl().status(), connecting);

  // A disconnect while establishing waits for the handshake to end: here it fails.
  const auto after = disconnect();
  EXPECT_EQ(after.phase, Phase::Error);
  EXPECT_EQ(after.error, "io error: timed out waiting for gateway reply");

  // After the error a new connect is accepted, and while connected a second one is refused and the
  // profile stays BASE.
  ASSERT_TRUE(connect(request(good.endpoint())));
  wait_phase(Phase::Connected);
  auto refused_again = connect(request(good.endpoint(), VpnProfile::ULTRA));
  ASSERT_FALSE(refused_again);
  EXPECT_EQ(refused_again.error().to_string(), "already connected or connecting");
  EXPECT_EQ(ctl().status().profile, VpnProfile::BASE);
  disconnect();
}

// The disconnect comes before the handshake ends; it waits for it, so the tunnel comes up first
// and the Every stream shows connected before the final disconnected.
TEST_F(ControllerTest, DisconnectRightAfterConnectEndsDisconnectedOnceTheTunnelWasUp) {
  GatewayThread gw(loopback(), identities());
  auto every = ctl().subscribe(async::Delivery::Every);
  ASSERT_TRUE(connect(request(gw.endpoint())));
  const auto final_state = disconnect();  // issued while the handshake is still running
  EXPECT_EQ(final_state.phase, Phase::Disconnected);
  EXPECT_FALSE(final_state.error);
  bool was_connected = false;
  // Reads until the first disconnected record or the end of the stream.
  for (auto s = run(every.next()); s && !(s->phase == Phase::Disconnected); s = run(every.next())) {
    was_connected |= s->phase == Phase::Connected;
  }
  EXPECT_TRUE(was_connected);
}

// With nothing ever run, a disconnect returns the default record.
TEST_F(ControllerTest, DisconnectWithNothingRunningKeepsTheFiguresAndTheError) {
  EXPECT_EQ(disconnect(), VpnState{});

  GatewayThread gw(loopback(Fault::Empty), identities());
  ASSERT_TRUE(connect(request(gw.endpoint())));
  const auto failed = wait_phase(Phase::Error);
  // The first disconnect collects the ended task and leaves "error" as it is.
  EXPECT_EQ(disconnect(), failed);
  // The second finds nothing running: "disconnected", everything else kept.
  auto expected = failed;
  expected.phase = Phase::Disconnected;
  EXPECT_EQ(disconnect(), expected);
  EXPECT_EQ(ctl().status().error, "io error: empty datagram");
}

TEST_F(ControllerTest, KeepalivesCountUptimeAndRekeys) {
  GatewayThread gw(loopback(), identities());
  // Three packets per sending generation, so the ratchet shows in rekeys.
  make({400ms, 2s, 3});
  auto every = ctl().subscribe(async::Delivery::Every);
  ASSERT_TRUE(connect(request(gw.endpoint())));
  const auto s = wait_until([](const VpnState& v) { return v.keepalives >= 5 || v.phase == Phase::Error; });
  disconnect();
  ASSERT_EQ(s.phase, Phase::Connected) << s.error.value_or("");

  // The first keepalive goes out at once; the fifth is due four periods (1.6 s) after the
  // start, so its uptime is at least one whole second.
  std::vector<VpnState> records;
  for (auto r = run(every.next()); r && r->phase != Phase::Disconnected; r = run(every.next())) records.push_back(*r);
  // Records 0 and 1 are connecting and connected; from record 2 on, each record is one more
  // keepalive, so record 6 carries the fifth.
  ASSERT_GE(records.size(), 7u);
  EXPECT_EQ(records[2].keepalives, 1u);
  EXPECT_EQ(records[2].uptime_secs, 0u);
  EXPECT_EQ(records[2].rekeys, 0u);
  EXPECT_EQ(records[5].keepalives, 4u);
  EXPECT_EQ(records[5].rekeys, 1u);  // packets 0-2 in generation 0, the 4th in generation 1
  EXPECT_EQ(records[6].keepalives, 5u);
  EXPECT_GE(records[6].uptime_secs, 1u);
  // The fifth keepalive was sent before the record said so; the gateway's thread may still
  // be on its way to it.
  for (int i = 0; i < 200 && gw.stats().keepalives.load() < 5; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(gw.stats().keepalives.load() >= 5);
  EXPECT_EQ(gw.stats().rejected.load(), 0u);
}

TEST_F(ControllerTest, FailedKeepaliveSendEndsInTunnelLost) {
  // A gateway that does not answer keepalives, so that with this short period only the
  // socket's error can end the session (never the silence of a busy machine).
  auto gw = std::make_unique<GatewayThread>(loopback(Fault::NoKeepaliveReply), identities());
  // A 20 ms period, so a send reaches the vanished gateway quickly.
  make({20ms, 2s, std::uint64_t{1} << 20});
  ASSERT_TRUE(connect(request(gw->endpoint())));
  ASSERT_EQ(wait_phase(Phase::Connected).phase, Phase::Connected);
  gw.reset();  // the gateway vanishes; a later send meets its port-unreachable report
  const auto lost = wait_until([](const VpnState& s) { return s.phase == Phase::Error && !s.crypto; });
  EXPECT_EQ(lost.phase, Phase::Error);
  // A send to a closed port is answered by port-unreachable, which the socket reports as
  // ECONNREFUSED, error 111; the controller prefixes it with "tunnel lost: ".
  EXPECT_EQ(lost.error, "tunnel lost: io error: Connection refused (os error 111)");
  EXPECT_FALSE(lost.assigned_ip || lost.gateway_ip || lost.crypto);
  EXPECT_EQ(lost.uptime_secs, 0u);
  EXPECT_GE(lost.keepalives, 1u);
  EXPECT_EQ(disconnect().phase, Phase::Error);
}

// Silence is judged only after at least one answer and three periods without any packet, so with
// 150 ms the verdict comes about 450 ms after the last packet.
TEST_F(ControllerTest, GatewayThatFallsSilentEndsInNoReply) {
  auto gw = std::make_unique<GatewayThread>(loopback(), identities());
  make({150ms, 2s, std::uint64_t{1} << 20});
  ASSERT_TRUE(connect(request(gw->endpoint())));
  // Live while the gateway answers: several periods pass without a verdict.
  const auto alive = wait_until([](const VpnState& s) { return s.keepalives >= 6 || s.phase == Phase::Error; });
  ASSERT_EQ(alive.phase, Phase::Connected) << alive.error.value_or("");
  ASSERT_GE(gw->stats().keepalive_replies.load(), 1u);

  // The gateway dies without a word: it keeps its port but answers nothing, so no
  // port-unreachable report tells the client anything either.
  gw->silence();
  const auto lost = wait_until([](const VpnState& s) { return s.phase == Phase::Error && !s.crypto; });
  EXPECT_EQ(lost.phase, Phase::Error);
  EXPECT_EQ(lost.error, "tunnel lost: no reply from gateway");
  EXPECT_FALSE(lost.assigned_ip || lost.gateway_ip || lost.crypto);
  EXPECT_EQ(disconnect().phase, Phase::Error);
}

// With no reply ever received, the silence rule never fires, so fifteen periods of 30 ms pass and
// the session stays connected.
TEST_F(ControllerTest, GatewayThatNeverAnswersKeepalivesKeepsTheSession) {
  GatewayThread gw(loopback(Fault::NoKeepaliveReply), identities());
  make({30ms, 2s, std::uint64_t{1} << 20});
  ASSERT_TRUE(connect(request(gw.endpoint())));
  // Far beyond three periods of silence after the configuration.
  const auto s = wait_until([](const VpnState& v) { return v.keepalives >= 15 || v.phase == Phase::Error; });
  EXPECT_EQ(s.phase, Phase::Connected) << s.error.value_or("");
  EXPECT_GE(s.keepalives, 15u);
  EXPECT_EQ(gw.stats().keepalive_replies.load(), 0u);
  EXPECT_EQ(disconnect().phase, Phase::Disconnected);
}

// Silence is measured from the later of the last packet and the start. For example, last at t0 + p
// and now at t0 + 4p gives exactly three periods and counts as silent, while one millisecond less
// does not.
TEST(GatewaySilence, JudgedOnlyAfterAnAnswerAndThreePeriodsWithoutAnything) {
  using C = std::chrono::steady_clock;
  const C::time_point t0{std::chrono::seconds(1000)};
  const auto p = std::chrono::seconds(15);
  const struct {
    const char* name;
    std::uint64_t answers;
    std::optional<C::time_point> last;
    C::time_point now;
    bool silent;
  } cases[] = {
      {"never answered, long silence", 0, std::nullopt, t0 + 100 * p, false},
      {"never answered, data seen long ago", 0, t0, t0 + 100 * p, false},
      {"answered, just under three periods", 2, t0 + p, t0 + 4 * p - std::chrono::milliseconds(1), false},
      {"answered, exactly three periods", 2, t0 + p, t0 + 4 * p, true},
      {"answered, long silence", 1, t0 + p, t0 + 40 * p, true},
      {"answered, heard just now", 9, t0 + 40 * p, t0 + 40 * p, false},
      {"a last packet from before the start counts from the start", 1, t0 - 10 * p, t0 + 2 * p, false},
      {"clock earlier than the last packet", 1, t0 + 5 * p, t0 + 4 * p, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gateway_silent(c.answers, c.last, t0, c.now, p), c.silent) << c.name;
  }
}

// The first connect fails, then a second connect against the silent gateway is answered with the
// new record, which is already the status and no longer carries the earlier error.
TEST_F(ControllerTest, ConnectStoresTheNewRecordEvenWithoutASubscriber) {
  GatewayThread empty(loopback(Fault::Empty), identities());
  GatewayThread silent(loopback(Fault::Silent), identities());
  make({1h, 2s, std::uint64_t{1} << 20});
  ASSERT_TRUE(connect(request(empty.endpoint())));
  ASSERT_EQ(wait_phase(Phase::Error).error, "io error: empty datagram");

  auto r = request(silent.endpoint(), VpnProfile::STRONG);
  r.toggles.kill_switch = false;
  auto answer = connect(r);
  ASSERT_TRUE(answer);
  const auto now = ctl().status();
  EXPECT_EQ(now.phase, Phase::Connecting);
  EXPECT_EQ(now.gateway, text(silent.endpoint()));
  EXPECT_EQ(now.profile, VpnProfile::STRONG);
  EXPECT_FALSE(now.toggles.kill_switch);
  EXPECT_FALSE(now.error);
  EXPECT_EQ(answer.value(), now);
}

// While connected, a profile choice is published but not applied; the toggles are applied and
// survive later keepalive writes; after the disconnect the profile choice takes effect.
TEST_F(ControllerTest, ProfileAndTogglesWhileConnected) {
  GatewayThread gw(loopback(), identities());
  make({50ms, 2s, std::uint64_t{1} << 20});
  ASSERT_TRUE(connect(request(gw.endpoint(), VpnProfile::BASE)));
  wait_phase(Phase::Connected);

  auto latest = ctl().subscribe(async::Delivery::Latest);
  (void)latest.current();
  ctl().select_profile(VpnProfile::STRONG);
  EXPECT_EQ(ctl().status().profile, VpnProfile::BASE);
  EXPECT_TRUE(run(latest.next()));  // still published

  Toggles t;
  t.split_tunnel = {SplitTunnel::Kind::Include, {"10.0.0.0/8"}};
  t.auto_connect = true;
  ctl().set_toggles(t);
  const auto before = ctl().status().keepalives;
  const auto later = wait_until([&](const VpnState& s) { return s.keepalives >= before + 2; });
  EXPECT_EQ(later.phase, Phase::Connected);
  EXPECT_EQ(later.toggles, t);
  disconnect();

  ctl().select_profile(VpnProfile::STRONG);
  EXPECT_EQ(ctl().status().profile, VpnProfile::STRONG);
}

}  // namespace
}  // namespace ostrel::vpn
