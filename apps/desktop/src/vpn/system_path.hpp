#pragma once
// The connection's system tunnel: the machine's network changes (device, routes, rules) and
// the packet pump that carries traffic between the device and the session. Created once the
// session is up; destroying it stops the pump and then undoes every change.

#include <memory>
#include <string>

#include "ostrel/client/client.hpp"
#include "ostrel/client/data_pump.hpp"
#include "ostrel/common/error.hpp"
#include "ostrel/netif/system_tunnel.hpp"

namespace ostrel::vpn {

class SystemPath {
 public:
  // Marks the session's socket so its datagrams bypass the tunnel, sets up the device and
  // the routes, and starts the pump. The error text starts with "system tunnel: ".
  [[nodiscard]] static Result<std::unique_ptr<SystemPath>, std::string> open(client::ClientSession& session,
                                                                            const netif::SystemTunnelOptions& options);
  ~SystemPath();

  [[nodiscard]] const netif::SystemTunnel& tunnel() const { return *tunnel_; }
  [[nodiscard]] const client::PumpStats& stats() const { return pump_->stats(); }

 private:
  SystemPath() = default;
  std::unique_ptr<netif::SystemTunnel> tunnel_;
  std::unique_ptr<client::DataPump> pump_;
};

}  // namespace ostrel::vpn
