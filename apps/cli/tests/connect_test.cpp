// `ostrel` as a user runs it, against the development gateway over loopback UDP.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ostrel/common/hex.hpp"
#include "ostrel/gateway/server.hpp"
#include "ostrel/handshake/gateway_pin.hpp"
#include "run_cli.hpp"

namespace {

using namespace std::chrono_literals;
using ostrel::gateway::Fault;
using ostrel::gateway::GatewayThread;
using Endpoint = asio::ip::udp::endpoint;

// Port 0 lets the operating system pick a free port. address reads it back from the running
// gateway.
ostrel::gateway::ServerOptions loopback(Fault fault = Fault::None) {
  ostrel::gateway::ServerOptions o;
  o.listen = Endpoint(asio::ip::make_address("127.0.0.1"), 0);
  o.fault = fault;
  return o;
}

std::string address(const GatewayThread& gw) { return "127.0.0.1:" + std::to_string(gw.endpoint().port()); }

// Expects exactly five lines: connecting, connected, two keepalives, disconnected. A 0.05 s period
// keeps uptime at "0 s". STRONG selects ML-KEM-768 and ML-DSA-65, and the default hybrid mode adds
// X25519.
TEST(Cli, ConnectPrintsTheRecordsAndExitsAfterTheKeepalives) {
  GatewayThread gw(loopback());
  auto o = run_cli({"connect", address(gw), "--keepalives", "2", "--keepalive-period", "0.05", "--profile", "STRONG"});
  ASSERT_EQ(o.status, 0) << o.err;
  const auto lines = o.out;
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "connecting to " + address(gw) + " (Ostrel STRONG)");
  EXPECT_EQ(lines[1].rfind("connected in ", 0), 0u) << lines[1];
  EXPECT_NE(lines[1].find(" ms: address 10.77.0.2, gateway 10.77.0.1, mtu 1420, dns 10.77.0.1; "
                          "ML-KEM-768 + X25519 (hybrid), ML-DSA-65, AES-256-GCM; gateway key "),
            std::string::npos)
      << lines[1];
  EXPECT_EQ(lines[2], "keepalive 1 sent, up 0 s, rekeys 0");
  EXPECT_EQ(lines[3], "keepalive 2 sent, up 0 s, rekeys 0");
  EXPECT_EQ(lines[4], "disconnected (2 keepalive(s) sent)");
  // The program may end before the gateway's thread has taken the last keepalive.
  for (int i = 0; i < 200 && gw.stats().keepalives.load() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(gw.stats().keepalives.load(), 2u);
}

TEST(Cli, JsonPrintsOneEventPayloadPerLine) {
  GatewayThread gw(loopback());
  // Pins the whole BASE key in hexadecimal. The lowercase "base" checks that the profile name is
  // uppercased.
  const std::string pin = ostrel::hex::encode(gw.identities().find(ostrel::Profile::BASE)->public_key);
  auto o = run_cli({"connect", address(gw), "--json", "--keepalives", "1", "--profile", "base", "--mode", "pq",
                    "--pin", pin});
  ASSERT_EQ(o.status, 0) << o.err;
  std::vector<std::string> phases;
  for (const auto& line : o.out) {
    const auto j = nlohmann::ordered_json::parse(line);
    // ordered_json keeps the order of the keys, so the first key can be checked to be "phase".
    ASSERT_EQ(j.size(), 14u);
    EXPECT_EQ(j.begin().key(), "phase");
    phases.push_back(j["phase"]);
    if (j["phase"] == "connected") {
      EXPECT_EQ(j["crypto"]["kem"], "ML-KEM-512");
      EXPECT_EQ(j["crypto"]["gateway_identity"], pin);
    }
  }
  // One keepalive gives two connected records: the handshake and the keepalive.
  EXPECT_EQ(phases, (std::vector<std::string>{"connecting", "connected", "connected", "disconnected"}));
}

TEST(Cli, FailedConnectionExitsOneWithTheErrorOnStandardError) {
  // Only the connecting line reaches standard output. The error record is not printed in text
  // mode, and its text goes to standard error without a prefix.
  GatewayThread gw(loopback(Fault::BadSignature));
  auto o = run_cli({"connect", address(gw), "--keepalives", "1"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "authentication failed: gateway signature verification failed\n");
  EXPECT_EQ(o.out, std::vector<std::string>{"connecting to " + address(gw) + " (Ostrel ULTRA)"});
}

TEST(Cli, PinsTheGatewayByItsFingerprint) {
  GatewayThread gw(loopback());
  const auto& key = gw.identities().find(ostrel::Profile::ULTRA)->public_key;
  const std::string fp = ostrel::handshake::key_fingerprint_hex(key);
  // The fingerprint must work both bare and with the "sha256:" prefix.
  for (const std::string& pin : {fp, "sha256:" + fp}) {
    auto o = run_cli({"connect", address(gw), "--keepalives", "1", "--pin", pin});
    ASSERT_EQ(o.status, 0) << o.err;
    ASSERT_EQ(o.out.size(), 4u);
    // The connected line ends with the same fingerprint the gateway's banner shows.
    const std::string tail = "; gateway key sha256:" + fp;
    ASSERT_GE(o.out[1].size(), tail.size());
    EXPECT_EQ(o.out[1].substr(o.out[1].size() - tail.size()), tail) << o.out[1];
  }
  // Another key's fingerprint fails exactly as another whole key does.
  const std::string other = ostrel::handshake::key_fingerprint_hex(gw.identities().find(ostrel::Profile::BASE)->public_key);
  for (const std::string& pin : {other, ostrel::hex::encode(gw.identities().find(ostrel::Profile::BASE)->public_key)}) {
    auto o = run_cli({"connect", address(gw), "--keepalives", "1", "--pin", pin});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "authentication failed: gateway identity does not match pinned key\n");
  }
}

TEST(Cli, ConnectsToAHostNameAndRefusesOneThatDoesNotResolve) {
  asio::io_context io;
  asio::ip::udp::resolver resolver(io);
  // The gateway listens on localhost's first address, the same one the client picks after its own
  // lookup. ".invalid" is a reserved name that never resolves.
  const auto answers = resolver.resolve("localhost", "0", asio::ip::resolver_base::numeric_service);
  ASSERT_FALSE(answers.empty());
  ostrel::gateway::ServerOptions o;
  o.listen = Endpoint(answers.begin()->endpoint().address(), 0);
  GatewayThread gw(o);
  const std::string named = "localhost:" + std::to_string(gw.endpoint().port());
  auto up = run_cli({"connect", named, "--keepalives", "1"});
  ASSERT_EQ(up.status, 0) << up.err;
  ASSERT_FALSE(up.out.empty());
  EXPECT_EQ(up.out[0], "connecting to " + named + " (Ostrel ULTRA)");
  EXPECT_EQ(up.out.back(), "disconnected (1 keepalive(s) sent)");

  auto lost = run_cli({"connect", "gateway.invalid:51820"});
  EXPECT_EQ(lost.status, 1);
  EXPECT_EQ(lost.err.rfind("could not resolve gateway host 'gateway.invalid': ", 0), 0u) << lost.err;
}

TEST(Cli, NothingListeningTimesOutAfterTheReplyLimit) {
  // The socket is closed at the end of the block, leaving a loopback port with nothing listening
  // on it.
  Endpoint closed;
  {
    asio::io_context ctx;
    asio::ip::udp::socket s(ctx, Endpoint(asio::ip::make_address("127.0.0.1"), 0));
    closed = s.local_endpoint();
  }
  // The shipped 5-second limit, once.
  auto o = run_cli({"connect", "127.0.0.1:" + std::to_string(closed.port()), "--keepalives", "2"});
  // Takes the full reply timeout before it fails.
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "io error: timed out waiting for gateway reply\n");
}

TEST(Cli, CtrlCDisconnectsCleanly) {
  GatewayThread gw(loopback());
  // An hour's keepalive period means no keepalive happens during the test.
  auto o = run_cli({"connect", address(gw), "--json", "--keepalive-period", "3600"}, "\"connected\"");
  EXPECT_EQ(o.status, 0) << o.err;
  const auto lines = o.out;
  ASSERT_FALSE(lines.empty());
  const auto last = nlohmann::json::parse(lines.back());
  EXPECT_EQ(last["phase"], "disconnected");
  // The final disconnected record has its assigned address cleared.
  EXPECT_EQ(last["assigned_ip"], nullptr);
}

TEST(Cli, UsageErrorsAndHelp) {
  // Status 2 comes from run's own parsing and carries the "Try" line. Status 1 comes from connect
  // refusing the request and has no "Try" line.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{"connect"}, 2, "ostrel connect: the GATEWAY address is missing\nTry 'ostrel connect --help'.\n"},
      {{"connect", "127.0.0.1:1", "--profile", "MEDIUM"}, 2,
       "ostrel connect: --profile must be BASE, STRONG or ULTRA, got 'MEDIUM'\nTry 'ostrel connect --help'.\n"},
      {{"connect", "127.0.0.1:1", "--keepalives", "two"}, 2,
       "ostrel connect: --keepalives needs a whole number\nTry 'ostrel connect --help'.\n"},
      {{"connect", "vpn.example:"}, 1,
       "ostrel connect: invalid gateway address 'vpn.example:': invalid socket address syntax\n"},
      {{"connect", "127.0.0.1:1", "--pin", "abc"}, 1,
       "ostrel connect: invalid gateway id pin: Odd number of digits (a gateway key pin is either the full key in "
       "hex or its 64-digit SHA-256 fingerprint)\n"},
  };
  for (const auto& c : cases) {
    auto o = run_cli(c.args);
    // args.back() identifies the failing case in the message.
    EXPECT_EQ(o.status, c.status) << c.args.back();
    EXPECT_EQ(o.err, c.err);
  }
  auto help = run_cli({"--help"});
  EXPECT_EQ(help.status, 0);
  // "connect" (7 characters) is padded to 16 columns, max(7 + 2, 16), so 9 spaces sit between it
  // and the summary.
  EXPECT_NE(std::find(help.out.begin(), help.out.end(),
                      "  connect         connect to a gateway and keep the session alive"),
            help.out.end());
  auto connect_help = run_cli({"connect", "--help"});
  EXPECT_EQ(connect_help.status, 0);
  // The first line of the usage text.
  EXPECT_EQ(connect_help.out[0], "Usage: ostrel connect GATEWAY [options]");
}

}  // namespace
