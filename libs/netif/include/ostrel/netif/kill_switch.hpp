#pragma once
// The kill switch: a firewall table of our own (nftables, family inet, so IPv4 and IPv6
// alike) whose input and output chains drop everything except loopback, the tunnel device,
// the session's UDP datagrams to and from the gateway's address and port, and the ranges a
// split tunnel keeps outside the tunnel. Every change is one atomic nftables transaction
// (libnftables), so the machine is never briefly open between two rule sets.
//
// Fail closed: destroying a KillSwitch leaves the table in force. Only lift() removes it,
// or remove_leftovers() (network reset) after a crash.

#include <memory>
#include <string>
#include <vector>

#include <asio/ip/udp.hpp>

#include "ostrel/common/error.hpp"
#include "ostrel/netif/cidr.hpp"

namespace ostrel::netif {

// The table's family and name: "inet ostrel".
inline constexpr std::string_view kFirewallTable = "ostrel";

struct KillSwitchRules {
  std::string device;               // the tunnel device; may not exist yet
  asio::ip::udp::endpoint gateway;  // the session's datagrams go to and come from here only
  std::vector<Cidr> exclude;        // reachable outside the tunnel
};

// Whether `name` can be a network interface name (1 to 15 of letters, digits, '_', '-', '.').
[[nodiscard]] bool valid_device_name(std::string_view name);

// The nftables text of one transaction that (re)creates the table with these rules, or an
// error for a device name that is not one. Built from checked values only.
struct NftRuleset {
  std::string text;
};
[[nodiscard]] Result<NftRuleset, std::string> kill_switch_ruleset(const KillSwitchRules& rules);

// Runs one nftables transaction from its text. The error starts with "nftables: ".
[[nodiscard]] Result<void, std::string> run_nftables(const std::string& commands);

class KillSwitch {
 public:
  // Puts the table in force (replacing any table of that name, in the same transaction).
  [[nodiscard]] static Result<std::unique_ptr<KillSwitch>, std::string> engage(const KillSwitchRules& rules);
  // Replaces the rules in one transaction; the old ones stay when it fails.
  [[nodiscard]] Result<void, std::string> update(const KillSwitchRules& rules);
  // Removes the table: traffic flows as without us.
  [[nodiscard]] Result<void, std::string> lift();
  [[nodiscard]] const KillSwitchRules& rules() const { return rules_; }

 private:
  explicit KillSwitch(KillSwitchRules rules) : rules_(std::move(rules)) {}
  KillSwitchRules rules_;
};

// Removes our table if there is one; true when it was there.
[[nodiscard]] Result<bool, std::string> remove_kill_switch_table();

}  // namespace ostrel::netif
