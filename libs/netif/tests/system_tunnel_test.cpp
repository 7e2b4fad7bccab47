// The system tunnel against the real kernel, each case in a network namespace of its own
// (entered by one thread, so the machine's own routing is never touched). Needs root and
// /dev/net/tun; skips itself otherwise.

#include <linux/capability.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ostrel/netif/system_tunnel.hpp"
#include "run_command.hpp"

namespace ostrel::netif {
namespace {

using test_support::run;

// Everything the tunnel may change, as the standard tool prints it.
std::string network_dump() {
  return run("ip -d link show") + run("ip -d addr show") + run("ip route show table all") +
         run("ip -6 route show table all") + run("ip rule show") + run("ip -6 rule show");
}

// Runs `body` on a thread inside a fresh network namespace with one "physical" link
// (d0, 192.0.2.2/24, default route via 192.0.2.1; its veth peer d1 is up).
void in_private_namespace(const std::function<void()>& body) {
  std::thread t([&] {
    ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << "unshare(CLONE_NEWNET) failed";
    // No IPv6: its addresses change state on their own (duplicate address detection),
    // which would blur the before-and-after comparison.
    ASSERT_EQ(run("sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1 && "
                  "ip link set lo up && ip link add d0 type veth peer name d1 && ip link set d1 up && "
                  "ip addr add 192.0.2.2/24 dev d0 && "
                  "ip link set d0 up && ip route add default via 192.0.2.1 && echo ok"),
              "ok\n");
    body();
  });
  t.join();
}

class SystemTunnelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (network namespaces, CAP_NET_ADMIN); run as root to include it";
    if (::access("/dev/net/tun", R_OK | W_OK) != 0) GTEST_SKIP() << "/dev/net/tun is not available";
  }
  const SessionConfig config{"10.77.0.2", "10.77.0.1", 24, 1400, {}, {}};
};

TEST_F(SystemTunnelTest, FullTunnelRoutesEverythingUnmarkedAndCloseRestoresTheRouting) {
  in_private_namespace([&] {
    const std::string before = network_dump();
    SystemTunnelOptions options;
    options.device = "ostrel-t0";
    auto t = SystemTunnel::open(options, config);
    ASSERT_TRUE(t) << t.error();

    EXPECT_NE(run("ip -4 addr show dev ostrel-t0").find("inet 10.77.0.2/24"), std::string::npos);
    EXPECT_NE(run("ip link show dev ostrel-t0").find("mtu 1400"), std::string::npos);
    EXPECT_NE(run("ip link show dev ostrel-t0").find(",UP"), std::string::npos);
    EXPECT_EQ(run("ip route show table 20307"), "default dev ostrel-t0 scope link \n");
    const std::string rules = run("ip rule show");
    EXPECT_NE(rules.find("32764:\tfrom all lookup main suppress_prefixlength 0"), std::string::npos) << rules;
    EXPECT_NE(rules.find("32765:\tnot from all fwmark 0x4f53 lookup 20307"), std::string::npos) << rules;
    // Unmarked traffic goes into the tunnel, the gateway socket's marked datagrams do not,
    // and the local network stays local.
    EXPECT_NE(run("ip route get 198.51.100.7").find("dev ostrel-t0"), std::string::npos);
    EXPECT_NE(run("ip route get 198.51.100.7 mark 0x4f53").find("via 192.0.2.1 dev d0"), std::string::npos);
    EXPECT_NE(run("ip route get 192.0.2.50").find("dev d0"), std::string::npos);
    EXPECT_NE(run("ip route get 10.77.0.1").find("dev ostrel-t0"), std::string::npos);

    // A second tunnel on the same device is refused and changes nothing.
    const std::string while_up = network_dump();
    auto second = SystemTunnel::open(options, config);
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().find("tun device 'ostrel-t0' is busy"), std::string::npos) << second.error();
    EXPECT_EQ(network_dump(), while_up);

    t.value()->close();
    EXPECT_EQ(network_dump(), before);
  });
}

TEST_F(SystemTunnelTest, IncludeRoutesOnlyTheListedRanges) {
  in_private_namespace([&] {
    const std::string before = network_dump();
    SystemTunnelOptions options;
    options.device = "ostrel-t1";
    options.include = {parse_cidr("198.51.100.0/24").value(), parse_cidr("203.0.113.0/25").value()};
    {
      auto t = SystemTunnel::open(options, config);
      ASSERT_TRUE(t) << t.error();
      EXPECT_EQ(run("ip route show table 20307"),
                "198.51.100.0/24 dev ostrel-t1 scope link \n"
                "203.0.113.0/25 dev ostrel-t1 scope link \n");
      EXPECT_NE(run("ip route get 198.51.100.7").find("dev ostrel-t1"), std::string::npos);
      EXPECT_NE(run("ip route get 203.0.113.200").find("via 192.0.2.1 dev d0"), std::string::npos);
    }  // destroyed without close(): the destructor undoes it
    EXPECT_EQ(network_dump(), before);
  });
}

TEST_F(SystemTunnelTest, AFailedSetUpLeavesNothingBehind) {
  in_private_namespace([&] {
    // A rule already holding the tunnel's priority and selector makes the last step fail.
    ASSERT_EQ(run("ip rule add priority 32765 not fwmark 0x4f53 lookup 20307 && echo ok"), "ok\n");
    const std::string before = network_dump();
    SystemTunnelOptions options;
    options.device = "ostrel-t2";
    auto t = SystemTunnel::open(options, config);
    ASSERT_FALSE(t);
    EXPECT_NE(t.error().find("add ipv4 rule 32765"), std::string::npos) << t.error();
    EXPECT_EQ(network_dump(), before);
  });
}

TEST_F(SystemTunnelTest, WithoutNetAdminNothingIsChanged) {
  in_private_namespace([&] {
    const std::string before = network_dump();
    // Capabilities are per thread: drop CAP_NET_ADMIN from this one's effective set.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
    data[CAP_NET_ADMIN / 32].effective &= ~(1u << (CAP_NET_ADMIN % 32));
    ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
    EXPECT_FALSE(has_net_admin());

    SystemTunnelOptions options;
    options.device = "ostrel-t3";
    auto t = SystemTunnel::open(options, config);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), "system tunnel needs administrator rights (CAP_NET_ADMIN)");
    EXPECT_EQ(network_dump(), before);
  });
}

TEST_F(SystemTunnelTest, ConfigurationsThatCannotBeAppliedAreRefused) {
  in_private_namespace([&] {
    const std::string before = network_dump();
    SystemTunnelOptions options;
    options.device = "ostrel-t4";
    struct Case {
      SessionConfig config;
      std::string error;
    };
    const Case cases[] = {
        {{"not-an-address", "10.77.0.1", 24, 1400, {}, {}},
         "the gateway assigned 'not-an-address', which is not an IP address"},
        {{"10.77.0.2", "10.77.0.1", 33, 1400, {}, {}}, "the gateway's prefix length 33 does not fit 10.77.0.2"},
        {{"10.77.0.2", "10.77.0.1", 24, 0, {}, {}}, "the gateway's MTU 0 is too small for an IP tunnel"},
    };
    for (const auto& c : cases) {
      auto t = SystemTunnel::open(options, c.config);
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error(), c.error);
    }
    options.device = "bad/name";
    auto t = SystemTunnel::open(options, config);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(), "tun device name 'bad/name' is invalid");
    EXPECT_EQ(network_dump(), before);
  });
}

}  // namespace
}  // namespace ostrel::netif
