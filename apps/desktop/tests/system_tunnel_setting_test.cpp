// The controller's system-tunnel setting: which toggles it can carry out, and that a connect
// it cannot carry out is refused before anything happens. (The tunnel itself, with real
// traffic, is the end-to-end test in tests/e2e/tunnel.)

#include <optional>
#include <string>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "ostrel/async/runtime.hpp"
#include "ostrel/desktop/controller.hpp"

namespace ostrel::vpn {
namespace {

Toggles with_split(SplitTunnel::Kind kind, std::vector<std::string> cidrs) {
  Toggles t;
  t.split_tunnel = SplitTunnel{kind, std::move(cidrs)};
  return t;
}

TEST(SystemTunnelSetting, TogglesBecomeRoutesOrAClearRefusal) {
  const SystemTunnelSetting setting{true, "otest0"};
  const std::string no_rights = netif::has_net_admin() ? "" : std::string(netif::kNeedsNetAdmin);
  struct Case {
    Toggles toggles;
    std::string error;  // empty: accepted (when this process may change the network)
    std::vector<std::string> include;
  };
  const std::vector<Case> cases = {
      {Toggles{}, no_rights, {}},
      {with_split(SplitTunnel::Kind::Include, {"10.1.2.0/24", "192.0.2.7"}), no_rights, {"10.1.2.0/24", "192.0.2.7/32"}},
      {with_split(SplitTunnel::Kind::Include, {"10.1.2.0/24", "10.0.0.0/33"}),
       "split tunnel: invalid CIDR '10.0.0.0/33': prefix length must be 0 to 32", {}},
      {with_split(SplitTunnel::Kind::Include, {"intranet"}), "split tunnel: invalid CIDR 'intranet': not an IP address", {}},
      {with_split(SplitTunnel::Kind::Include, {}),
       "split tunnel 'include' lists no ranges: nothing would go through the system tunnel", {}},
      {with_split(SplitTunnel::Kind::Exclude, {"10.0.0.0/8"}),
       "split tunnel 'exclude' is not available with the system tunnel yet", {}},
  };
  for (const auto& c : cases) {
    const auto r = system_tunnel_options(setting, c.toggles);
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
      continue;
    }
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->device, "otest0");
    std::vector<std::string> include;
    for (const auto& cidr : r->include) include.push_back(cidr.to_string());
    EXPECT_EQ(include, c.include);
  }
}

template <typename T>
asio::awaitable<std::optional<T>> boxed(asio::awaitable<T> aw) {
  co_return co_await std::move(aw);
}

TEST(SystemTunnelSetting, ARefusedConnectChangesNothing) {
  async::Runtime runtime(1);
  const CoreController controller(ConnectionSettings{}, SystemTunnelSetting{true, "otest0"});
  const VpnState before = controller.status();

  ConnectRequest request;
  request.gateway = "127.0.0.1:9";  // never reached
  request.profile = VpnProfile::BASE;
  request.toggles = with_split(SplitTunnel::Kind::Include, {"10.0.0.0/8", "300.1.1.1/32"});
  auto result =
      std::move(*asio::co_spawn(runtime.executor(), boxed(controller.connect(request)), asio::use_future).get());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().to_string(), "split tunnel: invalid CIDR '300.1.1.1/32': not an IP address");
  EXPECT_EQ(controller.status(), before);
}

TEST(SystemTunnelSetting, AHostNameIsLookedUpBeforeAnyBlockingAndAFailedLookupChangesNothing) {
  // The kill switch needs the gateway's address, so the name is resolved before anything
  // is blocked; a name that does not resolve refuses the connect with the lookup's text.
  async::Runtime runtime(1);
  const CoreController controller(ConnectionSettings{}, SystemTunnelSetting{true, "otest0"});
  const VpnState before = controller.status();

  ConnectRequest request;
  request.gateway = "gateway.invalid:51820";  // the .invalid domain never resolves
  request.profile = VpnProfile::BASE;
  ASSERT_TRUE(request.toggles.kill_switch);
  auto result =
      std::move(*asio::co_spawn(runtime.executor(), boxed(controller.connect(request)), asio::use_future).get());
  ASSERT_FALSE(result);
  const std::string text = result.error().to_string();
  EXPECT_EQ(text.rfind("could not resolve gateway host 'gateway.invalid': ", 0), 0u) << text;
  EXPECT_EQ(controller.status(), before);
}

}  // namespace
}  // namespace ostrel::vpn
