// Launch defaults: --gateway and --pin from the command line, and the command that hands
// them to the page.

#include <future>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "ostrel/desktop/app_state.hpp"
#include "ostrel/desktop/commands.hpp"
#include "ostrel/desktop/launch.hpp"

namespace ostrel::desktop {
namespace {

using nlohmann::json;

const std::string kKeyHex = "00ff" + std::string(60, 'a');
const std::string kFingerprintPin = "sha256:" + std::string(64, 'b');
const std::string kPinArg = "--pin=" + kKeyHex;  // kept alive: the cases hold views of it

TEST(Launch, ReadsGatewayAndPinInBothSpellingsAndLeavesOtherArgumentsAlone) {
  const struct {
    std::vector<std::string_view> args;
    std::optional<std::string> gateway;
    std::optional<std::string> pin;
  } cases[] = {
      {{}, std::nullopt, std::nullopt},
      {{"--automation"}, std::nullopt, std::nullopt},
      {{"--gateway", "127.0.0.1:51820"}, "127.0.0.1:51820", std::nullopt},
      {{"--gateway=[::1]:9"}, "[::1]:9", std::nullopt},
      // A host name is taken as typed; it is looked up when the connection starts.
      {{"--gateway", "localhost:51820"}, "localhost:51820", std::nullopt},
      {{"--pin", kFingerprintPin}, std::nullopt, kFingerprintPin},
      {{"--automation", "--gateway", "10.0.0.1:1", "--pin", kKeyHex}, "10.0.0.1:1", kKeyHex},
      {{kPinArg, "--gateway=10.0.0.1:1"}, "10.0.0.1:1", kKeyHex},
      // The last of a repeated flag counts, as a shell user expects.
      {{"--gateway", "10.0.0.1:1", "--gateway", "10.0.0.2:2"}, "10.0.0.2:2", std::nullopt},
      // A blank pin is no pin, as in a connect request.
      {{"--pin", "  "}, std::nullopt, std::nullopt},
      // Something that only starts like a flag is not one.
      {{"--gatewayx", "--pinned"}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (auto a : c.args) shown += std::string(a) + " ";
    auto r = launch_defaults_from_args(c.args);
    ASSERT_TRUE(r.ok()) << shown << r.error();
    EXPECT_EQ(r->gateway, c.gateway) << shown;
    EXPECT_EQ(r->pin, c.pin) << shown;
  }
}

TEST(Launch, RefusesWhatTheControllerWouldRefuseWithItsOwnText) {
  const struct {
    std::vector<std::string_view> args;
    const char* error;
  } cases[] = {
      {{"--gateway", "abc"}, "--gateway: invalid gateway address 'abc': invalid socket address syntax"},
      {{"--gateway=127.0.0.1:65536"}, "--gateway: invalid gateway address '127.0.0.1:65536': invalid socket address syntax"},
      {{"--gateway"}, "--gateway needs a value"},
      {{"--gateway", "10.0.0.1:1", "--pin"}, "--pin needs a value"},
  };
  for (const auto& c : cases) {
    auto r = launch_defaults_from_args(c.args);
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  // A pin that is not hex fails with the controller's pin message.
  auto pin = launch_defaults_from_args({"--pin", "xyz"});
  ASSERT_FALSE(pin.ok());
  EXPECT_EQ(pin.error().rfind("--pin: invalid gateway id pin: ", 0), 0u) << pin.error();
}

CommandAnswer call(AppState& state, std::string_view name) {
  std::promise<CommandAnswer> p;
  auto f = p.get_future();
  dispatch(state, name, json::object(), [&p](CommandAnswer a) { p.set_value(std::move(a)); });
  return f.get();
}

TEST(Launch, CommandAnswersTheDefaultsTheStateWasMadeWith) {
  ASSERT_TRUE(is_command("vpn_launch_defaults"));
  auto given = make_app_state(LaunchDefaults{"127.0.0.1:51820", kKeyHex});
  auto a = call(*given, "vpn_launch_defaults");
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.value.dump(), R"({"gateway":"127.0.0.1:51820","gateway_id":")" + kKeyHex + R"("})");

  auto none = make_app_state();
  auto b = call(*none, "vpn_launch_defaults");
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.value.dump(), R"({"gateway":null,"gateway_id":null})");
}

}  // namespace
}  // namespace ostrel::desktop
