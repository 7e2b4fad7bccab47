/*
 * Sets up a Linux system tunnel and takes it down again. open checks the thread's CAP_NET_ADMIN
 * and the gateway's address, prefix length and MTU before changing anything. It then assigns the
 * address to a TUN device, brings the link up, adds routes to a separate table and adds two policy
 * rules for each address family that got a route. Each applied step is logged in changes_ as text,
 * and each rule goes into rules_. close, also run by the destructor, deletes the rules in reverse
 * and then closes the device. mark_socket sets SO_MARK, the mark the rules can match by fwmark.
 */
#include "ostrel/netif/system_tunnel.hpp"

#include <linux/capability.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

namespace ostrel::netif {

bool has_net_admin() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  // Capability bits are split into 32-bit words, so the bit for CAP_NET_ADMIN (12) is bit 12 of
  // word 0 of the effective set.
  return (data[CAP_NET_ADMIN / 32].effective & (1u << (CAP_NET_ADMIN % 32))) != 0;
}

NetStatus mark_socket(int fd, std::uint32_t mark) {
  if (::setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark) != 0) {
    return std::string("cannot mark the gateway socket: ") + std::strerror(errno);
  }
  return {};
}

Result<std::unique_ptr<SystemTunnel>, std::string> SystemTunnel::open(const SystemTunnelOptions& options,
                                                                     const SessionConfig& config) {
  // Checked before any system call that changes state, so a missing right leaves the network
  // untouched.
  if (!has_net_admin()) return std::string(kNeedsNetAdmin);
  std::error_code ec;
  const auto address = asio::ip::make_address(config.assigned_ip, ec);
  if (ec) return "the gateway assigned '" + config.assigned_ip + "', which is not an IP address";
  const unsigned max_prefix = address.is_v4() ? 32 : 128;
  if (config.prefix_len > max_prefix) {
    return "the gateway's prefix length " + std::to_string(config.prefix_len) + " does not fit " + config.assigned_ip;
  }
  // These are the smallest link MTUs that IPv4 (68) and IPv6 (1280) allow.
  if (config.mtu < (address.is_v4() ? 68 : 1280)) {
    return "the gateway's MTU " + std::to_string(config.mtu) + " is too small for an IP tunnel";
  }

  auto netlink = Rtnetlink::open();
  if (!netlink) return std::move(netlink).error();
  auto device = TunDevice::open(options.device);
  if (!device) return std::move(device).error();
  // From here on the destructor undoes whatever a failure leaves behind.
  std::unique_ptr<SystemTunnel> t(new SystemTunnel(std::move(device).value(), std::move(netlink).value(), config.mtu));
  const int ifindex = t->device_.ifindex();
  // A reference into device_, valid while t lives.
  const std::string& name = t->device_.name();

  if (auto s = t->netlink_.add_address(ifindex, address, config.prefix_len); !s) return std::move(s).error();
  t->changes_.push_back(config.assigned_ip + "/" + std::to_string(config.prefix_len) + " on " + name);
  if (auto s = t->netlink_.set_link_up(ifindex, config.mtu); !s) return std::move(s).error();
  t->changes_.push_back(name + " up, mtu " + std::to_string(config.mtu));

  // Without a full tunnel only the include ranges are routed. A full tunnel adds the /0 of the
  // assigned address's family, which shows as the default route.
  std::vector<Cidr> routes = options.include;
  if (options.full()) routes.push_back(Cidr{network_of(address, 0), 0});
  // A set, so several ranges of one family still add only one pair of rules for it.
  std::set<int> families;
  for (const auto& r : routes) {
    if (auto s = t->netlink_.add_route(ifindex, r, options.table); !s) return std::move(s).error();
    t->changes_.push_back((r.prefix_len == 0 ? std::string(r.is_v4() ? "default" : "default (ipv6)") : r.to_string()) +
                          " via " + name + " (table " + std::to_string(options.table) + ")");
    families.insert(r.is_v4() ? AF_INET : AF_INET6);
  }

  for (int family : families) {
    // Placed one priority ahead. The tests show it as "lookup main suppress_prefixlength 0":
    // main-table routes other than a default route still apply, which keeps the local network
    // local.
    RoutingRule main_first{family, options.rule_priority - 1, RT_TABLE_MAIN, std::nullopt, false, 0u};
    // The tests show it as "not fwmark ... lookup" the tunnel table: unmarked traffic enters the
    // tunnel, and the gateway socket's marked datagrams do not.
    RoutingRule into_tunnel{family, options.rule_priority, options.table, options.fwmark, true, std::nullopt};
    for (const auto& rule : {main_first, into_tunnel}) {
      if (auto s = t->netlink_.add_rule(rule); !s) return std::move(s).error();
      // Recorded right after it succeeds, so a failure on a later rule leaves rules_ holding
      // exactly what must be deleted.
      t->rules_.push_back(rule);
      t->changes_.push_back(rule.to_string());
    }
  }
  return t;
}

SystemTunnel::~SystemTunnel() { close(); }

void SystemTunnel::close() {
  // Rules first: while they stand, traffic would be sent into a table without routes.
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) (void)netlink_.delete_rule(*it);
  // Cleared so a later close, such as the destructor's after an explicit close, deletes nothing
  // twice.
  rules_.clear();
  device_.close();
}

}  // namespace ostrel::netif
