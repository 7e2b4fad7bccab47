// `ostrel network-reset`: removes what a client that ended without a disconnect left in the
// machine's network (the kill switch's firewall table, the system tunnel's rules) and says
// what it removed.

#include <iostream>
#include <string>

#include "ostrel/cli/command.hpp"
#include "ostrel/netif/network_reset.hpp"

namespace ostrel::cli {
namespace {

// main prints this text when any argument after "network-reset" is -h or --help.
constexpr std::string_view kUsage = R"(Usage: ostrel network-reset [--device NAME]

Removes every change to this machine's network that an Ostrel client left behind: the
kill switch's firewall table (inet ostrel) and the system tunnel's policy rules. Use it
when a connection ended in an error with the kill switch on, or after the client was
killed. Needs CAP_NET_ADMIN.

Options:
  --device NAME   the system tunnel's device name (default ostrel0); while a device of that
                  name exists its rules are left to the client that runs it

Exit status: 0 when nothing of ours is left, 1 when something could not be removed.
)";

// Accepts only --device followed by a non-empty name. A missing or empty name, like any other
// argument, is reported as an unknown argument.
int run(std::span<const std::string> args) {
  netif::SystemTunnelOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--device" && i + 1 < args.size() && !args[i + 1].empty()) {
      options.device = args[++i];
    } else {
      return usage_error("network-reset", "unknown argument '" + args[i] + "'");
    }
  }
  // Only a failed report ends in exit status 1. Items the report lists as kept still exit 0.
  auto report = netif::network_reset(options);
  if (!report) {
    std::cerr << "ostrel network-reset: " << report.error() << "\n";
    return kExitFailure;
  }
  // Items removed are printed as "removed ...", items kept as "left ...".
  for (const auto& r : report.value().removed) std::cout << "removed " << r << "\n";
  for (const auto& k : report.value().kept) std::cout << "left " << k << "\n";
  // Printed whenever nothing was removed, even if some items were reported as kept.
  if (report.value().removed.empty()) std::cout << "nothing of ours to remove\n";
  return kExitOk;
}

// Registered at static initialisation, like every command.
const Registration reg{{"network-reset", "remove the kill switch and routing rules a client left behind", kUsage, &run}};

}  // namespace
}  // namespace ostrel::cli
