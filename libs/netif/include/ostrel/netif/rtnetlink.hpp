#pragma once
// The kernel's routing interface (rtnetlink), for the few changes a tunnel makes: bring a
// link up with an MTU, give it an address, add routes to a table, add and remove policy
// rules. Every request is acknowledged by the kernel before the call returns; an error is
// the kernel's text with what was asked ("add rule ...: File exists").

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <asio/ip/address.hpp>

#include "ostrel/common/error.hpp"
#include "ostrel/netif/cidr.hpp"

namespace ostrel::netif {

using NetStatus = Result<void, std::string>;

// A policy rule as the tunnel uses them: by fwmark (optionally inverted: "not fwmark") to a
// table, or "lookup main, but ignore routes with a prefix no longer than N".
struct RoutingRule {
  int family = 0;  // AF_INET or AF_INET6
  std::uint32_t priority = 0;
  std::uint32_t table = 0;
  std::optional<std::uint32_t> fwmark;  // matched with mask 0xffffffff
  bool invert = false;
  std::optional<std::uint32_t> suppress_prefixlen;

  [[nodiscard]] std::string to_string() const;
};

class Rtnetlink {
 public:
  [[nodiscard]] static Result<Rtnetlink, std::string> open();
  Rtnetlink(Rtnetlink&&) noexcept;
  Rtnetlink& operator=(Rtnetlink&&) noexcept;
  ~Rtnetlink();

  [[nodiscard]] NetStatus set_link_up(int ifindex, std::uint32_t mtu);
  [[nodiscard]] NetStatus add_address(int ifindex, const asio::ip::address& address, std::uint8_t prefix_len);
  // A route for `destination` through the link, in `table`.
  [[nodiscard]] NetStatus add_route(int ifindex, const Cidr& destination, std::uint32_t table);
  [[nodiscard]] NetStatus add_rule(const RoutingRule& rule);
  [[nodiscard]] NetStatus delete_rule(const RoutingRule& rule);

  struct Socket;  // the netlink socket and its sequence numbers

 private:
  explicit Rtnetlink(std::unique_ptr<Socket> socket);
  std::unique_ptr<Socket> socket_;
};

}  // namespace ostrel::netif
