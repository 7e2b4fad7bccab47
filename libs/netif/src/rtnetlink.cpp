/*
 * Sends rtnetlink requests through libmnl for the tunnel's link, address, route and policy-rule
 * changes. Each public method builds one message in its own buffer. transact then sets the request
 * and acknowledgement flags and the next sequence number, sends the message, and reads replies
 * until libmnl reports the acknowledgement for that sequence and port. The Socket owns the libmnl
 * socket, its bound port id and the sequence counter, and closes the socket on destruction.
 * put_rule serves both adding and deleting rules, so a deletion carries the same fields as the
 * matching addition.
 */
#include "ostrel/netif/rtnetlink.hpp"

#include <libmnl/libmnl.h>
#include <linux/fib_rules.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

namespace ostrel::netif {

struct Rtnetlink::Socket {
  mnl_socket* nl = nullptr;
  unsigned port = 0;
  // The counter starts from the current time, and each request increments it before use.
  unsigned seq = static_cast<unsigned>(std::time(nullptr));
  ~Socket() {
    if (nl) mnl_socket_close(nl);
  }
};

namespace {

void put_address(nlmsghdr* nlh, std::uint16_t type, const asio::ip::address& a) {
  if (a.is_v4()) {
    const auto b = a.to_v4().to_bytes();
    mnl_attr_put(nlh, type, b.size(), b.data());
  } else {
    const auto b = a.to_v6().to_bytes();
    mnl_attr_put(nlh, type, b.size(), b.data());
  }
}

std::uint8_t family_of(const asio::ip::address& a) { return a.is_v4() ? AF_INET : AF_INET6; }

std::string family_name(int family) { return family == AF_INET6 ? "ipv6" : "ipv4"; }

}  // namespace

std::string RoutingRule::to_string() const {
  std::string s = family_name(family) + " rule " + std::to_string(priority) + ":";
  // For example, {AF_INET, 32765, table 20307, mark 20307, invert} gives "ipv4 rule 32765: not
  // fwmark 20307 lookup 20307".
  if (fwmark) s += std::string(invert ? " not" : "") + " fwmark " + std::to_string(*fwmark);
  s += " lookup " + (table == RT_TABLE_MAIN ? std::string("main") : std::to_string(table));
  if (suppress_prefixlen) s += " suppress_prefixlength " + std::to_string(*suppress_prefixlen);
  return s;
}

Rtnetlink::Rtnetlink(std::unique_ptr<Socket> socket) : socket_(std::move(socket)) {}
Rtnetlink::Rtnetlink(Rtnetlink&&) noexcept = default;
Rtnetlink& Rtnetlink::operator=(Rtnetlink&&) noexcept = default;
Rtnetlink::~Rtnetlink() = default;

Result<Rtnetlink, std::string> Rtnetlink::open() {
  auto s = std::make_unique<Socket>();
  s->nl = mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC);
  if (!s->nl) return std::string("cannot open the routing socket: ") + std::strerror(errno);
  // MNL_SOCKET_AUTOPID lets the kernel choose the port id, which is read back so that mnl_cb_run
  // can check replies are addressed to this socket.
  if (mnl_socket_bind(s->nl, 0, MNL_SOCKET_AUTOPID) < 0) {
    return std::string("cannot bind the routing socket: ") + std::strerror(errno);
  }
  s->port = mnl_socket_get_portid(s->nl);
  return Rtnetlink(std::move(s));
}

namespace {

// Sends one request that asks for an acknowledgement and waits for it.
NetStatus transact(Rtnetlink::Socket& s, nlmsghdr* nlh, const std::string& what) {
  // NLM_F_ACK makes the kernel answer even a successful request, so the loop below always has a
  // reply to wait for.
  nlh->nlmsg_flags |= NLM_F_REQUEST | NLM_F_ACK;
  nlh->nlmsg_seq = ++s.seq;
  if (mnl_socket_sendto(s.nl, nlh, nlh->nlmsg_len) < 0) return what + ": " + std::strerror(errno);
  std::vector<char> buf(MNL_SOCKET_BUFFER_SIZE);
  for (;;) {
    const ssize_t n = mnl_socket_recvfrom(s.nl, buf.data(), buf.size());
    if (n < 0) return what + ": " + std::strerror(errno);
    // mnl_cb_run checks sequence and port, returns -1 with errno set when the kernel reports an
    // error, and returns MNL_CB_STOP on the acknowledgement; any other result means more messages
    // are pending, so the loop reads again.
    const int ret = mnl_cb_run(buf.data(), static_cast<std::size_t>(n), nlh->nlmsg_seq, s.port, nullptr, nullptr);
    if (ret < 0) return what + ": " + std::strerror(errno);
    if (ret == MNL_CB_STOP) return {};
  }
}

}  // namespace

NetStatus Rtnetlink::set_link_up(int ifindex, std::uint32_t mtu) {
  std::vector<char> buf(MNL_SOCKET_BUFFER_SIZE);
  auto* nlh = mnl_nlmsg_put_header(buf.data());
  nlh->nlmsg_type = RTM_NEWLINK;
  auto* ifm = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(ifinfomsg)));
  ifm->ifi_family = AF_UNSPEC;
  ifm->ifi_index = ifindex;
  // ifi_change limits the change to IFF_UP, so the link's other flags stay as they are.
  ifm->ifi_flags = IFF_UP;
  ifm->ifi_change = IFF_UP;
  mnl_attr_put_u32(nlh, IFLA_MTU, mtu);
  return transact(*socket_, nlh, "bring up link " + std::to_string(ifindex) + " with mtu " + std::to_string(mtu));
}

NetStatus Rtnetlink::add_address(int ifindex, const asio::ip::address& address, std::uint8_t prefix_len) {
  std::vector<char> buf(MNL_SOCKET_BUFFER_SIZE);
  auto* nlh = mnl_nlmsg_put_header(buf.data());
  nlh->nlmsg_type = RTM_NEWADDR;
  // NLM_F_EXCL makes an address that already exists an error rather than a silent success.
  nlh->nlmsg_flags = NLM_F_CREATE | NLM_F_EXCL;
  auto* ifa = static_cast<ifaddrmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(ifaddrmsg)));
  ifa->ifa_family = family_of(address);
  ifa->ifa_prefixlen = prefix_len;
  ifa->ifa_scope = RT_SCOPE_UNIVERSE;
  ifa->ifa_index = static_cast<unsigned>(ifindex);
  put_address(nlh, IFA_LOCAL, address);
  // Both attributes carry the same address, so no separate peer address is given.
  put_address(nlh, IFA_ADDRESS, address);
  return transact(*socket_, nlh, "add address " + address.to_string() + "/" + std::to_string(prefix_len));
}

NetStatus Rtnetlink::add_route(int ifindex, const Cidr& destination, std::uint32_t table) {
  std::vector<char> buf(MNL_SOCKET_BUFFER_SIZE);
  auto* nlh = mnl_nlmsg_put_header(buf.data());
  nlh->nlmsg_type = RTM_NEWROUTE;
  nlh->nlmsg_flags = NLM_F_CREATE | NLM_F_EXCL;
  auto* rtm = static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(rtmsg)));
  rtm->rtm_family = family_of(destination.network);
  rtm->rtm_dst_len = destination.prefix_len;
  // The one-byte header field can hold only tables below 256, so larger ones go there as
  // RT_TABLE_UNSPEC; RTA_TABLE below carries the full number, such as 0x4f53 = 20307.
  rtm->rtm_table = table < 256 ? static_cast<unsigned char>(table) : static_cast<unsigned char>(RT_TABLE_UNSPEC);
  rtm->rtm_protocol = RTPROT_BOOT;
  // Link scope means the destination is reached directly on the device, with no gateway.
  rtm->rtm_scope = RT_SCOPE_LINK;
  rtm->rtm_type = RTN_UNICAST;
  // A zero prefix length is a default route, which is sent with no destination attribute.
  if (destination.prefix_len > 0) put_address(nlh, RTA_DST, destination.network);
  mnl_attr_put_u32(nlh, RTA_OIF, static_cast<std::uint32_t>(ifindex));
  mnl_attr_put_u32(nlh, RTA_TABLE, table);
  return transact(*socket_, nlh, "add route " + destination.to_string() + " table " + std::to_string(table));
}

namespace {

nlmsghdr* put_rule(std::vector<char>& buf, std::uint16_t type, const RoutingRule& rule) {
  auto* nlh = mnl_nlmsg_put_header(buf.data());
  nlh->nlmsg_type = type;
  // Only additions get NLM_F_CREATE | NLM_F_EXCL, so adding a rule that already exists fails with
  // "File exists", while deletion sends no such flags.
  if (type == RTM_NEWRULE) nlh->nlmsg_flags = NLM_F_CREATE | NLM_F_EXCL;
  auto* frh = static_cast<fib_rule_hdr*>(mnl_nlmsg_put_extra_header(nlh, sizeof(fib_rule_hdr)));
  frh->family = static_cast<std::uint8_t>(rule.family);
  frh->action = FR_ACT_TO_TBL;
  frh->table = rule.table < 256 ? static_cast<std::uint8_t>(rule.table) : static_cast<std::uint8_t>(RT_TABLE_UNSPEC);
  if (rule.invert) frh->flags |= FIB_RULE_INVERT;
  mnl_attr_put_u32(nlh, FRA_PRIORITY, rule.priority);
  mnl_attr_put_u32(nlh, FRA_TABLE, rule.table);
  if (rule.fwmark) {
    mnl_attr_put_u32(nlh, FRA_FWMARK, *rule.fwmark);
    // The all-ones mask makes the rule match the whole mark exactly.
    mnl_attr_put_u32(nlh, FRA_FWMASK, 0xffffffffu);
  }
  if (rule.suppress_prefixlen) mnl_attr_put_u32(nlh, FRA_SUPPRESS_PREFIXLEN, *rule.suppress_prefixlen);
  return nlh;
}

}  // namespace

NetStatus Rtnetlink::add_rule(const RoutingRule& rule) {
  std::vector<char> buf(MNL_SOCKET_BUFFER_SIZE);
  return transact(*socket_, put_rule(buf, RTM_NEWRULE, rule), "add " + rule.to_string());
}

NetStatus Rtnetlink::delete_rule(const RoutingRule& rule) {
  std::vector<char> buf(MNL_SOCKET_BUFFER_SIZE);
  return transact(*socket_, put_rule(buf, RTM_DELRULE, rule), "delete " + rule.to_string());
}

}  // namespace ostrel::netif
