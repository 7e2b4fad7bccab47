// The kill switch's firewall table: the rule text it is built from, and the table against the
// real kernel in a network namespace of its own (entered by one thread, so the machine's own
// firewall is never touched). A datagram the output chain drops makes the sending call fail
// with EPERM, so each case sends real datagrams and sees what passes. Needs root.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "ostrel/netif/kill_switch.hpp"
#include "ostrel/netif/network_reset.hpp"
#include "run_command.hpp"

namespace ostrel::netif {
namespace {

using test_support::run;

void in_private_namespace(const std::function<void()>& body) {
  std::thread t([&] {
    ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << "unshare(CLONE_NEWNET) failed";
    ASSERT_EQ(run("ip link set lo up && ip link add d0 type veth peer name d1 && ip link set d1 up && "
                  "ip addr add 192.0.2.2/24 dev d0 && ip link set d0 up && ip route add default via 192.0.2.1 && "
                  "echo ok"),
              "ok\n");
    body();
  });
  t.join();
}

// 0 when a UDP datagram to `address:port` left the socket, else the errno of the send.
int send_udp(const char* address, unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return errno;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &to.sin_addr);
  const char byte = 'x';
  const ssize_t n = ::sendto(fd, &byte, 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  const int err = n < 0 ? errno : 0;
  ::close(fd);
  return err;
}

// The same for IPv6.
int send_udp6(const char* address, unsigned short port) {
  const int fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
  if (fd < 0) return errno;
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  to.sin6_port = htons(port);
  ::inet_pton(AF_INET6, address, &to.sin6_addr);
  const char byte = 'x';
  const ssize_t n = ::sendto(fd, &byte, 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  const int err = n < 0 ? errno : 0;
  ::close(fd);
  return err;
}

KillSwitchRules rules() {
  KillSwitchRules r;
  r.device = "ostrel0";
  r.gateway = asio::ip::udp::endpoint(asio::ip::make_address("192.0.2.1"), 51820);
  r.exclude.push_back(parse_cidr("198.51.100.0/24").value());
  return r;
}

TEST(KillSwitchRuleset, NamesOnlyCheckedValuesAndRefusesWhatIsNoDeviceName) {
  auto text = kill_switch_ruleset(rules());
  ASSERT_TRUE(text) << text.error();
  for (const char* expected :
       {"table inet ostrel {", "policy drop;", "oifname \"lo\" accept", "oifname \"ostrel0\" accept",
        "ip daddr 192.0.2.1 udp dport 51820 accept", "ip saddr 192.0.2.1 udp sport 51820 accept",
        "ip daddr 198.51.100.0/24 accept", "iifname \"ostrel0\" accept", "chain forward"}) {
    EXPECT_NE(text.value().text.find(expected), std::string::npos) << expected;
  }
  auto v6 = rules();
  v6.gateway = asio::ip::udp::endpoint(asio::ip::make_address("2001:db8::1"), 443);
  v6.exclude = {parse_cidr("2001:db8:1::/48").value()};
  text = kill_switch_ruleset(v6);
  ASSERT_TRUE(text);
  EXPECT_NE(text.value().text.find("ip6 daddr 2001:db8::1 udp dport 443 accept"), std::string::npos);
  EXPECT_NE(text.value().text.find("ip6 daddr 2001:db8:1::/48 accept"), std::string::npos);

  for (const char* bad : {"", "a\" accept\n", "sixteen-chars-xx", "x y", "..", "ostrel0;"}) {
    auto r = rules();
    r.device = bad;
    EXPECT_FALSE(kill_switch_ruleset(r)) << bad;
  }
}

class KillSwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (network namespaces, CAP_NET_ADMIN); run as root to include it";
  }
};

TEST_F(KillSwitchTest, BlocksAllButTheGatewayAndExclusionsUntilLifted) {
  in_private_namespace([] {
    ASSERT_EQ(send_udp("192.0.2.1", 53), 0) << "open before the switch";
    auto ks = KillSwitch::engage(rules());
    ASSERT_TRUE(ks) << ks.error();
    EXPECT_EQ(send_udp("192.0.2.1", 51820), 0) << "the gateway's port";
    EXPECT_EQ(send_udp("192.0.2.1", 53), EPERM) << "another port of the gateway";
    EXPECT_EQ(send_udp("192.0.2.7", 51820), EPERM) << "the gateway's port on another host";
    EXPECT_EQ(send_udp("198.51.100.9", 53), 0) << "an excluded range";
    EXPECT_EQ(send_udp("127.0.0.1", 9), 0) << "loopback";

    // An update is one transaction: the new gateway passes and the old one no longer does.
    auto moved = rules();
    moved.gateway = asio::ip::udp::endpoint(asio::ip::make_address("192.0.2.7"), 4000);
    moved.exclude.clear();
    ASSERT_TRUE(ks.value()->update(moved));
    EXPECT_EQ(send_udp("192.0.2.7", 4000), 0);
    EXPECT_EQ(send_udp("192.0.2.1", 51820), EPERM);
    EXPECT_EQ(send_udp("198.51.100.9", 53), EPERM);

    ASSERT_TRUE(ks.value()->lift());
    EXPECT_EQ(send_udp("192.0.2.1", 53), 0) << "open again after the lift";
    EXPECT_EQ(run("nft list tables"), "");
  });
}

TEST_F(KillSwitchTest, BlocksIPv6TooAndPassesAnIPv6Gateway) {
  in_private_namespace([] {
    ASSERT_EQ(run("ip addr add 2001:db8::2/64 dev d0 nodad && ip -6 route add default via 2001:db8::1 && echo ok"),
              "ok\n");
    ASSERT_EQ(send_udp6("2001:db8:5::9", 53), 0) << "open before the switch";
    // An IPv4 gateway: no IPv6 at all leaves, so an IPv4-only tunnel leaks nothing over IPv6.
    auto ks = KillSwitch::engage(rules());
    ASSERT_TRUE(ks) << ks.error();
    EXPECT_EQ(send_udp6("2001:db8:5::9", 53), EPERM);
    EXPECT_EQ(send_udp6("2001:db8::1", 51820), EPERM);
    // An IPv6 gateway: its address and port pass, nothing else.
    auto v6 = rules();
    v6.gateway = asio::ip::udp::endpoint(asio::ip::make_address("2001:db8::1"), 51820);
    ASSERT_TRUE(ks.value()->update(v6));
    EXPECT_EQ(send_udp6("2001:db8::1", 51820), 0);
    EXPECT_EQ(send_udp6("2001:db8::1", 53), EPERM);
    EXPECT_EQ(send_udp6("2001:db8:5::9", 51820), EPERM);
    EXPECT_EQ(send_udp("192.0.2.1", 51820), EPERM) << "the IPv4 address is no gateway any more";
    ASSERT_TRUE(ks.value()->lift());
    EXPECT_EQ(send_udp6("2001:db8:5::9", 53), 0);
  });
}

TEST_F(KillSwitchTest, StaysWhenDroppedAndANetworkResetRemovesIt) {
  in_private_namespace([] {
    {
      auto ks = KillSwitch::engage(rules());
      ASSERT_TRUE(ks) << ks.error();
    }  // the object goes, as when the process dies: the block stays
    EXPECT_EQ(send_udp("192.0.2.1", 53), EPERM);
    auto removed = remove_kill_switch_table();
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_TRUE(removed.value());
    EXPECT_EQ(send_udp("192.0.2.1", 53), 0);
    removed = remove_kill_switch_table();
    ASSERT_TRUE(removed);
    EXPECT_FALSE(removed.value()) << "nothing left to remove";
  });
}

TEST_F(KillSwitchTest, NetworkResetRemovesTheTableAndTheTunnelsRulesAndNamesThem) {
  in_private_namespace([] {
    const std::string before = run("ip rule show") + run("ip -6 rule show") + run("nft list ruleset");
    // What a client killed with the system tunnel and the kill switch up leaves: the table
    // and the two rules (its device went with its descriptor).
    ASSERT_TRUE(KillSwitch::engage(rules()));
    ASSERT_EQ(run("ip rule add priority 32764 lookup main suppress_prefixlength 0 && "
                  "ip rule add priority 32765 not fwmark 0x4f53 lookup 20307 && echo ok"),
              "ok\n");
    auto report = network_reset();
    ASSERT_TRUE(report) << report.error();
    const std::vector<std::string> expected = {
        "firewall table inet ostrel (kill switch)", "ipv4 rule 32765: not fwmark 20307 lookup 20307",
        "ipv4 rule 32764: lookup main suppress_prefixlength 0"};
    EXPECT_EQ(report.value().removed, expected);
    EXPECT_TRUE(report.value().kept.empty());
    EXPECT_EQ(run("ip rule show") + run("ip -6 rule show") + run("nft list ruleset"), before);

    // Nothing left: a second reset removes nothing.
    report = network_reset();
    ASSERT_TRUE(report);
    EXPECT_TRUE(report.value().removed.empty());
  });
}

}  // namespace
}  // namespace ostrel::netif
