#pragma once
// Network reset: removes whatever of ours a client that ended without cleaning up (killed,
// crashed, or ended with the kill switch left in force) left in the machine's network: the
// kill switch's firewall table and the system tunnel's policy rules. The tunnel device and
// its routes belong to the process's open descriptor and go with it; a device of that name
// that still exists (another client running) is left alone and named.

#include <string>
#include <vector>

#include "ostrel/common/error.hpp"
#include "ostrel/netif/system_tunnel.hpp"

namespace ostrel::netif {

struct ResetReport {
  std::vector<std::string> removed;  // readable, one entry per thing removed
  std::vector<std::string> kept;     // found but left, with the reason
};

// Needs CAP_NET_ADMIN. `options` names the device, table, mark and priorities in use.
[[nodiscard]] Result<ResetReport, std::string> network_reset(const SystemTunnelOptions& options = {});

}  // namespace ostrel::netif
