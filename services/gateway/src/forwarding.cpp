/*
 * Sets up the gateway side of packet forwarding. `AddressPool` hands out client addresses by
 * offset from a first address, stays within that address's network, and skips the gateway's own
 * address and the IPv4 broadcast address. `Masquerade` installs an nftables NAT table named after
 * the process and switches on IPv4 forwarding; its destructor deletes the table and restores the
 * previous forwarding setting. `Forwarding::open` checks the configured addresses, opens the tun
 * device, gives it the gateway address, brings the link up, wraps a duplicate descriptor for
 * asynchronous reads and optionally adds masquerading.
 */
#include "forwarding.hpp"

#include <nftables/libnftables.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "ostrel/netif/cidr.hpp"
#include "ostrel/netif/rtnetlink.hpp"

namespace ostrel::gateway {
namespace {

constexpr const char* kIpForward = "/proc/sys/net/ipv4/ip_forward";

// The address `n` places after `a`, or nothing past the end of the address space.
std::optional<asio::ip::address> advance(const asio::ip::address& a, std::uint64_t n) {
  if (a.is_v4()) {
    const std::uint64_t v = std::uint64_t{a.to_v4().to_uint()} + n;
    if (v > 0xffffffffu) return std::nullopt;
    return asio::ip::address_v4(static_cast<std::uint32_t>(v));
  }
  auto bytes = a.to_v6().to_bytes();
  std::uint64_t carry = n;
  // Adds from the last byte upward. Each byte takes the low 8 bits of the carry, and the carry
  // becomes the rest plus any overflow. For example, a last byte of 0xff plus 1 gives 0x00 and
  // carries 1 into the next byte.
  for (int i = 15; i >= 0 && carry; --i) {
    const std::uint64_t sum = bytes[i] + (carry & 0xff);
    bytes[i] = static_cast<std::uint8_t>(sum);
    carry = (carry >> 8) + (sum >> 8);
  }
  if (carry) return std::nullopt;
  return asio::ip::address_v6(bytes);
}

bool is_v4_broadcast(const asio::ip::address& a, std::uint8_t prefix_len) {
  if (!a.is_v4() || prefix_len >= 31) return false;
  const std::uint32_t host_mask = prefix_len == 0 ? 0xffffffffu : (0xffffffffu >> prefix_len);
  return (a.to_v4().to_uint() & host_mask) == host_mask;
}

Result<void, std::string> run_nft(const std::string& commands) {
  nft_ctx* ctx = nft_ctx_new(NFT_CTX_DEFAULT);
  if (!ctx) return std::string("nftables: cannot create a context");
  nft_ctx_buffer_error(ctx);
  const int rc = nft_run_cmd_from_buffer(ctx, commands.c_str());
  // The error text is copied before the context is freed, since the buffer belongs to the context.
  std::string err = nft_ctx_get_error_buffer(ctx) ? nft_ctx_get_error_buffer(ctx) : "";
  nft_ctx_free(ctx);
  if (rc != 0) return "nftables: " + (err.empty() ? std::string("command failed") : err);
  return {};
}

}  // namespace

AddressPool::AddressPool(asio::ip::address first, std::uint8_t prefix_len, std::optional<asio::ip::address> gateway)
    : first_(first), prefix_len_(prefix_len), gateway_(gateway) {}

std::optional<asio::ip::address> AddressPool::candidate(std::uint64_t index) const {
  auto a = advance(first_, index);
  if (!a || netif::network_of(*a, prefix_len_) != netif::network_of(first_, prefix_len_)) return std::nullopt;
  return a;
}

// Takes the lowest free index, so a released address is handed out again before any higher one.
std::optional<asio::ip::address> AddressPool::take() {
  for (std::uint64_t i = 0;; ++i) {
    auto a = candidate(i);
    if (!a) return std::nullopt;
    if (used_.count(i) || (gateway_ && *a == *gateway_) || is_v4_broadcast(*a, prefix_len_)) continue;
    used_.insert(i);
    return a;
  }
}

bool AddressPool::full() const {
  for (std::uint64_t i = 0;; ++i) {
    auto a = candidate(i);
    if (!a) return true;
    if (!used_.count(i) && !(gateway_ && *a == *gateway_) && !is_v4_broadcast(*a, prefix_len_)) return false;
  }
}

// Finds the used index whose address matches; an address the pool never handed out is ignored.
void AddressPool::release(const asio::ip::address& address) {
  for (auto it = used_.begin(); it != used_.end(); ++it) {
    if (candidate(*it) == address) {
      used_.erase(it);
      return;
    }
  }
}

Result<std::unique_ptr<Masquerade>, std::string> Masquerade::enable(const std::string& network,
                                                                   const std::string& device) {
  std::unique_ptr<Masquerade> m(new Masquerade());
  // The process id in the table name keeps each gateway process's rules separate.
  m->table_ = "ostrel_gateway_" + std::to_string(::getpid());
  std::ostringstream rules;
  rules << "add table ip " << m->table_ << "\n"
        << "add chain ip " << m->table_ << " postrouting { type nat hook postrouting priority srcnat; policy accept; }\n"
        << "add rule ip " << m->table_ << " postrouting ip saddr " << network << " oifname != \"" << device
        << "\" masquerade\n";
  if (auto r = run_nft(rules.str()); !r) return std::move(r).error();

  // The old setting is saved before the write, so if the write fails, destroying `m` deletes the
  // table and writes the saved value back.
  std::ifstream in(kIpForward);
  std::string old;
  std::getline(in, old);
  m->old_forwarding_ = old;
  std::ofstream out(kIpForward);
  out << "1\n";
  out.flush();
  if (!out) return std::string("cannot switch on IPv4 forwarding (") + kIpForward + ")";
  return m;
}

Masquerade::~Masquerade() {
  (void)run_nft("delete table ip " + table_ + "\n");
  // The setting is written back only if it was not already on.
  if (old_forwarding_ && *old_forwarding_ != "1") {
    std::ofstream out(kIpForward);
    out << *old_forwarding_ << "\n";
  }
}

Result<std::unique_ptr<Forwarding>, std::string> Forwarding::open(const asio::any_io_executor& ex,
                                                                 const std::string& device,
                                                                 const netif::SessionConfig& config,
                                                                 bool masquerade) {
  std::error_code ec;
  const auto gateway_ip = asio::ip::make_address(config.gateway_ip, ec);
  if (ec) return "--gateway-ip '" + config.gateway_ip + "' is not an IP address";
  const auto first = asio::ip::make_address(config.assigned_ip, ec);
  if (ec) return "--assigned-ip '" + config.assigned_ip + "' is not an IP address";
  if (first.is_v4() != gateway_ip.is_v4()) return std::string("--assigned-ip and --gateway-ip must be of one family");
  if (config.prefix_len > (first.is_v4() ? 32 : 128)) return std::string("--prefix does not fit the addresses");
  // The assigned range must share the gateway's network, because `AddressPool` stays within the
  // first address's network.
  if (netif::network_of(first, config.prefix_len) != netif::network_of(gateway_ip, config.prefix_len)) {
    return std::string("--assigned-ip and --gateway-ip must lie in one network of the --prefix length");
  }

  auto tun = netif::TunDevice::open(device);
  if (!tun) return std::move(tun).error();
  auto nl = netif::Rtnetlink::open();
  if (!nl) return std::move(nl).error();
  if (auto s = nl->add_address(tun->ifindex(), gateway_ip, config.prefix_len); !s) return std::move(s).error();
  if (auto s = nl->set_link_up(tun->ifindex(), config.mtu); !s) return std::move(s).error();

  // The duplicate gives the asio reader a descriptor of its own, separate from the one the tun
  // device keeps.
  const int fd = ::dup(tun->fd());
  if (fd < 0) return std::string("cannot duplicate the tun descriptor");
  asio::posix::stream_descriptor reader(ex, fd);
  auto f = std::make_unique<Forwarding>(std::move(tun).value(), std::move(reader),
                                        AddressPool(first, config.prefix_len, gateway_ip));
  if (masquerade) {
    const netif::Cidr net{netif::network_of(gateway_ip, config.prefix_len), config.prefix_len};
    // Returning here destroys `f`, which closes the reader and the device.
    if (!net.is_v4()) return std::string("--masquerade needs an IPv4 tunnel network");
    auto m = Masquerade::enable(net.to_string(), f->device.name());
    if (!m) return std::move(m).error();
    f->masquerade = std::move(m).value();
  }
  return f;
}

Forwarding::~Forwarding() {
  std::error_code ignored;
  // Any close error is ignored, since a destructor cannot report it.
  reader.close(ignored);
}

}  // namespace ostrel::gateway
