// The command surface as the shell drives it: names, argument decoding, answers, and the
// status forwarder.

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ostrel/desktop/app_state.hpp"
#include "ostrel/desktop/commands.hpp"
#include "ostrel/crypto/sig.hpp"
#include "ostrel/desktop/updater/gate.hpp"
#include "ostrel/gateway/server.hpp"
#include "ostrel/update/manifest.hpp"

namespace ostrel::desktop {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using nlohmann::ordered_json;

// Turns the callback answer of dispatch into a blocking call: the test waits on the future until
// the single answer arrives, from whatever thread gives it.
CommandAnswer call(AppState& state, std::string_view name, const json& args = json::object()) {
  std::promise<CommandAnswer> p;
  auto f = p.get_future();
  dispatch(state, name, args, [&p](CommandAnswer a) { p.set_value(std::move(a)); });
  return f.get();
}

// Names are matched exactly: the upper-case and trailing-blank forms are refused, and an unknown
// name is answered with ok false and its text rather than ignored.
TEST(Commands, TableHoldsTheVpnCommandsAndRefusesOthers) {
  for (auto name : {"vpn_status", "vpn_connect", "vpn_disconnect", "vpn_set_toggles", "vpn_select_profile"}) {
    EXPECT_TRUE(is_command(name)) << name;
  }
  for (auto name : {"vpn_reboot", "", "VPN_STATUS", "vpn_status "}) EXPECT_FALSE(is_command(name)) << name;
  auto state = make_app_state();
  auto refused = call(*state, "vpn_reboot");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, ordered_json("unknown command: vpn_reboot"));
}

// Compared as unordered JSON first, so this check covers the values only; the member count and the
// raw prefix below check completeness and order.
TEST(Commands, StatusOfAFreshApplication) {
  auto state = make_app_state();
  auto a = call(*state, "vpn_status");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(json(a.value), json::parse(R"({"phase":"disconnected","profile":"ULTRA","toggles":{"kill_switch":true,)"
                                 R"("dns_protection":true,"split_tunnel":{"kind":"full"},"auto_connect":false},)"
                                 R"("gateway":null,"assigned_ip":null,"gateway_ip":null,"dns_servers":[],"mtu":null,)"
                                 R"("crypto":null,"uptime_secs":0,"rekeys":0,"keepalives":0,"error":null,)"
                                 R"("system_tunnel_active":false})"));
  // Fourteen matches the number of members that to_json writes for a record.
  EXPECT_EQ(a.value.size(), 14u);
  // The page reads the record as sent: members in declaration order, not sorted.
  const std::string head = R"({"phase":"disconnected","profile":"ULTRA","toggles":{"kill_switch":true)";
  // The raw dump is compared because json comparison ignores member order.
  EXPECT_EQ(a.value.dump().substr(0, head.size()), head);
}

// Decoding failures are wrapped as "invalid args `name` for command `cmd`: " plus the decoder's
// text; the last case decodes and then fails the address check because it has no port.
TEST(Commands, ArgumentsThatCannotBeDecodedFailWithTheReadersMessage) {
  auto state = make_app_state();
  const struct {
    const char* name;
    const char* args;
    const char* error;
  } cases[] = {
      {"vpn_select_profile", R"({"profile":"strong"})",
       "invalid args `profile` for command `vpn_select_profile`: unknown variant `strong`, expected one of `BASE`, "
       "`STRONG`, `ULTRA`"},
      {"vpn_select_profile", R"({})", "invalid args `profile` for command `vpn_select_profile`: missing required key profile"},
      {"vpn_set_toggles", R"({"toggles":{"kill_switch":true,"dns_protection":true,"split_tunnel":{"kind":"full"}}})",
       "invalid args `toggles` for command `vpn_set_toggles`: missing field `auto_connect`"},
      {"vpn_connect", R"({"request":{"profile":"BASE"}})",
       "invalid args `request` for command `vpn_connect`: missing field `gateway`"},
      {"vpn_connect", R"({"request":{"gateway":"vpn.example","profile":"BASE"}})",
       "invalid gateway address 'vpn.example': invalid socket address syntax"},
  };
  for (const auto& c : cases) {
    auto a = call(*state, c.name, json::parse(c.args));
    EXPECT_FALSE(a.ok) << c.args;
    EXPECT_EQ(a.value, ordered_json(c.error));
  }
  // None of the refused commands changed the state.
  EXPECT_EQ(call(*state, "vpn_status").value["phase"], "disconnected");
}

// The arguments list members out of order; the answer is the stored record, and an exclude split
// tunnel is accepted as a setting here.
TEST(Commands, TogglesAndProfileAnswerTheNewRecord) {
  auto state = make_app_state();
  auto t = call(*state, "vpn_set_toggles",
                json::parse(R"({"toggles":{"split_tunnel":{"cidrs":["10.1.0.0/16"],"kind":"exclude"},)"
                            R"("kill_switch":false,"dns_protection":true,"auto_connect":true}})"));
  ASSERT_TRUE(t.ok);
  EXPECT_EQ(json(t.value["toggles"]), json::parse(R"({"kill_switch":false,"dns_protection":true,)"
                                            R"("split_tunnel":{"kind":"exclude","cidrs":["10.1.0.0/16"]},"auto_connect":true})"));
  auto p = call(*state, "vpn_select_profile", json::parse(R"({"profile":"STRONG"})"));
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.value["profile"], "STRONG");
}

// The forwarder sends the current record at once, then each change, and stops for good the first
// time emit returns false.
TEST(Commands, ForwarderEmitsTheCurrentRecordThenChangesUntilEmitFails) {
  gateway::ServerOptions o;
  o.listen = asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0);
  gateway::GatewayThread gw(o);
  auto state = make_app_state();

  std::mutex mu;
  std::vector<json> events;
  bool refuse = false;
  int refused_calls = 0;
  start_status_forwarder(*state, [&](const json& e) {
    std::lock_guard l(mu);
    if (refuse) {
      ++refused_calls;
      return false;
    }
    events.push_back(e);
    return true;
  });
  auto events_size = [&] {
    std::lock_guard l(mu);
    return events.size();
  };
  // Waits up to 200 × 5 ms, about one second, for the first event.
  for (int i = 0; i < 200 && events_size() == 0; ++i) std::this_thread::sleep_for(5ms);
  {
    std::lock_guard l(mu);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["phase"], "disconnected");
  }

  // The gateway listened on port 0, so its real port is read back to build the address.
  const std::string gateway = "127.0.0.1:" + std::to_string(gw.endpoint().port());
  auto c = call(*state, "vpn_connect", json{{"request", {{"gateway", gateway}, {"profile", "BASE"}}}});
  ASSERT_TRUE(c.ok) << c.value;
  EXPECT_EQ(c.value["gateway"], gateway);
  // The forwarder reads the newest record, so it ends on "connected" whatever it skipped.
  auto last_phase = [&] {
    std::lock_guard l(mu);
    return events.back()["phase"].get<std::string>();
  };
  // Waits up to 400 × 5 ms, about two seconds, for a connected record to arrive.
  for (int i = 0; i < 400 && last_phase() != "connected"; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(last_phase(), "connected");

  {
    std::lock_guard l(mu);
    // Set before the disconnect, so the next emit, the disconnected record, is the one refused.
    refuse = true;
  }
  auto d = call(*state, "vpn_disconnect");
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.value["phase"], "disconnected");
  auto refused = [&] {
    std::lock_guard l(mu);
    return refused_calls;
  };
  for (int i = 0; i < 200 && refused() == 0; ++i) std::this_thread::sleep_for(5ms);
  // After the refused emit the forwarder has ended: later changes call nobody.
  call(*state, "vpn_select_profile", json{{"profile", "BASE"}});
  call(*state, "vpn_select_profile", json{{"profile", "STRONG"}});
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(refused(), 1);
}

// The manifest is well formed and signed, but by a freshly generated key, so the answer is the
// updater's refusal text with "refused: " in front.
TEST(Commands, UpdateApplyRunsAsATaskAndRefusesAManifestTheBuiltInKeyDidNotSign) {
  ASSERT_TRUE(is_command("update_apply"));
  auto state = make_app_state();
  // Signed by a key made here, not the built-in release key: refused before the updater is
  // contacted, so no network is needed.
  const sig::SigKeypair stranger = sig::ultra::generate();
  auto signed_manifest = update::SignedManifest::sign(
      stranger.secret.bytes(), R"({"schemaVersion":1,"generatedAt":1,"keyId":"k","releases":[]})", "k");
  ASSERT_TRUE(signed_manifest.ok());
  auto refused = call(*state, "update_apply", {{"manifestJson", *signed_manifest->to_json()}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, ordered_json("refused: " + std::string(updater::kRefusal)));

  // A missing key and a wrong type are decoding errors, reported in the same wrapped form as for
  // the vpn commands.
  const struct {
    json args;
    const char* error;
  } bad[] = {
      {json::object(), "invalid args `manifestJson` for command `update_apply`: missing required key manifestJson"},
      {{{"manifestJson", 7}},
       "invalid args `manifestJson` for command `update_apply`: invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : bad) {
    auto a = call(*state, "update_apply", c.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, ordered_json(c.error));
  }
}

}  // namespace
}  // namespace ostrel::desktop
