#pragma once
// The system tunnel: the machine's network changes that send its traffic through a session.
// Opening one creates the TUN device, gives it the session's address, prefix and MTU, brings
// it up, and routes traffic into it; closing it (or destroying it) removes the policy rules
// and the device, and with the device its address and routes, so the routing is as before.
//
// Full tunnel (the usual scheme for a tunnel whose own datagrams must not enter it): the
// gateway socket carries a firewall mark; table T holds a default route through the device;
// rule "not fwmark M lookup T" sends everything unmarked there, and the rule before it,
// "lookup main suppress_prefixlength 0", lets the main table answer for everything but its
// default route (the local networks, the tunnel network). A changed default route in main
// changes nothing. Include mode puts only the listed ranges into table T.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ostrel/common/error.hpp"
#include "ostrel/netif/cidr.hpp"
#include "ostrel/netif/rtnetlink.hpp"
#include "ostrel/netif/session_config.hpp"
#include "ostrel/netif/tun_device.hpp"

namespace ostrel::netif {

inline constexpr std::string_view kNeedsNetAdmin = "system tunnel needs administrator rights (CAP_NET_ADMIN)";

// Whether this process may change the network configuration (CAP_NET_ADMIN effective).
[[nodiscard]] bool has_net_admin();

struct SystemTunnelOptions {
  std::string device = "ostrel0";
  // Empty: full tunnel. Otherwise only these ranges go into the tunnel.
  std::vector<Cidr> include;
  bool full() const { return include.empty(); }
  // The gateway socket's mark and the routing table of the tunnel's routes ("OS").
  std::uint32_t fwmark = 0x4f53;
  std::uint32_t table = 0x4f53;
  // The two rules take this priority and the one below it; the main table's rule is 32766.
  std::uint32_t rule_priority = 32765;
};

// Marks a socket (SO_MARK) so that its datagrams bypass the tunnel's rule.
[[nodiscard]] NetStatus mark_socket(int fd, std::uint32_t mark);

class SystemTunnel {
 public:
  // Needs CAP_NET_ADMIN (kNeedsNetAdmin otherwise, with nothing changed). On any failure,
  // whatever was already changed is undone before the error returns.
  [[nodiscard]] static Result<std::unique_ptr<SystemTunnel>, std::string> open(const SystemTunnelOptions& options,
                                                                              const SessionConfig& config);
  ~SystemTunnel();
  SystemTunnel(const SystemTunnel&) = delete;
  SystemTunnel& operator=(const SystemTunnel&) = delete;

  // The device's descriptor: one IP packet per read and per write.
  [[nodiscard]] int device_fd() const { return device_.fd(); }
  [[nodiscard]] const std::string& device_name() const { return device_.name(); }
  [[nodiscard]] std::uint16_t mtu() const { return mtu_; }
  // What was set, readable: "10.77.0.2/24 on ostrel0", "default via ostrel0 (table 20307)",
  // and the rules.
  [[nodiscard]] const std::vector<std::string>& changes() const { return changes_; }
  // Removes the rules and the device; safe to call again.
  void close();

 private:
  SystemTunnel(TunDevice device, Rtnetlink netlink, std::uint16_t mtu)
      : device_(std::move(device)), netlink_(std::move(netlink)), mtu_(mtu) {}

  TunDevice device_;
  Rtnetlink netlink_;
  std::uint16_t mtu_;
  std::vector<RoutingRule> rules_;  // added, in order
  std::vector<std::string> changes_;
};

}  // namespace ostrel::netif
