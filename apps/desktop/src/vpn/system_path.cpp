/*
 * Turns the user's toggles into system-tunnel options and then opens the system path for a session
 * that is already up. system_tunnel_options refuses split modes the system tunnel cannot carry and
 * a process without network-admin rights; SystemPath::open then marks the session's socket, opens
 * the tunnel device, detaches the socket from the session and starts a DataPump between the device
 * and the session. The destructor stops the pump before the tunnel is released.
 */
#include "system_path.hpp"

#include <system_error>

#include "log.hpp"
#include "ostrel/desktop/controller.hpp"

namespace ostrel::vpn {

// A full tunnel adds no include list; include needs at least one range and parses each one,
// failing on the first bad text; exclude is always refused. The privilege check runs only after
// the split checks, so a bad split is reported even without rights.
Result<netif::SystemTunnelOptions, std::string> system_tunnel_options(const SystemTunnelSetting& setting,
                                                                     const Toggles& toggles) {
  netif::SystemTunnelOptions options;
  options.device = setting.device;
  switch (toggles.split_tunnel.kind) {
    case SplitTunnel::Kind::Full:
      break;
    case SplitTunnel::Kind::Include:
      if (toggles.split_tunnel.cidrs.empty()) {
        return std::string("split tunnel 'include' lists no ranges: nothing would go through the system tunnel");
      }
      for (const auto& text : toggles.split_tunnel.cidrs) {
        auto cidr = netif::parse_cidr(text);
        if (!cidr) return "split tunnel: " + cidr.error();
        options.include.push_back(cidr.value());
      }
      break;
    case SplitTunnel::Kind::Exclude:
      return std::string("split tunnel 'exclude' is not available with the system tunnel yet");
  }
  if (!netif::has_net_admin()) return std::string(netif::kNeedsNetAdmin);
  return options;
}

Result<std::unique_ptr<SystemPath>, std::string> SystemPath::open(client::ClientSession& session,
                                                                 const netif::SystemTunnelOptions& options) {
  // Marking comes before the tunnel opens, and the socket is detached only after the tunnel
  // opened, so a failure in either earlier step leaves the session still reading its own socket.
  if (auto marked = netif::mark_socket(session.native_socket(), options.fwmark); !marked) {
    return "system tunnel: " + marked.error();
  }
  auto tunnel = netif::SystemTunnel::open(options, session.config());
  if (!tunnel) return "system tunnel: " + tunnel.error();
  // From here the pump alone reads the socket.
  if (auto detached = session.detach_socket(); !detached) return "system tunnel: " + detached.error().to_string();
  // The constructor is private, so the object is made with new here rather than through
  // make_unique.
  std::unique_ptr<SystemPath> path(new SystemPath());
  path->tunnel_ = std::move(tunnel).value();
  // If the pump cannot start, path is destroyed on return with pump_ still empty, so its
  // destructor only releases the tunnel.
  try {
    path->pump_ = std::make_unique<client::DataPump>(session, path->tunnel_->device_fd(), path->tunnel_->mtu());
  } catch (const std::system_error& e) {  // no eventfd or thread to be had
    return std::string("system tunnel: cannot start the packet pump: ") + e.what();
  }
  // The list of network changes is logged only once the whole path is up.
  for (const auto& change : path->tunnel_->changes()) log()->info("system tunnel: {}", change);
  return path;
}

// The counters are read after stop, so the logged figures are final.
SystemPath::~SystemPath() {
  // The pump uses the device; it stops before the device goes.
  if (pump_) {
    pump_->stop();
    const auto& s = pump_->stats();
    log()->info("system tunnel closed: {} packet(s) sent, {} received, {} oversized, {} malformed, {} not Data, "
                "{} unopened",
                s.sent.load(), s.received.load(), s.oversized.load(), s.malformed.load(), s.wrong_kind.load(),
                s.unopened.load());
  }
  // Explicit resets fix the order, pump first and then the device, independently of the order the
  // members are declared in.
  pump_.reset();
  tunnel_.reset();
}

}  // namespace ostrel::vpn
