#pragma once
// The gateway's forwarding: a TUN device carrying the clients' IP packets, the pool of
// client addresses, and cryptokey routing (a packet from the device goes to the session
// that holds its destination address; a packet from a session must carry that session's
// address as its source). Optionally the tunnel network is masqueraded behind the
// gateway's other interfaces (nftables), with IPv4 forwarding on.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/ip/address.hpp>
#include <asio/ip/udp.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include "ostrel/common/error.hpp"
#include "ostrel/netif/session_config.hpp"
#include "ostrel/netif/tun_device.hpp"

namespace ostrel::gateway {

// Client addresses: from the first assigned address up to the end of the tunnel network,
// without the gateway's own address and (IPv4) the broadcast address. Lowest free first,
// so an address comes back once its session is gone.
class AddressPool {
 public:
  AddressPool(asio::ip::address first, std::uint8_t prefix_len, std::optional<asio::ip::address> gateway);
  // Nothing when every address is held.
  [[nodiscard]] std::optional<asio::ip::address> take();
  void release(const asio::ip::address& address);
  [[nodiscard]] bool full() const;

 private:
  [[nodiscard]] std::optional<asio::ip::address> candidate(std::uint64_t index) const;
  asio::ip::address first_;
  std::uint8_t prefix_len_;
  std::optional<asio::ip::address> gateway_;
  std::set<std::uint64_t> used_;
};

// Switches on nftables masquerading and IPv4 forwarding; the destructor removes the table
// and restores the forwarding setting.
class Masquerade {
 public:
  [[nodiscard]] static Result<std::unique_ptr<Masquerade>, std::string> enable(const std::string& network,
                                                                              const std::string& device);
  ~Masquerade();

 private:
  Masquerade() = default;
  std::string table_;
  std::optional<std::string> old_forwarding_;
};

struct Forwarding {
  // Creates the device with the gateway's tunnel address, prefix and MTU, brings it up, and
  // masquerades when asked. The error text says what failed.
  [[nodiscard]] static Result<std::unique_ptr<Forwarding>, std::string> open(const asio::any_io_executor& ex,
                                                                            const std::string& device,
                                                                            const netif::SessionConfig& config,
                                                                            bool masquerade);
  ~Forwarding();

  netif::TunDevice device;
  asio::posix::stream_descriptor reader;
  AddressPool pool;
  std::map<asio::ip::address, asio::ip::udp::endpoint> routes;  // assigned address -> client
  std::unique_ptr<Masquerade> masquerade;

  Forwarding(netif::TunDevice d, asio::posix::stream_descriptor r, AddressPool p)
      : device(std::move(d)), reader(std::move(r)), pool(std::move(p)) {}
};

}  // namespace ostrel::gateway
