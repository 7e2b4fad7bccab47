#include "ostrel/netif/network_reset.hpp"

#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>

#include "ostrel/netif/kill_switch.hpp"

namespace ostrel::netif {

Result<ResetReport, std::string> network_reset(const SystemTunnelOptions& options) {
  if (!has_net_admin()) return std::string("network reset needs administrator rights (CAP_NET_ADMIN)");
  ResetReport report;
  auto table = remove_kill_switch_table();
  if (!table) return std::move(table).error();
  if (table.value()) report.removed.push_back("firewall table inet " + std::string(kFirewallTable) + " (kill switch)");

  // The same rules the system tunnel adds, for either family; each is deleted for as long as
  // the kernel finds one (a crashed client may have left one per attempt).
  auto netlink = Rtnetlink::open();
  if (!netlink) return std::move(netlink).error();
  const bool device_present = ::if_nametoindex(options.device.c_str()) != 0;
  if (device_present) {
    report.kept.push_back("device " + options.device + " and its rules: in use by a running client");
    return report;
  }
  for (int family : {AF_INET, AF_INET6}) {
    const RoutingRule main_first{family, options.rule_priority - 1, RT_TABLE_MAIN, std::nullopt, false, 0u};
    const RoutingRule into_tunnel{family, options.rule_priority, options.table, options.fwmark, true, std::nullopt};
    for (const auto& rule : {into_tunnel, main_first}) {
      for (int i = 0; i < 64 && netlink.value().delete_rule(rule); ++i) report.removed.push_back(rule.to_string());
    }
  }
  return report;
}

}  // namespace ostrel::netif
