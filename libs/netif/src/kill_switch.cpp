/*
 * Builds the kill switch's nftables ruleset as text and applies it through libnftables. engage and
 * update both render the whole table from KillSwitchRules and run it as one transaction, and they
 * keep the rules only after that succeeds. lift and remove_kill_switch_table first ask whether the
 * table exists, then delete it. The device name is checked before it is quoted into the text, and
 * the addresses and port come from parsed asio values.
 */
#include "ostrel/netif/kill_switch.hpp"

#include <nftables/libnftables.h>

#include <sstream>

namespace ostrel::netif {

namespace {

// The address family keyword of a rule for `a` ("ip" or "ip6").
const char* family_of(const asio::ip::address& a) { return a.is_v4() ? "ip" : "ip6"; }

// Whether the table exists, asked of the kernel through a listing that fails without it.
bool table_exists() {
  // Output and error are buffered so that the listing prints nothing; only the return code
  // matters, and a context that cannot be created counts as no table.
  nft_ctx* ctx = nft_ctx_new(NFT_CTX_DEFAULT);
  if (!ctx) return false;
  nft_ctx_buffer_output(ctx);
  nft_ctx_buffer_error(ctx);
  const std::string cmd = "list table inet " + std::string(kFirewallTable) + "\n";
  const int rc = nft_run_cmd_from_buffer(ctx, cmd.c_str());
  nft_ctx_free(ctx);
  return rc == 0;
}

}  // namespace

bool valid_device_name(std::string_view name) {
  // "." and ".." are ruled out separately, since the character set alone would admit them.
  if (name.empty() || name.size() > 15 || name == "." || name == "..") return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

Result<NftRuleset, std::string> kill_switch_ruleset(const KillSwitchRules& rules) {
  // The name goes between double quotes in the ruleset, so only the characters valid_device_name
  // accepts may reach it.
  if (!valid_device_name(rules.device)) return "kill switch: '" + rules.device + "' is not a device name";
  const std::string table = "inet " + std::string(kFirewallTable);
  const auto& gw = rules.gateway.address();
  const std::string port = std::to_string(rules.gateway.port());
  std::ostringstream out;
  // Create-then-delete makes the delete valid whether or not the table exists; all three
  // commands are one transaction.
  out << "table " << table << " {}\n";
  out << "delete table " << table << "\n";
  out << "table " << table << " {\n";
  out << "  chain output {\n    type filter hook output priority 0; policy drop;\n";
  out << "    oifname \"lo\" accept\n";
  out << "    oifname \"" << rules.device << "\" accept\n";
  out << "    " << family_of(gw) << " daddr " << gw.to_string() << " udp dport " << port << " accept\n";
  // Each excluded range picks ip or ip6 from its own network address, so IPv4 and IPv6 ranges can
  // mix in the one inet table.
  for (const auto& c : rules.exclude) out << "    " << family_of(c.network) << " daddr " << c.to_string() << " accept\n";
  out << "  }\n";
  out << "  chain input {\n    type filter hook input priority 0; policy drop;\n";
  out << "    iifname \"lo\" accept\n";
  out << "    iifname \"" << rules.device << "\" accept\n";
  out << "    " << family_of(gw) << " saddr " << gw.to_string() << " udp sport " << port << " accept\n";
  for (const auto& c : rules.exclude) out << "    " << family_of(c.network) << " saddr " << c.to_string() << " accept\n";
  out << "  }\n";
  // Nothing is passed on for other hosts either while the switch is in force.
  out << "  chain forward {\n    type filter hook forward priority 0; policy drop;\n  }\n";
  out << "}\n";
  return NftRuleset{out.str()};
}

Result<void, std::string> run_nftables(const std::string& commands) {
  nft_ctx* ctx = nft_ctx_new(NFT_CTX_DEFAULT);
  if (!ctx) return std::string("nftables: cannot create a context");
  nft_ctx_buffer_output(ctx);
  nft_ctx_buffer_error(ctx);
  const int rc = nft_run_cmd_from_buffer(ctx, commands.c_str());
  const char* err = nft_ctx_get_error_buffer(ctx);
  std::string text = err ? err : "";
  nft_ctx_free(ctx);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // A failing command with an empty error buffer still yields a non-empty message.
  if (rc != 0) return "nftables: " + (text.empty() ? std::string("command failed") : text);
  return {};
}

Result<std::unique_ptr<KillSwitch>, std::string> KillSwitch::engage(const KillSwitchRules& rules) {
  auto text = kill_switch_ruleset(rules);
  if (!text) return std::move(text).error();
  if (auto r = run_nftables(text.value().text); !r) return "kill switch: " + std::move(r).error();
  return std::unique_ptr<KillSwitch>(new KillSwitch(rules));
}

Result<void, std::string> KillSwitch::update(const KillSwitchRules& rules) {
  auto text = kill_switch_ruleset(rules);
  if (!text) return std::move(text).error();
  if (auto r = run_nftables(text.value().text); !r) return "kill switch: " + std::move(r).error();
  // rules_ changes only after nftables has accepted the new table, so rules() still describes the
  // table in force when an update fails.
  rules_ = rules;
  return {};
}

Result<void, std::string> KillSwitch::lift() {
  auto removed = remove_kill_switch_table();
  if (!removed) return std::move(removed).error();
  return {};
}

Result<bool, std::string> remove_kill_switch_table() {
  // Deleting a missing table would fail, so this check turns "nothing to remove" into false
  // instead of an error.
  if (!table_exists()) return false;
  const std::string table = "inet " + std::string(kFirewallTable);
  if (auto r = run_nftables("delete table " + table + "\n"); !r) return "kill switch: " + std::move(r).error();
  return true;
}

}  // namespace ostrel::netif
